// Self-avoiding growth of one chain into the box: _SAW and _SAW_slit.
#include <cmath>
#include <cstdint>
#include <string>

#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/console.h"
#include "library/errors.h"
#include "library/random_source.h"

namespace qv {

int32_t grid_side(int32_t maxm) {
    // volatile keeps every intermediate a rounded double: the floor of a
    // value that lies a few units in the last place below an integer depends
    // on it.
    volatile double third = 1.0 / 3.0;
    volatile double l = std::log(static_cast<double>(maxm));
    volatile double lt = l * third;
    volatile double e = std::exp(lt);
    return static_cast<int32_t>(std::floor(e));
}

GridPoint grid_point(int32_t mol, int32_t maxm, int32_t edge) {
    const int64_t tn1 = grid_side(maxm);
    const int32_t tn2 = static_cast<int32_t>((2 * edge) / tn1);
    // Point number mol - 1 = (X-1)*tn1^2 + (Y-1)*tn1 + (Z-1), the position at
    // which an enumeration with x outermost reaches mol.
    if (mol < 1 || mol > tn1 * tn1 * tn1) return {0, 0, 0};
    const int64_t k = mol - 1;
    const int32_t x = static_cast<int32_t>(k / (tn1 * tn1)) + 1;
    const int32_t y = static_cast<int32_t>(k / tn1 % tn1) + 1;
    const int32_t z = static_cast<int32_t>(k % tn1) + 1;
    return {x * tn2 - edge, y * tn2 - edge, z * tn2 - edge};
}

namespace {

inline bool same_site(const int32_t* a, const int32_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The molecule found no room in MAX_ATTEMPTS attempts: one console line, then
// the run-time error path (the caller's "enough room" limit is broken).
[[noreturn]] void give_up(const char* name, int32_t mol, int32_t n, const GridPoint& g) {
    std::string line = "Molecule ";
    line += std::to_string(mol);
    line += " could not be placed: no room around its grid point (";
    line += std::to_string(g.x);
    line += ", ";
    line += std::to_string(g.y);
    line += ", ";
    line += std::to_string(g.z);
    line += ") after ";
    line += std::to_string(MAX_ATTEMPTS);
    line += " attempts (N = ";
    line += std::to_string(n);
    line += ").";
    con_line(line);
    std::string what = name;
    what += ": molecule ";
    what += std::to_string(mol);
    what += " could not be placed after ";
    what += std::to_string(MAX_ATTEMPTS);
    what += " attempts";
    fatal(ERR_RANGE, what);
}

// Grows molecule mol: start offsets R in 0 ... span-1 placed at grid + R - back
// on each axis, then a walk built in the molecule's own table rows, written
// to the lattice once every site is found empty.
void grow(const char* name, int32_t mol, int32_t maxm, int32_t n, int32_t headn, int32_t edge, _CCC c, _LLL l,
          int32_t span, int32_t back) {
    const GridPoint g = grid_point(mol, maxm, edge);
    int32_t* first = row(c, 1, mol);
    for (int32_t attempt = 1;; ++attempt) {
        if (attempt > MAX_ATTEMPTS) give_up(name, mol, n, g);
        // Start segment, drawn in the order x, y, z.
        first[0] = g.x + static_cast<int32_t>(random_start(span)) - back;
        first[1] = g.y + static_cast<int32_t>(random_start(span)) - back;
        first[2] = g.z + static_cast<int32_t>(random_start(span)) - back;

        bool overlap = false;
        for (int32_t i = 2; i <= n && !overlap; ++i) {
            const int32_t* prev = row(c, i - 1, mol);
            int32_t ct[3];
            for (;;) {
                ct[0] = prev[0];
                ct[1] = prev[1];
                ct[2] = prev[2];
                const int32_t dir = random32(3);
                const int32_t turn = 2 * random32(2) - 1;
                ct[dir] += turn;
                // A step straight back onto segment i-2 is drawn again; at
                // i = 3 the self-overlap test below catches it instead.
                if (i > 3 && same_site(ct, row(c, i - 2, mol))) continue;
                break;
            }
            for (int32_t j = 1; j < i; ++j) {
                if (same_site(ct, row(c, j, mol))) {
                    overlap = true;
                    break;
                }
            }
            if (!overlap) {
                int32_t* p = row(c, i, mol);
                p[0] = ct[0];
                p[1] = ct[1];
                p[2] = ct[2];
            }
        }
        if (overlap) continue;

        // Room check: every site of the walk must be empty (code 255 included
        // as occupied); nothing has been written to the lattice yet.
        bool room = true;
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t* p = row(c, i, mol);
            if (rl(p[0], p[1], p[2], edge, l) != 0) {
                room = false;
                break;
            }
        }
        if (!room) continue;

        for (int32_t i = 1; i <= n; ++i) {
            int32_t* p = row(c, i, mol);
            p[3] = i <= headn ? 2 : 1;
            wl(p[0], p[1], p[2], p[3], edge, l);
        }
        return;
    }
}

void check_growth_args(const char* name, int32_t mol, int32_t maxm, int32_t n, int32_t edge) {
    check_arg(name, "MOL", mol, 1, MAXROWS);
    check_arg(name, "MAXM", maxm, 1, INT32_MAX);
    check_arg(name, "N", n, 1, MAXROWS);
    check_arg(name, "EDGE", edge, 0, LL);
}

}  // namespace
}  // namespace qv

// Start within EDGE div 2 of the grid point (below it on each axis).
extern "C" QV_API void _SAW(int32_t MOL, int32_t MAXM, int32_t N, int32_t HEADN, int32_t EDGE, int32_t RN, _CCC C,
                            _LLL L) {
    (void)RN;
    qv::check_growth_args("_SAW", MOL, MAXM, N, EDGE);
    const int32_t rad = EDGE / 2;
    qv::grow("_SAW", MOL, MAXM, N, HEADN, EDGE, C, L, 2 * rad, 2 * rad);
}

// Start anywhere across the box around the grid point, generator reseeded
// from the clock at every call.
extern "C" QV_API void _SAW_slit(int32_t MOL, int32_t MAXM, int32_t N, int32_t HEADN, int32_t EDGE, int32_t RN, _CCC C,
                                 _LLL L) {
    (void)RN;
    qv::check_growth_args("_SAW_slit", MOL, MAXM, N, EDGE);
    qv::randomize();
    const int32_t rad = EDGE;
    qv::grow("_SAW_slit", MOL, MAXM, N, HEADN, EDGE, C, L, 2 * rad, rad);
}
