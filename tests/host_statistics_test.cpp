// End-to-end tests of quorvex-run's observables: the time series every K
// sweeps, continued across a resume without a duplicated or lost row, the
// distribution and summary files, the report with error bars, and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    HostResult r = run_host(small(20, {"--sample-every", "2", "--temperature", "1", "run"}));  // T of the old default
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string csv = qvtest::read_text("run/timeseries.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "sweep,temperature,H,H_per_molecule,acceptance_end,acceptance_kink,acceptance_crankshaft,"
              "acceptance_reptation,acceptance_pivot,acceptance_shift,acceptance_rotate,acceptance_library,"
              "aggregates,largest_aggregate,free_chains,mean_aggregation,R2,Rg2,molecules,widom_weight");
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
    EXPECT_EQ(qvtest::lines_of(qvtest::read_text("run/aggregates.csv")).at(0),
              "aggregation_number,count,number_fraction,weight_fraction,number_fraction_error,weight_fraction_error");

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
        {"equilibration inside the annealing",
         {"--anneal", "3,1,10", "--equilibrate", "6"},
         "the equilibration of 6 sweeps ends inside the annealing schedule, which lasts 10 sweeps"},
        {"unknown move type", {"--moves", "end=1,jump=1"}, "--moves end=1,jump=1: unknown move type \"jump\""},
        {"move weight that is no number", {"--moves", "kink=x"}, "the weight of kink is not a finite real number"},
        {"move mix without a positive weight", {"--moves", "kink=0"}, "at least one positive weight"},
        {"grand-canonical moves without an activity",
         {"--moves", "kink=1,insertion=1,deletion=1"},
         "insertion and deletion make the run grand-canonical, which needs an activity"},
        {"move mix under the library driver",
         {"--moves", "kink=1", "--driver", "library"},
         "is the thermal engine's; the library driver draws its moves with the strategy thresholds"},
        {"strategy under the thermal driver",
         {"--strategy", "0.5,0.6,0.7,0.8,1,1,1,1"},
         "the strategy thresholds are not the default, but they choose the moves of the library driver only"},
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

namespace {

// The columns of the time series row of `sweep`, by name.
std::map<std::string, std::string> row_of(const std::string& csv, long sweep) {
    std::istringstream in(csv);
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> names, fields;
    std::istringstream h(header);
    for (std::string f; std::getline(h, f, ',');) names.push_back(f);
    while (std::getline(in, line)) {
        if (std::stol(line.substr(0, line.find(','))) != sweep) continue;
        std::istringstream l(line);
        for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    return row;
}

}  // namespace

// The automatic equilibration cut lies past the annealing schedule: no
// sample taken above the run's temperature enters the results.
TEST(HostStatistics, AnnealingSamplesStayOutOfTheResults) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(20, {"--sample-every", "2", "--anneal", "5,1,12", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nResults after sweep 12 "), std::string::npos) << r.out;
    const std::string summary = qvtest::read_text("run/summary.json");
    EXPECT_NE(summary.find("\"equilibration_sweeps\": 12"), std::string::npos) << summary;
    // Every sample after the cut is at T = 1: the mean is 1 with no spread.
    EXPECT_NE(summary.find("\"temperature\": {\"mean\": 1, \"error\": 0,"), std::string::npos) << summary;
}

// The console's line of an analysis names the engine's quantities as the
// time series does (same values), the library's micelle search and _energy
// under their own names; a run that ends before its results can be trusted
// says so last, and summary.json carries the verdict.
TEST(HostStatistics, ConsoleLineAgreesWithTheTimeSeriesAndTheVerdictIsReported) {
    qvtest::TempDir tmp;
    HostResult r = run_host(hosttest::small_run(8, 4, {"--sample-every", "4", "--temperature", "1", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string csv = qvtest::read_text("run/timeseries.csv");
    for (long sweep : {4L, 8L}) {
        SCOPED_TRACE(sweep);
        std::smatch m;
        const std::regex line("\nSweep " + std::to_string(sweep) +
                              ": H (-?[0-9]+\\.[0-9]{3}) per molecule at T 1\\.000, ([0-9]+) aggregates? \\(largest "
                              "([0-9]+), ([0-9]+) free chains?\\), micelles found by the library's search [0-9]+ "
                              "\\(largest [0-9]+\\), library _energy -?[0-9]+\\.[0-9]{3} per molecule\n");
        ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
        const std::map<std::string, std::string> row = row_of(csv, sweep);
        // The console prints the same double to three decimals (the time
        // series holds it exactly, as shortest round-trip text).
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.3f", std::stod(row.at("H_per_molecule")));
        EXPECT_EQ(m[1].str(), printed);
        EXPECT_EQ(std::stod(m[2]), std::stod(row.at("aggregates")));
        EXPECT_EQ(std::stod(m[3]), std::stod(row.at("largest_aggregate")));
        EXPECT_EQ(std::stod(m[4]), std::stod(row.at("free_chains")));
    }
    // Eight sweeps are far too few: the verdict is the console's last line.
    const std::string summary = qvtest::read_text("run/summary.json");
    EXPECT_NE(summary.find("\"trustworthy\": false"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n  \"equilibrated\": false,\n"), std::string::npos) << summary;
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("NOT EQUILIBRATED: the run ended before its results could be trusted (", 0), 0u) << r.out;
}

// A move mix given with --moves is reported, saved and honoured: the types
// it leaves out are never attempted.
TEST(HostStatistics, TheMoveMixIsReportedSavedAndHonoured) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(10, {"--sample-every", "2", "--moves", "kink=1,pivot=0.5", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nMoves: thermal engine, weights kink 1, pivot 0.5 (--moves)\n"), std::string::npos) << r.out;
    EXPECT_NE(qvtest::read_text("run/_run.dat").find("kink=1,pivot=0.5"), std::string::npos);
    EXPECT_NE(r.err.find("note: wrote _run.dat with the values of the options"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("note: wrote the default _strategy.dat"), std::string::npos) << r.err;
    const std::string csv = qvtest::read_text("run/timeseries.csv");
    for (long sweep : every(2, 2, 10)) {
        const std::map<std::string, std::string> row = row_of(csv, sweep);
        for (const char* unused : {"acceptance_end", "acceptance_crankshaft", "acceptance_reptation",
                                   "acceptance_shift", "acceptance_rotate"})
            EXPECT_FALSE(std::isfinite(std::strtod(row.at(unused).c_str(), nullptr))) << unused << " " << sweep;
        EXPECT_TRUE(std::isfinite(std::strtod(row.at("acceptance_kink").c_str(), nullptr))) << sweep;
    }
    // The saved mix holds on resume, with no option given.
    r = run_host({"--resume", "--sweeps", "4", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nMoves: thermal engine, weights kink 1, pivot 0.5 (--moves)\n"), std::string::npos)
        << r.out;
    // The default run reports the default mix (the standard one with
    // regrowth and partial regrowth), --moves standard the standard mix.
    qvtest::TempDir other;
    r = run_host(small(2, {"run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nMoves: thermal engine, weights end 1, kink 1, crankshaft 1, reptation 0.5, pivot 0.25, "
                         "shift 0.1, regrowth 0.2, partial_regrowth 0.5 (the default mix)\n"),
              std::string::npos)
        << r.out;
    r = run_host(small(2, {"--moves", "standard", "standard"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nMoves: thermal engine, weights end 1, kink 1, crankshaft 1, reptation 0.5, pivot 0.25, "
                         "shift 0.1 (the standard mix)\n"),
              std::string::npos)
        << r.out;
}
