// Census of the six neighbour sites of a segment.
#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/errors.h"

namespace qv {

namespace {

// The census with every neighbour coordinate formed by checked arithmetic:
// for a segment on the 32-bit limit, where forming p +- 1 is error 215.
int32_t free_checked(const int32_t* p, _COORDM& cm, int32_t edge, _LLL l) {
    int32_t f = 0;
    for (const auto& d : NEIGHBOUR) {
        const int32_t x = add32(p[0], d[0]), y = add32(p[1], d[1]), z = add32(p[2], d[2]);
        if (rl(x, y, z, edge, l) == 0) {
            cm[f][0] = x;
            cm[f][1] = y;
            cm[f][2] = z;
            ++f;
        }
    }
    return f;
}

}  // namespace

int32_t FREE(int32_t n, int32_t mol, _COORDM& cm, _CCC c, int32_t edge, _LLL l) {
    const int32_t* p = row(c, n, mol);
    if (on_int32_limit(p)) [[unlikely]]
        return free_checked(p, cm, edge, l);
    const Neighbourhood around(p, edge);
    int32_t f = 0;
    for (int k = 0; k < 6; ++k) {
        if (read_at(l, around.site(k)) == 0) {
            cm[f][0] = p[0] + NEIGHBOUR[k][0];
            cm[f][1] = p[1] + NEIGHBOUR[k][1];
            cm[f][2] = p[2] + NEIGHBOUR[k][2];
            ++f;
        }
    }
    return f;
}

}  // namespace qv

extern "C" QV_API void _Free(int32_t N, int32_t MOL, _CCC C, int32_t EDGE, _LLL L, FREETTYPE* FT) {
    qv::check_arg("_Free", "N", N, 1, qv::MAXROWS);
    qv::check_arg("_Free", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Free", "EDGE", EDGE, 0, qv::LL);
    qv::check_pointer("_Free", "C", C);
    qv::check_pointer("_Free", "L", L);
    qv::check_pointer("_Free", "FT", FT);
    const int32_t* p = qv::row(C, N, MOL);
    int32_t count[3] = {0, 0, 0};
    // Three passes, one per code, as the census is defined; each reads the six sites.
    for (int code = 0; code < 3; ++code) {
        for (const auto& d : qv::NEIGHBOUR) {
            int32_t x = qv::add32(p[0], d[0]), y = qv::add32(p[1], d[1]), z = qv::add32(p[2], d[2]);
            if (qv::rl(x, y, z, EDGE, L) == code) ++count[code];
        }
    }
    FT->A0 = count[0];
    FT->A1 = count[1];
    FT->A2 = count[2];
}
