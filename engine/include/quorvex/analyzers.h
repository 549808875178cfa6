// The engine's own analyzers, one set of columns for every front-end:
//  - Measurements: a row of "timeseries.csv" at each sweep its trigger names,
//    the aggregation-number distribution over the production part
//    ("aggregates.csv"), and at the end the statistics of every column
//    ("summary.json") with the report lines their error bars go into;
//  - TrajectoryAnalyzer: the LAMMPS trajectory's frames, and the folds the
//    engine made, so that unwrapped paths stay continuous.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/analyzer.h"
#include "quorvex/cbmc.h"
#include "quorvex/counters.h"
#include "quorvex/observables.h"
#include "quorvex/summary.h"
#include "quorvex/timeseries.h"
#include "quorvex/trajectory.h"

namespace quorvex {

class Measurements : public Analyzer {
public:
    static constexpr const char* TIMESERIES = "timeseries.csv";
    static constexpr const char* AGGREGATES = "aggregates.csv";
    static constexpr const char* SUMMARY = "summary.json";

    // Samples after sweep `equilibration` count in the distribution.
    explicit Measurements(int64_t equilibration) : equilibration_(equilibration) {}

    // The header of the time series.  "molecules" is the number of molecules
    // at the row's sweep (constant in a canonical run), "widom_weight" the
    // mean Widom weight V 6^(N-1) W of the row's test insertions (NaN
    // without them); both are in every run, so that the header is one.
    static std::vector<std::string> columns();

    // A grand-canonical run: the console report shows <M> (a canonical run's
    // constant M has no error bar to show).
    void set_open(bool open) { open_ = open; }
    // Widom test insertions: `per_row` of them at every row on `system`
    // (which must outlive the analyzer) with their own generator from
    // `seed`, so that they leave the run's draws alone; finish() adds
    // mu = T ln (M / <weight>) with its error bar to the results.  Throws
    // std::invalid_argument for unusable settings.
    void set_widom(System& system, int32_t trials, const Energies& energies, uint64_t seed, int64_t per_row);

    // A new time series, or the one of the run resumed at `sweep` (rows after
    // it dropped); throws std::runtime_error, leaving the file untouched,
    // when its header does not match.  Returns a note, or "".
    std::string open(bool resume, int64_t sweep);

    // Appends the row of `sweep`; the acceptances are those of the moves since
    // the previous row.  Throws RunError when the row cannot be written.
    // Without open(), the rows stay in memory instead (take_rows()).
    void analyze(const Engine& engine, int64_t sweep) override;
    // The rows kept in memory since the last call, one value per column.
    std::vector<std::vector<double>> take_rows() { return std::exchange(rows_, {}); }

    // The distribution so far and the moves since the last row.
    std::string state_key() const override { return "measurements"; }
    std::string state(const Engine& engine) const override;
    void restore(const Engine& engine, const std::string& state) override;
    // Whether restore() took the saved distribution: only when the saved
    // run left out the same sweeps (else it counts this run's samples).
    bool distribution_restored() const { return restored_; }

    // Writes the distribution and the summary of the whole time series (rows
    // of earlier, resumed parts included); returns the report lines.
    std::vector<std::string> finish(RunSummary summary);
    // After finish(): the reported results that are not trustworthy (their
    // console labels); empty when the run reached equilibrium.
    const std::vector<std::string>& untrustworthy() const { return untrustworthy_; }

private:
    int64_t equilibration_;
    std::optional<TimeSeriesWriter> writer_;
    std::vector<std::vector<double>> rows_;  // the rows of a measurement without a file
    AggregateAnalyzer analyzer_;
    AggregationHistogram histogram_;
    MoveCounters previous_;
    bool restored_ = false;
    std::vector<std::string> untrustworthy_;
    bool open_ = false;
    std::unique_ptr<Widom> widom_;
    int64_t widom_per_row_ = 0;
    int32_t widom_molecules_ = 0;
};

class TrajectoryAnalyzer : public Analyzer {
public:
    // Starts the trajectory at `sweep` of a new run, or continues the one in
    // `run_dir` at the snapshot a run resumes from, and records the frame of
    // `sweep`: throws as TrajectoryWriter::start / resume / record do.
    TrajectoryAnalyzer(const std::string& run_dir, int64_t every, const BoxView& box, int64_t sweep, bool resume);

    // The trigger it needs: its frames, and every sweep the engine folds at.
    Trigger trigger(const Trigger& folds) const { return Trigger::every(writer_.every()) | folds; }

    // Tells the writer of the engine's fold at `sweep`, if one moved a chain,
    // and records the frame of `sweep` when one is due; throws RunError.
    void analyze(const Engine& engine, int64_t sweep) override;

    const TrajectoryWriter& writer() const { return writer_; }

private:
    TrajectoryWriter writer_;
};

}  // namespace quorvex
