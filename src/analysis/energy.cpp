// Contact energy and entropy estimate of one molecule, and the neighbour
// counters they rest on.
#include <charconv>
#include <cmath>
#include <string>

#include "analysis/measure.h"
#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace qv {

namespace {

// How many of the six neighbour sites of segment n hold `code`.
int32_t count_neighbours(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l, int32_t code) {
    const int32_t* p = row(c, n, mol);
    int32_t count = 0;
    for (const auto& d : NEIGHBOUR) {
        if (rl(add32(p[0], d[0]), add32(p[1], d[1]), add32(p[2], d[2]), edge, l) == code) ++count;
    }
    return count;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The real number at the start of a line: leading blanks, then a decimal
// number ([sign] digits [. digits] [exponent], at least one mantissa digit)
// that ends at a blank or at the line end.
bool leading_number(std::string_view line, double& value) {
    size_t pos = 0;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    size_t end = pos;
    while (end < line.size() && !is_blank(line[end])) ++end;
    std::string_view tok = line.substr(pos, end - pos);

    size_t i = 0;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    size_t digits = 0;
    while (i < tok.size() && is_digit(tok[i])) ++i, ++digits;
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        while (i < tok.size() && is_digit(tok[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        ++i;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < tok.size() && is_digit(tok[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != tok.size()) return false;  // text run together with the number

    // from_chars is locale-independent and correctly rounded; it takes no '+'.
    if (tok[0] == '+') tok.remove_prefix(1);
    double v = 0.0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != tok.data() + tok.size()) return false;
    value = v;
    return true;
}

}  // namespace

int32_t FREEIN(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l) { return count_neighbours(n, mol, edge, c, l, 0); }
int32_t FILLED1(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l) {
    return count_neighbours(n, mol, edge, c, l, 1);
}
int32_t FILLED2(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l) {
    return count_neighbours(n, mol, edge, c, l, 2);
}

bool parse_contact_energies(std::string_view text, ContactEnergies& out) {
    int lines = 0;
    bool ok = true;
    double numbers[8] = {};
    for_each_line(text, [&](std::string_view ln) {
        if (!leading_number(ln, numbers[lines])) ok = false;
        ++lines;
        return ok && lines < 8;
    });
    if (!ok || lines < 8) return false;
    out.sol_sol = numbers[6];
    out.head_sol = numbers[7];
    return true;
}

bool read_contact_energies(ContactEnergies& out) {
    std::string text;
    if (!read_file("_init.dat", text)) return false;
    return parse_contact_energies(text, out);
}

double energy(int32_t mol, int32_t maxl, _CCC c, int32_t edge, _LLL l) {
    ContactEnergies e;
    if (!read_contact_energies(e)) {
        con_line("Inconsistency in _init.dat");
        return 0.0;
    }
    double E = 0.0;
    for (int32_t i = 1; i <= maxl; ++i) {
        const int32_t temp1 = FILLED1(i, mol, edge, c, l) - 2;
        const int32_t temp2 = FILLED2(i, mol, edge, c, l) - 2;
        const int32_t* p = row(c, i, mol);
        const int32_t s = rl(p[0], p[1], p[2], edge, l);
        // Each contact is seen from both of its sites, hence the halving.
        if (s == 1) E = E + temp1 * e.sol_sol / 2;
        if (s == 2) E = E + temp2 * e.head_sol / 2;
    }
    return E;
}

double entropy_Zhao_PhC(int32_t mol, int32_t maxl, _CCC c, int32_t edge, _LLL l) {
    for (int32_t i = 1; i <= maxl; ++i) {
        const int32_t* p = row(c, i, mol);
        wl(p[0], p[1], p[2], 0, edge, l);
    }
    double S = 0.0;
    for (int32_t i = 1; i <= maxl; ++i) {
        const int32_t* p = row(c, i, mol);
        wl(p[0], p[1], p[2], p[3], edge, l);
        const int32_t f = FREEIN(i, mol, edge, c, l);
        if (f > 0) S = S + std::log(static_cast<double>(f));
    }
    return S;
}

}  // namespace qv

// The argument names in the range messages are the exports' historic ones
// (MAXL for MAXN, LL for EDGE).
extern "C" QV_API double _energy(int32_t MOL, int32_t MAXN, _CCC C, int32_t EDGE, _LLL L) {
    qv::check_arg("_energy", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_energy", "MAXL", MAXN, INT32_MIN, qv::MAXROWS);
    qv::check_arg("_energy", "LL", EDGE, 0, qv::LL);
    return qv::energy(MOL, MAXN, C, EDGE, L);
}

extern "C" QV_API double _entropy_Zhao_PhC(int32_t MOL, int32_t MAXN, _CCC C, int32_t EDGE, _LLL L) {
    qv::check_arg("_entropy_Zhao_PhC", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_entropy_Zhao_PhC", "MAXL", MAXN, INT32_MIN, qv::MAXROWS);
    qv::check_arg("_entropy_Zhao_PhC", "LL", EDGE, 0, qv::LL);
    return qv::entropy_Zhao_PhC(MOL, MAXN, C, EDGE, L);
}
