// Time series, distribution and summary of a quorvex-run run.
#include "host/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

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
    for (size_t t = 0; t < quorvex::kMoveTypes; ++t)
        c.push_back(std::string("acceptance_") + quorvex::move_name(static_cast<quorvex::MoveType>(t)));
    for (const char* name : {"aggregates", "largest_aggregate", "free_chains", "mean_aggregation", "R2", "Rg2"})
        c.push_back(name);
    return c;
}

std::string Measurements::open(bool resume, int64_t sweep) {
    std::string note;
    if (resume)
        writer_.emplace(quorvex::TimeSeriesWriter::resume(TIMESERIES, columns(), sweep, note));
    else
        writer_.emplace(TIMESERIES, columns());
    return note;
}

void Measurements::sample(int64_t sweep, const quorvex::Sampler& sampler, const quorvex::BoxView& box) {
    const quorvex::Aggregates& a = analyzer_.analyze(box);
    if (sweep > equilibration_) histogram_.add(a);
    const quorvex::MoveCounters interval = sampler.counters() - previous_;
    previous_ = sampler.counters();
    const quorvex::ChainSize size = quorvex::chain_size(box);
    const double h = sampler.energy();
    std::vector<double> row = {static_cast<double>(sweep), sampler.temperature(), h, h / box.sizes.molecules};
    // No value is NaN ("nan" in the file; the statistics skip it): the
    // acceptance of a move type not attempted in the interval, the mean
    // aggregation number of a box without aggregates of two or more.
    for (size_t t = 0; t < quorvex::kMoveTypes; ++t) {
        const auto type = static_cast<quorvex::MoveType>(t);
        row.push_back(interval.attempts(type) > 0 ? interval.acceptance(type) : std::nan(""));
    }
    row.insert(row.end(), {static_cast<double>(a.count()), static_cast<double>(a.largest),
                           static_cast<double>(a.free_chains), a.mean_aggregation(), size.r2, size.rg2});
    writer_->append(row);
}

std::vector<std::string> Measurements::finish(quorvex::RunSummary summary) {
    quorvex::write_aggregates_csv(AGGREGATES, histogram_);
    summary.results = quorvex::summarize(quorvex::read_timeseries(TIMESERIES), equilibration_);
    quorvex::write_summary_json(SUMMARY, summary);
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

}  // namespace host
