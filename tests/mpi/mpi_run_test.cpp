// quorvex-run-mpi started with mpirun on 2 and 4 ranks: agreement with exact
// averages at every temperature, canonical and grand-canonical, exact
// reproduction, resume at the held temperatures, independent replicas, and
// bad input refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "exact.h"
#include "measure.h"
#include "quorvex/statistics.h"
#include "quorvex/timeseries.h"
#include "support/program.h"

namespace fs = std::filesystem;

namespace {

// One chain of 6 segments (1 head) in a box it cannot meet itself across.
const char* const kInit =
    "1 molecules\n6 segments\n1 heads\n8 edge\n4000 sweeps\n1000 interval\n-1.0 e_tail\n0.5 e_head\n";

// `program` is the ensemble host itself or quorvex-run, which hands the run to it.
qvtest::ProgramResult mpirun(int ranks, std::vector<std::string> args, const char* program = QV_MPI_HOST_PATH) {
    std::vector<std::string> all = {"--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks)};
    if (!qvtest::emulator().empty()) all.push_back(qvtest::emulator());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return qvtest::run_program(QV_MPIRUN, all, 600, "", false);
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

fs::path fresh_dir(const std::string& name) {
    const fs::path d = fs::absolute("mpi_runs") / name;
    fs::remove_all(d);
    fs::create_directories(d);
    write(d / "_init.dat", kInit);
    return d;
}

// Every file under `dir` with its contents: what "nothing written" compares.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> t;
    if (!fs::exists(dir)) return t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        t[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read(e.path()) : "<dir>";
    return t;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The number after "key": in a JSON text (NaN when the key is missing).
double json_number(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

quorvex::Estimate production(const quorvex::TimeSeries& s, const std::string& column, int64_t after) {
    const std::vector<double>& sweep = s.column("sweep");
    const std::vector<double>& v = s.column(column);
    std::vector<double> kept;
    for (size_t i = 0; i < v.size(); ++i)
        if (sweep[i] > static_cast<double>(after)) kept.push_back(v[i]);
    return quorvex::estimate(kept);
}

TEST(MpiRun, TemperingAgreesWithExactAveragesAtEveryTemperature) {
    const fs::path d = fresh_dir("tempering");
    const std::vector<double> temps = {0.6, 1.0, 1.6, 2.5};
    const auto r = mpirun(4, {"--temperatures", "0.6,1,1.6,2.5", "--sweeps", "30000", "--sample-every", "1", "--seed",
                              "5", "--moves", "standard", d.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const quorvex::exact::DensityOfStates states = quorvex::exact::chain_states(6, 1);
    for (size_t s = 0; s < temps.size(); ++s) {
        const quorvex::TimeSeries series =
            quorvex::read_timeseries((d / ("temperature-" + std::to_string(s)) / "timeseries.csv").string());
        ASSERT_EQ(series.rows(), 30000u);
        const auto exact = quorvex::exact::averages(states, quorvex::Energies{-1.0, 0.5}, temps[s]);
        const quorvex::Estimate h = production(series, "energy", 6000);
        const quorvex::Estimate rg = production(series, "rg2", 6000);
        EXPECT_NEAR(h.mean, exact.energy, 5 * h.error) << "T = " << temps[s] << ", error " << h.error;
        EXPECT_NEAR(rg.mean, exact.rg2, 5 * rg.error) << "T = " << temps[s] << ", error " << rg.error;
        // Narrow enough to tell neighbouring temperatures apart.
        if (s > 0) {
            const auto below = quorvex::exact::averages(states, quorvex::Energies{-1.0, 0.5}, temps[s - 1]);
            EXPECT_GT(std::fabs(below.energy - exact.energy), 5 * h.error);
        }
    }
    // Every replica visits more than one temperature, and every pair has its
    // acceptance in the summary and on the console.
    const quorvex::TimeSeries walks = quorvex::read_timeseries((d / "walks.csv").string());
    for (int k = 0; k < 4; ++k) {
        const std::vector<double>& w = walks.column("replica-" + std::to_string(k));
        EXPECT_NE(*std::min_element(w.begin(), w.end()), *std::max_element(w.begin(), w.end())) << k;
    }
    const std::string summary = read(d / "summary.json");
    EXPECT_EQ(count(summary, "\"acceptance\": "), 3u);
    // 3000 rounds: every pair is tried in every other one.
    EXPECT_EQ(count(summary, "\"attempted\": 1500,"), 3u) << summary;
    EXPECT_NE(r.out.find("1.6 <-> 2.5: "), std::string::npos) << r.out;
    // The moves summed over the ranks per temperature: one replica at each
    // temperature in every sweep, 6 attempts a sweep; the end move is taken
    // more often at the highest temperature than at the lowest.
    const std::string moves =
        summary.substr(summary.find("\"moves\": ["), summary.find("\"timing\"") - summary.find("\"moves\": ["));
    std::vector<double> end_acceptance;
    for (size_t at = moves.find("{\"temperature\": "); at != std::string::npos;
         at = moves.find("{\"temperature\": ", at + 1)) {
        const std::string entry = moves.substr(at, moves.find('\n', at) - at);
        double attempted = 0;
        for (size_t a = entry.find("\"attempted\": "); a != std::string::npos; a = entry.find("\"attempted\": ", a + 1))
            attempted += std::strtod(entry.c_str() + a + 13, nullptr);
        EXPECT_EQ(attempted, 30000.0 * 6) << entry;
        end_acceptance.push_back(json_number(entry.substr(entry.find("\"end\": ")), "share"));
    }
    ASSERT_EQ(end_acceptance.size(), 4u) << moves;
    EXPECT_LT(end_acceptance[0], end_acceptance[3]) << moves;
    EXPECT_NE(r.out.find("move acceptance over this run's sweeps"), std::string::npos) << r.out;
    // The exchanges' own cost is a part of the rounds' time, which also holds
    // the waiting for the slowest rank.
    const double rounds = json_number(summary, "exchange_share");
    const double own = json_number(summary, "exchange_cost_share");
    EXPECT_GT(own, 0.0) << summary;
    EXPECT_LE(own, rounds) << summary;
}

// The grand-canonical dimers of tests/host_open_test.cpp: a box of 27 sites,
// at most 3 molecules, activity 0.01, E_TT -1, E_HH 0.5.
const char* const kOpenInit =
    "2 molecules\n2 segments\n1 heads\n1 edge\n4000 sweeps\n0 interval\n-1.0 e_tail\n0.5 e_head\n";
const quorvex::Sizes kOpenBox{3, 2, 1, 1};
const quorvex::Energies kOpenEnergies{-1.0, 0.5};
constexpr double kOpenActivity = 0.01;

std::vector<std::string> open_run(std::vector<std::string> args) {
    const std::vector<std::string> open = {
        "--activity",     "0.01", "--max-molecules", "3",
        "--trials",       "4",    "--moves",         "insertion=1,deletion=1,regrowth=1,end=1",
        "--sample-every", "2"};
    args.insert(args.begin(), open.begin(), open.end());
    return args;
}

// Parallel tempering of a grand-canonical box: every replica has the same
// activity, so the weight of a configuration of M molecules at temperature T
// is z^M / M! exp(-H / T) and an exchange is accepted with the canonical
// min(1, exp((1/T_i - 1/T_j)(H_i - H_j))) on the replicas' whole H.  Each
// temperature holds the exact <M> and <H> of the enumeration within 5
// standard errors (about 0.035 and 0.02), and the two temperatures differ by
// more than that.  An exchange on H - mu M with mu = ln z fixed (the rule
// for replicas of one chemical potential, not of one activity) gave <M>
// 1.443 +- 0.007 against the exact 1.550 at T 0.7 and 1.446 against 1.361 at
// T 1.2: the check sees such a bias.
TEST(MpiRun, GrandCanonicalTemperingHoldsTheExactMoleculesAtEveryTemperature) {
    const fs::path d = fresh_dir("open-tempering");
    write(d / "_init.dat", kOpenInit);
    const std::vector<double> temps = {0.7, 1.2};
    const auto r = mpirun(2, open_run({"--temperatures", "0.7,1.2", "--sweeps", "100000", "--seed", "3", d.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto states = quorvex::exact::open_box_states(kOpenBox);
    std::vector<double> exact_m;
    for (size_t s = 0; s < temps.size(); ++s) {
        const std::string summary = read(d / ("temperature-" + std::to_string(s)) / "summary.json");
        const quorvex::check::Estimate m = quorvex::check::summary_result(summary, "molecules");
        const quorvex::check::Estimate h = quorvex::check::summary_result(summary, "energy");
        const auto exact = quorvex::exact::open_averages(states, kOpenEnergies, temps[s], kOpenActivity);
        std::printf("T %g: <M> %.4f +- %.4f (exact %.4f), <H> %.4f +- %.4f (exact %.4f)\n", temps[s], m.mean, m.error,
                    exact.molecules, h.mean, h.error, exact.energy);
        ASSERT_TRUE(m.error > 0 && m.error < 0.01) << summary;
        ASSERT_TRUE(h.error > 0 && h.error < 0.01) << summary;
        EXPECT_NEAR(m.mean, exact.molecules, 5 * m.error) << "T = " << temps[s];
        EXPECT_NEAR(h.mean, exact.energy, 5 * h.error) << "T = " << temps[s];
        EXPECT_NE(summary.find("\"activity\": 0.01"), std::string::npos) << summary;
        exact_m.push_back(exact.molecules);
    }
    EXPECT_GT(std::fabs(exact_m[0] - exact_m[1]), 0.1);  // the temperatures hold different <M>
    // The replicas exchange, and the molecules column of every temperature
    // stays within 0 ... K.
    const std::string summary = read(d / "summary.json");
    EXPECT_GT(json_number(summary, "acceptance"), 0.1) << summary;
    const quorvex::TimeSeries series = quorvex::read_timeseries((d / "temperature-0" / "timeseries.csv").string());
    const std::vector<double>& m = series.column("molecules");
    EXPECT_EQ(*std::min_element(m.begin(), m.end()), 0.0);
    EXPECT_EQ(*std::max_element(m.begin(), m.end()), 3.0);
    EXPECT_NE(r.out.find("<M> = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("insertion"), std::string::npos) << r.out;  // its acceptance per temperature
}

// Two independent grand-canonical replicas: the merged summary holds the
// molecules with the error from the spread of the replicas and their
// blocking error, and the mean within 5 blocking errors of the exact <M>.
TEST(MpiRun, GrandCanonicalReplicasMergeTheMoleculesWithErrors) {
    const fs::path d = fresh_dir("open-replicas");
    write(d / "_init.dat", kOpenInit);
    const auto r =
        mpirun(2, open_run({"--replicas", "--temperature", "1", "--sweeps", "50000", "--seed", "4", d.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = read(d / "summary.json");
    const size_t at = summary.find("\"molecules\": {\"mean\": ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string entry = summary.substr(at, summary.find('}', at) - at);
    const double mean = json_number(entry, "mean"), spread = json_number(entry, "spread_error"),
                 blocking = json_number(entry, "blocking_error");
    const double exact =
        quorvex::exact::open_averages(quorvex::exact::open_box_states(kOpenBox), kOpenEnergies, 1.0, kOpenActivity)
            .molecules;
    std::printf("<M> %.4f +- %.4f (spread), +- %.4f (blocking), exact %.4f\n", mean, spread, blocking, exact);
    ASSERT_TRUE(spread > 0 && blocking > 0 && blocking < 0.02) << entry;
    EXPECT_NEAR(mean, exact, 5 * blocking) << entry;
    // Each replica's own summary too, and the parameters of the ensemble.
    EXPECT_EQ(count(summary, "\"molecules\": {\"mean\": "), 3u) << summary;
    EXPECT_EQ(count(summary, "\"max_molecules\": 3"), 2u) << summary;
    for (const char* k : {"replica-0", "replica-1"})
        EXPECT_TRUE(std::isfinite(quorvex::check::summary_result(read(d / k / "summary.json"), "molecules").error))
            << k;
}

TEST(MpiRun, SameSeedAndRanksReproduceTheRunExactly) {
    std::vector<std::map<std::string, std::string>> runs;
    // The second run goes through quorvex-run, as the README writes it.
    const std::pair<const char*, const char*> cases[] = {
        {"9", QV_MPI_HOST_PATH}, {"9", QV_RUN_PATH}, {"10", QV_MPI_HOST_PATH}};
    for (const auto& [seed, program] : cases) {
        const fs::path d = fresh_dir(std::string("repeat-") + std::to_string(runs.size()));
        const auto r =
            mpirun(2, {"--temperatures", "0.8,1.5", "--sweeps", "2000", "--seed", seed, d.string()}, program);
        ASSERT_EQ(r.status, 0) << r.err;
        auto t = tree(d);
        for (const char* varies : {"summary.json", "temperature-0/summary.json", "temperature-1/summary.json",
                                   "replica-0/library.log", "replica-1/library.log"})
            t.erase(varies);  // run times and the paths of the run
        runs.push_back(t);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0]["walks.csv"], runs[2]["walks.csv"]);
    EXPECT_NE(runs[0]["temperature-0/timeseries.csv"], runs[2]["temperature-0/timeseries.csv"]);
}

TEST(MpiRun, ResumeContinuesAtTheHeldTemperatures) {
    const fs::path d = fresh_dir("resume");
    auto r =
        mpirun(2, {"--temperatures", "0.8,1.5", "--sweeps", "1000", "--sample-every", "1", "--seed", "3", d.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string state = read(d / "ensemble.state");
    ASSERT_NE(state.find("sweep 1000\n"), std::string::npos) << state;
    r = mpirun(2, {"--temperatures", "0.8,1.5", "--sweeps", "1000", "--sample-every", "1", "--resume", d.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read(d / "ensemble.state").find("sweep 2000\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(d / "replica-0" / "Coord_S=1000_.txt"));
    EXPECT_FALSE(fs::exists(d / "replica-0" / "Engine_S=1000_.txt"));
    EXPECT_TRUE(fs::exists(d / "replica-1" / "Engine_S=2000_.txt"));
    EXPECT_TRUE(fs::exists(d / "replica-1" / "Coord_S=2000_.txt"));
    const quorvex::TimeSeries walks = quorvex::read_timeseries((d / "walks.csv").string());
    ASSERT_EQ(walks.rows(), 2000u);
    EXPECT_EQ(walks.column("sweep")[1000], 1001.0);
    // Sweep 1000 ends with an exchange round; sweep 1001 has none: the
    // replicas start the resumed run at the temperatures they held.
    for (const char* k : {"replica-0", "replica-1"}) EXPECT_EQ(walks.column(k)[1000], walks.column(k)[999]) << k;
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(
            quorvex::read_timeseries((d / ("temperature-" + std::to_string(s)) / "timeseries.csv").string()).rows(),
            2000u);
    EXPECT_NE(read(d / "summary.json").find("\"attempted\": 100,"),
              std::string::npos);  // 200 rounds, pair in even ones
}

TEST(MpiRun, IndependentReplicasMergeWithErrorsFromTheirSpread) {
    const fs::path d = fresh_dir("replicas");
    const auto r =
        mpirun(2, {"--replicas", "--temperature", "1.2", "--sweeps", "20000", "--sample-every", "1", d.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto exact = quorvex::exact::averages(quorvex::exact::chain_states(6, 1), quorvex::Energies{-1.0, 0.5}, 1.2);
    std::vector<quorvex::Estimate> e;
    for (const char* k : {"replica-0", "replica-1"})
        e.push_back(production(quorvex::read_timeseries((d / k / "timeseries.csv").string()), "H", 4000));
    EXPECT_NE(e[0].mean, e[1].mean);  // different seeds
    const double mean = (e[0].mean + e[1].mean) / 2, error = std::hypot(e[0].error, e[1].error) / 2;
    EXPECT_NEAR(mean, exact.energy, 5 * error);
    const std::string summary = read(d / "summary.json");
    EXPECT_NE(summary.find("\"mode\": \"replicas\""), std::string::npos);
    EXPECT_NE(summary.find("\"H\": {\"mean\": "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"spread_error\": "), std::string::npos);
    EXPECT_NE(r.out.find("blocking error"), std::string::npos) << r.out;
}

TEST(MpiRun, BadInputIsRefusedByRankZeroBeforeAnythingIsWritten) {
    const fs::path earlier = fresh_dir("earlier");
    ASSERT_EQ(mpirun(2, {"--temperatures", "1,2", "--sweeps", "100", earlier.string()}).status, 0);
    const fs::path foreign = fresh_dir("foreign");
    ASSERT_EQ(mpirun(2, {"--temperatures", "1,2", "--sweeps", "100", foreign.string()}).status, 0);
    write(foreign / "replica-1" / "replica.txt", "ensemble tempering replicas 2 seed 77 temperatures 1,2\nreplica 1\n");
    const fs::path changed = fresh_dir("changed");
    ASSERT_EQ(mpirun(2, {"--temperatures", "1,2", "--sweeps", "100", changed.string()}).status, 0);
    write(changed / "_init.dat", std::string(kInit).replace(0, 1, "2"));
    // Grand-canonical runs that end with an empty box (a tiny activity) and
    // with a second molecule (a large one).
    const fs::path emptied = fresh_dir("emptied");
    ASSERT_EQ(mpirun(2, {"--temperatures", "1,2", "--sweeps", "100", "--activity", "1e-30", "--max-molecules", "2",
                         emptied.string()})
                  .status,
              0);
    const fs::path grown = fresh_dir("grown");
    ASSERT_EQ(mpirun(2, {"--temperatures", "1,2", "--sweeps", "100", "--activity", "1e6", "--max-molecules", "2",
                         grown.string()})
                  .status,
              0);
    const fs::path empty = fs::absolute("mpi_runs") / "never-made";
    fs::remove_all(empty);
    struct Case {
        int ranks;
        std::vector<std::string> args;
        fs::path dir;
        const char* message;
    };
    const std::vector<Case> cases = {
        {2, {"--temperatures", "1"}, empty, "1 temperature(s) for 2 rank(s)"},
        {2, {"--temperatures", "1,2,3"}, empty, "3 temperature(s) for 2 rank(s)"},
        {4, {"--temperatures", "1,2,1.5,3"}, empty, "increase strictly: 1.5 follows 2"},
        {2, {"--temperatures", "0,1"}, empty, "temperature 0 must be finite and greater than 0"},
        {2, {"--temperatures", "-1,1"}, empty, "temperature -1 must be"},
        {2, {"--temperatures", "1,x"}, empty, "temperature \"x\" is not a number"},
        {2, {"--replicas", "--temperature", "0"}, empty, "temperature"},
        {2, {"--temperatures", "1,2"}, earlier, "already holds an ensemble run"},
        {2,
         {"--temperatures", "1,3", "--resume"},
         earlier,
         "holds another ensemble: this command gives temperatures 1,3"},
        {4, {"--temperatures", "1,2,3,4", "--resume"}, earlier, "4 replicas instead of 2"},
        {2, {"--temperatures", "1,2", "--resume"}, foreign, "replica-1 belongs to another run (seed 77 instead of 1)"},
        {2, {"--temperatures", "1,2", "--resume"}, empty, "nothing to resume"},
        {2, {"--temperatures", "1,2", "--resume"}, changed, "_init.dat differs from the description"},
        {2, {"--temperatures", "1,2", "--sweeps", "0"}, empty, "--sweeps needs a whole number of at least 1"},
        {2, {"--temperatures", "1,2", "--replicas"}, empty, "give either --temperatures or --replicas"},
        // The grand-canonical settings, refused as quorvex-run refuses them.
        {2, {"--temperatures", "1,2", "--activity", "0"}, empty, "--activity 0: a finite real number above 0"},
        {2, {"--temperatures", "1,2", "--activity", "-0.5"}, empty, "--activity -0.5: a finite real number above 0"},
        {2, {"--temperatures", "1,2", "--activity", "nan"}, empty, "--activity \"nan\""},
        {2, {"--temperatures", "1,2", "--activity", "1e999"}, empty, "--activity \"1e999\""},
        {2, {"--temperatures", "1,2", "--activity", "0.1", "--max-molecules", "1001"}, empty, "in 1 ... 1000 expected"},
        {2,
         {"--temperatures", "1,2", "--activity", "0.1", "--molecules", "5", "--max-molecules", "4"},
         empty,
         "the most molecules K is 4; it must lie in 5"},
        {2, {"--temperatures", "1,2", "--trials", "65"}, empty, "--trials 65: a whole number of trial sites"},
        {2,
         {"--temperatures", "1,2", "--resume", "--activity", "1e-30", "--max-molecules", "2"},
         emptied,
         "replica-0: the box of sweep 100 held no molecules, so the library wrote no snapshot of it"},
        {2, {"--temperatures", "1,2", "--resume"}, grown, "holds 2 molecules of a grand-canonical run; continue it"},
        {2,
         {"--temperatures", "1,2", "--resume", "--activity", "1e6", "--max-molecules", "1"},
         grown,
         "holds 2 molecules, more than --max-molecules 1"},
        {2, {"--temperatures", "1,2", "--widom", "2"}, empty, "Widom test insertions (--widom) measure at the"},
        {2,
         {"--replicas", "--activity", "0.1", "--widom", "2"},
         empty,
         "a grand-canonical run sets it by its activity"},
    };
    for (const Case& c : cases) {
        const auto before = tree(c.dir);
        std::vector<std::string> args = c.args;
        args.push_back(c.dir.string());
        const auto r = mpirun(c.ranks, args);
        const std::string what = c.args[0] + " " + c.args[1] + " on " + c.dir.filename().string();
        EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
        EXPECT_EQ(count(r.err, c.message), 1u) << what << "\n" << r.err;  // rank 0 alone speaks
        EXPECT_EQ(count(r.err, "quorvex-run-mpi: "), 1u) << what << "\n" << r.err;
        EXPECT_EQ(tree(c.dir), before) << what;
        EXPECT_EQ(fs::exists(c.dir), !before.empty() || c.dir != empty) << what;
    }
}

}  // namespace
