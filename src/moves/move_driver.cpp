// Move driver: draws a move class from the host's strategy vector and applies
// that move to the segment and molecule the host chose.
#include "moves/moves.h"

extern "C" QV_API int32_t _Move(int32_t N, int32_t MAXN, int32_t MOL, const double STRG[8], _CCC* C, int32_t EDGE,
                                _LLL* L) {
    // The names in the messages are the driver's historic argument names.
    qv::check_arg("_Move", "MAXL", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Move", "SEGMENT", N, 1, MAXN);
    qv::check_arg("_Move", "SURFN", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Move", "BOXL", EDGE, 0, qv::LL);

    const double R = qv::random_real();
    // The first class k = 2 ... 8 whose interval S[k-1] <= R < S[k] holds R,
    // S[k] being STRG[k-1]; class 1 when none does.  The host's vector is only
    // read.
    int cls = 1;
    for (int k = 2; k <= 8; ++k) {
        if (STRG[k - 2] <= R && STRG[k - 1] > R) {
            cls = k;
            break;
        }
    }

    // The checks above cover every move's own (1 <= N <= MAXN <= 1000,
    // 1 <= MOL <= 1000, 0 <= EDGE <= 300), so the moves are called unchecked
    // with the driver's arguments unchanged.
    _CCC c = *C;
    _LLL l = *L;
    switch (cls) {
        case 1:
            if (N == 1 || N == MAXN) {
                if (qv::random_real() < 0.5) return qv::end_move(N, MAXN, MOL, c, EDGE, l);
                return qv::reptation(N, MAXN, MOL, c, EDGE, l);
            }
            if (qv::random_real() < 0.5) return qv::crankshaft(N, MAXN, MOL, c, EDGE, l);
            return qv::kink_jump(N, MAXN, MOL, c, EDGE, l);
        case 2:
            if (qv::random_real() < 0.5) return qv::inverse(MAXN, MOL, c, EDGE, l);
            return qv::rotate(MAXN, MOL, c, EDGE, l);
        case 3:
            return qv::shift(MAXN, MOL, c, EDGE, l);
        case 4:
            return qv::cut_and_paste(N, MAXN, MOL, c, EDGE, l);
        case 5:
            return qv::pivot(N, MAXN, MOL, c, EDGE, l);
        case 6:
            return qv::rotate_towards0(MAXN, MOL, c, EDGE, l);
        case 7:
            return qv::inverse_towards0(MAXN, MOL, c, EDGE, l);
        default:
            return qv::to_center(MAXN, MOL, c, EDGE, l);
    }
}

// Makes no move, draws nothing and touches neither table nor lattice; the
// strategy vector is not needed and so not read.
extern "C" QV_API int32_t _MoveP(int32_t /*MAXN*/, int32_t /*MOL*/, const double* /*STRG*/, _CCC* /*C*/,
                                 int32_t /*EDGE*/, _LLL* /*L*/) {
    return 0;
}
