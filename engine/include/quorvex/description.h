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
#include "quorvex/run_check.h"
#include "quorvex/sampler.h"
#include "quorvex/summary.h"
#include "quorvex/system.h"

namespace quorvex {

// The run description: the fields of the three files, described once in
// the engine's parameter table (quorvex/params.h).
using Description = RunParameters;

// What summary.json records of a run besides its results: the parameters,
// the sweeps, the equilibration cut, the seed, temperature and library.
RunSummary run_summary(const Description& d, int64_t first_sweep, int64_t last_sweep, uint64_t seed,
                       const std::string& library);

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

}  // namespace quorvex
