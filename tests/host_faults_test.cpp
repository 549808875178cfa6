// End-to-end tests of quorvex-run against the faults a new user meets: runs
// refused without a trace, resuming the right snapshot, a terminal that must
// neither hang nor be cleared, locked and irregular run directories, and the
// run log, progress lines and pictures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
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

std::vector<std::string> small(int sweeps) { return hosttest::small_run(sweeps, 2); }

// Every regular file of a directory with its content; absent directory: empty.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec))
            files[entry.path().filename().string()] = qvtest::read_text(entry.path().string());
    return files;
}

// The program run with a pseudo-terminal as standard input, output and
// error, as from an interactive shell; what it wrote there, and its status
// (-1 when it was killed after the time limit).
struct TerminalResult {
    int status = -1;
    std::string screen;
};

TerminalResult run_on_terminal(const std::vector<std::string>& args, int limit_s) {
    // The shell starts the program through the build's emulator (a CMake
    // list: words separated by ';'), with the arguments passed as they are.
    std::string emulator = qvtest::emulator();
    std::replace(emulator.begin(), emulator.end(), ';', ' ');
    std::vector<std::string> command = {"/bin/sh", "-c", "exec " + emulator + " \"$0\" \"$@\"", QV_HOST_PATH};
    command.insert(command.end(), args.begin(), args.end());
    TerminalResult r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const std::string slave_name = ptsname(master);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    auto drain = [&](int timeout_ms) {
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, timeout_ms) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            r.screen.append(buf, static_cast<size_t>(n));
        }
    };
    // Reading the terminal as the program writes keeps it from blocking on a full buffer.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) drain(50);
    if (ended == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    drain(0);
    close(master);
    return r;
}

// Sets one occupied site of a lattice snapshot to empty (site codes are single
// digits; the first two lines are empty).
void empty_one_site(const std::string& name) {
    std::string text = qvtest::read_text(name);
    const size_t at = text.find_first_of("12", text.find('\n', text.find('\n') + 1));
    ASSERT_NE(at, std::string::npos);
    text[at] = '0';
    qvtest::write_text(name, text);
}

}  // namespace

TEST(HostFaults, ARefusedValueIsNeverSaved) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(small(2), {"run"})).status, 0);
    const auto before = contents("run");
    HostResult r = run_host({"--molecules", "-5", "run"}, 60);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the number of molecules is -5"), std::string::npos) << r.err;
    EXPECT_EQ(contents("run"), before);
    // The directory still describes its run: a new run over its results repeats it.
    r = run_host({"--overwrite", "run"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("8 molecules of 6 segments"), std::string::npos) << r.out;

    // A refused run in a new directory does not create it.
    r = run_host({"--molecules", "-5", "fresh"}, 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists("fresh"));
}

