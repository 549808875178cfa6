// quorvex-run writes only what is its own: links and second names of files
// outside the run are refused before anything is written, a directory with
// the results of an earlier run is not overwritten without --overwrite, and
// the faults a mistyped command line used to cause (a missing library, a
// missing parent directory, a line break in a name, a denormal temperature,
// a full disk) end with a message naming the cause.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_program.h"

namespace fs = std::filesystem;
using hosttest::count_of;
using hosttest::HostResult;
using hosttest::run_host;
using hosttest::slurp;
using hosttest::with;

namespace {

const std::vector<std::string> kSmall = hosttest::small_run(4, 2, {"--trajectory-every", "1"});
const std::string kPrecious = "PRECIOUS\n";

enum class Link { symbolic, hard };

// Every file a run writes, as a symbolic link or a second name of a file
// outside the run: refused, named, and the outside file left as it was.
TEST(HostOwnership, LinksWhereRunFilesBelongAreRefused) {
    const char* const names[] = {".quorvex-run.lock", "Coord_S=2_.txt", "Lattice_S=4_.txt", "number.txt",
                                 "timeseries.csv",    "summary.json",   "trajectory.dump",  "run.log",
                                 "library.log",       "_init.dat",      "_run.dat"};
    for (const Link link : {Link::symbolic, Link::hard})
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + (link == Link::symbolic ? " (symbolic)" : " (hard)"));
            qvtest::TempDir tmp;
            qvtest::write_text("victim", kPrecious);
            fs::create_directory("run");
            const std::string where = std::string("run/") + name;
            if (link == Link::symbolic)
                fs::create_symlink("../victim", where);
            else
                fs::create_hard_link("victim", where);
            HostResult r = run_host(with(kSmall, {"run"}), 60);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            const std::string why = link == Link::symbolic ? " is a symbolic link" : " has 2 names (hard links)";
            EXPECT_NE(r.err.find(std::string("quorvex-run: the run file ") + name + why), std::string::npos) << r.err;
            EXPECT_EQ(slurp("victim"), kPrecious);
            std::error_code ec;
            size_t entries = 0;
            for (auto it = fs::directory_iterator("run", ec); it != fs::directory_iterator(); ++it) ++entries;
            EXPECT_EQ(entries, 1u) << "the refused run wrote into its directory";
        }
}

// A link made while the run goes on is found before the library writes the
// next analysis through it.
TEST(HostOwnership, LinkMadeDuringTheRunIsRefusedBeforeTheAnalysis) {
    qvtest::TempDir tmp;
    qvtest::write_text("victim", kPrecious);
    fs::create_directory("run");
    // Once the snapshot of sweep 200000 is complete, number.txt becomes a
    // link; the next analysis, 200000 sweeps (about 10^7 moves) later, must
    // not write through it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 10000; ++i) {
            if (slurp("run/run.log").find("snapshot 200000 complete") != std::string::npos) {
                std::error_code ec;
                fs::remove("run/number.txt", ec);
                fs::create_symlink("../victim", "run/number.txt", ec);
                _exit(ec ? 1 : 0);
            }
            usleep(25000);
        }
        _exit(2);
    }
    HostResult r = run_host(hosttest::small_run(400000, 200000, {"run"}), 600);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link was not made";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the run file number.txt is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(slurp("victim"), kPrecious);
}

