// Kink jump: the corner segment of an L-shaped kink flips to the opposite
// corner of its unit square.
#include <cstddef>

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

// Every free neighbour of a, in census order, with its byte offset.
int32_t all_free_neighbours(const int32_t* a, _COORDM& common, std::ptrdiff_t* at, int32_t edge, _LLL l) {
    const Neighbourhood around(a, edge);
    int32_t k = 0;
    for (int n = 0; n < 6; ++n) {
        const std::ptrdiff_t site = around.site(n);
        if (read_at(l, site) != 0) continue;
        for (int i = 0; i < 3; ++i) common[k][i] = a[i] + NEIGHBOUR[n][i];
        at[k++] = site;
    }
    return k;
}

// The same list from the difference D = b - a of the two sites.  A neighbour
// a + s*e of n (unit vector e along one axis, s = +-1) lies at distance
// |D|_1 - 1 from b when s has the sign of D's component along e, and at
// |D|_1 + 1 otherwise.  So it is common to both exactly when |D|_1 = 2 and
// the signs agree (at most one neighbour per axis, two at most in all: the
// kink's own corner and the opposite one), or when D = 0 (all six).  Only
// those neighbours are read, in census order (axes z, y, x), and their byte
// offsets kept in `at`.  The caller keeps every coordinate of a and b within
// +-2^29, so that each component of D and the sum |D|_1 fit 32 bits.
int32_t common_by_difference(const int32_t* a, const int32_t* b, _COORDM& common, std::ptrdiff_t* at, int32_t edge,
                             _LLL l) {
    int32_t d[3];
    uint32_t length = 0;
    for (int axis = 0; axis < 3; ++axis) {
        d[axis] = b[axis] - a[axis];
        length += static_cast<uint32_t>(d[axis] < 0 ? -d[axis] : d[axis]);
    }
    if (length == 0) return all_free_neighbours(a, common, at, edge, l);
    if (length != 2) return 0;
    int32_t w[3];
    WrapTable::of(edge).wrap3(a, w);
    const std::ptrdiff_t centre = site_offset(w[0], w[1], w[2]);
    int32_t k = 0;
    for (int axis = 2; axis >= 0; --axis) {
        if (d[axis] == 0) continue;
        const int32_t s = d[axis] > 0 ? 1 : -1;
        // One step along s, or across the box when a lies on that face.
        const std::ptrdiff_t step = w[axis] == s * edge ? -2 * std::ptrdiff_t{s} * edge : s;
        const std::ptrdiff_t site = centre + step * AXIS_STRIDE[axis];
        if (read_at(l, site) != 0) continue;
        for (int i = 0; i < 3; ++i) common[k][i] = a[i];
        common[k][axis] += s;
        at[k++] = site;
    }
    return k;
}

// True when every coordinate of p lies within -2^29 ... 2^29 - 1 (each
// shifted by 2^29 then has no bit at or above 2^30).
inline bool within_2_29(const int32_t* p) {
    constexpr uint32_t R = uint32_t{1} << 29;
    const auto shifted = [](int32_t v) { return static_cast<uint32_t>(v) + R; };
    return (shifted(p[0]) | shifted(p[1]) | shifted(p[2])) < 2 * R;
}

}  // namespace

int32_t kink_jump(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Direction first; an out-of-range side is not retried on the other side.
    const int32_t n1 = real_above_half(draw()) ? n + 2 : n - 2;
    if (n1 > maxn || n1 < 1) return 0;

    // Free sites next to both n and n1, in the order of n's census.
    _COORDM common;
    const int32_t* a = row(c, n, mol);
    const int32_t* b = row(c, n1, mol);
    std::ptrdiff_t at[6];  // their byte offsets
    int32_t k;
    if (within_2_29(a) & within_2_29(b)) [[likely]] {
        k = common_by_difference(a, b, common, at, edge, l);
    } else {
        // Far out (or on the 32-bit limit, where the census is error 215):
        // the census gives the same list, or the error.
        k = common_by_census(n, n1, mol, common, c, edge, l);
        for (int32_t i = 0; i < k; ++i) at[i] = wrapped_offset(common[i], edge);
    }
    if (k == 0) return 0;
    const int32_t chosen = random32(k);  // drawn even when there is a single site

    const int32_t nc = (n + n1) / 2;  // the segment between n and n1; its target was found empty
    relocate_segment(row(c, nc, mol), common[chosen], at[chosen], edge, l);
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
