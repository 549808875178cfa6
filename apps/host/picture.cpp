// Scene pictures through headless Surface Evolver and Ghostscript.
#include "host/picture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace host {

namespace {

constexpr int TOOL_TIME_LIMIT_S = 300;

std::string on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t pos = 0; pos <= dirs.size();) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string candidate = (colon > pos ? dirs.substr(pos, colon - pos) : ".") + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = colon + 1;
    }
    return "";
}

// Runs argv with `input` on its standard input and its output appended to
// `log_name`; kills it after the time limit.  Returns an empty string when
// it exited with status 0.
std::string run_tool(const std::vector<std::string>& argv, const std::string& input, const std::string& log_name) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return "cannot create a pipe";
    const int log_fd = open(log_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        return "cannot write " + log_name;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fd[0], 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipe_fd[0]);
    close(log_fd);
    if (pid < 0) {
        close(pipe_fd[1]);
        return "cannot start " + argv[0];
    }
    // The commands fit the pipe's buffer; the tool sees the end of its input after them.
    const ssize_t written = write(pipe_fd[1], input.data(), input.size());
    close(pipe_fd[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TOOL_TIME_LIMIT_S);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return argv[0] + " did not finish within " + std::to_string(TOOL_TIME_LIMIT_S) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (written != static_cast<ssize_t>(input.size())) return "cannot pass the commands to " + argv[0];
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return argv[0] + " failed (see " + log_name + ")";
    return "";
}

}  // namespace

Picture::Picture() : evolver_(on_path("evolver-nox-d")), ghostscript_(on_path("gs")) {
    if (evolver_.empty()) missing_ = "evolver-nox-d (Debian package evolver-nox)";
    if (ghostscript_.empty())
        missing_ += (missing_.empty() ? "" : " and ") + std::string("gs (Debian package ghostscript)");
}

std::string Picture::render(const std::string& scene, const std::string& log_name) const {
    if (!available()) return "cannot draw pictures without " + missing_;
    const std::string base = scene.substr(0, scene.rfind('.'));
    const std::string ps = base + ".ps", png = base + ".png";
    // -x: end on an error instead of waiting at the prompt; the commands end
    // with q, and the end of input ends Evolver too.
    std::string why = run_tool({evolver_, "-x", scene}, "pscolorflag on\npostscript \"" + base + "\"\nq\n", log_name);
    if (why.empty() && access(ps.c_str(), R_OK) != 0) why = evolver_ + " wrote no " + ps + " (see " + log_name + ")";
    if (why.empty())
        why = run_tool({ghostscript_, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r80", "-dEPSCrop",
                        "-sOutputFile=" + png, ps},
                       "", log_name);
    std::remove(ps.c_str());
    return why;
}

}  // namespace host
