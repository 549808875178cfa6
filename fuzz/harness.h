// Shared pieces of the fuzz harnesses: the host's two arrays, a private
// working directory with the console captured, and a reader that turns the
// fuzzer's bytes into small in-range values.
//
// Every harness defines LLVMFuzzerInitialize and LLVMFuzzerTestOneInput.
// Built with QV_FUZZ (clang, -fsanitize=fuzzer) they run under libFuzzer;
// in the ordinary build replay_main.cpp feeds them the seed corpus and the
// inputs of past findings, so the same checks run in the test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/quorvex.h"

namespace qvfuzz {

// The lattice and coordinate table, allocated once per process and zero.
struct Arrays {
    _LLL L;
    _CCC C;
};
Arrays& arrays();

// Moves the process into a fresh temporary directory (removed at exit),
// reads standard input from /dev/null (a failed _Test then returns at once)
// and sends standard output, the library's console, to a file there.
void enter_private_directory();

// The console text written since the last call (and forgets it).
std::string take_console();

void write_file(const std::string& name, std::string_view data);
void remove_file(const std::string& name);

// Consumes the input from the front; once it is used up every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // A value in lo ... hi (hi - lo < 256), the byte modulo the span.
    int32_t in(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(byte() % static_cast<uint32_t>(hi - lo + 1));
    }
    // The rest of the input.
    std::string_view rest() {
        std::string_view r(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_));
        p_ = end_;
        return r;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Stops the process with a message on standard error: a finding.
[[noreturn]] void finding(const std::string& what);

}  // namespace qvfuzz

#define QV_FUZZ_CHECK(cond, what)                                           \
    do {                                                                    \
        if (!(cond)) ::qvfuzz::finding(std::string(#cond) + ": " + (what)); \
    } while (0)

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
