// Cut and paste: the run strictly between segments N1 and N2 is mirrored in a
// plane through their midpoint (stage 1), then inverted through the midpoint
// with its order reversed (stage 2), while N1, N2 and the rest stay in place.
#include <cmath>
#include <cstdlib>

#include "moves/chain_rows.h"
#include "moves/moves.h"

namespace qv {

namespace {

// Orders the pair so that X <= Y afterwards.
inline void MIN(int32_t& X, int32_t& Y) {
    if (X > Y) {
        const int32_t t = X;
        X = Y;
        Y = t;
    }
}

// The state of one attempt, shared by the move and its mirror stage.
struct Attempt {
    int32_t N1, N2;
    int32_t XL, YL, ZL;    // C[N2] - C[N1] per axis
    double XXL, YYL, ZZL;  // midpoint per axis
    int64_t SUM[3];        // C[N1] + C[N2] per axis, exactly
    int32_t maxn, mol, edge;
    _CCC c;
    _LLL l;
};

// The run strictly between N1 and N2, in increasing order.
RowRun run_of(const Attempt& a) { return RowRun::up(a.N1 + 1, a.N2 - 1, a.mol); }

void load_tmp(const Attempt& a) {
    for (int32_t I = 1; I <= a.maxn; ++I) {
        const int32_t* p = row(a.c, I, a.mol);
        TMP[I][1] = p[0];
        TMP[I][2] = p[1];
        TMP[I][3] = p[2];
    }
}

// Stage 1: mirror of the run in a plane through the midpoint.  Only end points
// that differ by (0, +-2k, +-2k) in some order of axes qualify.
void REFLECTION(Attempt& a, int32_t& SUCCESS) {
    SUCCESS = 0;
    const int zeros = (a.XL == 0) + (a.YL == 0) + (a.ZL == 0);
    if (zeros != 1) return;
    if (std::abs(a.N1 - a.N2) < 2) return;
    const int64_t ax = std::llabs(a.XL), ay = std::llabs(a.YL), az = std::llabs(a.ZL);
    if (!(ax == ay || ax == az || ay == az)) return;
    if (a.XXL != std::floor(a.XXL) || a.YYL != std::floor(a.YYL) || a.ZZL != std::floor(a.ZZL)) return;

    load_tmp(a);

    // The two axes (0-based) in which N1 and N2 differ, and whether the
    // differences are equal (plane contains N1-N2) or opposite (plane
    // exchanges N1 and N2).
    int u, v;
    bool equal;
    if (a.XL == 0) {
        u = 1;
        v = 2;
        equal = a.YL == a.ZL;
    } else if (a.YL == 0) {
        u = 0;
        v = 2;
        equal = a.XL == a.ZL;
    } else {
        u = 0;
        v = 1;
        equal = a.YL == a.XL;
    }
    // The midpoint is a lattice point here, so the mirror images are exact.
    const int64_t mu = a.SUM[u] / 2, mv = a.SUM[v] / 2;
    for (int32_t I = a.N1 + 1; I <= a.N2 - 1; ++I) {
        const int32_t* p = row(a.c, I, a.mol);
        int32_t* t = TMP[equal ? I : a.N1 + a.N2 - I];
        t[1 + u] = narrow32(p[v] - mv + mu);
        t[1 + v] = narrow32(p[u] - mu + mv);
        const int w = 3 - u - v;
        t[1 + w] = p[w];
    }

    const RowRun run = run_of(a);
    lift(run, a.c, a.edge, a.l);
    if (!tmp_sites_empty(run, a.edge, a.l)) {
        load_tmp(a);
        lay(run, a.c, a.edge, a.l);
        return;
    }
    store_tmp(run, a.c, a.edge, a.l);
    SUCCESS = 1;
}

}  // namespace

int32_t cut_and_paste(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    Attempt a{};
    a.maxn = maxn;
    a.mol = mol;
    a.edge = edge;
    a.c = c;
    a.l = l;
    int32_t IT = 0;
    for (;;) {
        a.N1 = n;
        a.N2 = random32(maxn) + 1;
        ++IT;
        MIN(a.N1, a.N2);
        if (IT > 10) return 0;
        if (a.N2 - a.N1 < 2) continue;

        const int32_t* p1 = row(c, a.N1, mol);
        const int32_t* p2 = row(c, a.N2, mol);
        for (int k = 0; k < 3; ++k) a.SUM[k] = static_cast<int64_t>(p1[k]) + p2[k];
        a.XXL = static_cast<double>(a.SUM[0]) / 2.0;
        a.YYL = static_cast<double>(a.SUM[1]) / 2.0;
        a.ZZL = static_cast<double>(a.SUM[2]) / 2.0;
        a.XL = sub32(p2[0], p1[0]);
        a.YL = sub32(p2[1], p1[1]);
        a.ZL = sub32(p2[2], p1[2]);

        int32_t SUCCESS;
        REFLECTION(a, SUCCESS);
        if (SUCCESS == 0) return 0;

        // Stage 2: inversion through the midpoint on the run as stage 1 left
        // it, with the order reversed so that the run joins N1 to N2 again.
        for (int32_t I = a.N1 + 1; I <= a.N2 - 1; ++I) {
            const int32_t* q = row(c, a.N1 + a.N2 - I, mol);
            TMP[I][1] = narrow32(a.SUM[0] - q[0]);
            TMP[I][2] = narrow32(a.SUM[1] - q[1]);
            TMP[I][3] = narrow32(a.SUM[2] - q[2]);
        }
        const RowRun run = run_of(a);
        lift(run, c, edge, l);
        if (!tmp_sites_empty(run, edge, l)) {
            // Stage 1 stays in place; the next attempt starts from its shape.
            lay(run, c, edge, l);
            continue;
        }
        store_tmp(run, c, edge, l);
        return (a.N2 - 1) - (a.N1 + 1);
    }
}

}  // namespace qv

extern "C" QV_API int32_t _CutAndPaste(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_CutAndPaste", MAXN, MOL, EDGE);
    qv::check_arg("_CutAndPaste", "N", N, 1, MAXN);
    return qv::cut_and_paste(N, MAXN, MOL, *C, EDGE, *L);
}
