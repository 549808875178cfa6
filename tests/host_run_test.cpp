// End-to-end tests of quorvex-run: the built program runs in a temporary
// directory, loads the built library and leaves its run directory behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_program.h"

namespace fs = std::filesystem;
using hosttest::count_of;
using hosttest::HostResult;
using hosttest::run_host;
using hosttest::slurp;
using hosttest::with;

namespace {

int line_count(const std::string& text) { return count_of(text, "\n"); }

// A small run: four sweeps, analysis every two.
// A small box at the old default's temperature and head energy, which the
// expected console lines and "_init.dat" name.
const std::vector<std::string> kSmall = hosttest::small_run(4, 2, {"--temperature", "1", "--e-head", "0.5"});

const char* const kDefaultStrategy =
    "0.60     cumulative threshold of class 1: local moves (end move, reptation, crankshaft, kink jump)\n"
    "0.65     class 2: inverse or rotate a whole chain\n"
    "0.75     class 3: shift a whole chain\n"
    "0.80     class 4: cut and paste\n"
    "1.00     class 5: pivot\n"
    "1.00     class 6: rotate a chain towards the centre\n"
    "1.00     class 7: inverse a chain towards the centre\n"
    "1.00     class 8: move a chain to the centre\n";

}  // namespace

TEST(HostRun, SmallRunLeavesEveryFileAndPassesTheTest) {
    qvtest::TempDir tmp;
    HostResult r = run_host(with(kSmall, {"--seed", "7", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Growth and the end of the run both pass the library's consistency test,
    // whose lines go to the library's log.
    const std::string log = slurp("run/library.log");
    EXPECT_EQ(count_of(log, "Test passed."), 2) << log;
    EXPECT_EQ(count_of(log, "Test failed"), 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Growing 8 chains\\.\\.\\. done\\.\n")));
    for (const char* sweep : {"2", "4"})
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(std::string("\nSweep ") + sweep +
                              ": H -?[0-9]+\\.[0-9]{3} per molecule at T 1\\.000, [0-9]+ aggregates? \\(largest "
                              "[0-9]+, [0-9]+ free chains?\\), micelles found by the library's search [0-9]+ "
                              "\\(largest [0-9]+\\), library _energy -?[0-9]+\\.[0-9]{3} per molecule\n")))
            << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Run finished: 4 sweeps \\(192 moves\\), [0-9.]+% accepted, "
                                                    "wall time [0-9.]+ (s|min); table and lattice consistent\\.\n")))
        << r.out;

    const std::vector<std::string> files = {"_init.dat",
                                            "_strategy.dat",
                                            "_init.txt",
                                            "_blueprint.txt",
                                            "number.txt",
                                            "_sphere.inc",
                                            "Lattice_S=2_.txt",
                                            "Coord_S=2_.txt",
                                            "Lattice_S=4_.txt",
                                            "Coord_S=4_.txt",
                                            "ScrShot_S=2_.fe",
                                            "ScrShot_S=4_.fe",
                                            "Radial_GlobDist_S=2_.txt",
                                            "Radial_GlobDist_S=4_.txt",
                                            "R_micelle_data.txt",
                                            "R_micelle_data_E.txt",
                                            "R_micelle_data_RG_3D.txt",
                                            "R_micelle_data_RG_2D.txt",
                                            "run.log",
                                            "library.log"};
    for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file("run/" + f)) << f;
    // The report lists them, the files of every analysis once with their sweeps.
    for (const char* listed :
         {"\n  Lattice_S=<S>_.txt                S = 2, 4\n", "\n  Coord_S=<S>_.txt                  S = 2, 4\n",
          "\n  ScrShot_S=<S>_.fe                 S = 2, 4\n", "\n  Radial_GlobDist_S=<S>_.txt        S = 2, 4\n",
          "\n  R_micelle_data.txt\n", "\n  R_micelle_data_E.txt\n", "\n  R_micelle_data_RG_3D.txt\n",
          "\n  R_micelle_data_RG_2D.txt\n", "\n  _init.txt\n", "\n  _blueprint.txt\n", "\n  number.txt\n",
          "\n  _sphere.inc\n", "\n  _init.dat\n", "\n  _strategy.dat\n", "\n  run.log\n", "\n  library.log\n"})
        EXPECT_NE(r.out.find(listed), std::string::npos) << listed << r.out;
    // The run description holds the values of the command line, with the
    // default labels, and the library's copies match it.
    const std::string init = slurp("run/_init.dat");
    EXPECT_EQ(init,
              "8        number of molecules\n"
              "6        segments per molecule\n"
              "2        head segments per molecule (the first segments of every chain)\n"
              "5        half edge EDGE of the box: sites -EDGE ... EDGE on each axis\n"
              "4        Monte Carlo sweeps (one sweep: one move per segment of the box)\n"
              "2        analysis interval in sweeps (0: analyse at the end only)\n"
              "-1.0     E_SOL_SOL: contact energy of two tail segments\n"
              "0.5      E_HEAD_SOL: contact energy of two head segments\n");
    EXPECT_EQ(slurp("run/_strategy.dat"), kDefaultStrategy);
    EXPECT_EQ(slurp("run/_init.txt"), init);
    EXPECT_EQ(slurp("run/_blueprint.txt"), kDefaultStrategy);
    // One line per segment in the coordinate snapshots; the lattice snapshot
    // holds the 11 x 11 rows of the box.
    EXPECT_EQ(line_count(slurp("run/Coord_S=4_.txt")), 48);
    // Every chain was brought into the box's own image before the analysis:
    // its middle segment (segment 3 of 6) lies inside -EDGE ... EDGE.
    std::istringstream coord(slurp("run/Coord_S=4_.txt"));
    for (int m = 1; m <= 8; ++m)
        for (int s = 1; s <= 6; ++s) {
            int v[4];
            ASSERT_TRUE(coord >> v[0] >> v[1] >> v[2] >> v[3]);
            if (s == 3)
                for (int k = 0; k < 3; ++k) EXPECT_TRUE(v[k] >= -5 && v[k] <= 5) << "molecule " << m << ": " << v[k];
        }
    EXPECT_EQ(slurp("run/number.txt"), std::string(29, ' ') + "4");  // the sweep of the last snapshot
    EXPECT_EQ(line_count(slurp("run/Lattice_S=4_.txt")), 2 + 121 + 10 - 1);
}

