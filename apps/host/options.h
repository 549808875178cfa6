// quorvex-run's command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/description.h"

namespace host {

struct Options {
    std::string run_dir = "run";
    bool run_dir_given = false;
    std::string library;
    // The values given for fields of _init.dat, as written, in order.
    std::vector<std::pair<const quorvex::Param*, std::string>> init;
    std::optional<std::array<double, 8>> strategy;
    std::optional<int64_t> trajectory_every;           // _run.dat; 0: none
    std::optional<double> temperature;                 // _run.dat
    std::optional<std::pair<double, int64_t>> anneal;  // T0 and K (T1 goes to temperature)
    std::optional<bool> library_driver;                // _run.dat
    std::optional<int64_t> sample_every;               // _run.dat
    std::optional<int64_t> equilibrate;                // _run.dat; -1: auto
    std::optional<std::string> moves;                  // _run.dat: the thermal engine's move mix
    std::optional<double> e_head_tail;                 // _run.dat: E_HT
    std::optional<int64_t> trials;                     // _run.dat: Rosenbluth trial sites per segment
    std::optional<double> activity;                    // _run.dat: grand-canonical activity z > 0
    std::optional<int64_t> max_molecules;              // _run.dat: K of a grand-canonical run
    std::optional<bool> start_saw;                     // _run.dat: the starting box from _SAW
    std::optional<int64_t> widom;                      // _run.dat: Widom test insertions per row
    std::optional<uint32_t> seed;                      // default: the continued run's seed on resume, else 1
    bool resume = false;
    std::optional<int64_t> resume_step;
    bool overwrite = false;    // a new run in a directory with results: move them aside first
    bool verbose = false;      // the library's console output on standard output
    bool picture = false;      // a PNG of every Surface Evolver scene
    double progress_s = 60.0;  // progress line period when standard error is no terminal
    bool help = false;
    std::string command_line;  // the program's arguments, for the run log
};

// The help text.
std::string usage();

// Parses the arguments; on a usage error prints it and exits with status 2.
Options parse_options(int argc, char** argv);

// Puts the command-line values into a run description.
void apply_init(const Options& o, quorvex::Description& d);
void apply_strategy(const Options& o, quorvex::Description& d);
void apply_run(const Options& o, quorvex::Description& d);

}  // namespace host
