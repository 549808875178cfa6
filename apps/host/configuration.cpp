// Host-side checks of the configuration and of snapshot files.
#include "host/configuration.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace host {

namespace {

// Segment s is used as given while m and k count from 1; callers here start s at 1, leaving row 0
// unread. A segment row holds 4000 / 4 = 1000 molecules, and a larger m would run into the next
// row. Example: s = 2, m = 3, k = 4 gives 8000 + 8 + 3 = 8011.
int32_t& element(_CCC C, int32_t s, int32_t m, int32_t k) {
    return reinterpret_cast<int32_t*>(C)[static_cast<size_t>(s) * 4000 + static_cast<size_t>(m - 1) * 4 +
                                         static_cast<size_t>(k - 1)];
}

// Maps v periodically into -edge ... edge. With edge = 10 (side 21), 11 becomes -10 and -11
// becomes 10.
int32_t fold(int64_t v, int32_t edge) {
    const int64_t side = 2 * static_cast<int64_t>(edge) + 1;
    int64_t r = (v + edge) % side;
    // C++ gives the remainder the sign of the dividend: v = -11 leaves -1 here, raised to 20.
    if (r < 0) r += side;
    return static_cast<int32_t>(r - edge);
}

// The strides are fixed at 601 sites per axis (361201 = 601 * 601) whatever the box's edge, with
// the origin in the middle. Coordinates must lie in -300 ... 300, so stored ones are folded first.
uint8_t& site(_LLL L, int32_t x, int32_t y, int32_t z) {
    return reinterpret_cast<uint8_t*>(L)[static_cast<size_t>(x + 300) * 361201 +
                                         static_cast<size_t>(y + 300) * 601 + static_cast<size_t>(z + 300)];
}

std::string where(int32_t m, int32_t s) {
    return "molecule " + std::to_string(m) + ", segment " + std::to_string(s);
}

std::string step_text(int64_t sweep) { return std::to_string(sweep); }

// Reads a text file line by line in blocks, calling fn(line) for every line
// (without its line end).  False when the file cannot be opened or read.
template <class F>
bool each_line(const std::string& name, F&& fn) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buf(1 << 16);
    // Kept outside the block loop so that a line cut by the end of a block is completed from the
    // next one.
    std::string line;
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // A false from fn ends the reading early, yet the result stays true because the
                // file was readable; the caller must look at its own fault text.
                if (!fn(line, false)) {
                    std::fclose(f);
                    return true;
                }
                line.clear();
            } else {
                line += c;
            }
        }
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    // What follows the last line feed goes to fn with last = true, even when empty: a file of two
    // terminated lines yields three calls. After a read error this call is left out.
    if (ok) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        fn(line, true);
    }
    return ok;
}

// Splits a line at blanks into unsigned or signed decimal numbers; false on
// any other text.
bool numbers(const std::string& line, std::vector<int64_t>& out, bool allow_sign) {
    // An empty or blank line yields true with no numbers, so callers also test the count.
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        bool neg = false;
        if (allow_sign && (line[i] == '-' || line[i] == '+')) neg = line[i++] == '-';
        size_t start = i;
        int64_t v = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            // Further digits are skipped once v reaches 10^12, which keeps v below 10^13 and
            // within 64 bits however long the text is.
            if (v < 1000000000000LL) v = v * 10 + (line[i] - '0');
            ++i;
        }
        // Rejects a sign without digits and a number not followed by a blank or the line's end,
        // such as 12a or -1000-2000.
        if (i == start || (i < line.size() && line[i] != ' ' && line[i] != '\t')) return false;
        out.push_back(neg ? -v : v);
    }
    return true;
}

}  // namespace

