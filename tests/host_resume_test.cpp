// A run killed with SIGKILL at random moments and resumed each time from its
// latest complete snapshot: its time series holds every sampled sweep exactly
// once, its aggregation distribution every production sample exactly once,
// and its results agree with an uninterrupted run of the same description
// within their error bars.  A snapshot without the engine's state (a
// directory of an earlier version) still resumes, with a note.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_program.h"

using hosttest::HostResult;
using hosttest::run_host;
using hosttest::slurp;
using hosttest::with;

namespace {

constexpr int kSweeps = 3000, kEvery = 5, kEquilibrate = 500, kMolecules = 8;

std::vector<std::string> description(int sweeps) {
    return with(hosttest::small_run(sweeps, 100), {"--sample-every", std::to_string(kEvery), "--equilibrate",
                                                   std::to_string(kEquilibrate), "--seed", "3", "--progress", "0"});
}

// Runs quorvex-run with the arguments and kills it with SIGKILL after
// `seconds` (coreutils' timeout, around the build's emulator if any).
HostResult killed_after(double seconds, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"-s", "KILL", std::to_string(seconds)};
    const std::string emulator = qvtest::emulator();
    if (!emulator.empty()) a.push_back(emulator);
    a.push_back(QV_HOST_PATH);
    a.insert(a.end(), args.begin(), args.end());
    return qvtest::run_program("timeout", a, 120, "", false);
}

// The sweep of the last snapshot the run log marks complete, or -1.
int64_t latest_complete(const std::string& log) {
    int64_t latest = -1;
    const std::regex line("snapshot ([0-9]+) complete");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        latest = std::stoll((*it)[1].str());
    return latest;
}

std::vector<int64_t> sweeps_of(const std::string& csv) {
    std::vector<int64_t> s;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) s.push_back(std::stoll(line.substr(0, line.find(','))));
    return s;
}

// Mean and error of one result in summary.json.
std::pair<double, double> result(const std::string& json, const std::string& name) {
    std::smatch m;
    const std::regex r("\"" + name + "\": \\{\"mean\": ([-0-9.e+]+), \"error\": ([-0-9.e+]+)");
    if (!std::regex_search(json, m, r)) return {NAN, NAN};
    return {std::stod(m[1].str()), std::stod(m[2].str())};
}

// Samples the distribution holds: every sample counts each molecule once.
int64_t distribution_samples(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    int64_t molecules = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string n, count;
        std::getline(row, n, ',');
        std::getline(row, count, ',');
        molecules += std::stoll(n) * std::stoll(count);
    }
    return molecules / kMolecules;
}

}  // namespace

TEST(HostResume, KilledAtRandomMomentsAndResumedItGivesTheUninterruptedRunsStatistics) {
    qvtest::TempDir tmp;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_host(with(description(kSweeps), {"straight"})).status, 0);
    // Kill moments scale with this machine's time for the whole run, so that
    // runs are cut short on a fast idle machine as on a loaded or emulated one.
    const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::mt19937 gen(2027);
    std::uniform_real_distribution<double> share(0.1, 0.8);
    const auto delay = [&](int64_t sweeps_left) { return share(gen) * whole * sweeps_left / kSweeps; };
    int kills = 0, resumes = 0;
    HostResult r = killed_after(delay(kSweeps), with(description(kSweeps), {"killed"}));
    for (int attempt = 0; r.status != 0 && attempt < 40; ++attempt) {
        ASSERT_EQ(r.status, 128 + 9) << r.out << r.err;  // killed, nothing else
        ++kills;
        const int64_t from = latest_complete(slurp("killed/run.log"));
        const bool last = attempt == 39;
        if (from < 0) {  // killed before its first snapshot: start again in a new directory
            std::filesystem::remove_all("killed");
            r = last ? run_host(with(description(kSweeps), {"killed"}))
                     : killed_after(delay(kSweeps), with(description(kSweeps), {"killed"}));
            continue;
        }
        ++resumes;
        const std::vector<std::string> args = {
            "--resume", std::to_string(from), "--sweeps", std::to_string(kSweeps - from), "--progress", "0", "killed"};
        r = last ? run_host(args) : killed_after(delay(kSweeps - from), args);
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(kills, 2);
    EXPECT_GE(resumes, 1);

    // Every sampled sweep once, in order.
    std::vector<int64_t> expected;
    for (int64_t s = kEvery; s <= kSweeps; s += kEvery) expected.push_back(s);
    EXPECT_EQ(sweeps_of(slurp("killed/timeseries.csv")), expected);
    // Every production sample once in the distribution, as in the straight run.
    EXPECT_EQ(distribution_samples(slurp("killed/aggregates.csv")), (kSweeps - kEquilibrate) / kEvery);
    EXPECT_EQ(distribution_samples(slurp("straight/aggregates.csv")), (kSweeps - kEquilibrate) / kEvery);
    // The same results within five combined standard errors.
    const std::string a = slurp("straight/summary.json"), b = slurp("killed/summary.json");
    for (const char* name : {"H_per_molecule", "largest_aggregate", "free_chains", "R2", "Rg2", "acceptance_kink"}) {
        const auto [ma, ea] = result(a, name);
        const auto [mb, eb] = result(b, name);
        ASSERT_TRUE(std::isfinite(ma) && std::isfinite(mb) && ea > 0 && eb > 0) << name;
        EXPECT_LE(std::fabs(ma - mb), 5 * std::hypot(ea, eb))
            << name << ": " << ma << " ± " << ea << " vs " << mb << " ± " << eb;
    }
}

TEST(HostResume, ASnapshotWithoutTheEnginesStateResumesWithANote) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(hosttest::small_run(4, 2), {"--seed", "5", "run"})).status, 0);
    ASSERT_TRUE(std::filesystem::exists("run/Engine_S=2_.txt"));
    std::filesystem::remove("run/Engine_S=2_.txt");  // as an earlier version left it
    HostResult r = run_host({"--resume", "2", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("has no Engine_S=2_.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(", seed 5, "), std::string::npos) << r.out;  // from the run log
    // With the state file, the resume takes the seed from it and says nothing.
    r = run_host({"--resume", "4", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Engine_S="), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(", seed 5, "), std::string::npos) << r.out;
}
