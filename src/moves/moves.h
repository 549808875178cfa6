// Monte Carlo moves: internal header of the subsystem.  Each family of moves
// declares its routines in its own header; this one gathers them together
// with what every move needs (site access, the census, the random source).
#pragma once

#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/quorvex.h"
#include "moves/local_moves.h"
