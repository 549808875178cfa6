// Child processes, the shared library and temporary directories on Windows.
//
// There is no fork: run_child starts this test program again, restricted to
// the running test.  The child runs the test body up to the same run_child
// call, redirects its standard streams to files at that point, runs fn and
// exits; calls before it run in the child's own process, so that the test
// reaches the same state.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "support/world.h"

namespace qvtest {

namespace {

std::string current_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string temp_name(const char* tag) {
    static std::atomic<int> counter{0};
    auto dir = std::filesystem::temp_directory_path();
    return (dir / ("qvchild_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++) + tag))
        .string();
}

std::string crlf_to_lf(std::string s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r += s[i];
    return r;
}

void redirect(int fd, const std::string& path, int flags, DWORD std_handle) {
    int f = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (f < 0 || _dup2(f, fd) != 0) std::_Exit(97);
    _close(f);
    SetStdHandle(std_handle, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// Runs fn in this process with the standard streams redirected to files,
// so that a re-run test reaches its later run_child calls in the same state
// as the parent (fn must return for that).
ChildResult run_in_process(const std::function<void()>& fn, const std::string& input) {
    const std::string in = temp_name("_in"), out = temp_name("_out"), err = temp_name("_err");
    write_text(in, input);
    std::fflush(stdout);
    std::fflush(stderr);
    int saved[3] = {_dup(0), _dup(1), _dup(2)};
    HANDLE saved_handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};
    redirect(0, in, _O_RDONLY | _O_BINARY, STD_INPUT_HANDLE);
    redirect(1, out, _O_WRONLY | _O_CREAT | _O_TRUNC, STD_OUTPUT_HANDLE);
    redirect(2, err, _O_WRONLY | _O_CREAT | _O_TRUNC, STD_ERROR_HANDLE);
    std::clearerr(stdin);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
        _dup2(saved[fd], fd);
        _close(saved[fd]);
    }
    SetStdHandle(STD_INPUT_HANDLE, saved_handles[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, saved_handles[1]);
    SetStdHandle(STD_ERROR_HANDLE, saved_handles[2]);
    std::clearerr(stdin);
    ChildResult r;
    r.status = 0;
    r.out = crlf_to_lf(read_text(out));
    r.err = crlf_to_lf(read_text(err));
    std::error_code ec;
    for (const auto& f : {in, out, err}) std::filesystem::remove(f, ec);
    return r;
}

}  // namespace

ChildResult run_child(const std::function<void()>& fn, const std::string& input) {
    static std::map<std::string, int> calls;
    const std::string test = current_test();
    const int index = ++calls[test];

    if (env("QV_CHILD_TEST") == test && !test.empty()) {
        if (std::stoi(env("QV_CHILD_INDEX")) > index) return run_in_process(fn, input);
        std::fflush(stdout);
        std::fflush(stderr);
        redirect(0, env("QV_CHILD_IN"), _O_RDONLY | _O_BINARY, STD_INPUT_HANDLE);
        redirect(1, env("QV_CHILD_OUT"), _O_WRONLY | _O_CREAT | _O_TRUNC, STD_OUTPUT_HANDLE);
        redirect(2, env("QV_CHILD_ERR"), _O_WRONLY | _O_CREAT | _O_TRUNC, STD_ERROR_HANDLE);
        std::clearerr(stdin);
        // Work where the parent works (its temporary directory, not the one
        // this re-run of the test made for itself).
        std::filesystem::current_path(env("QV_CHILD_CWD"));
        fn();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }

    const std::string in = temp_name("_in"), out = temp_name("_out"), err = temp_name("_err");
    write_text(in, input);
    SetEnvironmentVariableA("QV_CHILD_TEST", test.c_str());
    SetEnvironmentVariableA("QV_CHILD_INDEX", std::to_string(index).c_str());
    SetEnvironmentVariableA("QV_CHILD_IN", in.c_str());
    SetEnvironmentVariableA("QV_CHILD_OUT", out.c_str());
    SetEnvironmentVariableA("QV_CHILD_ERR", err.c_str());
    SetEnvironmentVariableA("QV_CHILD_CWD", std::filesystem::current_path().string().c_str());

    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string cmd = std::string("\"") + exe + "\" --gtest_filter=" + test;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    ChildResult r;
    // The child starts where this program started, as a fresh run of the test would.
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, start_directory().c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(nul);
    SetEnvironmentVariableA("QV_CHILD_TEST", nullptr);
    std::error_code ec;
    if (std::filesystem::exists(out)) r.out = crlf_to_lf(read_text(out));
    if (std::filesystem::exists(err)) r.err = crlf_to_lf(read_text(err));
    for (const auto& f : {in, out, err}) std::filesystem::remove(f, ec);
    return r;
}

void* open_library() {
    static HMODULE handle = nullptr;
    if (!handle) {
        handle = LoadLibraryA(QV_LIBRARY_PATH);
        if (!handle) throw std::runtime_error("LoadLibrary failed for " QV_LIBRARY_PATH);
    }
    return reinterpret_cast<void*>(handle);
}

void* symbol_ptr(const char* name) {
    void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(open_library()), name));
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

TempDir::TempDir() {
    // A directory of its own: a process identifier can return (Wine reuses
    // them quickly), and a directory left by an earlier process must not be
    // taken over with its files.
    static std::atomic<int> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    std::filesystem::path dir;
    do {
        dir = base / ("qvtest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++));
    } while (!std::filesystem::create_directory(dir));
    path = dir.string();
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

}  // namespace qvtest
#endif
