// The run description of quorvex-run: the run directory's "_init.dat" and
// "_strategy.dat", their built-in defaults, command-line overrides and the
// checks a description must pass before the library is called.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/defaults.h"
#include "quorvex/engine.h"

namespace host {

// Lines 1 ... 8 of "_init.dat", in file order.
enum InitLine {
    MOLECULES = 0,  // number of molecules
    SEGMENTS,       // segments per molecule
    HEADS,          // head segments per molecule
    EDGE,           // half edge of the box
    SWEEPS,         // Monte Carlo sweeps of this run
    INTERVAL,       // analysis interval in sweeps (0: at the end only)
    E_TAIL,         // contact energy of two tail segments (the library's E_SOL_SOL)
    E_HEAD,         // contact energy of two head segments (the library's E_HEAD_SOL)
    INIT_LINES
};

struct Description {
    // Lines 1 ... 6 are whole numbers, lines 7 and 8 reals.
    int64_t molecules = quorvex::defaults::kMolecules;
    int64_t segments = quorvex::defaults::kSegments;
    int64_t heads = quorvex::defaults::kHeads;
    int64_t edge = quorvex::defaults::kEdge;
    int64_t sweeps = quorvex::defaults::kSweeps;
    int64_t interval = 1000;
    double e_tail = quorvex::defaults::kTailTail;
    double e_head = quorvex::defaults::kHeadHead;
    // Cumulative thresholds of the eight move classes.
    std::array<double, 8> strategy{0.60, 0.65, 0.75, 0.80, 1.00, 1.00, 1.00, 1.00};
    // quorvex-run's own fields ("_run.dat").
    int64_t trajectory_every = 0;                          // a trajectory frame every K sweeps; 0: none
    double temperature = quorvex::defaults::kTemperature;  // k_B T in the units of the contact energies
    int64_t anneal_sweeps = 0;    // 1/T linear from 1/anneal_start to 1/temperature over sweeps 1 ... K
    double anneal_start = 1.0;    // T0 of the annealing schedule
    bool library_driver = false;  // the library's athermal _Move instead of the thermal engine
    int64_t sample_every = 10;    // a row of the time series every K sweeps
    int64_t equilibrate = -1;     // sweeps left out of the statistics; -1: the first 20 % of the run
};

// Lines of "_run.dat", quorvex-run's own part of the description, one field
// each.  A file that ends early (written before a field existed) takes the
// defaults of the lines it lacks.
enum RunLine {
    TRAJECTORY_EVERY = 0,
    TEMPERATURE,
    ANNEAL_SWEEPS,
    ANNEAL_START,
    DRIVER,
    SAMPLE_EVERY,
    EQUILIBRATE,
    RUN_LINES
};

// The description's temperature schedule (the temperature of sweep 1, 2,
// ... counted from the start of the run, resumed or not).
quorvex::Schedule schedule(const Description& d);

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
bool parse_whole(const std::string& text, int64_t& v);  // [+-]digits, 64-bit range
bool parse_real(const std::string& text, double& v);    // [+-]digits[.digits][e[+-]digits]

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
std::string check(const Description& d, int64_t first_sweep, std::vector<std::string>& notes);

// Points per axis of the library's growth grid for a MAXM:
// floor(MAXM^(1/3)) as the library computes it.
int32_t grid_points_per_axis(int32_t maxm);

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
// +-largest_contact_energy(segments); check() refuses larger ones.
constexpr double MAX_MOLECULE_ENERGY = 9999.999;
double largest_contact_energy(int64_t segments);

}  // namespace host
