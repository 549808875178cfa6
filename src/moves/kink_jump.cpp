// Kink jump: the corner segment of an L-shaped kink flips to the opposite
// corner of its unit square.
#include "moves/moves.h"

namespace qv {

int32_t kink_jump(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Direction first; an out-of-range side is not retried on the other side.
    const int32_t n1 = random_real() > 0.5 ? n + 2 : n - 2;
    if (n1 > maxn || n1 < 1) return 0;

    _COORDM cm1, cm2, cm3;
    const int32_t mov1 = FREE(n, mol, cm1, c, edge, l);
    const int32_t mov2 = FREE(n1, mol, cm2, c, edge, l);
    // Free sites next to both n and n1, in the order of n's list; compared
    // on the stored coordinates.
    int32_t k = 0;
    for (int32_t i = 0; i < mov1; ++i)
        for (int32_t j = 0; j < mov2; ++j)
            if (cm1[i][0] == cm2[j][0] && cm1[i][1] == cm2[j][1] && cm1[i][2] == cm2[j][2]) {
                cm3[k][0] = cm1[i][0];
                cm3[k][1] = cm1[i][1];
                cm3[k][2] = cm1[i][2];
                ++k;
            }
    if (k == 0) return 0;
    const int32_t* to = cm3[random32(k)];  // drawn even when there is a single site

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
