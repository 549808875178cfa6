// Monte Carlo moves: internal header of the subsystem.  Each family of moves
// declares its routines in its own header; this one gathers them together
// with what every move needs (site access, the census, the random source,
// checked arithmetic).
#pragma once

#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/errors.h"
#include "library/quorvex.h"
#include "library/random_source.h"
#include "moves/chain_moves.h"
#include "moves/local_moves.h"

namespace qv {

// Moves one segment (its table row r) to the site `to`, whose byte offset
// is to_at: the old site is cleared first, then the new coordinates are
// stored and the kind written there.
inline void relocate_segment(int32_t* r, const int32_t* to, std::ptrdiff_t to_at, int32_t edge, _LLL l) {
    write_at(l, WrapTable::of(edge).offset(r), 0);
    r[0] = to[0];
    r[1] = to[1];
    r[2] = to[2];
    write_at(l, to_at, static_cast<uint8_t>(r[3]));
}

// The same, the new site's offset found from its coordinates.
inline void relocate_segment(int32_t* r, const int32_t* to, int32_t edge, _LLL l) {
    relocate_segment(r, to, WrapTable::of(edge).offset(to), edge, l);
}

}  // namespace qv
