// _Continue on fuzzed snapshot files: the library either loads both files or
// refuses them, and after a refusal both host arrays are exactly as before.
//
// Input: four header bytes, then the lattice file, a '|' byte and the
// coordinate file.
//   byte 0: EDGE = b % 4; bit 7 set: no lattice file at all
//   byte 1: MOL = b % 4
//   byte 2: MAXN = b % 6
//   byte 3: 0 calls the export _Continue (4 MB read buffer); 1 ... 255 calls
//           the reader behind it with a buffer of that many bytes, so that
//           numbers and line ends fall across every buffer boundary.
// Without a '|' there is no coordinate file.
//
// The expected outcome comes from an independent reader of the two formats
// below; the arrays are compared with it site by site, one site and one row
// beyond every edge of what the call may write included.
#include <cstring>
#include <optional>
#include <vector>

#include "harness.h"
#include "lattice/lattice.h"
#include "snapshots/snapshots.h"

namespace {

using qvfuzz::Bytes;

// Independent reader: the snapshot formats as a file is meant to be read.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    void skip_line() {
        const size_t nl = t_.find('\n', p_);
        p_ = nl == std::string_view::npos ? t_.size() : nl + 1;
    }

    // A decimal number after white space, ending at white space or at the end.
    std::optional<int64_t> number(bool is_signed) {
        while (p_ < t_.size() && std::strchr(" \n\r\t\v\f", t_[p_]) && t_[p_] != '\0') ++p_;
        bool neg = false;
        if (is_signed && p_ < t_.size() && (t_[p_] == '-' || t_[p_] == '+')) neg = t_[p_++] == '-';
        int64_t v = 0;
        size_t digits = 0;
        for (; p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; ++p_, ++digits)
            v = std::min<int64_t>(v * 10 + (t_[p_] - '0'), int64_t(1) << 40);
        if (digits == 0) return std::nullopt;
        if (p_ < t_.size() && !(t_[p_] != '\0' && std::strchr(" \n\r\t\v\f", t_[p_]))) return std::nullopt;
        if (neg) v = -v;
        const int64_t lo = is_signed ? INT32_MIN : 0, hi = is_signed ? INT32_MAX : UINT32_MAX;
        if (v < lo || v > hi) return std::nullopt;
        return v;
    }

private:
    std::string_view t_;
    size_t p_ = 0;
};

struct Expected {
    std::vector<uint8_t> sites;    // the box, x slowest
    std::vector<int32_t> entries;  // molecule by molecule, segment by segment, 4 each
};

std::optional<Expected> expected_load(std::string_view lattice, std::string_view coords, int edge, int mol, int maxn) {
    Expected e;
    Reader lr(lattice);
    for (int x = -edge; x <= edge; ++x) {
        lr.skip_line();
        for (int y = -edge; y <= edge; ++y) {
            lr.skip_line();
            for (int z = -edge; z <= edge; ++z) {
                auto v = lr.number(false);
                if (!v) return std::nullopt;
                e.sites.push_back(static_cast<uint8_t>(*v));
            }
        }
    }
    Reader cr(coords);
    for (int m = 1; m <= mol; ++m)
        for (int s = 1; s <= maxn; ++s) {
            for (int k = 0; k < 4; ++k) {
                auto v = cr.number(true);
                if (!v) return std::nullopt;
                e.entries.push_back(static_cast<int32_t>(*v));
            }
            cr.skip_line();
        }
    return e;
}

// What every watched byte and entry holds before the call: a pattern that
// differs from site to site, never 0, so that a stray write shows.
uint8_t site_pattern(int x, int y, int z) { return static_cast<uint8_t>(1 + (x * 7 + y * 13 + z * 29 + 1000) % 251); }
int32_t entry_pattern(int s, int m, int k) { return -1000003 * s + 7919 * m + k; }

constexpr int kMaxEdge = 3, kMaxMol = 3, kMaxN = 5;

