// Child processes, the shared library and temporary directories on POSIX systems.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/world.h"

namespace qvtest {

namespace {
std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}
}  // namespace

// Runs fn in a forked copy of the test, so a crash or exit there ends only the child, and its
// changes to memory never reach the parent.
ChildResult run_child(const std::function<void()>& fn, const std::string& input) {
    // Text still buffered at the fork would be copied into the child and flushed again into its
    // captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    char out_name[] = "/tmp/qvchild_out_XXXXXX";
    char err_name[] = "/tmp/qvchild_err_XXXXXX";
    char in_name[] = "/tmp/qvchild_in_XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    int in_fd = mkstemp(in_name);
    if (write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
    // The child's stdin shares this file offset, which the write left at the end.
    lseek(in_fd, 0, SEEK_SET);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        fn();
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips exit handlers and static destructors inherited from the parent; stdio is not
        // flushed either, hence the explicit flushes.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult r;
    // A normal exit gives its own code, a fatal signal 128 plus its number: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child's writes moved the shared offsets, and slurp_fd reads from the current position.
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    close(in_fd);
    unlink(out_name);
    unlink(err_name);
    unlink(in_name);
    return r;
}

// Loads once; after a failure handle stays null, so the next call tries again.
void* open_library() {
    static void* handle = nullptr;
    if (!handle) {
        handle = dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    }
    return handle;
}

void* symbol_ptr(const char* name) {
    void* p = dlsym(open_library(), name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

TempDir::TempDir() {
    char name[] = "/tmp/qvtest_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
    // Must be read before the directory changes below.
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

}  // namespace qvtest
#endif
