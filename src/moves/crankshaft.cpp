// Crankshaft: the two inner segments of a four-segment unit square turn
// together about the bond that closes the square.
#include <string>

#include "moves/moves.h"

namespace qv {

namespace {

// 2*a - b, the mirror image of b through a along one axis.  Worked out in 64
// bits; a result that does not fit a stored coordinate is an overflow.
int32_t mirror(int32_t a, int32_t b) {
    const int64_t v = 2 * static_cast<int64_t>(a) - b;
    if (v < INT32_MIN || v > INT32_MAX)
        fatal(ERR_OVERFLOW, "arithmetic overflow in 2 * " + std::to_string(a) + " - " + std::to_string(b));
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t crankshaft(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    const int32_t n1 = real_above_half(draw()) ? n + 3 : n - 3;
    if (n1 > maxn || n1 < 1) return 0;
    const int32_t nmin = n < n1 ? n : n1;

    // a and d stay; b and s (segments nmin+1, nmin+2) move.  Axes are 0-based here.
    const int32_t* a = row(c, nmin, mol);
    int32_t* b = row(c, nmin + 1, mol);
    int32_t* s = row(c, nmin + 2, mol);
    const int32_t* d = row(c, nmin + 3, mol);

    // Normal of the square: the axis on which all four agree (the last one wins).
    int ix = -1;
    for (int i = 0; i < 3; ++i)
        if (b[i] == a[i] && s[i] == a[i] && d[i] == a[i]) ix = i;
    if (ix < 0) return 0;

    // Axis of rotation: the one along which a and d are one step apart.  The
    // tests run in this order, a later match overriding an earlier one.
    int iy = -1;
    if (add32(d[0], 1) == a[0] && a[1] == d[1] && a[2] == d[2]) iy = 0;
    if (sub32(d[0], 1) == a[0] && a[1] == d[1] && a[2] == d[2]) iy = 0;
    if (a[0] == d[0] && add32(d[1], 1) == a[1] && a[2] == d[2]) iy = 1;
    if (a[0] == d[0] && sub32(d[1], 1) == a[1] && a[2] == d[2]) iy = 1;
    if (a[0] == d[0] && a[1] == d[1] && add32(d[2], 1) == a[2]) iy = 2;
    if (a[0] == d[0] && a[1] == d[1] && sub32(d[2], 1) == a[2]) iy = 2;
    if (iy < 0) return 0;

    // Direction of the crank: the remaining axis.
    int iz = -1;
    for (int i = 0; i < 3; ++i)
        if (i != ix && i != iy) iz = i;

    // The three rotations, as target sites of b (cm1) and of s (cm2), all
    // measured from a: a quarter turn to +ix, a quarter turn to -ix, and the
    // half turn that mirrors the crank through the a-d bond.
    _COORDM cm1, cm2;
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) {
            cm1[t][k] = b[k];
            cm2[t][k] = s[k];
        }
    const int32_t up = add32(a[ix], 1), down = sub32(a[ix], 1);
    cm1[0][iz] = a[iz];
    cm1[0][ix] = up;
    cm1[1][iz] = a[iz];
    cm1[1][ix] = down;
    cm1[2][iz] = mirror(a[iz], cm1[2][iz]);
    cm2[0][iz] = a[iz];
    cm2[0][ix] = up;
    cm2[1][iz] = a[iz];
    cm2[1][ix] = down;
    cm2[2][iz] = mirror(a[iz], cm2[2][iz]);

    const int t = random32(3);  // each rotation equally likely, no second try
    const int32_t* to1 = cm1[t];
    const int32_t* to2 = cm2[t];
    const WrapTable& wt = WrapTable::of(edge);
    const std::ptrdiff_t at1 = wt.offset(to1);
    if (read_at(l, at1) != 0) return 0;
    const std::ptrdiff_t at2 = wt.offset(to2);
    if (read_at(l, at2) != 0) return 0;

    write_at(l, wt.offset(b), 0);
    write_at(l, wt.offset(s), 0);
    for (int k = 0; k < 3; ++k) {
        b[k] = to1[k];
        s[k] = to2[k];
    }
    write_at(l, at1, static_cast<uint8_t>(b[3]));
    write_at(l, at2, static_cast<uint8_t>(s[3]));
    return 2;
}

}  // namespace qv

extern "C" QV_API int32_t _Crankshaft(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_arg("_Crankshaft", "N", N, 1, qv::MAXROWS);
    qv::check_arg("_Crankshaft", "MAXN", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Crankshaft", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Crankshaft", "EDGE", EDGE, 0, qv::LL);
    return qv::crankshaft(N, MAXN, MOL, *C, EDGE, *L);
}