void fill_patterns() {
    auto& a = qvfuzz::arrays();
    const int w = kMaxEdge + 1;
    for (int x = -w; x <= w; ++x)
        for (int y = -w; y <= w; ++y)
            for (int z = -w; z <= w; ++z) qv::lattice_bytes(a.L)[qv::site_offset(x, y, z)] = site_pattern(x, y, z);
    for (int s = 0; s <= kMaxN + 1; ++s)
        for (int m = 1; m <= kMaxMol + 1; ++m)
            for (int k = 1; k <= 4; ++k) qv::cc(a.C, s, m, k) = entry_pattern(s, m, k);
}

// Compares the watched region with the patterns, or with the loaded values
// inside the box and the listed segments.
void check_arrays(const Expected* loaded, int edge, int mol, int maxn) {
    auto& a = qvfuzz::arrays();
    const int w = kMaxEdge + 1;
    for (int x = -w; x <= w; ++x)
        for (int y = -w; y <= w; ++y)
            for (int z = -w; z <= w; ++z) {
                const bool in_box = std::abs(x) <= edge && std::abs(y) <= edge && std::abs(z) <= edge;
                const int side = 2 * edge + 1;
                const uint8_t want =
                    loaded && in_box
                        ? loaded->sites[static_cast<size_t>(((x + edge) * side + y + edge) * side + z + edge)]
                        : site_pattern(x, y, z);
                const uint8_t got = qv::lattice_bytes(a.L)[qv::site_offset(x, y, z)];
                QV_FUZZ_CHECK(got == want, "site " + std::to_string(x) + "," + std::to_string(y) + "," +
                                               std::to_string(z) + (loaded ? " after a load" : " after a refusal"));
            }
    for (int s = 0; s <= kMaxN + 1; ++s)
        for (int m = 1; m <= kMaxMol + 1; ++m)
            for (int k = 1; k <= 4; ++k) {
                const bool listed = s >= 1 && s <= maxn && m <= mol;
                const int32_t want = loaded && listed
                                         ? loaded->entries[static_cast<size_t>(((m - 1) * maxn + s - 1) * 4 + k - 1)]
                                         : entry_pattern(s, m, k);
                QV_FUZZ_CHECK(qv::cc(a.C, s, m, k) == want, "table entry " + std::to_string(s) + "," +
                                                                std::to_string(m) + "," + std::to_string(k) +
                                                                (loaded ? " after a load" : " after a refusal"));
            }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::enter_private_directory();
    fill_patterns();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const uint8_t b0 = in.byte();
    const int edge = b0 % 4, mol = in.in(0, kMaxMol), maxn = in.in(0, kMaxN);
    const bool lattice_present = (b0 & 0x80) == 0;
    const uint8_t buffer = in.byte();
    const std::string_view files = in.rest();
    const size_t bar = files.find('|');
    const bool coords_present = bar != std::string_view::npos;
    const std::string_view lattice = files.substr(0, bar);
    const std::string_view coords = coords_present ? files.substr(bar + 1) : std::string_view();

    if (lattice_present) qvfuzz::write_file("Lattice_S=0_.txt", lattice);
    if (coords_present) qvfuzz::write_file("Coord_S=0_.txt", coords);
    auto& a = qvfuzz::arrays();
    if (buffer == 0)
        _Continue(mol, maxn, edge, a.L, a.C, 0.0, 0.0);
    else
        qv::continue_snapshot(mol, maxn, edge, a.L, a.C, 0.0, 0.0, buffer);
    const std::string console = qvfuzz::take_console();
    qvfuzz::remove_file("Lattice_S=0_.txt");
    qvfuzz::remove_file("Coord_S=0_.txt");

    std::optional<Expected> want;
    if (lattice_present && coords_present) want = expected_load(lattice, coords, edge, mol, maxn);
    check_arrays(want ? &*want : nullptr, edge, mol, maxn);
    const bool said_loaded = console.find("Previous steps will be continued...\n") != std::string::npos;
    QV_FUZZ_CHECK(said_loaded == want.has_value(), "console: " + console);
    if (!lattice_present || !coords_present)
        QV_FUZZ_CHECK(console.find("File does not exist.\n") != std::string::npos, "console: " + console);
    if (want) fill_patterns();
    return 0;
}
