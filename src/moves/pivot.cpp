// Pivot: the part of the chain on one side of a segment is carried rigidly
// through one of five symmetry operations of the cubic lattice about it.
#include "moves/chain_rows.h"
#include "moves/moves.h"

namespace qv {

namespace {

inline int32_t neg32(int32_t v) { return sub32(0, v); }

// Operation TT (1 ... 5) applied to (x, y, z), relative to the pivot; neg is
// the negation to use.
template <class T, class Neg>
inline void turn(int32_t TT, T x, T y, T z, T* t, Neg neg) {
    switch (TT) {
        case 1:  // inversion through the pivot
            t[0] = neg(x);
            t[1] = neg(y);
            t[2] = neg(z);
            break;
        case 2:  // quarter turn about y
            t[0] = neg(z);
            t[1] = y;
            t[2] = x;
            break;
        case 3:  // quarter turn about y, the other way
            t[0] = z;
            t[1] = y;
            t[2] = neg(x);
            break;
        case 4:  // quarter turn about z
            t[0] = neg(y);
            t[1] = x;
            t[2] = z;
            break;
        default:  // third of a turn about the body diagonal (1, -1, -1)
            t[0] = neg(z);
            t[1] = neg(x);
            t[2] = y;
            break;
    }
}

// The new sites of the turning part into TMP, by the defining sequence of
// checked steps: every offset from the pivot, then every turned offset, then
// every new site, each pass in the run's order (an overflow is error 215 at
// the first step that overflows).
void turned_sites_checked(const RowRun& run, const int32_t* pv, int32_t TT, _CCC c) {
    run.each([&](int32_t I) {
        const int32_t* p = row(c, I, run.mol);
        for (int k = 0; k < 3; ++k) TMP1[I][1 + k] = sub32(p[k], pv[k]);
    });
    run.each([&](int32_t I) { turn(TT, TMP1[I][1], TMP1[I][2], TMP1[I][3], &TMP[I][1], neg32); });
    run.each([&](int32_t I) {
        for (int k = 0; k < 3; ++k) TMP[I][1 + k] = add32(TMP[I][1 + k], pv[k]);
    });
}

inline bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// What one pass over the turning part's rows collects for the rest of the
// move, in the run's order: the old sites' byte offsets and the kinds.
struct Turning {
    std::ptrdiff_t from[MAXROWS];
    std::ptrdiff_t to[MAXROWS];
    uint8_t kind[MAXROWS];
};

// turned_sites for operation TT fixed at compile time.  A row and a pivot
// both covered by the site table (coordinates within +-(3 * edge + 1), at
// most 901) give offsets within +-1802 and new sites within +-2703: every
// step of the checked sequence fits 32 bits, so the per-axis test is needed
// only beyond it.
template <int TT>
bool turned_sites_as(const RowRun& run, const int32_t* pv, _CCC c, const Sites& sites, Turning& t) {
    bool exact = true;
    const bool pivot_covered = sites.covers(pv);
    int32_t k = 0;
    run.each([&](int32_t I) {
        const int32_t* p = row(c, I, run.mol);
        const int64_t rel[3] = {int64_t{p[0]} - pv[0], int64_t{p[1]} - pv[1], int64_t{p[2]} - pv[2]};
        int64_t turned[3];
        turn(TT, rel[0], rel[1], rel[2], turned, [](int64_t v) { return -v; });
        const bool covered = sites.covers(p);
        const bool checked = !(pivot_covered && covered);
        for (int a = 0; a < 3; ++a) {
            const int64_t v = turned[a] + pv[a];
            if (checked) [[unlikely]]
                exact &= rel[a] > INT32_MIN && rel[a] <= INT32_MAX && fits32(v);
            TMP1[I][1 + a] = static_cast<int32_t>(rel[a]);
            TMP[I][1 + a] = static_cast<int32_t>(v);
        }
        t.from[k] = covered ? sites.offset(p) : wrapped_offset(p, sites.edge);
        t.kind[k] = static_cast<uint8_t>(p[3]);
        ++k;
    });
    return exact;
}

// The offsets from the pivot into TMP1 and the new sites into TMP in one
// pass, computed exactly in 64 bits, with the old sites and kinds into t.
// False when some step of the checked sequence could overflow (an offset of
// INT32_MIN, which may be negated, or a value beyond 32 bits): the caller
// then takes the checked sequence, which decides.
bool turned_sites(const RowRun& run, const int32_t* pv, int32_t TT, _CCC c, const Sites& sites, Turning& t) {
    switch (TT) {
        case 1:
            return turned_sites_as<1>(run, pv, c, sites, t);
        case 2:
            return turned_sites_as<2>(run, pv, c, sites, t);
        case 3:
            return turned_sites_as<3>(run, pv, c, sites, t);
        case 4:
            return turned_sites_as<4>(run, pv, c, sites, t);
        default:
            return turned_sites_as<5>(run, pv, c, sites, t);
    }
}

}  // namespace

int32_t pivot(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (n == 1 || n == maxn) return 0;

    // The turning part runs from the pivot M1 towards M2, pivot included;
    // every pass below follows that order.
    const int32_t M1 = n;
    const int32_t M2 = random_real() < 0.5 ? maxn : 1;
    const RowRun turning = RowRun::toward(M1, M2, mol);
    const int32_t* pv = row(c, M1, mol);
    const int32_t pivot_site[3] = {pv[0], pv[1], pv[2]};
    const int32_t TT = random32(5) + 1;
    const int32_t turned = M2 > M1 ? M2 - M1 : M1 - M2;

    // Lift the turning part off the lattice, so that its new sites may reuse
    // its own old ones; only the fixed part and other molecules block.
    Turning t;
    const Sites sites = WrapTable::of(edge).sites();
    if (!turned_sites(turning, pivot_site, TT, c, sites, t)) [[unlikely]] {
        turned_sites_checked(turning, pivot_site, TT, c);
        lift(turning, c, edge, l);
        if (!tmp_sites_empty(turning, edge, l)) {
            lay(turning, c, edge, l);
            return 0;
        }
        store_tmp(turning, c, edge, l);
        return turned;
    }
    // The same steps on the offsets collected above.
    for (int32_t k = 0; k < turning.count; ++k) write_at(l, t.from[k], 0);
    int32_t k = 0;
    const bool free = turning.all([&](int32_t I) {
        t.to[k] = sites.site(&TMP[I][1]);
        return read_at(l, t.to[k++]) == 0;
    });
    if (!free) {
        for (k = 0; k < turning.count; ++k) write_at(l, t.from[k], t.kind[k]);
        return 0;
    }
    k = 0;
    turning.each([&](int32_t I) {
        int32_t* p = row(c, I, mol);
        p[0] = TMP[I][1];
        p[1] = TMP[I][2];
        p[2] = TMP[I][3];
        write_at(l, t.to[k], t.kind[k]);
        ++k;
    });
    return turned;
}

}  // namespace qv

extern "C" QV_API int32_t _Pivot(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Pivot", MAXN, MOL, EDGE);
    qv::check_arg("_Pivot", "N", N, 1, MAXN);
    return qv::pivot(N, MAXN, MOL, *C, EDGE, *L);
}
