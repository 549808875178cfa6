// End-to-end tests of quorvex-run's sampling settings: the temperature and
// the annealing schedule belong to the run description, so a resumed run
// continues at them; the library driver stays selectable.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host_program.h"

using hosttest::HostResult;
using hosttest::run_host;

namespace {

std::vector<std::string> small(int sweeps, const std::vector<std::string>& more) {
    return hosttest::small_run(sweeps, 2, more);
}

// The temperature the analysis line of `sweep` reports ("" when absent).
std::string temperature_of(const std::string& out, int sweep) {
    std::smatch m;
    const std::regex line("\nSweep " + std::to_string(sweep) + ": H -?[0-9.]+ per molecule at T ([0-9.]+),");
    return std::regex_search(out, m, line) ? m[1].str() : std::string();
}

}  // namespace

TEST(HostSampling, ResumedRunContinuesAtTheSavedTemperature) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(2, {"--temperature", "0.5", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temperature_of(r.out, 2), "0.500") << r.out;
    r = run_host({"--resume", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temperature_of(r.out, 4), "0.500") << r.out;
}

TEST(HostSampling, AnnealingIsLinearInOneOverTAcrossAResume) {
    qvtest::TempDir tmp;
    // 1/T from 1/4 to 1 over sweeps 1 ... 4: sweep 2 at 1/(1/4 + 3/4 * 2/4) = 1.6.
    HostResult r = run_host(small(4, {"--anneal", "4,1,4", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temperature_of(r.out, 2), "1.600") << r.out;
    EXPECT_EQ(temperature_of(r.out, 4), "1.000") << r.out;
    // Resumed at sweep 2, the schedule goes on: sweep 3 at 1/(1/4 + 3/4 * 3/4).
    r = run_host({"--resume", "2", "--sweeps", "1", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temperature_of(r.out, 3), "1.231") << r.out;
}

TEST(HostSampling, LibraryDriverIsSelectableAndRepeatable) {
    qvtest::TempDir tmp;
    HostResult a = run_host(small(4, {"--driver", "library", "--seed", "3", "a"}));
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_TRUE(std::regex_search(a.out, std::regex("\nSweep 4: H -?[0-9.]+ per molecule \\(library driver\\), ")))
        << a.out;
    ASSERT_EQ(run_host(small(4, {"--driver", "library", "--seed", "3", "b"})).status, 0);
    ASSERT_EQ(run_host(small(4, {"--seed", "3", "c"})).status, 0);
    const std::string coord = qvtest::read_text("a/Coord_S=4_.txt");
    EXPECT_EQ(coord, qvtest::read_text("b/Coord_S=4_.txt"));
    EXPECT_NE(coord, qvtest::read_text("c/Coord_S=4_.txt"));  // the thermal driver draws otherwise
}

TEST(HostSampling, HeadTailEnergyIsALineOfTheRunFileAndAParameterOfTheSummary) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(2, {"--e-head-tail", "0.75", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(qvtest::read_text("run/_run.dat"), std::regex("\n0\\.75 [^\n]*head and a tail")))
        << qvtest::read_text("run/_run.dat");
    EXPECT_NE(qvtest::read_text("run/summary.json").find("\"e_head_tail\": 0.75"), std::string::npos)
        << qvtest::read_text("run/summary.json");
    // Without the option the term is 0, and a value outside the range is refused.
    r = run_host(small(2, {"plain"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(qvtest::read_text("plain/summary.json").find("\"e_head_tail\": 0"), std::string::npos);
    r = run_host(small(2, {"--e-head-tail", "2e6", "bad"}));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--e-head-tail 2e6"), std::string::npos) << r.err;
}
