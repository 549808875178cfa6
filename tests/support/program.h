// Starting a program of the build from a test: standard output and error
// captured, standard input from a string (or /dev/null), a time limit.  When
// the build runs its programs through an emulator (CMAKE_CROSSCOMPILING_EMULATOR,
// passed as QV_EMULATOR), the program is started through it, so that the
// test does not depend on the kernel handing foreign binaries to an emulator.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct ProgramResult {
    int status = -1;  // exit status, 128 + signal, or -1 after the time limit
    std::string out;
    std::string err;
};

// Runs `program` with `args` in the current directory; kills it after
// `limit_s` seconds.  `emulate` false starts it directly (a program of the
// machine itself, such as python3).  `env` holds "NAME=value" entries set
// for the program on top of this process's environment.  The program is
// looked up in PATH when its name has no slash.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, int limit_s = 600,
                          const std::string& input = "", bool emulate = true, const std::vector<std::string>& env = {});

// The emulator command of the build ("" when programs run directly).
std::string emulator();

}  // namespace qvtest
