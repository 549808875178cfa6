// End move: an end segment steps to another free site next to its chain neighbour.
#include "moves/moves.h"

namespace qv {

int32_t end_move(int32_t n, int32_t /*maxn*/, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Any segment other than 1 is taken as the last one; the caller passes an end.
    const int32_t nh = n == 1 ? 2 : n - 1;
    _COORDM cm;
    const int32_t mov = FREE(nh, mol, cm, c, edge, l);
    if (mov == 0) return 0;  // nothing drawn when the neighbour is boxed in
    // The census found the drawn site empty and nothing has been written since.
    const int32_t* to = cm[random32(mov)];
    // The segment itself stands next to nh while the census runs, so its own
    // site is never a candidate and the segment always changes site.
    relocate_segment(row(c, n, mol), to, edge, l);
    return 1;
}

}  // namespace qv

extern "C" QV_API int32_t _End_move(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_arg("_End_move", "N", N, 1, qv::MAXROWS);
    qv::check_arg("_End_move", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_End_move", "EDGE", EDGE, 0, qv::LL);
    return qv::end_move(N, MAXN, MOL, *C, EDGE, *L);
}
