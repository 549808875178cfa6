// The parameters of a run, described once: every field of the run
// directory's "_init.dat", "_strategy.dat" and "_run.dat" with its file and
// line, its label, its command-line option, its default and its help text.
// Reading, rewriting and writing the files, the options' parsing and usage
// text and the parameters summary.json records all walk this table.
//
// To add a run parameter: a member of RunParameters with its default, and a
// row of the table in params.cpp (at the end of "_run.dat", so that files
// written before it still read: a "_run.dat" that ends early takes the
// defaults of the lines it lacks).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/defaults.h"
#include "quorvex/moves.h"
#include "quorvex/summary.h"

namespace quorvex {

struct RunParameters {
    // "_init.dat": lines 1 ... 6 are whole numbers, lines 7 and 8 reals.
    int64_t molecules = defaults::kMolecules;
    int64_t segments = defaults::kSegments;
    int64_t heads = defaults::kHeads;
    int64_t edge = defaults::kEdge;
    int64_t sweeps = defaults::kSweeps;
    int64_t interval = defaults::kInterval;
    double e_tail = defaults::kTailTail;
    double e_head = defaults::kHeadHead;
    // "_strategy.dat": cumulative thresholds of the eight move classes.
    std::array<double, 8> strategy{0.60, 0.65, 0.75, 0.80, 1.00, 1.00, 1.00, 1.00};
    // "_run.dat".
    int64_t trajectory_every = 0;                 // a trajectory frame every K sweeps; 0: none
    double temperature = defaults::kTemperature;  // k_B T in the units of the contact energies
    int64_t anneal_sweeps = 0;                    // 1/T linear from 1/anneal_start to 1/temperature over sweeps 1 ... K
    double anneal_start = 1.0;                    // T0 of the annealing schedule
    bool library_driver = false;                  // the library's athermal _Move instead of the thermal engine
    int64_t sample_every = 10;                    // a row of the time series every K sweeps
    int64_t equilibrate = -1;                     // sweeps left out of the statistics; -1: the first 20 % of the run
    // The thermal engine's move mix (default defaults::kMoves): "standard" (MoveMix::standard()) or
    // "type=weight,..." with the types of move_name(); types not named weigh
    // 0.  The engine takes its mix from here, not from "_strategy.dat": the
    // eight cumulative thresholds there choose among the library's move
    // classes inside its own _Move, which have no one-to-one counterpart in
    // the engine's move types (and hold no reptation or shift share), so a
    // mapping would be a guess.  The thresholds stay the library driver's.
    std::string moves = defaults::kMoves;
    double e_head_tail = 0.0;  // E_HT of the engine's H (the library's _energy has none)
    // Configurational bias and the grand-canonical run (quorvex/cbmc.h), one
    // block of "_run.dat" lines.
    int64_t trials = 6;            // Rosenbluth trial sites per segment, 1 ... 64
    double activity = 0.0;         // grand-canonical activity z; 0: canonical (M fixed)
    int64_t max_molecules = 1000;  // K: the most molecules insertion lets in, M ... 1000
    bool start_saw = false;        // the starting box: the library's _SAW (true) or grow_box from the seed
    int64_t widom = 0;             // Widom test insertions per time-series row (canonical runs); 0: none
};

enum class RunFile { init, strategy, run };
const char* file_name(RunFile f);  // "_init.dat", ...

// How a value is written: a whole number, a real, or a word.
enum class ParamKind { whole, real, word };

struct Param {
    RunFile file;
    const char* key;         // name in summary.json and Python's keyword
    const char* option;      // command-line option without "--"; "" when another option sets it
    const char* metavar;     // the option's value in the usage text
    const char* label;       // short label, named in messages about the line
    const char* file_label;  // what a default file writes next to the number
    const char* help;        // the option's usage text, its default appended
    ParamKind kind;
    std::string (*text)(const RunParameters&);                // the value as the file writes it
    bool (*read)(const std::string& text, RunParameters& p);  // false when the text does not read as one
};

// Every parameter, file by file in line order.
const std::vector<Param>& parameters();
// The parameters of one file, in line order (index = line - 1).
std::vector<const Param*> parameters_of(RunFile f);
// The parameter set by option `name` (without "--"), or null.
const Param* parameter_by_option(const std::string& name);

// The usage lines of the options of one file: "  --molecules M    number of
// molecules, 1 ... 1000 (default 100)".
std::string options_usage(RunFile f);

// Every parameter into summary.json's parameters, under its key: whole
// numbers and reals as numbers, words as text.
void record_parameters(const RunParameters& p, RunSummary& summary);

// The mix a "moves" text names: "standard" or "type=weight,...".  Returns
// false with a message in `error` when the text does not read as one; the
// weights are not checked against MoveMix::validate().
bool parse_moves(const std::string& text, MoveMix& mix, std::string& error);
// The text of a mix: "end=1,kink=1,...", its positive weights in type order.
std::string moves_text(const MoveMix& mix);

// Numbers as the files read and write them.
bool parse_whole(const std::string& text, int64_t& v);  // [+-]digits, 64-bit range
bool parse_real(const std::string& text, double& v);    // [+-]digits[.digits][e[+-]digits], finite
std::string format_whole(int64_t v);
// Shortest text that reads back as the same double, with a decimal point or
// an exponent so that it reads as a real.
std::string format_real(double v);

}  // namespace quorvex
