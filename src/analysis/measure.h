// Measures of one molecule (contact energy, entropy estimate) and the like-pair
// counts behind the radial distribution of the box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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

// ---- Radial distribution of the box ----
constexpr int RADIAL_ROWS = 1000;  // bins 0 ... 1000 of the table of _Radial
constexpr int RADIAL_PROBE = 10;   // partner sites lie in the cube of half-width 10

// Ordered like pairs of the periodic box -edge ... edge per distance bin and
// code: counts[n][k] = number of (site P, offset d) with d in the probe cube,
// d != 0, bin(d) = n, and both P and P + d (wrapped) holding code k (0, 1, 2).
using RadialCounts = std::array<std::array<int64_t, 3>, RADIAL_ROWS + 1>;

// Exact counts by bit-parallel correlation of the three code masks.
// before_plane (optional) is called once for every plane I = -edge ... edge of
// the box, in increasing order, before that plane's pairs are counted.  An
// edge below 0 gives all zeros and no call.
void radial_pair_counts(int32_t edge, _LLL l, RadialCounts& counts,
                        const std::function<void(int32_t)>& before_plane = {});

// Set bits of a[i] & b[i] over n words, counted without the processor's
// population-count instruction: the fallback kernel of radial_pair_counts.
uint64_t and_count_portable(const uint64_t* a, const uint64_t* b, size_t n);

// The whole of _Radial without its argument check: console progress, counts,
// shares per bin and the file "Radial_GlobDist_S=<JSTEP>_[I=<ISTEP>].txt".
void radial(int32_t edge, _LLL l, double istep, double jstep);
std::string radial_file_name(double istep, double jstep);

}  // namespace qv