std::string check_configuration(_LLL L, _CCC C, const Sizes& s) {
    const int32_t e = s.edge;
    for (int32_t m = 1; m <= s.molecules; ++m) {
        int32_t heads = 0;
        for (int32_t i = 1; i <= s.segments; ++i) {
            const int32_t kind = element(C, i, m, 4);
            if (kind != 1 && kind != 2)
                return where(m, i) + " has kind " + std::to_string(kind) + " (1 tail, 2 head)";
            heads += kind == 2;
            const int32_t x = element(C, i, m, 1), y = element(C, i, m, 2), z = element(C, i, m, 3);
            // A chain may cross the boundary and store coordinates outside the box; only folded
            // ones index the lattice.
            const int32_t code = site(L, fold(x, e), fold(y, e), fold(z, e));
            if (code != kind)
                return where(m, i) + " of kind " + std::to_string(kind) + " at (" + std::to_string(x) + ", " +
                       std::to_string(y) + ", " + std::to_string(z) + ") finds site code " +
                       std::to_string(code) + " on the lattice";
            if (i > 1) {
                int32_t steps = 0;
                bool apart = false;
                for (int32_t k = 1; k <= 3; ++k) {
                    // Folding the difference lets a bond cross the boundary: with edge = 10, going
                    // from 10 to -10 gives -20, which folds to 1.
                    const int32_t d = fold(static_cast<int64_t>(element(C, i, m, k)) - element(C, i - 1, m, k), e);
                    if (d == 1 || d == -1)
                        ++steps;
                    else if (d != 0)
                        apart = true;
                }
                // A bond changes exactly one axis by 1; two axes would be a diagonal, none the
                // same site twice.
                if (apart || steps != 1)
                    return where(m, i) + " is not a lattice neighbour of segment " + std::to_string(i - 1);
            }
        }
        if (heads != s.heads)
            return "molecule " + std::to_string(m) + " has " + std::to_string(heads) + " head segments, not " +
                   std::to_string(s.heads);
    }
    // The first pass starts from table rows, so it misses occupied sites that no row names and two
    // rows sharing a site. A stray site raises this count, a shared one lowers it.
    int64_t segments = 0, heads = 0;
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y)
            for (int32_t z = -e; z <= e; ++z) {
                const uint8_t c = site(L, x, y, z);
                segments += c != 0 && c != 255;
                heads += c == 2;
            }
    const int64_t want = static_cast<int64_t>(s.molecules) * s.segments;
    if (segments != want)
        return "the box holds " + std::to_string(segments) + " segment sites, the table " + std::to_string(want);
    // This can fail although the segment total fits: two head rows on one site plus a stray tail
    // site leave one head too few.
    if (heads != static_cast<int64_t>(s.molecules) * s.heads)
        return "the box holds " + std::to_string(heads) + " head sites, the table " +
               std::to_string(static_cast<int64_t>(s.molecules) * s.heads);
    return "";
}

int32_t fold_chains(_CCC C, const Sizes& s, std::vector<std::array<int64_t, 3>>* shifts) {
    // Segments count from 1: the middle of 5 is segment 3, of 4 segment 2.
    const int32_t middle = (s.segments + 1) / 2;
    int32_t shifted = 0;
    if (shifts) shifts->assign(static_cast<size_t>(s.molecules), {0, 0, 0});
    for (int32_t m = 1; m <= s.molecules; ++m) {
        bool moved = false;
        for (int32_t k = 1; k <= 3; ++k) {
            const int64_t v = element(C, middle, m, k);
            const int64_t folded = fold(v, s.edge);
            // With edge = 10, v = 12 folds to -9 and the shift is 21, one full side.
            const int64_t shift = v - folded;  // a multiple of the box edge
            if (shift == 0) continue;
            if (shifts) (*shifts)[static_cast<size_t>(m - 1)][static_cast<size_t>(k - 1)] = shift;
            // The whole chain moves by the same amount, so bonds keep their differences and
            // segments still fold to the same sites. End segments may remain outside the box.
            for (int32_t i = 1; i <= s.segments; ++i)
                element(C, i, m, k) = static_cast<int32_t>(element(C, i, m, k) - shift);
            moved = true;
        }
        // A chain moved along several axes counts once.
        shifted += moved;
    }
    return shifted;
}

std::string lattice_file(int64_t sweep) { return "Lattice_S=" + step_text(sweep) + "_.txt"; }
std::string coord_file(int64_t sweep) { return "Coord_S=" + step_text(sweep) + "_.txt"; }

// Latest means the highest sweep number, not the newest file time. A directory that cannot be
// opened gives no value.
std::optional<int64_t> latest_snapshot() {
    std::optional<int64_t> best;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string head = "Lattice_S=", tail = "_.txt";
        // The name must be longer than head and tail together, so that the two cannot overlap.
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int64_t step = std::strtoll(digits.c_str(), nullptr, 10);
        // Refuses leading zeros: 007 would become 7, and coord_file() would then name a file of a
        // different snapshot.
        if (std::to_string(step) != digits) continue;
        if (!std::filesystem::is_regular_file(coord_file(step), ec)) continue;
        if (!best || step > *best) best = step;
    }
    return best;
}

