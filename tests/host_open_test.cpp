// End-to-end tests of quorvex-run's configurational-bias settings: the
// starting box (the engine's growth from the seed, or the library's _SAW),
// the grand-canonical run against the exact <M> of a tiny box, the Widom
// column and its chemical potential, and the refusal of unusable settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "exact.h"
#include "host_program.h"
#include "measure.h"

using hosttest::HostResult;
using hosttest::run_host;

namespace {

// The dimers of the grand-canonical check in tests/engine/cbmc_test.cpp:
// side 3, at most 3 molecules, T 1, E_TT -1, E_HH 0.5.
const quorvex::Sizes kOpenBox{3, 2, 1, 1};
const quorvex::Energies kOpenEnergies{-1.0, 0.5};
constexpr double kOpenActivity = 0.01;

std::vector<std::string> open_run(const std::string& dir, const std::vector<std::string>& more = {}) {
    return hosttest::with({"--molecules",   "2",    "--segments",      "2",
                           "--heads",       "1",    "--edge",          "1",
                           "--e-tail",      "-1",   "--e-head",        "0.5",
                           "--temperature", "1",    "--sweeps",        "100000",
                           "--interval",    "0",    "--sample-every",  "2",
                           "--activity",    "0.01", "--max-molecules", "3",
                           "--trials",      "4",    "--moves",         "insertion=1,deletion=1,regrowth=1,end=1"},
                          hosttest::with(more, {dir}));
}

}  // namespace

// --start grown grows the box from the run's seed: two seeds, two boxes; one
// seed, one box.  --start saw is the library's growth, whatever the seed.
TEST(HostOpen, TheGrownStartFollowsTheSeedAndTheLibraryStartDoesNot) {
    qvtest::TempDir tmp;
    struct Case {
        const char* dir;
        const char* start;
        const char* seed;
    };
    const Case cases[] = {
        {"g1", "grown", "1"}, {"g2", "grown", "2"}, {"g1b", "grown", "1"}, {"s1", "saw", "1"}, {"s2", "saw", "2"}};
    for (const Case& c : cases) {
        const HostResult r = run_host(hosttest::small_run(0, 0, {"--start", c.start, "--seed", c.seed, c.dir}));
        ASSERT_EQ(r.status, 0) << c.dir << ": " << r.out << r.err;
    }
    const auto box = [](const std::string& dir) { return hosttest::slurp(dir + "/Coord_S=0_.txt"); };
    ASSERT_FALSE(box("g1").empty());
    EXPECT_NE(box("g1"), box("g2")) << "two seeds grew the same box";
    EXPECT_EQ(box("g1"), box("g1b")) << "one seed grew two boxes";
    EXPECT_EQ(box("s1"), box("s2")) << "the library's growth depends on the host's seed";
    EXPECT_NE(box("g1"), box("s1"));
    EXPECT_NE(hosttest::slurp("g1/Lattice_S=0_.txt"), hosttest::slurp("g2/Lattice_S=0_.txt"));
}

