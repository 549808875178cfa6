// Site access exports.
#include "lattice/lattice.h"
#include "library/errors.h"

extern "C" QV_API int32_t _RL(int32_t X, int32_t Y, int32_t Z, int32_t EDGE, _LLL L) {
    qv::check_arg("_RL", "EDGE", EDGE, 0, qv::LL);
    return qv::rl(X, Y, Z, EDGE, L);
}

extern "C" QV_API void _WL(int32_t X, int32_t Y, int32_t Z, int32_t P, int32_t EDGE, _LLL* L) {
    qv::check_arg("_WL", "EDGE", EDGE, 0, qv::LL);
    qv::wl(X, Y, Z, P, EDGE, *L);
}