// Checks layout and counts of each file by itself; the coordinates are not compared with the
// lattice here.
std::string check_snapshot(int64_t sweep, const Sizes& s) {
    const std::string lat = lattice_file(sweep), crd = coord_file(sweep);
    std::error_code ec;
    for (const std::string& name : {lat, crd})
        if (!std::filesystem::is_regular_file(name, ec))
            return "the snapshot of sweep " + std::to_string(sweep) + " is incomplete: " + name + " is missing";

    // Lattice file: two empty lines, then per x an empty line (not before the
    // first) and one row of `side` site codes per y.
    const int64_t side = 2 * static_cast<int64_t>(s.edge) + 1;
    int64_t rows = 0, line_no = 0;
    std::string fault;
    std::vector<int64_t> v;
    bool read = each_line(lat, [&](const std::string& line, bool last) {
        ++line_no;
        if (last && line.empty()) return true;
        // Empty lines are accepted anywhere in this file but still counted, so that messages give
        // the real line number.
        if (line.empty()) return true;
        if (!numbers(line, v, false) || static_cast<int64_t>(v.size()) != side) {
            // Parsing again tells a row of the wrong length from text that is not numbers.
            fault = "line " + std::to_string(line_no) + " holds " +
                    (numbers(line, v, false) ? std::to_string(v.size()) + " site codes, not " + std::to_string(side)
                                             : std::string("text that is not a row of site codes"));
            return false;
        }
        // Signs were refused while parsing, so only the upper bound needs a test.
        for (int64_t c : v)
            if (c > 255) {
                fault = "line " + std::to_string(line_no) + " holds the site code " + std::to_string(c);
                return false;
            }
        ++rows;
        return true;
    });
    if (!read) return "cannot read " + lat;
    // EDGE = 10 needs 21 * 21 = 441 rows of 21 codes.
    if (fault.empty() && rows != side * side)
        fault = "it holds " + std::to_string(rows) + " rows of site codes, not " + std::to_string(side * side);
    if (!fault.empty())
        return lat + " does not hold a box of EDGE = " + std::to_string(s.edge) + ": " + fault;

    // Coordinate file: one line of x, y, z, kind per segment, molecule by molecule.
    const int64_t want = static_cast<int64_t>(s.molecules) * s.segments;
    int64_t count = 0;
    std::vector<int32_t> heads(static_cast<size_t>(s.molecules) + 1, 0);
    line_no = 0;
    read = each_line(crd, [&](const std::string& line, bool last) {
        ++line_no;
        if (last && line.empty()) return true;
        // Tested before the line is used: this keeps the molecule index within heads and, with
        // zero segments, returns before the division by s.segments.
        if (count == want) {
            fault = "it has more than " + std::to_string(want) + " lines";
            return false;
        }
        if (!numbers(line, v, true) || v.size() != 4) {
            fault = "line " + std::to_string(line_no) +
                    " does not hold four numbers x, y, z, kind (values of five or more characters run together)";
            return false;
        }
        if (v[3] != 1 && v[3] != 2) {
            fault = "line " + std::to_string(line_no) + " gives the kind " + std::to_string(v[3]);
            return false;
        }
        // count is the number of lines accepted so far: with 5 segments, count = 7 belongs to
        // molecule 7 / 5 + 1 = 2.
        heads[static_cast<size_t>(count / s.segments) + 1] += v[3] == 2;
        ++count;
        return true;
    });
    if (!read) return "cannot read " + crd;
    if (fault.empty() && count != want)
        fault = "it has " + std::to_string(count) + " lines, not " + std::to_string(want);
    for (int32_t m = 1; fault.empty() && m <= s.molecules; ++m)
        if (heads[static_cast<size_t>(m)] != s.heads)
            fault = "molecule " + std::to_string(m) + " has " + std::to_string(heads[static_cast<size_t>(m)]) +
                    " head segments, not " + std::to_string(s.heads);
    if (!fault.empty())
        return crd + " does not hold " + std::to_string(s.molecules) + " molecules of " +
               std::to_string(s.segments) + " segments with " + std::to_string(s.heads) + " heads: " + fault;
    return "";
}

}  // namespace host
