// What the end-to-end tests of quorvex-run share: starting the built program
// (through the build's emulator), the small box they run, and reading what
// it left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/world.h"

namespace hosttest {

using HostResult = qvtest::ProgramResult;

inline HostResult run_host(const std::vector<std::string>& args, int limit_s = 300) {
    return qvtest::run_program(QV_HOST_PATH, args, limit_s);
}

// The arguments a followed by more.
inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// 8 chains of 6 segments (2 heads) in a box of EDGE 5 for `sweeps` sweeps,
// analysed every `interval`, then the further arguments.
inline std::vector<std::string> small_run(int sweeps, int interval, const std::vector<std::string>& more = {}) {
    std::vector<std::string> a = {"--molecules", "8",
                                  "--segments",  "6",
                                  "--heads",     "2",
                                  "--edge",      "5",
                                  "--sweeps",    std::to_string(sweeps),
                                  "--interval",  std::to_string(interval)};
    return with(a, more);
}

// A file's text, or "" when it is not a regular file.
inline std::string slurp(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec) ? qvtest::read_text(name) : std::string();
}

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace hosttest
