/*
 * Turns a finished run into console tables and summary.json files. The statistics are computed
 * from the time series read back from disk, so the series must be completely written before a
 * report starts. Tempering is reported from the per-temperature directories by one rank, while for
 * independent replicas every rank summarises its own directory and rank 0 merges what it gathers.
 * Both paths start from the same basic summary, share the move table, and embed a timing object
 * that the caller has already formatted as JSON.
 */
#include "report.h"

#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>

#include "comm.h"
#include "quorvex/moves.h"
#include "quorvex/summary.h"
#include "quorvex/timeseries.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace qvmpi {

namespace {

// Leaves `results` for the caller to fill. The seed set here is the ensemble's, which suits a
// temperature whose samples come from whichever replicas held it; report_replicas overwrites it
// with the replica's own.
RunSummary base_summary(const Plan& p, double temperature) {
    RunSummary s;
    s.seed = p.identity.seed;
    s.temperature = temperature;
    s.library = p.options.library;
    const quorvex::Description& d = p.description;
    // "sweeps" is the absolute last sweep, not the number done since a resume: a run resumed at
    // 1000 and ended at 5000 records 5000.
    s.parameters = {{"mode", p.identity.mode},
                    {"replicas", int64_t{p.identity.replicas}},
                    {"molecules", d.molecules},
                    {"segments", d.segments},
                    {"heads", d.heads},
                    {"edge", d.edge},
                    {"e_tail", d.e_tail},
                    {"e_head", d.e_head},
                    {"sweeps", p.last_sweep},
                    {"sample_every", p.sampling.sample_every},
                    {"equilibration", p.sampling.equilibration}};
    if (p.tempering()) s.parameters["exchange_every"] = p.options.exchange_every;
    if (d.activity > 0) {  // grand-canonical: "molecules" above is the starting number
        s.parameters["activity"] = d.activity;
        s.parameters["max_molecules"] = d.max_molecules;
    }
    return s;
}

}  // namespace

namespace {

// The statistics of a time series file, without the bookkeeping columns.
std::vector<std::pair<std::string, Estimate>> quantity_results(const fs::path& file, const Plan& p) {
    std::vector<std::pair<std::string, Estimate>> all =
        summarize(read_timeseries(file.string()), p.sampling.equilibration);
    std::vector<std::pair<std::string, Estimate>> kept;
    // The filter must keep the column order, because report_tempering picks its quantities by
    // position.
    for (auto& r : all)
        if (r.first != "replica" && r.first != "temperature") kept.push_back(r);
    return kept;
}

}  // namespace

// Both shares are fractions of the loop's wall-clock time, and a zero total gives 0 instead of a
// division by zero. With total 200 s, exchanges 10 s and exchange_cost 2 s they are 0.05 and 0.01;
// the 0.04 between them is mostly time spent waiting for slower ranks.
std::string timing_json(const Timing& t, double sweeps_per_second, double per_processor_second, double peak_mb) {
    return "{\"seconds\": " + json_number(t.total) + ", \"sweeps_per_second\": " + json_number(sweeps_per_second) +
           ", \"sweeps_per_processor_second\": " + json_number(per_processor_second) +
           ", \"exchange_share\": " + json_number(t.total > 0 ? t.exchanges / t.total : 0) +
           ", \"exchange_cost_share\": " + json_number(t.total > 0 ? t.exchange_cost / t.total : 0) +
           ", \"peak_memory_mb_per_rank\": " + json_number(peak_mb) +
           ", \"note\": \"one wall-clock measurement of rank 0, no error bar\"}";
}

