// Library frame shared by every subsystem: console output, text formats,
// the run-time error path, argument checks, the random source and text files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "library/quorvex.h"

namespace qv {

// ---- Platform line end of every text file the library writes ----
#if defined(_WIN32)
inline constexpr std::string_view EOL = "\r\n";
#else
inline constexpr std::string_view EOL = "\n";
#endif

// ---- Console: standard output shared with the host, flushed at once ----
void con_write(std::string_view text);  // text without line end (progress dots, prompts)
void con_line(std::string_view text);   // text followed by the line end

// ---- Text formats ----
std::string fmt_int(int64_t v, int width = 0);          // decimal, right-aligned in width
std::string fmt_fixed(double v, int width, int decimals);  // fixed notation, right-aligned
std::string fmt_sci22(double v);    // " d.ddddddddddddddE+ddd"
std::string fmt_sci16(double v);    // " d.ddddddddE+ddd"
std::string fmt_counter(double v);  // whole number, no sign on zero (file-name counters)

// ---- Run-time error path ----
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

// Range check of one exported argument: ends the process with code 201 and a
// message naming the export and the argument when v lies outside lo ... hi.
void check_arg(const char* exported, const char* arg, int64_t v, int64_t lo, int64_t hi);

// Checked 32-bit arithmetic: overflow is run-time error 215.  Inline, since
// the moves form coordinates +-1 on every attempt.
[[noreturn]] void overflow_error(int64_t a, char op, int64_t b);
inline int32_t add32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]] overflow_error(a, '+', b);
    return r;
}
inline int32_t sub32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) [[unlikely]] overflow_error(a, '-', b);
    return r;
}
inline int32_t mul32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) [[unlikely]] overflow_error(a, '*', b);
    return r;
}

// ---- Random source: one MT19937 generator per loaded library ----
class Mt19937 {
public:
    explicit Mt19937(uint32_t seed = 0) { seed_with(seed); }
    void seed_with(uint32_t seed);
    uint32_t next();
    bool operator==(const Mt19937&) const = default;

private:
    uint32_t mt_[624];
    int index_;
};

struct RandomSource {
    Mt19937 gen{0};
    uint32_t pending_seed = 0;
    bool reseed = false;  // re-initialise from pending_seed at the next draw
    bool operator==(const RandomSource&) const = default;
};

RandomSource& rng();              // the library's generator state
uint32_t draw();                  // one generator output
int32_t random32(int32_t n);      // 0 ... n-1 from one output (high half of u*n); 0 for n <= 0
int64_t random64(int64_t n);      // 0 ... n-1 from two outputs; 0 for n <= 0
double random_real();             // u * 2^-32
void randomize();                 // seed from the millisecond tick count at the next draw

// Start-offset draw of chain growth: two outputs in the x86-64 build, one in
// the i386 build.
int64_t random_start(int64_t n);

// ---- Text files ----
// Output file with a large buffer; any failure of create, write or close is a
// run-time error naming the file.
class OutFile {
public:
    enum Mode { Create, Append };
    OutFile(const std::string& name, Mode mode);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    void write(std::string_view text);
    void line(std::string_view text) { write(text); write(EOL); }
    void close();

private:
    std::string name_;
    std::FILE* f_ = nullptr;
};

// Whole-file read for the library's small input files; false when the file
// cannot be opened.
bool read_file(const std::string& name, std::string& out);

// Splits text into lines, accepting LF and CR LF.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = (nl == std::string_view::npos) ? text.size() : nl;
        std::string_view ln = text.substr(pos, end - pos);
        if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
        if (!f(ln)) return;
        if (nl == std::string_view::npos) return;
        pos = nl + 1;
    }
}

// ---- Radial normalisation table ----
constexpr int RADIAL_BINS = 10000;
extern int32_t RADIAL_N[RADIAL_BINS + 1];
void norm();  // fills RADIAL_N and prints its console line

// ---- Unit-level scratch tables of the whole-chain moves ----
extern int32_t TMP[1001][5];   // [segment 1..1000][component 1..4]; index 0 unused
extern int32_t TMP1[1001][5];
extern int32_t THN;            // processors available to the process

}  // namespace qv

namespace qv {
int distance_bin(int64_t squared_length);  // integer nearest to 10*sqrt(squared_length)
void add_norm_counts(int32_t* table);      // adds the vector count of every bin
}  // namespace qv
