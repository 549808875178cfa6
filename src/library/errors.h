// The run-time error path, argument range checks and checked 32-bit
// arithmetic.  The checks are inline with their failure paths out of line, so
// that a call that passes costs a compare and a predicted branch.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// Run-time error codes.
enum ErrorCode : int {
    ERR_FILE_NOT_FOUND = 2,
    ERR_ACCESS_DENIED = 5,
    ERR_DISK_READ = 100,
    ERR_DISK_WRITE = 101,
    ERR_NUMERIC_FORMAT = 106,
    ERR_RANGE = 201,
    ERR_OVERFLOW = 215,
};

// Flushes standard output, writes "Runtime error <code>: <what>" to standard
// error and ends the process with exit status code.
[[noreturn]] void fatal(int code, std::string_view what);

// Error 201 naming the export, the argument, its value and the range.
[[noreturn, gnu::cold]] void range_error(const char* exported, const char* arg, int64_t v, int64_t lo, int64_t hi);

// Range check of one exported argument: run-time error 201 when v lies
// outside lo ... hi.
inline void check_arg(const char* exported, const char* arg, int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) [[unlikely]]
        range_error(exported, arg, v, lo, hi);
}

// Error 201 for a null pointer where the export needs an array or a record.
[[noreturn, gnu::cold]] void null_error(const char* exported, const char* arg);
inline void check_pointer(const char* exported, const char* arg, const void* p) {
    if (p == nullptr) [[unlikely]]
        null_error(exported, arg);
}

// Checked 32-bit arithmetic: overflow is run-time error 215.
[[noreturn, gnu::cold]] void overflow_error(int64_t a, char op, int64_t b);
inline int32_t add32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
        overflow_error(a, '+', b);
    return r;
}
inline int32_t sub32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) [[unlikely]]
        overflow_error(a, '-', b);
    return r;
}
inline int32_t mul32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) [[unlikely]]
        overflow_error(a, '*', b);
    return r;
}

}  // namespace qv
