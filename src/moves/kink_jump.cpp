// Kink jump: the corner segment of an L-shaped kink flips to the opposite
// corner of its unit square.
#include <cstdlib>

#include "moves/moves.h"

namespace qv {

namespace {

// The original reading: the census of both segments, then the sites found in
// both lists, in the order of n's list (compared on the stored coordinates).
int32_t common_by_census(int32_t n, int32_t n1, int32_t mol, _COORDM& common, _CCC c, int32_t edge, _LLL l) {
    _COORDM cm1, cm2;
    const int32_t mov1 = FREE(n, mol, cm1, c, edge, l);
    const int32_t mov2 = FREE(n1, mol, cm2, c, edge, l);
    int32_t k = 0;
    for (int32_t i = 0; i < mov1; ++i)
        for (int32_t j = 0; j < mov2; ++j)
            if (cm1[i][0] == cm2[j][0] && cm1[i][1] == cm2[j][1] && cm1[i][2] == cm2[j][2]) {
                common[k][0] = cm1[i][0];
                common[k][1] = cm1[i][1];
                common[k][2] = cm1[i][2];
                ++k;
            }
    return k;
}

// The same list without the second census: a neighbour a + d of n is in n1's
// list exactly when it lies one unit step from n1 (it is then n1 + d' for a
// unit d', and that site was read as empty for n's list already).  Only
// those neighbours are read.  The caller keeps every coordinate of a and b
// off the 32-bit limit, so that a + d is formed without overflow as the
// census forms it.
int32_t common_by_distance(const int32_t* a, const int32_t* b, _COORDM& common, int32_t edge, _LLL l) {
    int32_t k = 0;
    for (const auto& d : NEIGHBOUR) {
        const int32_t x = a[0] + d[0], y = a[1] + d[1], z = a[2] + d[2];
        const int64_t dist =
            std::llabs(int64_t{x} - b[0]) + std::llabs(int64_t{y} - b[1]) + std::llabs(int64_t{z} - b[2]);
        if (dist != 1 || rl(x, y, z, edge, l) != 0) continue;
        common[k][0] = x;
        common[k][1] = y;
        common[k][2] = z;
        ++k;
    }
    return k;
}

}  // namespace

int32_t kink_jump(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Direction first; an out-of-range side is not retried on the other side.
    const int32_t n1 = random_real() > 0.5 ? n + 2 : n - 2;
    if (n1 > maxn || n1 < 1) return 0;

    // Free sites next to both n and n1, in the order of n's census.
    _COORDM common;
    const int32_t* a = row(c, n, mol);
    const int32_t* b = row(c, n1, mol);
    const int32_t k = on_int32_limit(a) || on_int32_limit(b) ? common_by_census(n, n1, mol, common, c, edge, l)
                                                             : common_by_distance(a, b, common, edge, l);
    if (k == 0) return 0;
    const int32_t* to = common[random32(k)];  // drawn even when there is a single site

    const int32_t nc = (n + n1) / 2;  // the segment between n and n1; its target was found empty
    relocate_segment(row(c, nc, mol), to, edge, l);
    return 1;
}

}  // namespace qv

extern "C" QV_API int32_t _Kink_jump(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_arg("_Kink_jump", "N", N, 1, qv::MAXROWS);
    qv::check_arg("_Kink_jump", "MAXN", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Kink_jump", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Kink_jump", "EDGE", EDGE, 0, qv::LL);
    return qv::kink_jump(N, MAXN, MOL, *C, EDGE, *L);
}