TEST(HostRun, SameSeedSameRunOtherSeedOtherRun) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(kSmall, {"--seed", "3", "a"})).status, 0);
    ASSERT_EQ(run_host(with(kSmall, {"--seed", "3", "b"})).status, 0);
    ASSERT_EQ(run_host(with(kSmall, {"--seed", "4", "c"})).status, 0);
    const std::string a = slurp("a/Coord_S=4_.txt");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, slurp("b/Coord_S=4_.txt"));
    EXPECT_EQ(slurp("a/Lattice_S=4_.txt"), slurp("b/Lattice_S=4_.txt"));
    EXPECT_NE(a, slurp("c/Coord_S=4_.txt"));
}

TEST(HostRun, ResumeRestoresTheSnapshotAndContinues) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(kSmall, {"run"})).status, 0);
    const std::string coord2 = slurp("run/Coord_S=2_.txt"), lattice2 = slurp("run/Lattice_S=2_.txt");
    ASSERT_FALSE(coord2.empty());

    // Resuming at sweep 2 with no further sweep dumps the restored
    // configuration again: it must be the one that was saved.
    HostResult r = run_host({"--resume", "2", "--sweeps", "0", "--verbose", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Reading stored data from: Lattice_S=2_.txt Coord_S=2_.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Previous steps will be continued...\n"), std::string::npos);
    EXPECT_EQ(count_of(r.out, "Test passed."), 2) << r.out;
    EXPECT_EQ(r.out.find("Growing"), std::string::npos);
    EXPECT_EQ(slurp("run/Coord_S=2_.txt"), coord2);
    EXPECT_EQ(slurp("run/Lattice_S=2_.txt"), lattice2);

    // Without a step the snapshot the run completed last is taken: sweep 2,
    // just written again; sweep 4 belongs to the continuation it left.  Two
    // more sweeps end at sweep 4 anew, then two more at sweep 6.
    r = run_host({"--resume", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 2, 2 sweeps"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("passed over the snapshot of sweep 4: it belongs to a continuation this run left"),
              std::string::npos)
        << r.err;
    r = run_host({"--resume", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 4, 2 sweeps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Read the snapshot of sweep 4.\n"), std::string::npos) << r.out;
    EXPECT_NE(slurp("run/library.log").find("Reading stored data from: Lattice_S=4_.txt Coord_S=4_.txt\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nSweep 6: "), std::string::npos) << r.out;
    EXPECT_EQ(line_count(slurp("run/Coord_S=6_.txt")), 48);
    EXPECT_FALSE(fs::exists("run/Coord_S=5_.txt"));
}

namespace {

struct BadCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written into run/ first
    std::vector<std::string> args;                           // the run directory is added
    const char* message;                                     // regular expression on stderr
};

const char* const kInit =
    "8  molecules\n6  segments\n2  heads\n5  EDGE\n2  sweeps\n1  interval\n-1.0  E tail\n0.5  E head\n";

// Every entry of a directory with its content ("<dir>" for a directory).
std::map<std::string, std::string> directory_contents(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        files[entry.path().filename().string()] =
            entry.is_regular_file(ec) ? qvtest::read_text(entry.path().string()) : std::string("<dir>");
    return files;
}

// The text with line n (1-based) replaced, or removed when `text_n` is null.
std::string edit_line(const std::string& text, int n, const char* text_n) {
    std::string s;
    int i = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        ++i;
        if (i != n)
            s += text.substr(pos, nl - pos) + "\n";
        else if (text_n)
            s += std::string(text_n) + "\n";
        pos = nl + 1;
    }
    return s;
}

}  // namespace

TEST(HostRun, BadInputIsRefusedBeforeTheLibraryIsCalled) {
    const std::string strategy = kDefaultStrategy;
    const std::vector<BadCase> cases = {
        {"init with seven lines",
         {{"_init.dat", edit_line(kInit, 8, nullptr)}},
         {},
         "_init\\.dat has 7 lines; line 8 \\(contact energy of two head segments\\) is missing"},
        {"number run into its label",
         {{"_init.dat", edit_line(kInit, 1, "8molecules")}},
         {},
         "_init\\.dat, line 1 \\(number of molecules\\): \"8molecules\" is not a whole number"},
        {"fraction where a whole number belongs",
         {{"_init.dat", edit_line(kInit, 4, "5.5 EDGE")}},
         {},
         "line 4 \\(half edge EDGE of the box\\): \"5\\.5\" is not a whole number"},
        {"energy that is no number",
         {{"_init.dat", edit_line(kInit, 7, "minus one")}},
         {},
         "line 7 \\(contact energy of two tail segments\\): \"minus\" is not a real number"},
        {"empty line",
         {{"_init.dat", edit_line(kInit, 3, "")}},
         {},
         "line 3 \\(head segments per molecule\\): the line is empty"},
        {"strategy with seven lines",
         {{"_strategy.dat", edit_line(strategy, 8, nullptr)}},
         {},
         "_strategy\\.dat has 7 lines; line 8"},
        {"decreasing strategy",
         {{"_strategy.dat", edit_line(strategy, 3, "0.5 shift")}},
         {},
         "strategy threshold 3 \\(0\\.5\\) is below threshold 2 \\(0\\.65\\)"},
        {"strategy above 1",
         {},
         {"--strategy", "0.5,0.6,0.7,0.8,0.9,1,1,1.5"},
         "strategy threshold 8 is 1\\.5; the thresholds are cumulative shares in 0 \\.\\.\\. 1"},
        {"EDGE above 300", {}, {"--edge", "301"}, "EDGE = 301 is larger than 300"},
        {"too many molecules",
         {},
         {"--molecules", "1001"},
         "the number of molecules is 1001; it must lie in 1 \\.\\.\\. 1000"},
        {"too many segments",
         {},
         {"--segments", "1001", "--edge", "300"},
         "the number of segments per molecule is 1001; it must lie in 1 \\.\\.\\. 1000"},
        {"chain longer than the box edge",
         {},
         {"--segments", "12", "--edge", "5"},
         "chains of 12 segments are longer than the box edge of 11 sites"},
        {"box too full",
         {},
         {"--molecules", "120", "--segments", "10", "--edge", "5"},
         "the box is too full to grow the chains in: 120 chains of 10 segments fill 90\\.2% of its 1331 sites"},
        {"box that cannot hold the segments",
         {},
         {"--molecules", "200", "--segments", "10", "--edge", "5"},
         "the box of 11\\^3 = 1331 sites cannot hold 200 chains of 10 segments"},
        {"chains too long to grow",
         {},
         {"--molecules", "1", "--segments", "400", "--edge", "250"},
         "chains of 400 segments are too long to be grown as self-avoiding random walks"},
        {"HEADN equal to the segments",
         {},
         {"--heads", "6", "--segments", "6"},
         "HEADN = 6 head segments leave no tail segment in chains of 6 segments"},
        {"negative HEADN", {}, {"--heads", "-1"}, "HEADN is -1; it must not be negative"},
        {"negative sweeps", {}, {"--sweeps", "-5"}, "the number of sweeps is -5"},
        {"unknown option", {}, {"--bogus"}, "unknown option --bogus"},
        {"option without its value", {}, {"--edge"}, "option --edge needs a value"},
        {"option value that is no number", {}, {"--molecules", "many"}, "--molecules many: not a whole number"},
        {"nothing to resume", {}, {"--resume"}, "nothing to resume: .* holds no snapshot"},
        {"snapshot of another box",
         {{"_init.dat", kInit},
          {"Lattice_S=3_.txt", "\n\n 0 0 0\n 0 0 0\n 0 0 0\n\n 0 0 0\n 0 0 0\n 0 0 0\n\n 0 0 0\n 0 0 0\n 0 0 0"},
          {"Coord_S=3_.txt", ""}},
         {"--resume", "3"},
         "cannot resume: Lattice_S=3_\\.txt does not hold a box of EDGE = 5: line 3 holds 3 site codes, not 11"},
        {"snapshot without its coordinate file",
         {{"_init.dat", kInit}, {"Lattice_S=3_.txt", "\n"}},
         {"--resume=3"},
         "the snapshot of sweep 3 is incomplete: Coord_S=3_\\.txt is missing"},
        {"energy that overflows the files",
         {},
         {"--segments", "20", "--e-tail", "1e308"},  // chains of the old default
         "the contact energy E_SOL_SOL \\(tail-tail\\) is 1e\\+308; with chains of 20 segments it must lie in "
         "-249\\.99 \\.\\.\\. 249\\.99, so that every energy per molecule fits the library's fields "
         "\\(-9999\\.999 \\.\\.\\. 9999\\.999\\)"},
        {"energy beyond a million",
         {},
         {"--e-head", "-2e6", "--segments", "1", "--heads", "0"},
         "E_HEAD_SOL \\(head-head\\) is -2e\\+06; with chains of 1 segment it must lie in -4999\\.99"},
        {"energy just beyond the bound for long chains",
         {{"_init.dat", edit_line(kInit, 7, "-833.34 E tail")}},
         {},
         "E_SOL_SOL \\(tail-tail\\) is -833\\.34; with chains of 6 segments it must lie in -833\\.33 "},
        {"energy beyond the largest double", {}, {"--e-tail", "1e400"}, "--e-tail 1e400: not a finite real number"},
        {"temperature 0", {}, {"--temperature", "0"}, "--temperature 0: a finite real number above 0 expected"},
        {"negative temperature", {}, {"--temperature", "-1.5"}, "--temperature -1\\.5: a finite real number above 0"},
        {"temperature NaN", {}, {"--temperature", "nan"}, "--temperature nan: a finite real number above 0"},
        {"infinite temperature", {}, {"--temperature", "inf"}, "--temperature inf: a finite real number above 0"},
        {"temperature beyond the largest double", {}, {"--temperature", "1e999"}, "--temperature 1e999: a finite"},
        {"temperature 0 in the file",
         {{"_run.dat", "0  trajectory\n0.0  temperature\n"}},
         {},
         "run description: the temperature is 0\\.0; it must be above 0"},
        {"driver that is neither",
         {{"_run.dat", "0\n1.0\n0\n1.0\nfast  driver\n"}},
         {},
         "_run\\.dat, line 5 \\(driver: .*\\): \"fast\" does not read as one"},
        {"annealing over no sweeps", {}, {"--anneal", "2,1,0"}, "--anneal 2,1,0: T0,T1,K expected"},
        {"annealing from T0 = 0", {}, {"--anneal", "0,1,5"}, "--anneal 0,1,5: T0,T1,K expected"},
        {"annealing with two numbers", {}, {"--anneal", "2,1"}, "--anneal 2,1: T0,T1,K expected"},
        {"annealing to another temperature than asked",
         {},
         {"--temperature", "2", "--anneal", "3,1,10"},
         "--anneal 3,1,10: its T1 contradicts --temperature"},
        {"annealing the athermal driver",
         {},
         {"--anneal", "3,1,10", "--driver", "library"},
         "an annealing schedule needs the thermal driver"},
        {"unknown driver", {}, {"--driver", "fast"}, "--driver fast: thermal or library expected"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        fs::create_directory("run");
        for (const auto& [name, text] : c.files) qvtest::write_text("run/" + name, text);
        // The run directory goes last, or first where the case ends in an option.
        std::vector<std::string> args = c.args;
        if (!args.empty() && args.back() == "--edge")
            args.insert(args.begin(), "run");
        else
            args.push_back("run");
        const auto before = directory_contents("run");
        HostResult r = run_host(args, 120);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("quorvex-run: .*" + std::string(c.message)))) << r.err;
        // A refused run writes nothing: the directory is as it was.
        EXPECT_EQ(directory_contents("run"), before);
    }
}

TEST(HostRun, RunDirectoryProblemsAreReported) {
    qvtest::TempDir tmp;
    qvtest::write_text("plain", "a file\n");
    HostResult r = run_host(with(kSmall, {"plain/run"}), 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quorvex-run: cannot create the run directory plain/run"), std::string::npos) << r.err;

    r = run_host(with(kSmall, {"plain"}), 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quorvex-run: the run directory plain is not a directory"), std::string::npos) << r.err;

    fs::create_directory("run");
    qvtest::write_text("run/_init.dat", kInit);
    fs::create_directory("run/_strategy.dat");
    r = run_host({"run"}, 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quorvex-run: the run file _strategy.dat is a directory, not a regular file"),
              std::string::npos)
        << r.err;

    if (geteuid() != 0) {  // permission bits do not stop the superuser
        fs::create_directory("locked");
        fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
        r = run_host(with(kSmall, {"locked"}), 60);
        fs::permissions("locked", fs::perms::owner_all);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("quorvex-run: the run directory locked is not writable"), std::string::npos) << r.err;
    }
}

TEST(HostRun, MissingLibraryIsReported) {
    qvtest::TempDir tmp;
    HostResult r = run_host(with(kSmall, {"--library", "/nonexistent/Quorvex.so", "run"}), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quorvex-run: cannot load the library /nonexistent/Quorvex.so"), std::string::npos) << r.err;
}

TEST(HostRun, EnsembleOptionsWithoutTheMpiHostAreRefused) {
    qvtest::TempDir tmp;
    // A copy of the program with no ensemble host beside it.
    fs::create_directory("alone");
    fs::copy_file(QV_HOST_PATH, "alone/quorvex-run");
    for (const char* option : {"--temperatures", "--replicas"}) {
        std::vector<std::string> args = {option};
        if (std::string(option) == "--temperatures") args.push_back("1,2");
        args.push_back("run");
        HostResult r = qvtest::run_program("alone/quorvex-run", args, 60);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("quorvex-run: --temperatures and --replicas run an MPI ensemble"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists("run")) << option;
    }
}

TEST(HostRun, HelpNamesEveryOption) {
    qvtest::TempDir tmp;
    HostResult r = run_host({"--help"}, 60);
    EXPECT_EQ(r.status, 0);
    for (const char* opt : {"--molecules",        "--segments",     "--heads",   "--edge",         "--sweeps",
                            "--interval",         "--e-tail",       "--e-head",  "--strategy",     "--seed",
                            "--resume",           "--library",      "--picture", "--verbose",      "--progress",
                            "--temperature",      "--anneal",       "--driver",  "--sample-every", "--equilibrate",
                            "--trajectory-every", "--temperatures", "--replicas"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    EXPECT_FALSE(fs::exists("run"));
}

namespace {

// The README's example hosts keep their run description and the library's
// files in a directory of their own, and the library finds its energies.
void expect_files_in_own_directory(const HostResult& r, const std::string& dir) {
    EXPECT_EQ(r.out.find("Inconsistency in _init.dat"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir + "/_init.dat"));
    EXPECT_TRUE(fs::is_regular_file(dir + "/R_micelle_data_E.txt"));
    EXPECT_FALSE(fs::exists("R_micelle_data_E.txt"));
    EXPECT_FALSE(fs::exists("_init.dat"));
}

}  // namespace

TEST(HostRun, MinimalCHostRuns) {
    qvtest::TempDir tmp;
    HostResult r = qvtest::run_program(QV_MINIMAL_HOST_PATH, {QV_LIBRARY_PATH}, 300);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, "Test passed."), 2) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9]+ of 10000 moves made\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nlargest micelle: [0-9]+ molecules around \\(-?[0-9]+, -?[0-9]+, -?[0-9]+\\)\n")))
        << r.out;
    expect_files_in_own_directory(r, "minimal_run");
}

// The ctypes host of the README, run by the system's Python against the
// x86-64 library (a 64-bit Python cannot load the i386 build, nor can a
// Python without the sanitizer runtime load the sanitizer build).
TEST(HostRun, PythonCtypesHostRuns) {
#if defined(__i386__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the ctypes host runs against the plain x86-64 build only";
#else
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    qvtest::TempDir tmp;
    HostResult r = qvtest::run_program("/usr/bin/python3", {QV_SOURCE_DIR "/apps/ctypes_host.py", QV_LIBRARY_PATH}, 300,
                                       "", /*emulate=*/false);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, "Test passed."), 2) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9]+ of 10000 moves made\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nlargest micelle: [0-9]+ molecules around \\(-?[0-9]+, -?[0-9]+, -?[0-9]+\\)\n")))
        << r.out;
    expect_files_in_own_directory(r, "ctypes_run");
#endif
}