namespace {

// The acceptance of every move type at each temperature, on the console
// (binomial error) and as the JSON list "moves" of summary.json (per type:
// attempted, accepted, their share and its binomial error).
std::string report_moves(const std::vector<double>& temperatures, const std::vector<MoveCounters>& moves,
                         std::FILE* console) {
    std::fprintf(
        console,
        "\nmove acceptance over this run's sweeps (summed over the ranks; binomial error, ignores correlation):\n");
    std::string json;
    // Entry s of `moves` belongs to temperatures[s], so `temperatures` must be at least as long as
    // `moves`; extra temperatures are ignored.
    for (size_t s = 0; s < moves.size(); ++s) {
        std::fprintf(console, "  T = %g:\n", temperatures[s]);
        std::string types;
        for (size_t t = 0; t < kAllMoveTypes; ++t) {
            const MoveCounters& m = moves[s];
            // A type that was not attempted has no share to compute, so it is left out of the
            // console and the JSON alike; readers of "types" must expect missing keys.
            if (m.attempted[t] == 0) continue;
            const char* name = move_name(static_cast<MoveType>(t));
            const qvmpi::Acceptance a = qvmpi::acceptance(m.accepted[t], m.attempted[t]);
            std::fprintf(console, "    %-12s %s\n", name,
                         qvmpi::acceptance_text(m.accepted[t], m.attempted[t]).c_str());
            // The separator depends on whether something was written already, not on t: if type 0
            // is skipped, type 1 comes first and must not start with a comma.
            types += std::string(types.empty() ? "" : ", ") + "\"" + name +
                     "\": {\"attempted\": " + std::to_string(m.attempted[t]) +
                     ", \"accepted\": " + std::to_string(m.accepted[t]) + ", \"share\": " + json_number(a.ratio) +
                     ", \"share_error\": " + json_number(a.error) + "}";
        }
        // Here the index is enough for the separator, since each temperature gets an entry even
        // when its "types" object is empty.
        json += std::string(s ? ",\n  " : "  ") + "{\"temperature\": " + json_number(temperatures[s]) +
                ", \"types\": {" + types + "}}";
    }
    return json;
}

}  // namespace

// Has no rank check of its own: it belongs on rank 0, the rank that holds the console and the
// moves summed over the ranks. Each temperature's summary is written to its own directory and also
// repeated under "by_temperature" in the run's summary.json.
void report_tempering(const Plan& p, const qvmpi::Ladder& ladder, const std::vector<MoveCounters>& moves,
                      const std::string& timing, std::FILE* console) {
    const fs::path run = p.options.run_dir;
    std::string by_t, pairs;
    std::fprintf(console, "\n");
    for (int s = 0; s < ladder.slots(); ++s) {
        RunSummary sum = base_summary(p, ladder.temperatures()[static_cast<size_t>(s)]);
        sum.results = quantity_results(temperature_dir(run, s) / "timeseries.csv", p);
        write_summary_json((temperature_dir(run, s) / "summary.json").string(), sum);
        by_t += std::string(s ? ",\n  " : "  ") + summary_json(sum);
        // Positions follow the columns of the per-temperature series once "replica" is dropped:
        // energy 0, tail_tail 1, head_head 2, r2 3, rg2 4. A change to that column list must be
        // matched here.
        const Estimate& h = sum.results[0].second;
        const Estimate& rg = sum.results[4].second;
        std::string line = "<H> = " + format_estimate(h) + ", <Rg2> = " + format_estimate(rg);
        // Position 5, the molecules column, exists only in grand-canonical series, hence the same
        // activity test as where the columns are chosen.
        if (p.description.activity > 0) line += ", <M> = " + format_estimate(sum.results[5].second);
        std::fprintf(console, "T = %-8g %s\n", sum.temperature, line.c_str());
    }
    std::fprintf(console, "\nexchange acceptance (binomial error, ignores correlation between rounds):\n");
    // Counter s covers the neighbours s and s + 1, so four temperatures give three pairs. A single
    // slot gives none, and "pairs" becomes an empty list.
    for (int s = 0; s + 1 < ladder.slots(); ++s) {
        const qvmpi::Acceptance a = qvmpi::acceptance(ladder.accepted(s), ladder.attempted(s));
        std::fprintf(console, "  %g <-> %g: %s\n", ladder.temperatures()[static_cast<size_t>(s)],
                     ladder.temperatures()[static_cast<size_t>(s) + 1],
                     qvmpi::acceptance_text(ladder.accepted(s), ladder.attempted(s)).c_str());
        pairs += std::string(s ? ",\n    " : "    ") +
                 "{\"low\": " + json_number(ladder.temperatures()[static_cast<size_t>(s)]) +
                 ", \"high\": " + json_number(ladder.temperatures()[static_cast<size_t>(s) + 1]) +
                 ", \"attempted\": " + std::to_string(ladder.attempted(s)) +
                 ", \"accepted\": " + std::to_string(ladder.accepted(s)) + ", \"acceptance\": " + json_number(a.ratio) +
                 ", \"acceptance_error\": " + json_number(a.error) +
                 ", \"acceptance_limit_95\": " + json_number(a.limit) + "}";
    }
    const std::string moves_json = report_moves(ladder.temperatures(), moves, console);
    std::string temps;
    for (size_t s = 0; s < ladder.temperatures().size(); ++s)
        temps += (s ? ", " : "") + json_number(ladder.temperatures()[s]);
    write_text(run / "summary.json",
               "{\n\"mode\": \"tempering\",\n\"version\": \"" + std::string(program_version()) + "\",\n\"seed\": " +
                   std::to_string(p.identity.seed) + ",\n\"replicas\": " + std::to_string(p.identity.replicas) +
                   ",\n\"sweeps\": " + std::to_string(p.last_sweep) +
                   ",\n\"exchange_every\": " + std::to_string(p.options.exchange_every) + ",\n\"temperatures\": [" +
                   temps + "],\n\"pairs\": [\n" + pairs + "\n],\n\"moves\": [\n" + moves_json +
                   "\n],\n\"timing\": " + timing + ",\n\"by_temperature\": [\n" + by_t + "\n]\n}\n");
}