TEST(HostOwnership, ResultsOfAnEarlierRunAreNotOverwritten) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(hosttest::small_run(8, 4, {"--trajectory-every", "1"}), {"run"})).status, 0);
    const std::string series = slurp("run/timeseries.csv"), dump = slurp("run/trajectory.dump");
    ASSERT_FALSE(series.empty());
    ASSERT_EQ(count_of(dump, "ITEM: TIMESTEP"), 9);

    // A plain run is refused with what to do, and changes nothing.
    HostResult r = run_host(with(kSmall, {"run"}), 60);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    for (const char* advice : {"holds the results of an earlier run", "--resume", "new directory", "--overwrite"})
        EXPECT_NE(r.err.find(advice), std::string::npos) << advice << "\n" << r.err;
    EXPECT_EQ(slurp("run/timeseries.csv"), series);
    EXPECT_EQ(slurp("run/trajectory.dump"), dump);

    // --overwrite with --resume is a contradiction.
    r = run_host(with(kSmall, {"--overwrite", "--resume", "run"}), 60);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--overwrite starts a new run"), std::string::npos) << r.err;

    // --overwrite moves the old results aside whole, then runs anew.
    r = run_host(with(kSmall, {"--overwrite", "run"}), 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator("run"))
        if (e.is_directory() && e.path().filename().string().rfind("previous-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp((aside[0] / "timeseries.csv").string()), series);
    EXPECT_EQ(slurp((aside[0] / "trajectory.dump").string()), dump);
    EXPECT_TRUE(fs::exists(aside[0] / "Coord_S=8_.txt"));
    // The run log is the directory's history: it stays and records run 2.
    EXPECT_FALSE(fs::exists(aside[0] / "run.log"));
    EXPECT_NE(slurp("run/run.log").find(" run 2 start: "), std::string::npos);
    EXPECT_FALSE(fs::exists("run/Coord_S=8_.txt"));  // the old snapshots do not sit beside the new run's
    EXPECT_TRUE(fs::exists("run/Coord_S=4_.txt"));
    EXPECT_EQ(count_of(slurp("run/trajectory.dump"), "ITEM: TIMESTEP"), 5);
    // The description stays: the new run used it.
    EXPECT_FALSE(fs::exists(aside[0] / "_init.dat"));
}

TEST(HostOwnership, MistakesOnTheCommandLineLeaveNoDirectory) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
        const char* absent;  // what must not have been created
    };
    const Case cases[] = {
        {"missing library", with(kSmall, {"--library", "/nonexistent/Quorvex.so", "run"}), 1,
         "cannot load the library /nonexistent/Quorvex.so: No such file or directory", "run"},
        {"missing parent", with(kSmall, {"nonexistent/deep/run"}), 2,
         "cannot create the run directory nonexistent/deep/run: its parent directory .*nonexistent/deep does not "
         "exist",
         "nonexistent"},
        {"denormal temperature", with(kSmall, {"--temperature", "1e-320", "run"}), 2,
         "the temperature is 1e-320; it is so small that 1/T is infinite", "run"},
        {"denormal start of the annealing", with(kSmall, {"--anneal", "4.9e-324,2,1", "run"}), 2,
         "the annealing schedule starts at T0 = 5e-324; it is so small that 1/T is infinite", "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        HostResult r = run_host(c.args, 60);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("quorvex-run: (run description: )?") + c.message)))
            << r.err;
        EXPECT_FALSE(fs::exists(c.absent));
    }
}

// One event per line: a line break in the directory's name (on the command
// line the log records) cannot forge an event of its own.
TEST(HostOwnership, LineBreakInTheDirectoryNameStaysInItsLogLine) {
    qvtest::TempDir tmp;
    const std::string dir = "a\n2026-01-01T00:00:00Z run 1 snapshot 999 complete";
    ASSERT_EQ(run_host(with(hosttest::small_run(2, 2), {dir}), 60).status, 0);
    std::istringstream log(slurp(dir + "/run.log"));
    const std::regex event(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ run 1 (start: .*|snapshot 2 (writing|complete)|end: .*)$)");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, event)) << line;
    }
    EXPECT_EQ(lines, 4);  // start, snapshot 2 writing and complete, end
    EXPECT_NE(slurp(dir + "/run.log").find("a\\n2026-01-01"), std::string::npos);
}

// A full disk while a trajectory frame or a time series row is written: the
// message names the file and the system's reason.  The file size limit
// stands in for the full disk (the shell ignores SIGXFSZ, so the write fails
// with EFBIG instead).
TEST(HostOwnership, FailedWriteNamesTheCause) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"trajectory frame",
         {"--trajectory-every", "1"},
         "cannot write the trajectory frame of sweep [0-9]+: cannot write \\./trajectory\\.dump: File too large"},
        {"time series row",
         {"--sample-every", "1"},
         "cannot write the time series: cannot write timeseries\\.csv: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        std::string command = "trap '' XFSZ; ulimit -f 24; exec ";
        const std::string emulator = qvtest::emulator();
        for (char ch : emulator) command += ch == ';' ? ' ' : ch;
        if (!emulator.empty()) command += ' ';
        command += QV_HOST_PATH;
        for (const std::string& a : hosttest::small_run(600, 0, with(c.args, {"run"}))) command += " " + a;
        HostResult r = qvtest::run_program("/bin/sh", {"-c", command}, 120, "", false);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("quorvex-run: ") + c.message))) << r.err;
    }
}

}  // namespace
