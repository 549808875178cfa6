// Move driver: draws a move class from the host's strategy vector and applies
// that move to the segment and molecule the host chose.
#include <cstdlib>

#include "moves/moves.h"

namespace {

// The driver's own draws: at most two outputs (the class, then the choice
// within class 1 or 2).
constexpr int DRIVER_DRAWS = 2;

// The range checks of _Move in their order, each ending the process with its
// own message.  Called only when one of them fails.
[[noreturn, gnu::cold, gnu::noinline]] void report_move_arguments(int32_t N, int32_t MAXN, int32_t MOL, int32_t EDGE,
                                                                  const double* STRG, const void* C, const void* L) {
    // The names in the messages are the driver's historic argument names.
    qv::check_arg("_Move", "MAXL", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Move", "SEGMENT", N, 1, MAXN);
    qv::check_arg("_Move", "SURFN", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Move", "BOXL", EDGE, 0, qv::LL);
    qv::check_pointer("_Move", "STRG", STRG);
    qv::check_pointer("_Move", "C", C);
    qv::check_pointer("_Move", "L", L);
    std::abort();  // not reached: the caller's combined test fails only when one of these does
}

// 1 <= MAXN <= 1000, 1 <= N <= MAXN, 1 <= MOL <= 1000 and 0 <= EDGE <= 300,
// each range as one unsigned comparison.
inline bool move_arguments_in_range(int32_t N, int32_t MAXN, int32_t MOL, int32_t EDGE) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    return u(MAXN) - 1u < u(qv::MAXROWS) && u(N) - 1u < u(MAXN) && u(MOL) - 1u < u(qv::MAXROWS) && u(EDGE) <= u(qv::LL);
}

// The first class k = 2 ... 8 whose interval S[k-1] <= R < S[k] holds R,
// S[k] being STRG[k-1]; class 1 when none does.  The host's vector is only
// read.
inline int move_class(const double STRG[8], double R) {
    for (int k = 2; k <= 8; ++k)
        if (STRG[k - 2] <= R && STRG[k - 1] > R) return k;
    return 1;
}

// One real: its output taken untested when the caller has found
// DRIVER_DRAWS outputs ready, drawn otherwise.
template <bool Ready>
inline double driver_real() {
    return qv::unit_real(qv::output<Ready>());
}

// One real below 1/2?
template <bool Ready>
inline bool driver_below_half() {
    return qv::real_below_half(qv::output<Ready>());
}

// The class draw and the move.  The arguments are in range; the moves are
// called unchecked with them unchanged (the driver's ranges cover every
// move's own).
template <bool Ready>
inline int32_t drive(int32_t N, int32_t MAXN, int32_t MOL, const double STRG[8], _CCC c, int32_t EDGE, _LLL l) {
    switch (move_class(STRG, driver_real<Ready>())) {
        case 1:
            if (N == 1 || N == MAXN) {
                if (driver_below_half<Ready>()) return qv::end_move(N, MAXN, MOL, c, EDGE, l);
                return qv::reptation(N, MAXN, MOL, c, EDGE, l);
            }
            if (driver_below_half<Ready>()) return qv::crankshaft(N, MAXN, MOL, c, EDGE, l);
            return qv::kink_jump(N, MAXN, MOL, c, EDGE, l);
        case 2:
            if (driver_below_half<Ready>()) return qv::inverse(MAXN, MOL, c, EDGE, l);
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

// The same with every draw tested for a reseed or refill: out of line, so
// that the usual path makes no call other than its final one to the move and
// needs no saved registers.
[[gnu::noinline]] int32_t drive_drawing(int32_t N, int32_t MAXN, int32_t MOL, const double STRG[8], _CCC c,
                                        int32_t EDGE, _LLL l) {
    return drive<false>(N, MAXN, MOL, STRG, c, EDGE, l);
}

}  // namespace

extern "C" QV_API int32_t _Move(int32_t N, int32_t MAXN, int32_t MOL, const double STRG[8], _CCC* C, int32_t EDGE,
                                _LLL* L) {
    if (!move_arguments_in_range(N, MAXN, MOL, EDGE) || !STRG || !C || !L) [[unlikely]]
        report_move_arguments(N, MAXN, MOL, EDGE, STRG, C, L);
    if (qv::ready(DRIVER_DRAWS)) [[likely]]
        return drive<true>(N, MAXN, MOL, STRG, *C, EDGE, *L);
    return drive_drawing(N, MAXN, MOL, STRG, *C, EDGE, *L);
}

// Makes no move, draws nothing and touches neither table nor lattice; the
// strategy vector is not needed and so not read.
extern "C" QV_API int32_t _MoveP(int32_t /*MAXN*/, int32_t /*MOL*/, const double* /*STRG*/, _CCC* /*C*/,
                                 int32_t /*EDGE*/, _LLL* /*L*/) {
    return 0;
}
