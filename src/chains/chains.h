// Chain building and checking: growth, census of neighbour sites, consistency test.
#pragma once

#include <cstdint>

#include "library/quorvex.h"

namespace qv {

// Neighbour offsets in the fixed census order: z+1, z-1, y+1, y-1, x+1, x-1.
inline constexpr int32_t NEIGHBOUR[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};

// Lists the empty neighbour sites of segment n of molecule mol into rows
// 0 ... F-1 of cm (unwrapped coordinates) and returns F.  Rows beyond F are
// left as they were.
int32_t FREE(int32_t n, int32_t mol, _COORDM& cm, _CCC c, int32_t edge, _LLL l);

}  // namespace qv
