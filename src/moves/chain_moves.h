// Whole-chain moves, pivot, and cut and paste.
//
// Each routine works in place on the host's coordinate table c and lattice l
// and returns how much it moved (the chain length for the whole-chain moves,
// the number of turned segments for the pivot, N2 - N1 - 2 for cut and paste)
// or 0 when the move was not made.  Rows are 1-based segment indices of
// molecule mol.  The exported wrappers check the arguments once; callers of
// these routines keep 1 <= maxn <= 1000, 1 <= mol <= 1000, 0 <= edge <= 300
// and, for the pivot and cut and paste, 1 <= n <= maxn themselves.
//
// Stored coordinates stay unwrapped; every new coordinate is computed exactly
// and a value that does not fit into 32 bits is run-time error 215.
#pragma once

#include <cstdint>

#include "library/quorvex.h"

namespace qv {

// The end-position precondition of the Towards0 moves: true (refuse) when
// segment maxn lies strictly nearer the origin than segment 1 and its z
// coordinate is 1.
bool towards0_refuses(int32_t maxn, int32_t mol, _CCC c);

// Translates the chain by 1 ... 3 sites along one axis; up to 11 attempts.
int32_t shift(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Permutes the coordinate axes of every segment; up to 6 attempts.
int32_t rotate(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);
int32_t rotate_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Reverses the numbering of the rows (kinds included); no site changes.
int32_t inverse(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);
int32_t inverse_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Translates the chain towards the origin by 1 ... 5 sites on each axis.
int32_t to_center(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Turns the part of the chain on one side of segment n about n.
int32_t pivot(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

// Re-shapes the run between n and a drawn partner: mirror, then inversion.
int32_t cut_and_paste(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l);

}  // namespace qv
