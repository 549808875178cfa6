// Whole-chain moves: shift, axis permutation, reversal of the numbering and
// the step towards the origin.
#include <string>

#include "lattice/lattice.h"
#include "library/frame.h"
#include "moves/chain_moves.h"

namespace qv {

int32_t narrow32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX)
        fatal(ERR_OVERFLOW, "arithmetic overflow: coordinate " + std::to_string(v) + " does not fit into 32 bits");
    return static_cast<int32_t>(v);
}

void check_chain_move(const char* exported, int32_t maxn, int32_t mol, int32_t edge) {
    check_arg(exported, "MAXN", maxn, 1, MAXROWS);
    check_arg(exported, "MOL", mol, 1, MAXROWS);
    check_arg(exported, "EDGE", edge, 0, LL);
}

namespace {

// Squared distance of a row from the origin.  Computed exactly in 64 bits, so
// that the comparison holds for every coordinate a chain can reach; only a sum
// beyond 64 bits (coordinates of more than 1.7e9) is an overflow.
int64_t squared_distance(const int32_t* p) {
    int64_t s = static_cast<int64_t>(p[0]) * p[0];
    int64_t r;
    if (__builtin_add_overflow(s, static_cast<int64_t>(p[1]) * p[1], &r) ||
        __builtin_add_overflow(r, static_cast<int64_t>(p[2]) * p[2], &s))
        fatal(ERR_OVERFLOW, "arithmetic overflow in the squared distance of a chain end");
    return s;
}

// Common tail once every new site was found empty: clear the old sites, store
// the new coordinates from TMP, write the kinds at the new sites.
int32_t place_from_tmp(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        wl(p[0], p[1], p[2], 0, edge, l);
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        int32_t* p = row(c, I, mol);
        p[0] = TMP[I][1];
        p[1] = TMP[I][2];
        p[2] = TMP[I][3];
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        wl(p[0], p[1], p[2], p[3], edge, l);
    }
    return maxn;
}

// Source axis (1 = x, 2 = y, 3 = z) of the new x, y and z for DIR = 2 ... 6.
constexpr int32_t AXES[7][3] = {{0, 0, 0}, {0, 0, 0}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};

}  // namespace

bool towards0_refuses(int32_t maxn, int32_t mol, _CCC c) {
    const int32_t* last = row(c, maxn, mol);
    const int32_t* first = row(c, 1, mol);
    return squared_distance(last) < squared_distance(first) && last[2] == 1;
}

int32_t shift(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    int32_t NO = 0;
    int32_t DIR, TURN, STEP;
attempt:
    DIR = random32(3) + 1;
    TURN = random32(2) * 2 - 1;
    STEP = random32(3) + 1;
    ++NO;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        int32_t TEMP[3] = {p[0], p[1], p[2]};
        TEMP[DIR - 1] = add32(TEMP[DIR - 1], TURN * STEP);
        if (rl(TEMP[0], TEMP[1], TEMP[2], edge, l) != 0) {
            if (NO > 10) return 0;
            goto attempt;
        }
    }
    // Every new coordinate was computed once in the test, so none overflows here.
    const int32_t d = TURN * STEP;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        wl(p[0], p[1], p[2], 0, edge, l);
    }
    for (int32_t I = 1; I <= maxn; ++I) row(c, I, mol)[DIR - 1] += d;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        wl(p[0], p[1], p[2], p[3], edge, l);
    }
    return maxn;
}

int32_t rotate(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    int32_t NO = 0;
    int32_t X, Y, Z;
attempt:
    {
        const int32_t DIR = random32(5) + 2;
        X = AXES[DIR][0] - 1;
        Y = AXES[DIR][1] - 1;
        Z = AXES[DIR][2] - 1;
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        if (rl(p[X], p[Y], p[Z], edge, l) != 0) {
            ++NO;
            if (NO < 6) goto attempt;
            return 0;
        }
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        TMP[I][1] = p[X];
        TMP[I][2] = p[Y];
        TMP[I][3] = p[Z];
    }
    return place_from_tmp(maxn, mol, c, edge, l);
}

int32_t rotate_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (towards0_refuses(maxn, mol, c)) return 0;
    return rotate(maxn, mol, c, edge, l);
}

int32_t inverse(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        int32_t* t = TMP[maxn - I + 1];
        t[1] = p[0];
        t[2] = p[1];
        t[3] = p[2];
        t[4] = p[3];
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        int32_t* p = row(c, I, mol);
        p[0] = TMP[I][1];
        p[1] = TMP[I][2];
        p[2] = TMP[I][3];
        p[3] = TMP[I][4];
    }
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        wl(p[0], p[1], p[2], p[3], edge, l);
    }
    return maxn;
}

int32_t inverse_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (towards0_refuses(maxn, mol, c)) return 0;
    return inverse(maxn, mol, c, edge, l);
}

int32_t to_center(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    const int32_t STEPX = random32(5) + 1;
    const int32_t STEPY = random32(5) + 1;
    const int32_t STEPZ = random32(5) + 1;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        X += p[0];
        Y += p[1];
        Z += p[2];
    }
    auto sign = [](double v) -> int32_t { return v < 0.0 ? -1 : (v > 0.0 ? 1 : 0); };
    // The same vector for every segment: towards the origin on each axis whose
    // coordinate sum is not zero.
    const int32_t dx = sign(X) * STEPX, dy = sign(Y) * STEPY, dz = sign(Z) * STEPZ;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        TMP[I][1] = sub32(p[0], dx);
        TMP[I][2] = sub32(p[1], dy);
        TMP[I][3] = sub32(p[2], dz);
    }
    for (int32_t I = 1; I <= maxn; ++I)
        if (rl(TMP[I][1], TMP[I][2], TMP[I][3], edge, l) != 0) return 0;
    return place_from_tmp(maxn, mol, c, edge, l);
}

}  // namespace qv

extern "C" QV_API int32_t _Shift(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Shift", MAXN, MOL, EDGE);
    return qv::shift(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _Rotate(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Rotate", MAXN, MOL, EDGE);
    return qv::rotate(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _RotateTowards0(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE,
                                          _LLL* L) {
    qv::check_chain_move("_RotateTowards0", MAXN, MOL, EDGE);
    return qv::rotate_towards0(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _Inverse(int32_t /*N*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Inverse", MAXN, MOL, EDGE);
    return qv::inverse(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _InverseTowards0(int32_t /*N*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE,
                                           _LLL* L) {
    qv::check_chain_move("_InverseTowards0", MAXN, MOL, EDGE);
    return qv::inverse_towards0(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _ToCenter(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_ToCenter", MAXN, MOL, EDGE);
    return qv::to_center(MAXN, MOL, *C, EDGE, *L);
}
