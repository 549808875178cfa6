// Snapshots: the state of a run (lattice box and coordinate table) written to
// text files and read back.
//
// Both directions work through large buffers with hand-written integer
// formatting and parsing: the lattice file of the largest box holds 217
// million entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "library/quorvex.h"

namespace qv {

// ---- File names ----
// prefix + JSTEP + "_" + ["I=" + ISTEP] + ".txt", counters as whole numbers.
std::string snapshot_name(std::string_view prefix, double jstep, bool with_istep, double istep);

// ---- Text of the entries ----
// Decimal text of v at out (no terminator); returns its length, 1 ... 11.
int put_int(char* out, int32_t v);

// One coordinate-file field: v right-aligned in 5 characters; a value whose
// text fills the field or is longer gets one space in front, so that it
// stays apart from the value before it.  Returns the end of the field.
char* put_field5(char* out, int32_t v);

// ---- Reader of the snapshot files ----
// Sequential number reader over a file opened in binary mode.  The buffer
// always ends in a NUL sentinel, so the scanning loops need no bounds check:
// a NUL at the end of the data means "refill", anywhere else it is text.
// Line ends LF and CR LF are both accepted (CR counts as white space).
class SnapshotReader {
public:
    static constexpr size_t DEFAULT_BUFFER = size_t(1) << 22;

    explicit SnapshotReader(size_t buffer_bytes = DEFAULT_BUFFER);
    ~SnapshotReader();
    SnapshotReader(const SnapshotReader&) = delete;
    SnapshotReader& operator=(const SnapshotReader&) = delete;

    bool open(const std::string& name);  // false when the file cannot be opened
    void rewind();                       // back to the start for a second pass
    void close();                        // a failed close is a run-time error
    const std::string& name() const { return name_; }

    // Moves past the next line end (or to the end of the file).
    void skip_line();

    // Reads one unsigned decimal integer (0 ... 4294967295) after any white
    // space.  On failure returns false and records what is wrong.
    bool read_unsigned(uint32_t& v) {
        // Fast path for the usual entry: one space and one digit, followed by
        // a space or a line end.  The sentinel keeps every look in bounds.
        const char* p = p_;
        if (p[0] == ' ') {
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(p[1])) - unsigned('0');
            if (d < 10 && (p[2] == ' ' || p[2] == '\n' || p[2] == '\r')) {
                v = d;
                p_ += 2;
                return true;
            }
        }
        uint64_t u = 0;
        bool neg = false;
        if (!scan(false, u, neg)) return false;
        v = static_cast<uint32_t>(u);
        return true;
    }

    // Reads one signed decimal integer (-2147483648 ... 2147483647).
    bool read_signed(int32_t& v) {
        uint64_t u = 0;
        bool neg = false;
        if (!scan(true, u, neg)) return false;
        v = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(u)) : static_cast<int32_t>(u);
        return true;
    }

    // The console line describing the recorded failure, naming the file.
    std::string fault() const;

private:
    enum class Fault { None, Ends, NotNumber, TooLarge };

    bool refill();      // false at the end of the file
    bool skip_space();  // false at the end of the file
    bool scan(bool is_signed, uint64_t& u, bool& neg);
    bool fail(Fault f);

    std::string name_;
    std::FILE* f_ = nullptr;
    std::unique_ptr<char[]> buf_;
    size_t cap_;
    char* p_;
    char* end_;
    const char* tok_ = nullptr;  // start of the token being scanned, else null
    std::string tok_head_;       // part of that token before the last refill
    long line_ = 1;
    Fault fault_ = Fault::None;
    long fault_line_ = 0;
    std::string fault_token_;
};

// ---- Scanning, inline for the lattice loop ----
inline bool SnapshotReader::skip_space() {
    for (;;) {
        const char ch = *p_;
        if (ch == ' ') {
            ++p_;
        } else if (ch == '\n') {
            ++p_;
            ++line_;
        } else if (ch == '\r' || ch == '\t' || ch == '\v' || ch == '\f') {
            ++p_;
        } else if (ch == '\0' && p_ == end_) {
            if (!refill()) return false;
        } else {
            return true;
        }
    }
}

inline bool SnapshotReader::scan(bool is_signed, uint64_t& u, bool& neg) {
    if (!skip_space()) return fail(Fault::Ends);
    tok_ = p_;
    neg = false;
    if (is_signed && (*p_ == '-' || *p_ == '+')) {
        neg = *p_ == '-';
        ++p_;
    }
    // Accumulate in 64 bits, saturating just above the 32-bit range so that
    // any number of digits is scanned without overflow.
    constexpr uint64_t SATURATED = uint64_t(1) << 32;
    uint64_t v = 0;
    bool digits = false;
    for (;;) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p_)) - unsigned('0');
        if (d < 10) {
            v = v * 10 + d;
            if (v > SATURATED) v = SATURATED;
            digits = true;
            ++p_;
        } else if (*p_ == '\0' && p_ == end_ && refill()) {
            continue;
        } else {
            break;
        }
    }
    // A number ends at white space or at the end of the file.
    const char ch = *p_;
    const bool ends =
        (ch == '\0' && p_ == end_) || ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\v' || ch == '\f';
    if (!digits || !ends) return fail(Fault::NotNumber);
    const uint64_t limit = is_signed ? (neg ? 2147483648u : 2147483647u) : 4294967295u;
    if (v > limit) return fail(Fault::TooLarge);
    tok_ = nullptr;
    if (!tok_head_.empty()) tok_head_.clear();
    u = v;
    return true;
}

// ---- The two operations with an explicit buffer size ----
// The exports call these with the default buffers; tests use small buffers to
// cross every buffer boundary.
void dump_snapshot(int32_t mol, int32_t maxn, int32_t edge, _LLL l, _CCC c, double istep, double jstep, int32_t wsk,
                   size_t buffer_bytes);
void continue_snapshot(int32_t mol, int32_t maxn, int32_t edge, _LLL l, _CCC c, double istep, double jstep,
                       size_t buffer_bytes);

constexpr size_t DUMP_BUFFER = size_t(1) << 22;

}  // namespace qv
