/*
 * Runs one program to its end and hands back what it wrote. The standard streams go through
 * temporary files rather than pipes, so the program cannot block on a full pipe while the parent
 * merely polls. The command is put together first, from the emulator's pieces, the program and its
 * arguments; a forked child then becomes that command, and the parent reads the two output files
 * after reaping it.
 */
#ifndef _WIN32
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/world.h"

namespace fs = std::filesystem;

namespace qvtest {

#ifndef QV_EMULATOR
#define QV_EMULATOR ""
#endif

std::string emulator() { return QV_EMULATOR; }

namespace {

// A file of its own for one of the program's standard streams, outside the
// working directory that parallel tests may share.
struct StreamFile {
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    // Must stay ahead of fd, as members are initialised in declaration order: mkstemp replaces the
    // XXXXXX in this string with the name it chose.
    std::string name = (fs::temp_directory_path() / "qvprogram_XXXXXX").string();
    int fd = mkstemp(name.data());
    ~StreamFile() {
        if (fd >= 0) close(fd);
        std::error_code ec;
        fs::remove(name, ec);
    }
    std::string text() const { return read_text(name); }
};

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, int limit_s,
                          const std::string& input, bool emulate, const std::vector<std::string>& env) {
    StreamFile in, out, err;
    if (in.fd < 0 || out.fd < 0 || err.fd < 0) throw std::runtime_error("cannot create the program's stream files");
    write_text(in.name, input);
    // The emulator may be a command with arguments, separated by ';' as CMake lists are.
    std::vector<std::string> command;
    const std::string emu = emulate ? emulator() : std::string();
    // Empty pieces are dropped: "a;;b" gives "a" and "b", since at pos 2 the next ';' is also at
    // 2.
    for (size_t pos = 0; pos < emu.size();) {
        size_t semi = emu.find(';', pos);
        if (semi == std::string::npos) semi = emu.size();
        if (semi > pos) command.push_back(emu.substr(pos, semi - pos));
        pos = semi + 1;
    }
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        const int stdin_fd = open(in.name.c_str(), O_RDONLY);
        dup2(stdin_fd, 0);
        dup2(out.fd, 1);
        dup2(err.fd, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, so such a start shows up as status 127, as in a shell.
        _exit(127);
    }
    ProgramResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (true) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // A program ended by SIGKILL from elsewhere gives 128 + 9 = 137.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child; r.status keeps its initial -1, which marks the time limit.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.out = out.text();
    r.err = err.text();
    return r;
}

}  // namespace qvtest
#endif