// A grand-canonical run of dimers in a box of 27 sites: its <M> (summary.json,
// error bar by blocking) against the enumeration of every set of placements
// at the same activity, within 5 standard errors (about 0.007).  A run
// without the counts M + 1 and M in the acceptance (the 1/M! left out) gave
// 2.09 +- 0.007 against the exact 1.403: the check sees such a bias.
TEST(HostOpen, AGrandCanonicalRunHoldsTheExactMeanNumberOfMolecules) {
    qvtest::TempDir tmp;
    const HostResult r = run_host(open_run("run"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("molecules <M>: "), std::string::npos) << r.out;
    const quorvex::check::Estimate m =
        quorvex::check::summary_result(qvtest::read_text("run/summary.json"), "molecules");
    const double exact =
        quorvex::exact::open_averages(quorvex::exact::open_box_states(kOpenBox), kOpenEnergies, 1.0, kOpenActivity)
            .molecules;
    std::printf("<M> %.4f +- %.4f, exact %.4f\n", m.mean, m.error, exact);
    ASSERT_TRUE(m.error > 0) << m.error;
    EXPECT_LT(m.error, 0.03);
    EXPECT_LT(std::fabs(m.mean - exact), 5 * m.error) << m.mean << " +- " << m.error << ", exact " << exact;
    // The column of every row: M within 0 ... K.
    const std::string series = qvtest::read_text("run/timeseries.csv");
    EXPECT_NE(series.find(",molecules,widom_weight\n"), std::string::npos);
}

// A canonical run with Widom test insertions: the column holds the mean
// weight of every row, whose mean over the run is the exact Q_2 / Q_1 of one
// dimer in the box, and summary.json holds mu = T ln (M / <weight>).  With a
// head-tail energy the test dimer meets the box's dimer head to tail, so the
// insertions must weigh E_HT as the sampler does.
TEST(HostOpen, WidomWeightsOfACanonicalRunMatchTheExactRatio) {
    for (const double e_head_tail : {0.0, 1.5}) {
        SCOPED_TRACE("E_HT " + std::to_string(e_head_tail));
        qvtest::TempDir tmp;
        const HostResult r = run_host({"--molecules",
                                       "1",
                                       "--segments",
                                       "2",
                                       "--heads",
                                       "1",
                                       "--edge",
                                       "1",
                                       "--e-tail",
                                       "-1",
                                       "--e-head",
                                       "0.5",
                                       "--e-head-tail",
                                       std::to_string(e_head_tail),
                                       "--sweeps",
                                       "40000",
                                       "--interval",
                                       "0",
                                       "--sample-every",
                                       "2",
                                       "--trials",
                                       "4",
                                       "--widom",
                                       "4",
                                       "--moves",
                                       "end=1,regrowth=1",
                                       "--temperature",
                                       "1",
                                       "run"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string summary = qvtest::read_text("run/summary.json");
        const quorvex::check::Estimate w = quorvex::check::summary_result(summary, "widom_weight"),
                                       mu = quorvex::check::summary_result(summary, "mu");
        const quorvex::Energies energies{kOpenEnergies.tail_tail, kOpenEnergies.head_head, e_head_tail};
        const double exact =
            quorvex::exact::insertion_ratio(quorvex::exact::open_box_states(kOpenBox), energies, 1.0, 1);
        std::printf("E_HT %.1f: widom weight %.4f +- %.4f (exact %.4f), mu %.4f +- %.4f (exact %.4f)\n", e_head_tail,
                    w.mean, w.error, exact, mu.mean, mu.error, std::log(1.0 / exact));
        ASSERT_TRUE(w.error > 0) << summary;
        EXPECT_LT(w.error, 0.02 * exact);
        EXPECT_LT(std::fabs(w.mean - exact), 5 * w.error);
        EXPECT_LT(std::fabs(mu.mean - std::log(1.0 / exact)), 5 * mu.error);
        EXPECT_NE(r.out.find("chemical potential mu (Widom): "), std::string::npos) << r.out;
    }
}

// Unusable settings: a message naming the fault, exit status 2, and no run
// directory made.
TEST(HostOpen, UnusableSettingsAreRefusedBeforeAnythingIsWritten) {
    qvtest::TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--activity", "0"}, "--activity 0: a finite real number above 0"},
        {{"--activity", "-0.5"}, "--activity -0.5: a finite real number above 0"},
        {{"--activity", "nan"}, "--activity nan: a finite real number above 0"},
        {{"--max-molecules", "1001"}, "--max-molecules 1001: a whole number of molecules in 1 ... 1000"},
        {{"--activity", "0.1", "--max-molecules", "5"}, "the most molecules K is 5; it must lie in 8"},
        {{"--trials", "0"}, "--trials 0: a whole number of trial sites in 1 ... 64"},
        {{"--trials", "65"}, "--trials 65: a whole number of trial sites in 1 ... 64"},
        {{"--start", "random"}, "--start random: grown or saw expected"},
        {{"--widom", "-1"}, "--widom -1: a whole number of test insertions"},
        {{"--activity", "0.1", "--widom", "4"}, "Widom test insertions (--widom) measure the chemical potential of"},
        {{"--activity", "0.1", "--driver", "library"}, "a grand-canonical run (--activity) needs the thermal driver"},
        {{"--moves", "insertion=1,deletion=1,end=1"}, "needs an activity: give --activity z with z > 0"},
        {{"--activity", "0.1", "--moves", "insertion=1,end=1"}, "insertion and deletion"},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string dir = "bad" + std::to_string(k++);
        const HostResult r = run_host(hosttest::small_run(10, 0, hosttest::with(c.args, {dir})));
        EXPECT_EQ(r.status, 2) << dir << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << dir << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir)) << dir << " was made";
    }
}