// Each rank summarises its replica; rank 0 merges the means.
void report_replicas(const Plan& p, const std::vector<MoveCounters>& moves_by_slot, const std::string& timing,
                     std::FILE* console) {
    const fs::path run = p.options.run_dir;
    RunSummary sum = base_summary(p, p.identity.temperatures[0]);
    // The same seed that finish_replica records, so the entry under "by_replica" agrees with the
    // replica's own summary.
    sum.seed = qvmpi::replica_seed(p.identity.seed, g_rank);
    sum.results = quantity_results(replica_dir(run, g_rank) / "timeseries.csv", p);
    // Both gathers need every rank to take part, so they stay ahead of the return for the ranks
    // other than 0; returning earlier would leave rank 0 waiting.
    const std::vector<std::string> texts = gather_text(summary_json(sum));
    std::vector<double> row;
    // Flattens the estimates to mean, error, mean, error and so on. With 3 quantities a row has 6
    // numbers, so replica 2's quantity 1 has its mean at 2 * 6 + 2 = 14 and its error at 15. This
    // holds only if every replica has the same quantities in the same order.
    for (const auto& r : sum.results) row.insert(row.end(), {r.second.mean, r.second.error});
    const std::vector<double> all = gather_rows(row);
    if (g_rank != 0) return;
    std::fprintf(console, "\n%-10s %-30s %-14s %s\n", "quantity", "mean +- error from the spread", "blocking error",
                 "ratio");
    std::string results;
    for (size_t q = 0; q < sum.results.size(); ++q) {
        std::vector<Estimate> per_replica(static_cast<size_t>(g_ranks));
        for (size_t k = 0; k < per_replica.size(); ++k) {
            per_replica[k].mean = all[k * row.size() + 2 * q];
            per_replica[k].error = all[k * row.size() + 2 * q + 1];
        }
        // A column without a value on some replica (the acceptance of a move
        // type the mix leaves out, the mean aggregation without aggregates)
        // has no merged mean.
        if (std::any_of(per_replica.begin(), per_replica.end(),
                        [](const Estimate& e) { return !std::isfinite(e.mean); }))
            continue;
        const qvmpi::Merged m = qvmpi::merge_replicas(per_replica);
        const std::string& name = sum.results[q].first;
        // The ratio compares the scatter between replicas with the error estimated inside them:
        // well above 1 suggests that the replicas differ more than their own errors explain. A
        // zero blocking error prints as nan, on the console only.
        std::fprintf(console, "%-10s %14.6g +- %-12.3g %-14.3g %.2f\n", name.c_str(), m.mean, m.spread_error,
                     m.blocking_error, m.blocking_error > 0 ? m.spread_error / m.blocking_error : NAN);
        results += std::string(results.empty() ? "  " : ",\n  ") + "\"" + name +
                   "\": {\"mean\": " + json_number(m.mean) + ", \"spread_error\": " + json_number(m.spread_error) +
                   ", \"blocking_error\": " + json_number(m.blocking_error) + "}";
    }
    // With 9 replicas this is 100 / sqrt(16) = 25 %, with 3 it is 50 %.
    std::fprintf(console, "(spread error from %d replicas: itself uncertain by about 1/sqrt(2(K-1)) = %.0f %%)\n",
                 g_ranks, 100.0 / std::sqrt(2.0 * (g_ranks - 1)));
    // Without tempering the ladder repeats one temperature for each rank, so its slots are added
    // up and report_moves gets a single entry.
    MoveCounters moves;  // every replica at the one temperature
    for (const MoveCounters& m : moves_by_slot) moves += m;
    const std::string moves_json = report_moves(p.identity.temperatures, {moves}, console);
    std::string by_r;
    // Each text is already a complete JSON object and is pasted in unchanged.
    for (size_t k = 0; k < texts.size(); ++k) by_r += std::string(k ? ",\n  " : "  ") + texts[k];
    write_text(run / "summary.json",
               "{\n\"mode\": \"replicas\",\n\"version\": \"" + std::string(program_version()) +
                   "\",\n\"seed\": " + std::to_string(p.identity.seed) + ",\n\"replicas\": " + std::to_string(g_ranks) +
                   ",\n\"temperature\": " + json_number(p.identity.temperatures[0]) + ",\n\"sweeps\": " +
                   std::to_string(p.last_sweep) + ",\n\"results\": {\n" + results + "\n},\n\"moves\": [\n" +
                   moves_json + "\n],\n\"timing\": " + timing + ",\n\"by_replica\": [\n" + by_r + "\n]\n}\n");
}

