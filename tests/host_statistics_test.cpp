// End-to-end tests of quorvex-run's observables: the time series every K
// sweeps, continued across a resume without a duplicated or lost row, the
// distribution and summary files, the report with error bars, and the
// refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_program.h"

namespace fs = std::filesystem;
using hosttest::HostResult;
using hosttest::run_host;

namespace {

std::vector<std::string> small(int sweeps, const std::vector<std::string>& more) {
    return hosttest::small_run(sweeps, 10, more);
}

// The first field of every line after the header.
std::vector<long> sweeps_of(const std::string& csv) {
    std::vector<long> sweeps;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) sweeps.push_back(std::stol(line.substr(0, line.find(','))));
    return sweeps;
}

std::vector<long> every(long k, long from, long to) {
    std::vector<long> v;
    for (long s = from; s <= to; s += k) v.push_back(s);
    return v;
}

}  // namespace

TEST(HostStatistics, TimeSeriesContinuesAcrossAResumeAndTheRunReportsErrorBars) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(20, {"--sample-every", "2", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string csv = qvtest::read_text("run/timeseries.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "sweep,temperature,H,H_per_molecule,acceptance_end,acceptance_kink,acceptance_crankshaft,"
              "acceptance_reptation,acceptance_pivot,acceptance_shift,acceptance_rotate,acceptance_library,"
              "aggregates,largest_aggregate,free_chains,mean_aggregation,R2,Rg2");
    EXPECT_EQ(sweeps_of(csv), every(2, 2, 20));
    // Console: the main results as value ± error, and a run this short is flagged.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nResults after sweep 4 \\(mean ± standard error by blocking")))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\n  largest aggregation number: [0-9.]+ ± [0-9.]+( \\(\\*\\))?\n")))
        << r.out;
    EXPECT_NE(r.out.find("too short for a trustworthy error bar"), std::string::npos) << r.out;
    const std::string summary = qvtest::read_text("run/summary.json");
    for (const char* key : {"\"seed\": 1", "\"temperature\": 1", "\"H_per_molecule\": {\"mean\": ",
                            "\"largest_aggregate\"", "\"equilibration_sweeps\": 4", "\"library\": "})
        EXPECT_NE(summary.find(key), std::string::npos) << key << summary;
    EXPECT_EQ(qvtest::read_text("run/aggregates.csv").substr(0, 57),
              "aggregation_number,count,number_fraction,weight_fraction\n");

    // Resumed at sweep 10, the rows after it (an abandoned continuation) go,
    // those up to it stay byte for byte, and the new rows follow.
    const std::string kept = csv.substr(0, csv.find("\n12,") + 1);
    r = run_host({"--resume", "10", "--sweeps", "16", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string resumed = qvtest::read_text("run/timeseries.csv");
    EXPECT_EQ(resumed.substr(0, kept.size()), kept);
    EXPECT_EQ(sweeps_of(resumed), every(2, 2, 26));
}

TEST(HostStatistics, BadSettingsAndAnotherRunsTimeSeriesAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"sample interval 0", {"--sample-every", "0"}, "--sample-every 0: a whole number of sweeps, 1 or more"},
        {"negative sample interval", {"--sample-every", "-1"}, "--sample-every -1: a whole number"},
        {"equilibration longer than the run",
         {"--equilibrate", "25"},
         "the equilibration of 25 sweeps is longer than the run, which ends at sweep 20"},
        {"negative equilibration", {"--equilibrate", "-5"}, "--equilibrate -5: a whole number of sweeps, 0 or more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        std::vector<std::string> args = small(20, c.args);
        args.push_back("run");
        HostResult r = run_host(args, 60);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("run"));
    }

    // A time series that cannot be written (here a directory in its place).
    {
        qvtest::TempDir tmp;
        fs::create_directories("run/timeseries.csv");
        HostResult r = run_host(small(4, {"run"}), 60);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("the run file timeseries.csv is a directory, not a regular file"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists("run/_init.dat"));
    }

    // A time series whose columns are not this run's is refused, not appended to.
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(small(10, {"run"})).status, 0);
    const std::string foreign = "sweep,energy\n10,-3\n";
    qvtest::write_text("run/timeseries.csv", foreign);
    HostResult r = run_host({"--resume", "--sweeps", "10", "run"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("quorvex-run: cannot continue the time series: "), std::string::npos) << r.err;
    EXPECT_EQ(qvtest::read_text("run/timeseries.csv"), foreign);
}
