// The plan of an ensemble run, settled by rank 0 before anything is
// written and shared with every rank: the description, the identity of the
// ensemble, the sweeps, and the checkpoint a resumed run starts from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ensemble.h"
#include "options.h"
#include "quorvex/description.h"
#include "quorvex/statistics.h"

namespace qvmpi {

constexpr int kExitBadInput = 2;
constexpr const char* kStateFile = "ensemble.state";
constexpr const char* kReplicaFile = "replica.txt";

std::optional<std::string> read_text(const std::filesystem::path& p);
// Replaced whole and atomically.
void write_text(const std::filesystem::path& p, const std::string& text);
std::filesystem::path replica_dir(const std::filesystem::path& run, int k);
std::filesystem::path temperature_dir(const std::filesystem::path& run, int slot);

struct Plan {
    Options options;
    quorvex::Description description;
    std::string init_text;  // the _init.dat every replica gets
    std::string run_text;   // the run directory's _run.dat, or its default
    qvmpi::Identity identity;
    int64_t first_sweep = 0;  // the sweep the run starts from
    int64_t last_sweep = 0;
    int64_t checkpoint_every = 0;  // 0: at the end only
    quorvex::SamplingPlan sampling;
    std::string state_text;          // the checkpoint resumed from (empty for a fresh run)
    std::vector<std::string> notes;  // warnings of the description's checks (rank 0)
    bool tempering() const { return identity.mode == "tempering"; }
};

// The ensemble's checkpoint: the identity, the sweep, the ladder and the
// exchange generator, one per line; each replica's engine keeps its own
// state (generator, time series' sums) in its Engine_S=<S>_.txt.
struct Checkpoint {
    qvmpi::Identity identity;
    int64_t sweep = 0;
    std::string ladder, exchange;

    std::string to_text() const {
        return identity.to_text() + "\nsweep " + std::to_string(sweep) + "\n" + ladder + "\nexchange " + exchange +
               "\n";
    }
    static Checkpoint from_text(const std::string& text) {
        std::istringstream in(text);
        std::string line, word;
        Checkpoint c;
        auto next = [&]() {
            if (!std::getline(in, line)) throw std::invalid_argument("the ensemble's checkpoint is cut short");
            return line;
        };
        c.identity = qvmpi::Identity::from_text(next());
        std::istringstream sw(next());
        if (!(sw >> word >> c.sweep) || word != "sweep" || c.sweep < 0)
            throw std::invalid_argument("the ensemble's checkpoint has no sweep");
        c.ladder = next();
        c.exchange = next().substr(std::string("exchange ").size());
        return c;
    }
};

// Everything that can be refused before a file is written, on rank 0:
// returns the message for the user, or "".
std::string prepare(Plan& p, int argc, char** argv);
// Shares rank 0's plan: every rank parses the same command line, then takes
// the settled values from rank 0.
void share_plan(Plan& p, int argc, char** argv);
// Rank 0 lays out a fresh run directory; every rank then works in its own.
void lay_out(const Plan& p);

}  // namespace qvmpi