// A grand-canonical run resumes with the box it left: the engine's state
// beside the snapshot records its molecules, which the snapshot's lines
// hold, and the resumed run reads that many back.
TEST(HostOpen, AGrandCanonicalRunResumesWithTheMoleculesOfItsSnapshot) {
    qvtest::TempDir tmp;
    const std::vector<std::string> box = {"--molecules", "4",  "--segments", "4",     "--heads",         "1",
                                          "--edge",      "3",  "--activity", "0.002", "--max-molecules", "20",
                                          "--interval",  "200"};
    HostResult r = run_host(hosttest::with(box, {"--sweeps", "400", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string state = qvtest::read_text("run/Engine_S=400_.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(state, m, std::regex("\nmolecules ([0-9]+)\n"))) << state;
    const int molecules = std::stoi(m[1].str());
    EXPECT_NE(molecules, 4) << "the box kept its starting molecules: the check needs a box that changed";
    const std::string coords = qvtest::read_text("run/Coord_S=400_.txt");
    EXPECT_EQ(hosttest::count_of(coords, "\n"), 4 * molecules);
    EXPECT_NE(r.out.find("Sweep 400: " + std::to_string(molecules) + " molecules (grand-canonical), "),
              std::string::npos)
        << r.out;
    r = run_host({"--resume", "--sweeps", "200", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Sweep 600: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("molecules <M>: "), std::string::npos) << r.out;
}

// A grand-canonical run's trajectory: every frame holds the atoms of the
// molecules in the box at its sweep, as the time series counts them.
TEST(HostOpen, AGrandCanonicalTrajectoryFollowsTheMoleculeCount) {
    qvtest::TempDir tmp;
    const std::vector<std::string> box = {
        "--molecules",    "4",     "--segments",         "4",  "--heads",    "1", "--edge",   "3",
        "--activity",     "0.002", "--max-molecules",    "20", "--interval", "0", "--sweeps", "400",
        "--sample-every", "20",    "--trajectory-every", "20", "run"};
    const HostResult r = run_host(box);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // sweep -> molecules from timeseries.csv
    const std::string series = qvtest::read_text("run/timeseries.csv");
    const std::string header = series.substr(0, series.find('\n'));
    int column = 0;
    for (size_t at = 0, c = 0; at < header.size(); ++c) {
        const size_t comma = header.find(',', at);
        if (header.substr(at, comma - at) == "molecules") column = static_cast<int>(c);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    ASSERT_GT(column, 0) << header;
    std::map<long, int> molecules;
    std::istringstream rows(series.substr(series.find('\n') + 1));
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> f;
        std::istringstream cells(row);
        for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
        molecules[std::stol(f[0])] = std::stoi(f[static_cast<size_t>(column)]);
    }
    // sweep -> atoms from the dump's frames
    std::istringstream dump(qvtest::read_text("run/trajectory.dump"));
    int frames = 0;
    std::set<int> counts;
    for (std::string line; std::getline(dump, line);) {
        if (line != "ITEM: TIMESTEP") continue;
        std::string sweep, item, atoms;
        std::getline(dump, sweep);
        std::getline(dump, item);
        std::getline(dump, atoms);
        ASSERT_EQ(item, "ITEM: NUMBER OF ATOMS");
        const long s = std::stol(sweep);
        if (s == 0) continue;  // the start, before the first row
        ASSERT_EQ(molecules.count(s), 1u) << "no row at sweep " << s;
        EXPECT_EQ(std::stoi(atoms), 4 * molecules[s]) << "sweep " << s;
        counts.insert(std::stoi(atoms));
        ++frames;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_GT(counts.size(), 1u) << "the molecule count never changed: the check needs a box that does";
}