// The peak over the life of the calling process, not its present use, and for this rank alone. The
// zeroed struct makes a failed call report 0.
double peak_memory_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in kB
}

void start_line(const Plan& p, std::FILE* console) {
    const quorvex::Description& d = p.description;
    std::string temps;
    // %g needs at most 13 characters for a finite double, so 32 bytes also hold the comma.
    for (double t : p.identity.temperatures) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%g", temps.empty() ? "" : ",", t);
        temps += buf;
    }
    // first_sweep is already done, so the range starts one later: a fresh run prints from 1, one
    // resumed at 1000 from 1001.
    std::fprintf(console,
                 "quorvex-run-mpi: %s, %d replicas, T = %s; %lld molecules of %lld segments (%lld heads), EDGE %lld;"
                 " sweeps %lld ... %lld; seed %llu\n",
                 p.tempering() ? "parallel tempering" : "independent replicas", p.identity.replicas, temps.c_str(),
                 static_cast<long long>(d.molecules), static_cast<long long>(d.segments),
                 static_cast<long long>(d.heads), static_cast<long long>(d.edge),
                 static_cast<long long>(p.first_sweep + 1), static_cast<long long>(p.last_sweep),
                 static_cast<unsigned long long>(p.identity.seed));
    // The attempts per sweep come from the starting number of molecules: 100 molecules of 8
    // segments give 800, however many the box holds later.
    if (d.activity > 0)
        std::fprintf(console, "grand-canonical at activity z = %s, at most %lld molecules, a sweep %lld attempts\n",
                     quorvex::format_real(d.activity).c_str(), static_cast<long long>(d.max_molecules),
                     static_cast<long long>(d.molecules * d.segments));
    for (const std::string& note : p.notes) std::fprintf(console, "note: %s\n", note.c_str());
    // A console redirected to a file or pipe is buffered, so without the flush these lines could
    // stay unseen long into the run.
    std::fflush(console);
}

}  // namespace qvmpi
