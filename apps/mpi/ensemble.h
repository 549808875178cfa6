// The bookkeeping of an ensemble of replicas, free of MPI so that it can be
// tested on its own: the temperature ladder and its exchanges (parallel
// tempering), the identity that ties replica directories to their run, and
// the merge of independent replicas' estimates.
//
// Parallel tempering keeps the configurations where they are (one replica
// per rank) and moves the temperatures: slot s of the ladder is the s-th
// lowest temperature, and replica_at(s) is the replica that holds it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorvex/statistics.h"

namespace qvmpi {

// "T1,T2,...": throws std::invalid_argument naming the entry that is no
// number.
std::vector<double> parse_temperatures(const std::string& text);

// Empty when the ladder fits `ranks` ranks: one temperature per rank, each
// finite and > 0, strictly increasing.  Otherwise the message to print.
std::string check_ladder(const std::vector<double>& temperatures, int ranks);

// The probability of swapping the temperatures of two replicas, one with
// energy h_i at t_i and one with h_j at t_j:
// min(1, exp((1/t_i - 1/t_j) (h_i - h_j))).
double exchange_probability(double t_i, double t_j, double h_i, double h_j);

// An acceptance ratio of `accepted` out of `attempted` exchanges with its
// binomial error, or, when none or all were accepted (where that error is 0),
// the one-sided 95 % confidence limit instead: below 1 - 0.05^(1/n), or above
// 0.05^(1/n).  Fields that do not apply are NaN (all of them for n = 0).
struct Acceptance {
    double ratio, error, limit;
};
Acceptance acceptance(int64_t accepted, int64_t attempted);

// The same as text: "a +- e (k of n)", the limit with its meaning when none
// or all were accepted, or "not attempted".
std::string acceptance_text(int64_t accepted, int64_t attempted);

// The lower slots of the pairs (s, s+1) that attempt an exchange in round
// `round` (counted from 0): 0, 2, 4, ... in even rounds, 1, 3, ... in odd
// ones, so that every pair is tried every other round and no slot is in two
// pairs of one round.
std::vector<int> exchange_pairs(int64_t round, int slots);

class Ladder {
public:
    // Replica r starts at slot r.
    explicit Ladder(std::vector<double> temperatures);

    int slots() const { return static_cast<int>(temperatures_.size()); }
    const std::vector<double>& temperatures() const { return temperatures_; }
    int replica_at(int slot) const { return replica_at_[static_cast<size_t>(slot)]; }
    int slot_of(int replica) const { return slot_of_[static_cast<size_t>(replica)]; }
    double temperature_of(int replica) const { return temperatures_[static_cast<size_t>(slot_of(replica))]; }
    int64_t rounds() const { return rounds_; }

    // One round of exchanges given every replica's energy (index: replica).
    // A pair whose probability is below 1 draws one uniform real from `gen`;
    // the draws are in pair order, so every rank that holds the same ladder,
    // energies and generator reaches the same result.
    void exchange(const std::vector<double>& energies, std::mt19937_64& gen);

    // Attempts and acceptances of the pair (slot, slot + 1).
    int64_t attempted(int slot) const { return attempted_[static_cast<size_t>(slot)]; }
    int64_t accepted(int slot) const { return accepted_[static_cast<size_t>(slot)]; }

    // The whole state (temperatures, assignment, counters, rounds) as one
    // line of text, and back; from_text throws std::invalid_argument on text
    // that is not such a state.
    std::string to_text() const;
    static Ladder from_text(const std::string& text);

private:
    void swap_slots(int slot);
    std::vector<double> temperatures_;
    std::vector<int> replica_at_;
    std::vector<int> slot_of_;
    std::vector<int64_t> attempted_;
    std::vector<int64_t> accepted_;
    int64_t rounds_ = 0;
};

// A uniform real in [0, 1) of 53 bits.
double uniform(std::mt19937_64& gen);

// The seed of replica `replica`'s sampler in a run of seed `seed`: distinct
// for distinct (seed, replica) with seed < 2^32 and replica < 65536, and
// replica 0's is `seed` itself, so that one replica samples as quorvex-run
// does with that seed.
uint64_t replica_seed(uint64_t seed, int replica);

// What ties a replica directory to its run: the mode, the number of
// replicas, the seed and the temperatures.  Written into every replica's
// directory and into the ensemble's checkpoint.
struct Identity {
    std::string mode;  // "tempering" or "replicas"
    int replicas = 0;
    uint64_t seed = 0;
    std::vector<double> temperatures;  // one per slot; one entry for "replicas"

    std::string to_text() const;  // one line
    // Throws std::invalid_argument on text that is not an identity.
    static Identity from_text(const std::string& text);
    // Empty when equal; otherwise how `other` differs from this one.
    std::string difference(const Identity& other) const;
};

// Empty when every file an ensemble run writes in `run_dir` is its own:
// replica-<k>/ and temperature-<s>/ are directories (not links) whose
// entries are regular files with one name (or directories), and
// ensemble.state, _init.dat and summary.json are absent or such files.
// Otherwise the first offender, named.
std::string foreign_in_ensemble(const std::string& run_dir);

// The mean of K independent replicas' means, with its standard error from
// their spread, set beside the error the replicas' blocking errors give.
struct Merged {
    int replicas = 0;
    double mean = 0;
    double spread_error = 0;    // standard deviation of the means / sqrt(K)
    double blocking_error = 0;  // sqrt(sum of blocking errors squared) / K
};
// Needs at least two estimates (std::invalid_argument otherwise).
Merged merge_replicas(const std::vector<quorvex::Estimate>& estimates);

}  // namespace qvmpi
