#ifndef _WIN32
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/world.h"

namespace fs = std::filesystem;

namespace qvtest {

#ifndef QV_EMULATOR
#define QV_EMULATOR ""
#endif

std::string emulator() { return QV_EMULATOR; }

namespace {

std::string slurp_and_remove(const std::string& name) {
    std::error_code ec;
    std::string s = fs::exists(name, ec) ? read_text(name) : std::string();
    fs::remove(name, ec);
    return s;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, int limit_s,
                          const std::string& input, bool emulate) {
    const std::string in_name = ".program_stdin.txt", out_name = ".program_stdout.txt",
                      err_name = ".program_stderr.txt";
    if (!input.empty()) write_text(in_name, input);
    // The emulator may be a command with arguments, separated by ';' as CMake lists are.
    std::vector<std::string> command;
    const std::string emu = emulate ? emulator() : std::string();
    for (size_t pos = 0; pos < emu.size();) {
        size_t semi = emu.find(';', pos);
        if (semi == std::string::npos) semi = emu.size();
        if (semi > pos) command.push_back(emu.substr(pos, semi - pos));
        pos = semi + 1;
    }
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.empty() ? "/dev/null" : in_name.c_str(), O_RDONLY);
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ProgramResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (true) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.out = slurp_and_remove(out_name);
    r.err = slurp_and_remove(err_name);
    std::error_code ec;
    fs::remove(in_name, ec);
    return r;
}

}  // namespace qvtest
#endif
