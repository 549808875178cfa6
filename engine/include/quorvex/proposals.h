// Proposal probabilities of the library's moves, as the engine needs them
// for the Hastings factor q(new -> old) / q(old -> new).
//
// End move, kink jump and crankshaft propose each change with the same
// probability as its reverse (the free-site count of the end move's
// neighbour is the same before and after; a kink or crank has one way back
// among as many choices), so they need no factor.  The others:
//   reptation  the new end site is one of the m free sites next to the
//              growing end; the reverse chooses among m' at the other end:
//              factor m / m';
//   shift      up to 11 draws of 18 displacements until one is free, so a
//              displacement is proposed with probability
//              retry_weight(b, 18, 11) / 18 for b blocked displacements:
//              factor retry_weight(b) / retry_weight(b') (the reverse is the
//              opposite displacement);
//   rotate     up to 6 draws of 5 axis permutations (closed under inverse):
//              factor retry_weight(b, 5, 6) / retry_weight(b', 5, 6);
//   pivot      the five turns are not closed under inverse (the quarter turn
//              about z and the third turn have their inverses missing) and
//              several (segment, side, turn) draws can give the same chain:
//              factor pivot_ways(new, old) / pivot_ways(old, new), 0 when
//              the way back does not exist.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quorvex/box.h"

namespace quorvex {

using Site = std::array<int32_t, 3>;  // stored (unwrapped) coordinates

// Empty sites among the six neighbours of a site.
int free_neighbours(const BoxView& box, const Site& s);

// Displacements of _Shift (axis, sign, 1 ... 3 sites) for which some
// segment's new site is occupied, counting the chain's own sites: 0 ... 18.
int blocked_shifts(const BoxView& box, std::span<const Site> chain);

// Axis permutations of _Rotate (about the box origin) for which some
// segment's image is occupied, counting the chain's own sites: 0 ... 5.
int blocked_rotations(const BoxView& box, std::span<const Site> chain);

// Probability, times `choices`, that a move which draws one of `choices`
// equally likely options up to `attempts` times, until one is not blocked,
// ends with a given free option: sum over k < attempts of (blocked/choices)^k.
double retry_weight(int blocked, int choices, int attempts);

// Number of draws (pivot segment 2 ... n-1, side, turn 1 ... 5) with which
// _Pivot turns chain `from` into chain `to` (same length n >= 3); 0 when no
// draw does.  Identical chains are not a move; the result is then 0 too.
int pivot_ways(std::span<const Site> from, std::span<const Site> to);

}  // namespace quorvex
