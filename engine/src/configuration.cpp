// Host-side checks of the configuration and of snapshot files.
#include "quorvex/configuration.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace quorvex {

namespace {

std::string step_text(int64_t sweep) { return std::to_string(sweep); }

// Reads a text file line by line in blocks, calling fn(line) for every line
// (without its line end).  False when the file cannot be opened or read.
template <class F>
bool each_line(const std::string& name, F&& fn) {
    // Opened in binary mode, so line ends arrive unchanged; a carriage return before the newline
    // is stripped by hand.
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buf(1 << 16);
    std::string line;
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // A callback that returns false ends the reading early. The result is still true,
                // because the file itself was readable; the callback has to record its own reason.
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
    if (ok) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The text after the last newline goes out with the flag set. It is empty when the file
        // ends in a newline, and an empty file gives just this one call.
        fn(line, true);
    }
    return ok;
}

// Splits a line at blanks into unsigned or signed decimal numbers; false on
// any other text.
bool numbers(const std::string& line, std::vector<int64_t>& out, bool allow_sign) {
    // A blank line yields an empty list and true, so callers must check the count themselves.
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
            // Digits stop being added once v reaches 10^12, which keeps it from overflowing. Such
            // a value still exceeds the limits set for site codes and kinds.
            if (v < 1000000000000LL) v = v * 10 + (line[i] - '0');
            ++i;
        }
        // Refuses a lone sign and numbers that run into other text: "12-3" fails at the minus
        // sign, since a blank must follow the 12.
        if (i == start || (i < line.size() && line[i] != ' ' && line[i] != '\t')) return false;
        out.push_back(neg ? -v : v);
    }
    return true;
}

}  // namespace

std::string lattice_file(int64_t sweep) { return "Lattice_S=" + step_text(sweep) + "_.txt"; }
std::string coord_file(int64_t sweep) { return "Coord_S=" + step_text(sweep) + "_.txt"; }

// Looks in the working directory for the highest sweep that has both files, comparing numbers
// rather than text, so 1000 beats 999. Empty when there is none or the directory cannot be opened.
std::optional<int64_t> latest_snapshot() {
    std::optional<int64_t> best;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string head = "Lattice_S=", tail = "_.txt";
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        // Ten digits at most, so that the conversion cannot overflow.
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int64_t step = std::strtoll(digits.c_str(), nullptr, 10);
        // Leading zeros are refused: "007" reads as 7, and lattice_file(7) would name another
        // file.
        if (std::to_string(step) != digits) continue;
        // A lattice file without its coordinate file is passed over, so an older complete pair can
        // still be found.
        if (!std::filesystem::is_regular_file(coord_file(step), ec)) continue;
        if (!best || step > *best) best = step;
    }
    return best;
}

// Returns an empty string when both files fit the sizes, otherwise a message with the first fault
// found. The lattice file is judged before the coordinate file.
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
        // Blank lines are counted too, so the number in a message is the line's place in the file.
        ++line_no;
        if (last && line.empty()) return true;
        if (line.empty()) return true;
        if (!numbers(line, v, false) || static_cast<int64_t>(v.size()) != side) {
            // The second call to numbers tells a row of the wrong length from text that is no row
            // at all.
            fault = "line " + std::to_string(line_no) + " holds " +
                    (numbers(line, v, false) ? std::to_string(v.size()) + " site codes, not " + std::to_string(side)
                                             : std::string("text that is not a row of site codes"));
            return false;
        }
        // Site codes are stored as single bytes, so 255 is the largest that fits.
        for (int64_t c : v)
            if (c > 255) {
                fault = "line " + std::to_string(line_no) + " holds the site code " + std::to_string(c);
                return false;
            }
        ++rows;
        return true;
    });
    if (!read) return "cannot read " + lat;
    // Counted only if no line was at fault, since an early stop leaves the count short and would
    // hide the real reason. For edge 10 the box needs 21 * 21 = 441 rows.
    if (fault.empty() && rows != side * side)
        fault = "it holds " + std::to_string(rows) + " rows of site codes, not " + std::to_string(side * side);
    if (!fault.empty()) return lat + " does not hold a box of EDGE = " + std::to_string(s.edge) + ": " + fault;

    // Coordinate file: one line of x, y, z, kind per segment, molecule by molecule.
    const int64_t want = static_cast<int64_t>(s.molecules) * s.segments;
    int64_t count = 0;
    // Head segments per molecule, numbered from 1; slot 0 stays unused.
    std::vector<int32_t> heads(static_cast<size_t>(s.molecules) + 1, 0);
    line_no = 0;
    read = each_line(crd, [&](const std::string& line, bool last) {
        ++line_no;
        if (last && line.empty()) return true;
        // Must come before the count is used as an index below: it keeps the index inside heads,
        // and with zero segments it returns before the division.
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
        // With 4 segments per molecule, the line at count 9 belongs to molecule 9 / 4 + 1 = 3.
        heads[static_cast<size_t>(count / s.segments) + 1] += v[3] == 2;
        ++count;
        return true;
    });
    if (!read) return "cannot read " + crd;
    if (fault.empty() && count != want)
        fault = "it has " + std::to_string(count) + " lines, not " + std::to_string(want);
    // Stops at the first molecule that differs, because fault is then no longer empty.
    for (int32_t m = 1; fault.empty() && m <= s.molecules; ++m)
        if (heads[static_cast<size_t>(m)] != s.heads)
            fault = "molecule " + std::to_string(m) + " has " + std::to_string(heads[static_cast<size_t>(m)]) +
                    " head segments, not " + std::to_string(s.heads);
    if (!fault.empty())
        return crd + " does not hold " + std::to_string(s.molecules) + " molecules of " + std::to_string(s.segments) +
               " segments with " + std::to_string(s.heads) + " heads: " + fault;
    return "";
}

}  // namespace quorvex
