// Local moves: end move, kink jump, crankshaft and reptation.
//
// Each works in place on the host's coordinate table c and lattice l and
// returns how much it moved (1 for the end move and the kink jump, 2 for the
// crankshaft and reptation) or 0 when the move was not made, in which case
// table and lattice are exactly as they were.  The exported wrappers check
// the arguments once; callers of these routines keep n, maxn and mol within
// 1 ... 1000 and 0 <= edge <= 300 themselves.
#pragma once

#include <cstdint>

#include "library/quorvex.h"

namespace qv {

// Moves end segment n (1, or any other value taken as the last segment) to a
// free site next to its chain neighbour.  maxn is not read.
int32_t end_move(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Moves the segment between n and n +- 2 to the free common neighbour of both.
int32_t kink_jump(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Turns the two inner segments of the square n ... n +- 3 about its closing bond.
int32_t crankshaft(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Slithers the chain one step away from end n (1 or maxn).  Chains of
// MAXROWS segments are refused (result 0): the move needs the spare row
// maxn + 1 in the table.
int32_t reptation(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

}  // namespace qv
