// Chain building and checking: growth, census of neighbour sites, consistency test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lattice/lattice.h"
#include "library/quorvex.h"

namespace qv {

// Neighbour offsets in the fixed census order: z+1, z-1, y+1, y-1, x+1, x-1.
inline constexpr int32_t NEIGHBOUR[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};

// The site of a segment and the byte offsets of its six neighbours in census
// order, from one wrap of its coordinates (none of them on the 32-bit limit):
// the wrap of w +- 1 is w +- 1, or the far face when w lies on one.
class Neighbourhood {
public:
    Neighbourhood(const int32_t* p, int32_t edge) : edge_(edge) {
        WrapTable::of(edge).wrap3(p, w_);
        at_ = site_offset(w_[0], w_[1], w_[2]);
    }
    // Byte offset of neighbour k (census index 0 ... 5).
    std::ptrdiff_t site(int k) const {
        const int axis = 2 - k / 2;
        const std::ptrdiff_t across = 2 * static_cast<std::ptrdiff_t>(edge_);
        const std::ptrdiff_t step = k % 2 == 0 ? (w_[axis] == edge_ ? -across : 1) : (w_[axis] == -edge_ ? across : -1);
        return at_ + step * AXIS_STRIDE[axis];
    }

private:
    int32_t edge_;
    int32_t w_[3];
    std::ptrdiff_t at_;
};

// Lists the empty neighbour sites of segment n of molecule mol into rows
// 0 ... F-1 of cm (unwrapped coordinates) and returns F.  Rows beyond F are
// left as they were.
int32_t FREE(int32_t n, int32_t mol, _COORDM& cm, _CCC c, int32_t edge, _LLL l);

// ---- Growth ----

// Attempts one molecule may take before growth gives up and ends the process.
inline constexpr int32_t MAX_ATTEMPTS = 10'000'000;

// Grid points per axis for maxm molecules (maxm >= 1): the floor of
// exp(ln(maxm) * t), t the double nearest 1/3, every step rounded to double.
// No correction for perfect cubes: 8, 27 and 64 give 1, 2 and 3.
int32_t grid_side(int32_t maxm);

// Grid point of molecule mol: points are numbered from 1 with x outermost and
// z innermost, spacing (2*edge) div grid_side(maxm), each coordinate
// k*spacing - edge.  A molecule beyond the last point gets (0, 0, 0).
struct GridPoint {
    int32_t x, y, z;
};
GridPoint grid_point(int32_t mol, int32_t maxm, int32_t edge);

}  // namespace qv
