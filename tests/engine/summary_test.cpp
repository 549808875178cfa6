// The run summary: statistics of the time series after the equilibration
// cut, and the JSON text with escaping, nulls and the program version.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "quorvex/summary.h"
#include "support/world.h"

namespace {

TEST(Summary, ExactTextOfASmallRun) {
    quorvex::RunSummary s;
    s.version = "abc1234";
    s.library = "/opt/q\\Quorvex.so";
    s.seed = 18446744073709551615u;
    s.temperature = 2.5;
    s.parameters = {{"edge", int64_t{20}},
                    {"name", std::string("a \"b\"\n\x01")},
                    {"resumed", false},
                    {"e_tail", -1.25},
                    {"e_head", std::numeric_limits<double>::infinity()}};
    quorvex::Estimate h;
    h.samples = 400;
    h.mean = -1.5;
    h.error = 0.01;
    h.naive_error = 0.002;
    h.tau = 12.25;
    h.tau_error = 1.5;
    h.blocks = 25;
    h.trustworthy = true;
    quorvex::Estimate t;  // a constant column: tau undefined
    t.samples = 400;
    t.mean = 2.5;
    t.tau = std::nan("");
    t.tau_error = std::nan("");
    t.blocks = 200;
    t.trustworthy = true;
    s.results = {{"H", h}, {"temperature", t}};
    EXPECT_EQ(
        quorvex::summary_json(s),
        "{\n"
        "  \"version\": \"abc1234\",\n"
        "  \"library\": \"/opt/q\\\\Quorvex.so\",\n"
        "  \"seed\": 18446744073709551615,\n"
        "  \"temperature\": 2.5,\n"
        "  \"parameters\": {\n"
        "    \"e_head\": null,\n"
        "    \"e_tail\": -1.25,\n"
        "    \"edge\": 20,\n"
        "    \"name\": \"a \\\"b\\\"\\n\\u0001\",\n"
        "    \"resumed\": false\n"
        "  },\n"
        "  \"results\": {\n"
        "    \"H\": {\"mean\": -1.5, \"error\": 0.01, \"naive_error\": 0.002, \"tau\": 12.25, \"tau_error\": 1.5, "
        "\"samples\": 400, \"blocks\": 25, \"trustworthy\": true},\n"
        "    \"temperature\": {\"mean\": 2.5, \"error\": 0, \"naive_error\": 0, \"tau\": null, \"tau_error\": "
        "null, \"samples\": 400, \"blocks\": 200, \"trustworthy\": true}\n"
        "  }\n"
        "}\n");
}

TEST(Summary, EmptyMapsAndUnsetTemperature) {
    quorvex::RunSummary s;
    s.version = "unknown";
    const std::string text = quorvex::summary_json(s);
    EXPECT_NE(text.find("\"temperature\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"parameters\": {},\n  \"results\": {}\n}"), std::string::npos) << text;
}

// The verdict on equilibrium is a top-level field after the temperature,
// written only when the run gave one.
TEST(Summary, EquilibratedIsWrittenWhenSet) {
    quorvex::RunSummary s;
    s.version = "unknown";
    s.temperature = 1;
    for (const bool verdict : {true, false}) {
        s.equilibrated = verdict;
        EXPECT_NE(quorvex::summary_json(s).find(std::string("\"temperature\": 1,\n  \"equilibrated\": ") +
                                                (verdict ? "true" : "false") + ",\n  \"parameters\": "),
                  std::string::npos)
            << quorvex::summary_json(s);
    }
    s.equilibrated.reset();
    EXPECT_EQ(quorvex::summary_json(s).find("equilibrated"), std::string::npos);
}

TEST(Summary, VersionIsTheCheckoutsCommitOrUnknown) {
    const std::string v = quorvex::program_version();
    EXPECT_TRUE(v == "unknown" ||
                std::regex_match(v, std::regex("[0-9a-f]{7,40}(-dirty)?|.+-g[0-9a-f]{7,40}(-dirty)?")))
        << v;
    EXPECT_EQ(quorvex::RunSummary{}.version, v);
}

// Rows before and at the equilibration sweep are left out of every column;
// "sweep" itself is no result.
TEST(Summary, StatisticsAfterTheEquilibrationCut) {
    quorvex::TimeSeries t;
    t.columns = {"sweep", "H", "largest"};
    t.values = {{10, 20, 30, 40, 50, 60}, {1000, 1000, 1, 2, 3, 4}, {9, 9, 5, 5, 5, 5}};
    const auto results = quorvex::summarize(t, 20);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].first, "H");
    EXPECT_EQ(results[0].second.samples, 4);
    EXPECT_DOUBLE_EQ(results[0].second.mean, 2.5);
    EXPECT_EQ(results[1].first, "largest");
    EXPECT_EQ(results[1].second.mean, 5);
    EXPECT_EQ(results[1].second.error, 0);
    EXPECT_EQ(quorvex::summarize(t, 0)[0].second.samples, 6);
    EXPECT_EQ(quorvex::summarize(t, 60)[0].second.samples, 0);
}

// When each column stopped drifting: a column of constant blocks that steps
// down once is stationary from the step's row (its sweep, not its index,
// with a non-finite row before it left out), one that alternates between
// two constants at every block never is; the halves compare the rows after
// the cut.  In summary.json: the object "stationary" after "results", only
// when set.
TEST(Summary, StationaryFromTheSweepTheDriftStopped) {
    quorvex::TimeSeries t;
    t.columns = {"sweep", "step", "alternate"};
    std::vector<double> sweeps, step, alternate;
    for (int i = 0; i < 40; ++i) {
        sweeps.push_back(10.0 * (i + 1));
        step.push_back(i == 3 ? std::nan("") : i < 13 ? 7.0 : 2.0);  // 39 finite: 9 left out, blocks of 3
        alternate.push_back((i / 4) % 2 ? 1.0 : 0.0);
    }
    t.values = {sweeps, step, alternate};
    const auto d = quorvex::drift(t, 200);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, "step");
    ASSERT_TRUE(d[0].second.stationary_from_sweep.has_value());
    EXPECT_EQ(*d[0].second.stationary_from_sweep, 140);  // the first row of 2
    EXPECT_EQ(d[0].second.halves_z, 0);
    EXPECT_FALSE(d[1].second.stationary_from_sweep.has_value());

    quorvex::RunSummary s;
    s.version = "unknown";
    EXPECT_EQ(quorvex::summary_json(s).find("stationary"), std::string::npos);
    s.stationary = d;
    EXPECT_NE(quorvex::summary_json(s).find("\"results\": {},\n  \"stationary\": {\n    \"step\": {\"from_sweep\": "
                                            "140, \"halves_z\": 0},\n    \"alternate\": {\"from_sweep\": null, "
                                            "\"halves_z\": "),
              std::string::npos)
        << quorvex::summary_json(s);
}

TEST(Summary, WritesTheFileOrNamesIt) {
    qvtest::TempDir dir;
    quorvex::RunSummary s;
    s.version = "v";
    quorvex::write_summary_json("summary.json", s);
    EXPECT_EQ(qvtest::read_text("summary.json"), quorvex::summary_json(s));
    try {
        quorvex::write_summary_json("/nonexistent/dir/summary.json", s);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/summary.json"), std::string::npos);
    }
}

}  // namespace
