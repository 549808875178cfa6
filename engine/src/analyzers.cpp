// The engine's analyzers: time series, distribution, summary, trajectory.
#include "quorvex/analyzers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quorvex/engine.h"

namespace quorvex {

namespace {

// The scalars the console report shows, with their labels.
const std::pair<const char*, const char*> kReported[] = {
    {"H_per_molecule", "H per molecule"},
    {"aggregates", "aggregates"},
    {"largest_aggregate", "largest aggregation number"},
    {"free_chains", "free chains"},
    {"mean_aggregation", "mean aggregation number (2 or more)"},
    {"R2", "<R^2>"},
    {"Rg2", "<Rg^2>"},
};

// "mean ± error" with the error to two significant digits and the mean to
// the same decimal place.
std::string estimate_text(double mean, double error) {
    char buf[96];
    if (!(error > 0) || !std::isfinite(error)) {
        std::snprintf(buf, sizeof buf, "%.6g ± %g", mean, error);
        return buf;
    }
    const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(error))));
    std::snprintf(buf, sizeof buf, "%.*f ± %.*f", decimals, mean, decimals, error);
    return buf;
}

}  // namespace

std::vector<std::string> Measurements::columns() {
    std::vector<std::string> c = {"sweep", "temperature", "H", "H_per_molecule"};
    for (size_t t = 0; t < kMoveTypes; ++t)
        c.push_back(std::string("acceptance_") + move_name(static_cast<MoveType>(t)));
    for (const char* name : {"aggregates", "largest_aggregate", "free_chains", "mean_aggregation", "R2", "Rg2"})
        c.push_back(name);
    return c;
}

std::string Measurements::open(bool resume, int64_t sweep) {
    std::string note;
    if (resume)
        writer_.emplace(TimeSeriesWriter::resume(TIMESERIES, columns(), sweep, note));
    else
        writer_.emplace(TIMESERIES, columns());
    return note;
}

void Measurements::analyze(const Engine& engine, int64_t sweep) {
    const Sampler& sampler = engine.sampler();
    const BoxView box = engine.box();
    const Aggregates& a = analyzer_.analyze(box);
    if (sweep > equilibration_) histogram_.add(a);
    const MoveCounters interval = sampler.counters() - previous_;
    previous_ = sampler.counters();
    const ChainSize size = chain_size(box);
    const double h = sampler.energy();
    std::vector<double> row = {static_cast<double>(sweep), sampler.temperature(), h, h / box.sizes.molecules};
    // No value is NaN ("nan" in the file; the statistics skip it): the
    // acceptance of a move type not attempted in the interval, the mean
    // aggregation number of a box without aggregates of two or more.
    for (size_t t = 0; t < kMoveTypes; ++t) {
        const auto type = static_cast<MoveType>(t);
        row.push_back(interval.attempts(type) > 0 ? interval.acceptance(type) : std::nan(""));
    }
    row.insert(row.end(), {static_cast<double>(a.count()), static_cast<double>(a.largest),
                           static_cast<double>(a.free_chains), a.mean_aggregation(), size.r2, size.rg2});
    try {
        writer_->append(row);
    } catch (const std::exception& e) {
        throw RunError(std::string("cannot write the time series: ") + e.what());
    }
}

TrajectoryAnalyzer::TrajectoryAnalyzer(const std::string& run_dir, int64_t every, const BoxView& box, int64_t sweep,
                                       bool resume)
    : writer_(resume ? TrajectoryWriter::resume(run_dir, every, box, sweep)
                     : TrajectoryWriter::start(run_dir, every, box, sweep)) {
    writer_.record(sweep, box);
}

void TrajectoryAnalyzer::analyze(const Engine& engine, int64_t sweep) {
    const Fold& fold = engine.last_fold();
    if (fold.sweep == sweep && fold.moved) {
        try {
            writer_.folded(sweep, fold.shifts);
        } catch (const std::exception& e) {
            throw RunError(std::string("the trajectory refused a fold: ") + e.what());
        }
    }
    if (!writer_.due(sweep)) return;
    try {
        writer_.record(sweep, engine.box());
    } catch (const std::exception& e) {
        throw RunError("cannot write the trajectory frame of sweep " + std::to_string(sweep) + ": " + e.what());
    }
}

std::vector<std::string> Measurements::finish(RunSummary summary) {
    write_aggregates_csv(AGGREGATES, histogram_);
    summary.results = summarize(read_timeseries(TIMESERIES), equilibration_);
    write_summary_json(SUMMARY, summary);
    std::vector<std::string> lines;
    bool short_run = false;
    for (const auto& [column, label] : kReported)
        for (const auto& [name, e] : summary.results) {
            if (name != column) continue;
            lines.push_back(std::string("  ") + label + ": " + estimate_text(e.mean, e.error) +
                            (e.trustworthy ? "" : " (*)"));
            short_run |= !e.trustworthy;
        }
    if (short_run)
        lines.push_back(
            "  (*) the run is too short for a trustworthy error bar: fewer than 20 independent blocks "
            "after equilibration; run longer or sample more often");
    return lines;
}

}  // namespace quorvex
