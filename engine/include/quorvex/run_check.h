// The checks of a run description (quorvex/params.h) and the settings it
// gives the engine: the temperature schedule, the sampler's configuration and
// the statistics' equilibration cut.  Every front-end (quorvex-run, the MPI
// ensemble, Python) checks and sets up a run through these, so that one
// description means one run everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/engine.h"
#include "quorvex/params.h"
#include "quorvex/sampler.h"

namespace quorvex {

// The description's temperature schedule (the temperature of sweep 1, 2,
// ... counted from the start of the run, resumed or not).
Schedule schedule(const RunParameters& d);

// The starting box of a new run: the library's _SAW (start saw), or the
// engine's growth from `seed`, so that seeds start from different boxes.
void grow_start_box(Engine& engine, const RunParameters& d, uint64_t seed);

// The molecules an engine state records for the box of `sweep` against the
// description a run resumes with: "" when it can go on from that box, else
// what is wrong ("the box of sweep S ...").  A state of an earlier version
// (molecules < 0) holds the description's molecules.
std::string resumed_molecules_problem(const RunParameters& d, int64_t molecules, int64_t sweep);

// The description's contact energies (E_TT, E_HH, E_HT): what the sampler
// and the Widom test insertions both use.
Energies contact_energies(const RunParameters& d);

// The sampler's settings of a run with this description and seed that
// starts after `first_sweep` (the temperature of its first sweep).
SamplerConfig sampler_config(const RunParameters& d, uint64_t seed, int64_t first_sweep);

// The sweep up to which samples are left out of the statistics of a run
// that ends at `last_sweep`.
int64_t equilibration_sweeps(const RunParameters& d, int64_t last_sweep);

// The box alone (molecules, segments, heads, edge and the start): whether
// its chains can be grown; the first problem found, or "".
std::string box_problem(const RunParameters& d);

// Checks a whole description (a run that starts after `first_sweep`):
// sizes, limits and the settings that exclude each other.  Returns the first
// problem found, or an empty string; warnings that do not stop the run are
// appended to notes.
std::string check_run(const RunParameters& d, int64_t first_sweep, std::vector<std::string>& notes);

// Probability that one growth walk of n segments avoids itself (the walk
// redraws an immediate reversal from the fourth segment on and starts again
// on any other self-contact).
double self_avoiding_share(int64_t segments);
// Expected work of growing the whole box, in segment comparisons: molecule k
// needs about 1 / (share * (1 - phi_k)^n) walks, phi_k being the occupied
// fraction of the box before it; a walk that avoids itself costs n(n+1)/2
// comparisons, one that meets itself far fewer.
double growth_work(int64_t molecules, int64_t segments, int64_t edge);
// Expected number of attempts (walks) of the last molecule, the one that
// finds the fullest box.
double last_growth_attempts(int64_t molecules, int64_t segments, int64_t edge);
// Limits the host accepts; beyond them the box counts as too full, or the
// chains as too long, to be grown.  Growth gives up on a molecule after
// 10^7 attempts, so the expected attempts stay a twentieth of that; the
// whole growth within about a minute (some 10^8 comparisons a second).
constexpr double MAX_GROWTH_ATTEMPTS = 5.0e5;
constexpr double MAX_GROWTH_WORK = 5.0e9;
// Every molecule starts in a cube of about an eighth of the box around its
// grid point, and the chains crowd there beyond what the estimates assume:
// the chains before the last may fill at most this share of the box.
constexpr double MAX_FILLED_SHARE = 0.4;
// The sites where the chains can start: molecule m starts in the cube of
// (2 RAD)^3 sites (RAD = EDGE div 2) just below its grid point, one site when
// RAD = 0.  In small boxes these cubes cover a part of the box only, and the
// chains crowd there: the segments of all chains but the last may fill at
// most half as many sites as the starts reach.
int64_t start_sites(int64_t molecules, int64_t edge);
constexpr double MAX_START_SHARE = 0.5;

// The library writes a micelle's mean energy per member with three decimals
// in a field of ten characters (R_micelle_data_E.txt): beyond -9999.999 it
// runs into the column before.  The energies of a molecule stay within
// +-MAX_MOLECULE_ENERGY when every contact energy stays within
// +-largest_contact_energy(segments); check_run() refuses larger ones.
constexpr double MAX_MOLECULE_ENERGY = 9999.999;
double largest_contact_energy(int64_t segments);

}  // namespace quorvex
