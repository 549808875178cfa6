// The engine's analyzers: time series, distribution, summary, trajectory.
#include "quorvex/analyzers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "quorvex/engine.h"
#include "quorvex/params.h"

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

// One line: per reported column, the sweep from which the run's block means
// agree ("never" while it drifts, "after the cut" when that is later than
// the equilibration cut) and how far its production halves lie apart.
std::string drift_line(const std::vector<std::pair<std::string, Drift>>& stationary, int64_t equilibration) {
    std::string line = "  Stationary from sweep (" + std::to_string(kDriftBlocks) +
                       " blocks of the run, means within " + std::to_string(static_cast<int>(kDriftSigmas)) +
                       " errors; halves after the cut apart by z errors):";
    const char* sep = " ";
    for (const auto& [column, label] : kReported)
        for (const auto& [name, d] : stationary) {
            if (name != column) continue;
            char z[32];
            std::snprintf(z, sizeof z, "%.1f", d.halves_z);
            std::string from = "never";
            if (d.stationary_from_sweep) {
                from = std::to_string(static_cast<long long>(*d.stationary_from_sweep));
                if (*d.stationary_from_sweep > static_cast<double>(equilibration)) from += " (after the cut)";
            }
            line += sep + std::string(label) + " " + from + " (z " + z + ")";
            sep = ", ";
        }
    return line;
}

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
    for (const char* name : {"aggregates", "largest_aggregate", "free_chains", "mean_aggregation", "R2", "Rg2",
                             "molecules", "widom_weight"})
        c.push_back(name);
    return c;
}

void Measurements::set_widom(System& system, int32_t trials, const Energies& energies, uint64_t seed, int64_t per_row) {
    if (per_row < 1) throw std::invalid_argument("Widom test insertions: at least one per row");
    if (system.sizes().molecules < 1 || system.sizes().molecules >= 1000)
        throw std::invalid_argument("Widom test insertions need 1 ... 999 molecules in the box");
    widom_ = std::make_unique<Widom>(system, trials, energies, 1.0, seed);
    widom_per_row_ = per_row;
    widom_molecules_ = system.sizes().molecules;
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
    const ChainSize size{analyzer_.chain_r2(), analyzer_.chain_rg2()};
    const double h = sampler.energy();
    // Per molecule of the row's own box; NaN in an empty one.
    const int32_t m = box.sizes.molecules;
    std::vector<double> row = {static_cast<double>(sweep), sampler.temperature(), h, m > 0 ? h / m : std::nan("")};
    // No value is NaN ("nan" in the file; the statistics skip it): the
    // acceptance of a move type not attempted in the interval, the mean
    // aggregation number of a box without aggregates of two or more.
    for (size_t t = 0; t < kMoveTypes; ++t) {
        const auto type = static_cast<MoveType>(t);
        row.push_back(interval.attempts(type) > 0 ? interval.acceptance(type) : std::nan(""));
    }
    row.insert(row.end(),
               {static_cast<double>(a.count()), static_cast<double>(a.largest), static_cast<double>(a.free_chains),
                a.mean_aggregation(), size.r2, size.rg2, static_cast<double>(m)});
    double weight = std::nan("");
    if (widom_) {
        widom_->set_temperature(sampler.temperature());
        double sum = 0.0;
        for (int64_t k = 0; k < widom_per_row_; ++k) sum += widom_->sample();
        weight = sum / static_cast<double>(widom_per_row_);
    }
    row.push_back(weight);
    if (!writer_) {
        rows_.push_back(std::move(row));
        return;
    }
    try {
        writer_->append(row);
    } catch (const std::exception& e) {
        throw RunError(std::string("cannot write the time series: ") + e.what());
    }
}

namespace {
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
}  // namespace

std::string Measurements::state(const Engine& engine) const {
    std::ostringstream s;
    s << equilibration_ << " | " << histogram_.state() << " |";
    const MoveCounters pending = engine.has_sampler() ? engine.sampler().counters() - previous_ : MoveCounters{};
    for (int64_t v : pending.attempted) s << ' ' << v;
    for (int64_t v : pending.accepted) s << ' ' << v;
    return s.str();
}

void Measurements::restore(const Engine& engine, const std::string& state) {
    const size_t bar1 = state.find('|'), bar = bar1 == std::string::npos ? bar1 : state.find('|', bar1 + 1);
    int64_t equilibration = -1;
    if (bar == std::string::npos || !parse_whole(trimmed(state.substr(0, bar1)), equilibration))
        throw std::invalid_argument("not a state of the measurements");
    AggregationHistogram h;
    h.set_state(state.substr(bar1 + 1, bar - bar1 - 1));
    std::istringstream in(state.substr(bar + 1));
    MoveCounters pending;
    for (int64_t& v : pending.attempted) in >> v;
    for (int64_t& v : pending.accepted) in >> v;
    std::string rest;
    if (!in || in >> rest) throw std::invalid_argument("not a state of the measurements");
    // The distribution holds the samples after the saved run's equilibration:
    // it goes on only when this run leaves out the same sweeps.
    restored_ = equilibration == equilibration_;
    if (restored_) histogram_ = h;
    // The next row's interval: the moves since the last row before the stop
    // and those after it.
    const MoveCounters now = engine.has_sampler() ? engine.sampler().counters() : MoveCounters{};
    previous_ = now - pending;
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
            writer_.folded(sweep, fold.shifts, engine.box());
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
    const TimeSeries series = read_timeseries(TIMESERIES);
    summary.results = summarize(series, equilibration_);
    summary.stationary = drift(series, equilibration_);
    // The chemical potential from the mean Widom weight and its blocked
    // error, under the name "mu"; it shares the weight's samples, tau and
    // verdict.
    if (widom_)
        for (const auto& [name, e] : summary.results) {
            if (name != "widom_weight" || !(e.mean > 0.0)) continue;
            Estimate mu = e;
            const ChemicalPotential p = chemical_potential(e.mean, e.error, widom_molecules_, summary.temperature);
            mu.mean = p.mu;
            mu.error = p.error;
            mu.naive_error = summary.temperature * e.naive_error / e.mean;
            summary.results.emplace_back("mu", mu);
            break;
        }
    untrustworthy_.clear();
    std::vector<std::string> lines;
    bool short_run = false;
    std::vector<std::pair<const char*, const char*>> reported(std::begin(kReported), std::end(kReported));
    if (open_) reported.emplace_back("molecules", "molecules <M>");
    if (widom_) reported.emplace_back("mu", "chemical potential mu (Widom)");
    for (const auto& [column, label] : reported)
        for (const auto& [name, e] : summary.results) {
            if (name != column) continue;
            lines.push_back(std::string("  ") + label + ": " + estimate_text(e.mean, e.error) +
                            (e.trustworthy ? "" : " (*)"));
            short_run |= !e.trustworthy;
            if (!e.trustworthy) untrustworthy_.push_back(label);
        }
    // The verdict is that of the results the console reports (the acceptance
    // columns of move types a mix leaves out hold no number at all).
    summary.equilibrated = !summary.results.empty() && untrustworthy_.empty();
    write_summary_json(SUMMARY, summary);
    if (short_run)
        lines.push_back(
            "  (*) the run is too short for a trustworthy error bar: fewer than 20 independent blocks "
            "after equilibration; run longer or sample more often");
    lines.push_back(drift_line(summary.stationary, equilibration_));
    return lines;
}

}  // namespace quorvex
