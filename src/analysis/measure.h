// Measures of one molecule: contact energy and entropy estimate.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/quorvex.h"

namespace qv {

// ---- Neighbour counters: how many of the six neighbour sites of segment n of
// molecule mol hold code 0 (FREEIN), 1 (FILLED1) or 2 (FILLED2).  The sites are
// read in the census order z+1, z-1, y+1, y-1, x+1, x-1 through the periodic
// wrap; the segment's own site is not counted.
int32_t FREEIN(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l);
int32_t FILLED1(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l);
int32_t FILLED2(int32_t n, int32_t mol, int32_t edge, _CCC c, _LLL l);

// ---- Contact energies of the run description "_init.dat" ----
struct ContactEnergies {
    double sol_sol = 0.0;   // E_SOL_SOL, line 7: contact of two kind-1 sites
    double head_sol = 0.0;  // E_HEAD_SOL, line 8: contact of two kind-2 sites
};

// Reads the leading number of each of the first eight lines of `text` (LF or
// CR LF lines) and keeps those of lines 7 and 8.  False when there are fewer
// than eight lines or one of them does not start with a number.
bool parse_contact_energies(std::string_view text, ContactEnergies& out);

// Reads "_init.dat" from the current directory; false when the file cannot be
// opened or is malformed.
bool read_contact_energies(ContactEnergies& out);

// ---- The two measures without the argument checks of the exports (callers
// keep mol in 1 ... 1000, maxl <= 1000 and 0 <= edge <= 300).  energy() reads
// "_init.dat" afresh on every call and prints "Inconsistency in _init.dat"
// (result 0) when it cannot; entropy_Zhao_PhC() lifts the molecule off the
// lattice and lays it back, leaving a consistent lattice as it was.
double energy(int32_t mol, int32_t maxl, _CCC c, int32_t edge, _LLL l);
double entropy_Zhao_PhC(int32_t mol, int32_t maxl, _CCC c, int32_t edge, _LLL l);

}  // namespace qv
