// The summary of a run, "summary.json": what was run (parameters, seed,
// temperature, library file, program version) and every result with its
// error bar.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvex/statistics.h"
#include "quorvex/timeseries.h"

namespace quorvex {

// The program's version: `git describe --always --dirty` of the checkout it
// was built from (a commit hash, "-dirty" with uncommitted changes), or
// "unknown" when it was not built from a git checkout.
const char* program_version();

using ParameterValue = std::variant<std::string, double, int64_t, bool>;

// When a column of the time series stopped drifting: the sweep of the first
// row of its stationary stretch over the whole run (stationarity(), blocks
// of the run from its first row), none when it never did, and its two
// halves after the equilibration cut compared (halves_difference()).
struct Drift {
    std::optional<double> stationary_from_sweep;
    double halves_z = 0;
};

struct RunSummary {
    std::map<std::string, ParameterValue> parameters;  // written in key order
    uint64_t seed = 0;
    double temperature = std::numeric_limits<double>::quiet_NaN();
    std::string library;  // the library file used
    std::string version = program_version();
    std::vector<std::pair<std::string, Estimate>> results;  // written in this order
    // Whether every main result (those the console reports) is trustworthy:
    // written as the top-level field
    // "equilibrated" when set, so that a run which ended before equilibrium
    // says so in one place, not only in a per-result flag.
    std::optional<bool> equilibrated;
    // When each column stopped drifting (drift()); written as the top-level
    // object "stationary" when not empty.
    std::vector<std::pair<std::string, Drift>> stationary;
};

std::vector<std::pair<std::string, Drift>> drift(const TimeSeries& series, int64_t equilibration_sweeps);

// Statistics of every column but "sweep" over the rows whose sweep lies
// after `equilibration_sweeps`, in column order.
std::vector<std::pair<std::string, Estimate>> summarize(const TimeSeries& series, int64_t equilibration_sweeps);

// A number as summary.json writes it: the shortest text that reads back to
// the same double; null when it is not finite.
std::string json_number(double v);

// The JSON text: an object with "version", "library", "seed",
// "temperature", "equilibrated" (when set), "parameters" (object) and "results" (object of objects with
// "mean", "error", "naive_error", "tau", "tau_error", "samples", "blocks",
// "trustworthy"), then "stationary" when set (object of objects with
// "from_sweep", null when the column never stopped drifting, and "halves_z").  Strings are escaped; non-finite numbers are null.
std::string summary_json(const RunSummary& s);

// Writes summary_json(s) to `path`; throws std::runtime_error naming the
// file when it cannot be written.
void write_summary_json(const std::string& path, const RunSummary& s);

}  // namespace quorvex
