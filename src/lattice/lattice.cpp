// Site access exports.
#include "lattice/lattice.h"
#include "library/errors.h"

namespace qv {

// Fills the shared wrap table for one half edge at a time, and exports single-site reads and
// writes that check EDGE first.
constinit WrapTable WrapTable::current_{};

void WrapTable::build(int32_t edge) {
    const int32_t b = 2 * edge + 1;
    // For edge 300, b is 601, bias_ 906 and last_ 1812, the final slot of SIZE 1813.
    bias_ = static_cast<uint32_t>(edge + b + MARGIN);
    last_ = 2 * bias_;
    for (uint32_t i = 0; i <= last_; ++i) {
        w_[i] = wrap(static_cast<int32_t>(i) - static_cast<int32_t>(bias_), edge);
        for (int a = 0; a < 3; ++a) at_[a][i] = static_cast<int32_t>((w_[i] + LL) * AXIS_STRIDE[a]);
    }
    edge_ = edge;
}

}  // namespace qv

extern "C" QV_API int32_t _RL(int32_t X, int32_t Y, int32_t Z, int32_t EDGE, _LLL L) {
    // A larger edge would let wrapped coordinates pass LL and offsets leave the array.
    qv::check_arg("_RL", "EDGE", EDGE, 0, qv::LL);
    return qv::rl(X, Y, Z, EDGE, L);
}

extern "C" QV_API void _WL(int32_t X, int32_t Y, int32_t Z, int32_t P, int32_t EDGE, _LLL* L) {
    qv::check_arg("_WL", "EDGE", EDGE, 0, qv::LL);
    qv::wl(X, Y, Z, P, EDGE, *L);
}
