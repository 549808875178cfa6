// The "_init.dat" reader of _energy on fuzzed files.  The whole input is the
// file.  _energy either uses the numbers at the start of lines 7 and 8, or,
// when the first eight lines do not each start with a number, writes
// "Inconsistency in _init.dat" and returns 0.
//
// The expected outcome comes from an independent reading of the format (strtod
// on the leading token) and an independent sum over a fixed
// configuration of two molecules, with like contacts of both kinds.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "harness.h"
#include "lattice/lattice.h"

namespace {

constexpr int kEdge = 3, kSegments = 5, kHeads = 2;
const char* const kInconsistent = "Inconsistency in _init.dat\n";

// Two chains side by side: molecule 1 along x at y = 0, molecule 2 at y = 1,
// the second one folded back across the periodic boundary at its end.
const int kSites[2][kSegments][3] = {
    {{-2, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
    {{-2, 1, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, -1}},
};

void place_chains() {
    auto& a = qvfuzz::arrays();
    for (int m = 1; m <= 2; ++m)
        for (int s = 1; s <= kSegments; ++s) {
            const int* p = kSites[m - 1][s - 1];
            const int kind = s <= kHeads ? 2 : 1;
            for (int k = 0; k < 3; ++k) qv::cc(a.C, s, m, k + 1) = p[k];
            qv::cc(a.C, s, m, 4) = kind;
            qv::lattice_bytes(a.L)[qv::site_offset(p[0], p[1], p[2])] = static_cast<uint8_t>(kind);
        }
}

int fold(int v) { return ((v + kEdge) % (2 * kEdge + 1) + 2 * kEdge + 1) % (2 * kEdge + 1) - kEdge; }
int code_at(int x, int y, int z) {
    return qv::lattice_bytes(qvfuzz::arrays().L)[qv::site_offset(fold(x), fold(y), fold(z))];
}

// The energy of molecule m: per segment, the like neighbours minus 2, times
// the contact energy of its kind, halved; summed in segment order.
double expected_energy(int m, double e_tail, double e_head) {
    static const int d[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    double e = 0.0;
    for (int s = 0; s < kSegments; ++s) {
        const int* p = kSites[m - 1][s];
        const int own = code_at(p[0], p[1], p[2]);
        int like = 0;
        for (const auto& v : d) like += code_at(p[0] + v[0], p[1] + v[1], p[2] + v[2]) == own;
        if (own == 1) e = e + (like - 2) * e_tail / 2;
        if (own == 2) e = e + (like - 2) * e_head / 2;
    }
    return e;
}

enum class Reading { Number, NotNumber, Underflow };

// The number a line starts with: blanks, then a token up to the next blank
// that strtod reads whole and that holds nothing but digits, signs, a point
// and an exponent mark (so no "inf", "nan" or hexadecimal form).
Reading leading_number(const std::string& line, double& v) {
    const char* blanks = " \t\v\f\r";
    const size_t begin = line.find_first_not_of(blanks);
    if (begin == std::string::npos) return Reading::NotNumber;
    const std::string token = line.substr(begin, line.find_first_of(blanks, begin) - begin);
    if (token.find_first_not_of("0123456789+-.eE") != std::string::npos) return Reading::NotNumber;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size()) return Reading::NotNumber;
    if (errno == ERANGE) return std::isinf(v) ? Reading::NotNumber : Reading::Underflow;
    return Reading::Number;
}

// Lines 7 and 8, or nothing when the library must report the file; `either`
// when a number underflows, which the reader may take or refuse.
std::optional<std::pair<double, double>> expected_energies(std::string_view text, bool& either) {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size() && lines.size() < 8;) {
        size_t nl = text.find('\n', pos);
        std::string ln(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        lines.push_back(ln);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    either = false;
    if (lines.size() < 8) return std::nullopt;
    double v[8];
    for (int i = 0; i < 8; ++i) {
        const Reading r = leading_number(lines[static_cast<size_t>(i)], v[i]);
        if (r == Reading::NotNumber) return std::nullopt;
        if (r == Reading::Underflow) either = true;
    }
    return std::make_pair(v[6], v[7]);
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::enter_private_directory();
    place_chains();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvfuzz::write_file("_init.dat", text);
    auto& a = qvfuzz::arrays();
    const double got[2] = {_energy(1, kSegments, a.C, kEdge, a.L), _energy(2, kSegments, a.C, kEdge, a.L)};
    const std::string console = qvfuzz::take_console();
    const bool refused = console == std::string(kInconsistent) + kInconsistent;

    bool either = false;
    const auto want = expected_energies(text, either);
    if (!want) {
        QV_FUZZ_CHECK(refused && got[0] == 0.0 && got[1] == 0.0, "console: " + console);
        return 0;
    }
    if (refused && either) return 0;  // an underflowing number refused as out of range
    QV_FUZZ_CHECK(console.empty(), "console: " + console);
    for (int m = 1; m <= 2; ++m)
        QV_FUZZ_CHECK(same(got[m - 1], expected_energy(m, want->first, want->second)),
                      "molecule " + std::to_string(m) + ": " + std::to_string(got[m - 1]));
    return 0;
}
