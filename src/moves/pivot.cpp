// Pivot: the part of the chain on one side of a segment is carried rigidly
// through one of five symmetry operations of the cubic lattice about it.
#include "moves/chain_rows.h"
#include "moves/moves.h"

namespace qv {

namespace {

inline int32_t neg32(int32_t v) { return sub32(0, v); }

}  // namespace

int32_t pivot(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (n == 1 || n == maxn) return 0;

    // The turning part runs from the pivot M1 towards M2, pivot included;
    // every loop below follows that order.
    const int32_t M1 = n;
    const int32_t M2 = random_real() < 0.5 ? maxn : 1;
    const int32_t step = M2 > M1 ? 1 : -1;
    const int32_t last = M2 + step;

    const int32_t* pv = row(c, M1, mol);
    const int32_t X = pv[0], Y = pv[1], Z = pv[2];

    for (int32_t I = M1; I != last; I += step) {
        const int32_t* p = row(c, I, mol);
        TMP1[I][1] = sub32(p[0], X);
        TMP1[I][2] = sub32(p[1], Y);
        TMP1[I][3] = sub32(p[2], Z);
    }

    const int32_t TT = random32(5) + 1;
    for (int32_t I = M1; I != last; I += step) {
        const int32_t x = TMP1[I][1], y = TMP1[I][2], z = TMP1[I][3];
        int32_t* t = TMP[I];
        switch (TT) {
            case 1:  // inversion through the pivot
                t[1] = neg32(x);
                t[2] = neg32(y);
                t[3] = neg32(z);
                break;
            case 2:  // quarter turn about y
                t[1] = neg32(z);
                t[2] = y;
                t[3] = x;
                break;
            case 3:  // quarter turn about y, the other way
                t[1] = z;
                t[2] = y;
                t[3] = neg32(x);
                break;
            case 4:  // quarter turn about z
                t[1] = neg32(y);
                t[2] = x;
                t[3] = z;
                break;
            default:  // third of a turn about the body diagonal (1, -1, -1)
                t[1] = neg32(z);
                t[2] = neg32(x);
                t[3] = y;
                break;
        }
    }
    for (int32_t I = M1; I != last; I += step) {
        TMP[I][1] = add32(TMP[I][1], X);
        TMP[I][2] = add32(TMP[I][2], Y);
        TMP[I][3] = add32(TMP[I][3], Z);
    }

    // Lift the turning part off the lattice, so that its new sites may reuse
    // its own old ones; only the fixed part and other molecules block.
    const RowRun turning = RowRun::toward(M1, M2, mol);
    lift(turning, c, edge, l);
    if (!tmp_sites_empty(turning, edge, l)) {
        lay(turning, c, edge, l);
        return 0;
    }
    store_tmp(turning, c, edge, l);
    return M2 > M1 ? M2 - M1 : M1 - M2;
}

}  // namespace qv

extern "C" QV_API int32_t _Pivot(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Pivot", MAXN, MOL, EDGE);
    qv::check_arg("_Pivot", "N", N, 1, MAXN);
    return qv::pivot(N, MAXN, MOL, *C, EDGE, *L);
}
