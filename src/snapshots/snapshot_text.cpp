// Snapshot file names, entry formatting and the buffered number reader.
#include <cstring>

#include "library/frame.h"
#include "snapshots/snapshots.h"

namespace qv {

std::string snapshot_name(std::string_view prefix, double jstep, bool with_istep, double istep) {
    std::string s(prefix);
    s += fmt_counter(jstep);
    // The underscore stays even without ISTEP: JSTEP 3 gives "Lattice_S=3_.txt", and ISTEP 7 makes
    // it "Lattice_S=3_I=7.txt".
    s += '_';
    if (with_istep) {
        s += "I=";
        s += fmt_counter(istep);
    }
    s += ".txt";
    return s;
}

int put_int(char* out, int32_t v) {
    char tmp[12];
    int i = 12;
    // Negated as unsigned because -2147483648 has no positive int32_t counterpart; here it becomes
    // 2147483648.
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    // The digits come out last first, so tmp fills from its end. The body runs once even for 0,
    // which gives "0".
    do {
        tmp[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) tmp[--i] = '-';
    const int len = 12 - i;
    std::memcpy(out, tmp + i, static_cast<size_t>(len));
    return len;
}

char* put_field5(char* out, int32_t v) {
    char text[12];
    const int len = put_int(text, v);
    // 42 becomes "   42" and 12345 becomes " 12345". The longest text, 11 characters, makes a
    // field of 12 bytes, the size write_coords reserves for each value.
    if (len < 5) {
        std::memset(out, ' ', static_cast<size_t>(5 - len));
        out += 5 - len;
    } else {
        *out++ = ' ';
    }
    std::memcpy(out, text, static_cast<size_t>(len));
    return out + len;
}

// ---- SnapshotReader ----

namespace {
constexpr size_t TOKEN_SHOWN = 24;  // characters of a faulty token quoted on the console

// Must match the white space that skip_space and scan accept, so that a quoted token ends where
// scanning would end it.
bool is_space(char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\v' || ch == '\f'; }
}  // namespace

// One byte beyond cap_ is kept for the sentinel. A capacity of at least 1 lets refill take a read
// of 0 bytes as the end of the file.
SnapshotReader::SnapshotReader(size_t buffer_bytes)
    : buf_(new char[(buffer_bytes < 1 ? 1 : buffer_bytes) + 1]), cap_(buffer_bytes < 1 ? 1 : buffer_bytes) {
    p_ = end_ = buf_.get();
    *end_ = '\0';
}

SnapshotReader::~SnapshotReader() {
    if (f_) std::fclose(f_);
}

bool SnapshotReader::open(const std::string& name) {
    name_ = name;
    f_ = std::fopen(name.c_str(), "rb");
    p_ = end_ = buf_.get();
    *end_ = '\0';
    line_ = 1;
    return f_ != nullptr;
}

void SnapshotReader::rewind() {
    if (std::fseek(f_, 0, SEEK_SET) != 0) fatal(ERR_DISK_READ, "cannot read file \"" + name_ + "\"");
    std::clearerr(f_);
    p_ = end_ = buf_.get();
    *end_ = '\0';
    tok_ = nullptr;
    tok_head_.clear();
    line_ = 1;
    fault_ = Fault::None;
}

void SnapshotReader::close() {
    if (!f_) return;
    std::FILE* f = f_;
    // Cleared before fclose, so that the destructor cannot close the same stream again.
    f_ = nullptr;
    if (std::fclose(f) != 0) fatal(ERR_DISK_READ, "cannot close file \"" + name_ + "\"");
}

bool SnapshotReader::refill() {
    // Keep the beginning of a token that runs across the refill, for the
    // console line should it turn out to be faulty.
    if (tok_ && tok_head_.size() < TOKEN_SHOWN + 1) {
        // One character more than is shown, so that fail can tell a token of exactly 24 characters
        // from a longer one.
        size_t room = TOKEN_SHOWN + 1 - tok_head_.size();
        size_t have = static_cast<size_t>(end_ - tok_);
        tok_head_.append(tok_, have < room ? have : room);
    }
    const size_t n = std::fread(buf_.get(), 1, cap_, f_);
    if (n == 0 && std::ferror(f_)) fatal(ERR_DISK_READ, "cannot read file \"" + name_ + "\"");
    p_ = buf_.get();
    end_ = p_ + n;
    *end_ = '\0';
    // The token goes on at the start of the new data; its earlier part survives only in tok_head_.
    if (tok_) tok_ = p_;
    return n != 0;
}

void SnapshotReader::skip_line() {
    for (;;) {
        const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        if (nl) {
            p_ = static_cast<char*>(const_cast<void*>(nl)) + 1;
            ++line_;
            return;
        }
        p_ = end_;
        // The end of the file is no failure here: the last line may lack its line end, and a later
        // read reports missing values as Fault::Ends.
        if (!refill()) return;
    }
}

bool SnapshotReader::fail(Fault f) {
    fault_ = f;
    fault_line_ = line_;
    fault_token_.clear();
    if (tok_) {
        // The token: what went before the last refill, then the rest up to
        // the next white space, reading on where it runs past the buffer.
        // The reader is not used again after a failure.
        std::string t = tok_head_;
        // Back to the token's start, so that the sign and digits already scanned are quoted too:
        // "12x" is shown whole, not just "x".
        p_ = const_cast<char*>(tok_);
        tok_ = nullptr;
        while (t.size() <= TOKEN_SHOWN) {
            if (p_ == end_ && !refill()) break;
            if (is_space(*p_)) break;
            t += *p_++;
        }
        if (t.size() > TOKEN_SHOWN) {
            t.resize(TOKEN_SHOWN);
            t += "...";
        }
        // Control characters, a NUL in the file among them, are not passed to the console.
        for (char& ch : t)
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) == 0x7f) ch = '?';
        fault_token_ = t;
    }
    tok_ = nullptr;
    tok_head_.clear();
    return false;
}

std::string SnapshotReader::fault() const {
    std::string s = "Damaged file " + name_ + ", line " + std::to_string(fault_line_) + ": ";
    switch (fault_) {
        case Fault::Ends:
            s += "it ends before all values are read.";
            break;
        case Fault::NotNumber:
            s += "\"" + fault_token_ + "\" is not a number.";
            break;
        case Fault::TooLarge:
            s += fault_token_ + " does not fit a 32-bit integer.";
            break;
        case Fault::None:
            s += "no fault.";
            break;
    }
    return s;
}

}  // namespace qv
