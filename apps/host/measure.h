// The observables of a quorvex-run run: a row of "timeseries.csv" every K
// sweeps, the aggregation-number distribution over the production part
// ("aggregates.csv"), and at the end the statistics of every column
// ("summary.json") and the console report with error bars.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/counters.h"
#include "quorvex/observables.h"
#include "quorvex/sampler.h"
#include "quorvex/summary.h"
#include "quorvex/timeseries.h"

namespace host {

class Measurements {
public:
    static constexpr const char* TIMESERIES = "timeseries.csv";
    static constexpr const char* AGGREGATES = "aggregates.csv";
    static constexpr const char* SUMMARY = "summary.json";

    // Every `every` sweeps; samples after sweep `equilibration` count in the
    // distribution.
    Measurements(int64_t every, int64_t equilibration) : every_(every), equilibration_(equilibration) {}

    // The header of the time series.
    static std::vector<std::string> columns();

    // A new time series, or the one of the run resumed at `sweep` (rows after
    // it dropped); throws std::runtime_error, leaving the file untouched,
    // when its header does not match.  Returns a note, or "".
    std::string open(bool resume, int64_t sweep);

    bool due(int64_t sweep) const { return sweep % every_ == 0; }
    // Appends the row of `sweep`; the acceptances are those of the moves since
    // the previous row.
    void sample(int64_t sweep, const quorvex::Sampler& sampler, const quorvex::BoxView& box);

    // Writes the distribution and the summary of the whole time series (rows
    // of earlier, resumed parts included); returns the report lines.
    std::vector<std::string> finish(quorvex::RunSummary summary);

private:
    int64_t every_;
    int64_t equilibration_;
    std::optional<quorvex::TimeSeriesWriter> writer_;
    quorvex::AggregateAnalyzer analyzer_;
    quorvex::AggregationHistogram histogram_;
    quorvex::MoveCounters previous_;
};

}  // namespace host
