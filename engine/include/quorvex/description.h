// The run description that quorvex-run and quorvex-run-mpi share: the run
// directory's "_init.dat", "_strategy.dat" and "_run.dat", their built-in
// defaults, command-line overrides and the checks a description must pass
// before the library is called.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/defaults.h"
#include "quorvex/engine.h"
#include "quorvex/params.h"
#include "quorvex/sampler.h"
#include "quorvex/summary.h"
#include "quorvex/system.h"

namespace quorvex {

// The run description: the fields of the three files, described once in
// the engine's parameter table (quorvex/params.h).
using Description = RunParameters;

// The description's temperature schedule (the temperature of sweep 1, 2,
// ... counted from the start of the run, resumed or not).
Schedule schedule(const Description& d);

// The sampler's settings of a run with this description and seed that
// starts after `first_sweep` (the temperature of its first sweep).
SamplerConfig sampler_config(const Description& d, uint64_t seed, int64_t first_sweep);

// What summary.json records of a run besides its results: the parameters,
// the sweeps, the equilibration cut, the seed, temperature and library.
RunSummary run_summary(const Description& d, int64_t first_sweep, int64_t last_sweep, uint64_t seed,
                       const std::string& library);

// The sweep up to which samples are left out of the statistics of a run
// that ends at `last_sweep`.
int64_t equilibration_sweeps(const Description& d, int64_t last_sweep);

// The default files, written when the run directory lacks them (with any
// command-line values already in place).
std::string default_init_text(const Description& d);
std::string default_strategy_text(const Description& d);

// One line of a run file: a number at its start (leading blanks allowed),
// then white space and a free label, or the end of the line.
struct NumberLine {
    std::string number;  // the number as written
    std::string before;  // leading blanks
    std::string after;   // white space and label
};

// Splits text into lines (LF or CR LF; a last line without a line end counts).
std::vector<std::string> split_lines(const std::string& text);

// Reads the number at the start of a line; an error message (without the
// file name) when the line does not start with one.
bool split_number_line(const std::string& line, NumberLine& out, std::string& error);
// (Numbers alone: parse_whole and parse_real of quorvex/params.h.)

// Parses "_init.dat" / "_strategy.dat" into d; on failure returns a message
// naming the file and the line.
bool parse_init(const std::string& text, Description& d, std::string& error);
bool parse_strategy(const std::string& text, Description& d, std::string& error);
bool parse_run(const std::string& text, Description& d, std::string& error);
std::string default_run_text(const Description& d);
std::string rewrite_run(const std::string& text, const Description& d);

// Rewrites the numbers of lines whose value differs from d, keeping every
// label and every other line as it stands.
std::string rewrite_init(const std::string& text, const Description& d);
std::string rewrite_strategy(const std::string& text, const Description& d);

// Checks sizes and limits; returns the first problem found, or an empty
// string.  Warnings that do not stop the run are appended to notes.
std::string check_description(const Description& d, int64_t first_sweep, std::vector<std::string>& notes);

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
// +-largest_contact_energy(segments); check_description() refuses larger ones.
constexpr double MAX_MOLECULE_ENERGY = 9999.999;
double largest_contact_energy(int64_t segments);

}  // namespace quorvex