TEST(HostFaults, ResumeContinuesTheDirectorysRunNotTheHighestSweep) {
    qvtest::TempDir tmp;
    // An older run reached sweep 6; a newer one, in the same directory, sweep 4.
    // (--overwrite moves the older run's results aside; its sweep 6 is put
    // back, as in a directory assembled by hand.)
    ASSERT_EQ(run_host(with(small(6), {"run"})).status, 0);
    ASSERT_EQ(run_host(with(small(4), {"--overwrite", "run"})).status, 0);
    for (const auto& e : fs::directory_iterator("run"))
        if (e.is_directory())
            for (const char* name : {"Coord_S=6_.txt", "Lattice_S=6_.txt"})
                fs::rename(e.path() / name, fs::path("run") / name);
    ASSERT_TRUE(fs::exists("run/Coord_S=6_.txt"));
    const std::string coord4 = slurp("run/Coord_S=4_.txt");

    HostResult r = run_host({"--resume", "--sweeps", "0", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 4,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("newer snapshots (sweep 6) of another run; to continue one of those, give --resume STEP"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp("run/Coord_S=4_.txt"), coord4);

    // A directory without a run log: number.txt names the run's last snapshot.
    fs::remove("run/run.log");
    r = run_host({"--resume", "--sweeps", "0", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 4,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("newer snapshots (sweep 6) that number.txt does not name"), std::string::npos) << r.err;

    // The older run's snapshot stays reachable by its step.
    r = run_host({"--resume", "6", "--sweeps", "0", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 6,"), std::string::npos) << r.out;
}

TEST(HostFaults, AFailedConsistencyCheckEndsTheRunAtATerminal) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(small(2), {"run"})).status, 0);
    empty_one_site("run/Lattice_S=2_.txt");
    const TerminalResult t = run_on_terminal({"--resume", "2", "--sweeps", "0", "run"}, 120);
    EXPECT_EQ(t.status, 1) << t.screen;
    EXPECT_NE(t.screen.find("the snapshot of sweep 2 is not a sound configuration"), std::string::npos) << t.screen;
}

TEST(HostFaults, LibraryOutputGoesToItsLogAndNeverClearsTheTerminal) {
    qvtest::TempDir tmp;
    const TerminalResult t = run_on_terminal(with(small(4), {"run"}), 300);
    ASSERT_EQ(t.status, 0) << t.screen;
    EXPECT_EQ(t.screen.find("\x1b[2J"), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("quorvex-run: 8 molecules of 6 segments"), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("Sweep 2: "), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("Sweep 4: "), std::string::npos) << t.screen;
    EXPECT_EQ(t.screen.find("Test passed."), std::string::npos) << t.screen;
    const std::string log = slurp("run/library.log");
    EXPECT_EQ(count_of(log, "Test passed."), 2) << log;
    EXPECT_EQ(count_of(log, "Dumping...done."), 2) << log;

    // --verbose shows the library's lines as they come.
    HostResult r = run_host(with(small(2), {"--verbose", "loud"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "Test passed."), 2) << r.out;
    EXPECT_FALSE(fs::exists("loud/library.log"));
}

TEST(HostFaults, ASecondRunInTheDirectoryIsRefused) {
    qvtest::TempDir tmp;
    fs::create_directory("run");
    // This test process plays the first run: it holds the lock.
    const int fd = open("run/.quorvex-run.lock", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::string pid = std::to_string(getpid()) + "\n";
    ASSERT_EQ(write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    HostResult r = run_host(with(small(2), {"run"}), 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the run directory run is in use: another quorvex-run (process " + std::to_string(getpid()) +
                         ") is running in this directory"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("run/_init.dat"));
    close(fd);
    // Once the first run has ended, the lock file left behind stops no one.
    r = run_host(with(small(2), {"run"}));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(HostFaults, ResumeTakesTheLatestCompleteSnapshotAndSaysWhy) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(small(4), {"run"})).status, 0);
    // A snapshot of sweep 6 cut short: the run was killed while _Dump wrote it.
    fs::copy_file("run/Lattice_S=4_.txt", "run/Lattice_S=6_.txt");
    const std::string coord = slurp("run/Coord_S=4_.txt");
    qvtest::write_text("run/Coord_S=6_.txt", coord.substr(0, coord.size() / 2));
    std::string log = slurp("run/run.log");
    qvtest::write_text("run/run.log", log + "2026-01-01T00:00:00Z run 1 snapshot 6 writing\n");

    HostResult r = run_host({"--resume", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("resuming at sweep 4,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("passed over the snapshot of sweep 6: it was begun but never completed"), std::string::npos)
        << r.err;
    // The resumed run wrote sweep 6 anew and completed it.
    EXPECT_EQ(slurp("run/Coord_S=6_.txt").size(), coord.size());
    log = slurp("run/run.log");
    EXPECT_TRUE(
        std::regex_search(log, std::regex("run 1 snapshot 6 complete\n[^\n]*run 1 end: sweeps 4 \\.\\.\\. 6 done")))
        << log;

    // Asked for by its step, a snapshot begun but never completed is refused.
    qvtest::write_text("run/run.log", slurp("run/run.log") + "2026-01-01T00:00:00Z run 1 snapshot 6 writing\n");
    r = run_host({"--resume", "6", "run"}, 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot resume: the snapshot of sweep 6 was begun by run 1 but never completed"),
              std::string::npos)
        << r.err;
}

TEST(HostFaults, RunFilesThatAreNotRegularFilesAreRefused) {
    struct Case {
        const char* name;
        const char* file;
        bool fifo;  // else a symbolic link to /dev/zero
        const char* message;
    };
    const Case cases[] = {
        {"init FIFO", "_init.dat", true, "the run file _init.dat is a FIFO, not a regular file"},
        {"init device", "_init.dat", false, "the run file _init.dat is a device, not a regular file"},
        {"strategy FIFO", "_strategy.dat", true, "the run file _strategy.dat is a FIFO"},
        {"snapshot counter FIFO", "number.txt", true, "the run file number.txt is a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        fs::create_directory("run");
        const std::string path = std::string("run/") + c.file;
        if (c.fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/zero", path);
        HostResult r = run_host(with(small(2), {"run"}), 60);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(HostFaults, RunLogRecordsEveryRunAndResumeKeepsTheSeed) {
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(with(small(2), {"--seed", "7", "run"})).status, 0);
    HostResult r = run_host({"--resume", "--sweeps", "2", "run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", seed 7, "), std::string::npos) << r.out;
    ASSERT_EQ(run_host(with(small(2), {"--overwrite", "run"})).status, 0);  // a new run: seed 1 again, run 2

    const std::string log = slurp("run/run.log");
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ";
    const std::regex expected(
        stamp +
        "run 1 start: pid [0-9]+, seed 7, sweeps 0 \\.\\.\\. 2 from grown chains: quorvex-run --molecules 8 "
        "--segments 6 --heads 2 --edge 5 --sweeps 2 --interval 2 --seed 7 run\n" +
        stamp + "run 1 snapshot 2 writing\n" + stamp + "run 1 snapshot 2 complete\n" + stamp +
        "run 1 end: sweeps 0 \\.\\.\\. 2 done, wall time [0-9.]+ s\n" + stamp +
        "run 1 start: pid [0-9]+, seed 7, sweeps 2 \\.\\.\\. 4 from the snapshot of sweep 2: quorvex-run --resume "
        "--sweeps 2 run\n" +
        stamp + "run 1 snapshot 4 writing\n" + stamp + "run 1 snapshot 4 complete\n" + stamp +
        "run 1 end: sweeps 2 \\.\\.\\. 4 done, wall time [0-9.]+ s\n" + stamp +
        "run 2 start: pid [0-9]+, seed 1, sweeps 0 \\.\\.\\. 2 from grown chains: .*\n");
    EXPECT_TRUE(std::regex_search(log, expected)) << log;
}

TEST(HostFaults, ProgressLinesWhenNotOnATerminal) {
    qvtest::TempDir tmp;
    HostResult r = run_host(with(small(3), {"--progress", "0", "run"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int sweep = 1; sweep <= 3; ++sweep)
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("\nquorvex-run: sweep " + std::to_string(sweep) +
                              " of 3, [0-9]+ moves/s, acceptance [0-9.]+%, [0-9.]+ (s|min|h) left\n")))
            << r.err;
    // A short run under the default period shows none.
    r = run_host(with(small(3), {"again"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("moves/s"), std::string::npos) << r.err;
}

TEST(HostFaults, PictureOfTheSceneWithoutADisplay) {
    if (access("/usr/bin/evolver-nox-d", X_OK) != 0 || access("/usr/bin/gs", X_OK) != 0)
        GTEST_SKIP() << "needs evolver-nox-d (evolver-nox) and gs (ghostscript)";
    qvtest::TempDir tmp;
    HostResult r = run_host(with(small(2), {"--picture", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string png = slurp("run/ScrShot_S=2_.png");
    ASSERT_GT(png.size(), 1000u) << r.err << slurp("run/picture.log");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_FALSE(fs::exists("run/ScrShot_S=2_.ps"));
    EXPECT_NE(r.out.find("ScrShot_S=<S>_.png"), std::string::npos) << r.out;
}
