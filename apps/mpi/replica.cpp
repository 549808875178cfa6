#include "replica.h"

#include <mpi.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "comm.h"
#include "quorvex/analyzers.h"
#include "quorvex/configuration.h"
#include "quorvex/engine.h"
#include "quorvex/files.h"
#include "quorvex/observables.h"
#include "quorvex/timeseries.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace qvmpi {

namespace {

// The quantities of the per-temperature time series; a grand-canonical run
// adds the molecules the replica holds.
std::vector<std::string> quantities(bool open) {
    std::vector<std::string> q = {"energy", "tail_tail", "head_head", "r2", "rg2"};
    if (open) q.push_back("molecules");
    return q;
}

std::vector<double> measure(const Sampler& s, const System& sys, bool open) {
    const Contacts c = s.contacts();
    const ChainSize size = chain_size(sys.view());
    std::vector<double> row = {s.energy(), static_cast<double>(c.tail_tail), static_cast<double>(c.head_head), size.r2,
                               size.rg2};
    if (open) row.push_back(static_cast<double>(sys.sizes().molecules));
    return row;
}

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The samples of the per-temperature time series: each row waits on its
// rank, with the temperature slot its replica held, until the ranks meet.
class TemperatureSamples : public Analyzer {
public:
    TemperatureSamples(const qvmpi::Ladder& ladder, std::vector<double>& pending, bool open)
        : ladder_(ladder), pending_(pending), open_(open) {}
    void analyze(const Engine& engine, int64_t sweep) override {
        const std::vector<double> row = measure(engine.sampler(), engine.system(), open_);
        pending_.push_back(static_cast<double>(sweep));
        pending_.push_back(static_cast<double>(ladder_.slot_of(g_rank)));
        pending_.insert(pending_.end(), row.begin(), row.end());
    }

private:
    const qvmpi::Ladder& ladder_;
    std::vector<double>& pending_;
    const bool open_;
};

// One replica's run, on its rank, in its replica's directory (the run
// directory is absolute by then).  The replica is an Engine with the
// analyzers quorvex-run registers (the time series, the fold); the sweeps
// between exchange rounds and checkpoints are Engine::run calls.
class Run {
public:
    Run(const Plan& p, Library& lib)
        : p_(p),
          run_(p.options.run_dir),
          lib_(lib),
          ladder_(ladder_temperatures(p)),
          exchange_gen_(p.identity.seed),
          quantities_(quantities(p.description.activity > 0)) {
        const quorvex::Description& d = p.description;
        const Sizes sizes{static_cast<int32_t>(d.molecules), static_cast<int32_t>(d.segments),
                          static_cast<int32_t>(d.heads), static_cast<int32_t>(d.edge)};
        std::optional<EngineState> state;
        if (!p.state_text.empty()) {
            const Checkpoint c = Checkpoint::from_text(p.state_text);
            ladder_ = qvmpi::Ladder::from_text(c.ladder);
            std::istringstream(c.exchange) >> exchange_gen_;
            state = Engine::read_state(Engine::state_file(c.sweep));
            if (state->sweep != c.sweep)
                throw std::runtime_error(Engine::state_file(c.sweep) + " holds the state of sweep " +
                                         std::to_string(state->sweep));
            last_checkpoint_ = c.sweep;
        }
        quorvex::Description mine = d;
        mine.temperature = ladder_.temperature_of(g_rank);
        mine.anneal_sweeps = 0;
        const uint64_t seed = qvmpi::replica_seed(p.identity.seed, g_rank);
        SamplerConfig config = quorvex::sampler_config(mine, seed, p.first_sweep);
        auto system = std::make_unique<System>(sizes);
        // A grand-canonical replica's snapshot holds the molecules its state
        // records (checked by rank 0 before the run), not the starting number.
        if (state && state->molecules >= 0) system->set_molecules(state->molecules);
        engine_ = std::make_unique<Engine>(lib_, std::move(system), config, quorvex::schedule(mine), p.first_sweep);
        if (state)
            engine_->load_snapshot();
        else  // from the replica's seed, as quorvex-run grows from its own
            grow_start_box(*engine_, d, seed);
        engine_->start_sampler();
        const std::string fault = engine_->system().check();
        if (!fault.empty()) throw std::runtime_error("the configuration is inconsistent: " + fault);
        // The steps in quorvex-run's order: the time series, then the fold at
        // every checkpoint (the fold moves chains, and so the moves after it).
        auto measure = std::make_unique<Measurements>(p.sampling.equilibration);
        std::string note = measure->open(state.has_value(), p.first_sweep);
        if (!note.empty()) std::fprintf(stderr, "quorvex-run-mpi: replica %d: note: %s\n", g_rank, note.c_str());
        measure->set_open(d.activity > 0);
        if (d.widom > 0)  // as quorvex-run seeds them: from the seed and the sweep the run starts at
            measure->set_widom(engine_->system(), static_cast<int32_t>(d.trials), contact_energies(d),
                               (static_cast<uint64_t>(p.first_sweep) << 32) ^ seed, d.widom);
        measure_ = &engine_->add(std::move(measure), Trigger::every(p.sampling.sample_every));
        if (p.tempering())
            engine_->add(std::make_unique<TemperatureSamples>(ladder_, pending_, d.activity > 0),
                         Trigger::every(p.sampling.sample_every));
        // At every checkpoint (quorvex-run: every analysis and the run's end;
        // here run() ends at every exchange round too, so not at_end()).
        const Trigger folds = p.checkpoint_every > 0 ? Trigger::every(p.checkpoint_every) | Trigger::at({p.last_sweep})
                                                     : Trigger::at({p.last_sweep});
        engine_->add_fold(folds);
        if (d.trajectory_every > 0) {
            auto trajectory = std::make_unique<TrajectoryAnalyzer>(".", d.trajectory_every, engine_->box(),
                                                                   p.first_sweep, state.has_value());
            const Trigger when = trajectory->trigger(folds);
            engine_->add(std::move(trajectory), when);
        }
        // As quorvex-run: a --seed given on resume starts the generator anew.
        if (state) engine_->restore(*state, p.options.seed.has_value());
    }

    void open_series(std::FILE* console) {
        if (!p_.tempering()) return;
        if (g_rank == 0) {
            std::vector<std::string> columns = {"sweep", "replica"};
            columns.insert(columns.end(), quantities_.begin(), quantities_.end());
            for (int s = 0; s < g_ranks; ++s)
                series_.push_back(open(temperature_dir(run_, s) / "timeseries.csv", columns, console));
            std::vector<std::string> walk = {"sweep"};
            for (int k = 0; k < g_ranks; ++k) walk.push_back("replica-" + std::to_string(k));
            walks_.emplace(open(run_ / "walks.csv", walk, console));
        }
    }

    Timing go() {
        Timing t;
        double last_round = 0;
        int64_t rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        const double processor_start = processor_seconds();
        const int64_t x = p_.options.exchange_every;
        while (engine_->sweep() < p_.last_sweep) {
            // The sweeps up to the next exchange round, checkpoint or the end.
            int64_t next = p_.last_sweep;
            if (p_.tempering()) next = std::min(next, (engine_->sweep() / x + 1) * x);
            if (p_.checkpoint_every > 0)
                next = std::min(next, (engine_->sweep() / p_.checkpoint_every + 1) * p_.checkpoint_every);
            const auto a = std::chrono::steady_clock::now();
            engine_->run(next - engine_->sweep());
            const auto b = std::chrono::steady_clock::now();
            t.sweeps += std::chrono::duration<double>(b - a).count();
            const bool exchanging = p_.tempering() && next % x == 0;
            if (exchanging) {
                t.exchange_cost += exchange(last_round, next);
                last_round = std::chrono::duration<double>(std::chrono::steady_clock::now() - b).count();
                t.exchanges += last_round;
                ++rounds;
            }
            // Samples travel to rank 0 when the ranks meet anyway (every run()
            // ends at an exchange round or a checkpoint), so that sampling adds
            // no meeting; a rank holds at most one round's samples.
            const bool checkpointing = checkpoint_due(next);
            if (p_.tempering()) flush_samples();
            if (checkpointing) checkpoint(next);
        }
        t.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.processor = processor_seconds() - processor_start;
        qvmpi::wait_for_all(MPI_COMM_WORLD);  // ranks finish apart
        attribute_moves();
        if (rounds > 0) {  // the last round's own cost (every rank held the same rounds)
            double cheapest = 0;
            MPI_Allreduce(&last_round, &cheapest, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
            t.exchange_cost += cheapest;
        }
        series_.clear();
        walks_.reset();
        return t;
    }

    // The replica's own aggregates.csv and summary.json, as quorvex-run
    // writes them, when it sampled one temperature (independent replicas, or
    // tempering on one rank): a replica that moved between temperatures has
    // its results in the temperature-<s>/ directories instead.
    void finish_replica() {
        if (ladder_.slots() > 1 && p_.tempering()) return;
        const quorvex::Description& d = p_.description;
        measure_->finish(quorvex::run_summary(d, p_.first_sweep, p_.last_sweep,
                                              qvmpi::replica_seed(p_.identity.seed, g_rank), p_.options.library));
    }

    const qvmpi::Ladder& ladder() const { return ladder_; }

    // The moves of every replica summed over the ranks per temperature slot
    // (on rank 0; the others get an empty list).
    std::vector<MoveCounters> moves_by_slot() const {
        const size_t slots = by_slot_.size(), n = 2 * kAllMoveTypes;
        std::vector<int64_t> mine(slots * n), all(slots * n);
        for (size_t s = 0; s < slots; ++s)
            for (size_t t = 0; t < kAllMoveTypes; ++t) {
                mine[s * n + t] = by_slot_[s].attempted[t];
                mine[s * n + kAllMoveTypes + t] = by_slot_[s].accepted[t];
            }
        MPI_Reduce(mine.data(), all.data(), static_cast<int>(mine.size()), MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
        std::vector<MoveCounters> out;
        if (g_rank != 0) return out;
        out.resize(slots);
        for (size_t s = 0; s < slots; ++s)
            for (size_t t = 0; t < kAllMoveTypes; ++t) {
                out[s].attempted[t] = all[s * n + t];
                out[s].accepted[t] = all[s * n + kAllMoveTypes + t];
            }
        return out;
    }

private:
    static std::vector<double> ladder_temperatures(const Plan& p) {
        return p.tempering() ? p.identity.temperatures
                             : std::vector<double>(static_cast<size_t>(g_ranks), p.identity.temperatures[0]);
    }

    bool checkpoint_due(int64_t sweep) const {
        return sweep == p_.last_sweep || (p_.checkpoint_every > 0 && sweep % p_.checkpoint_every == 0);
    }

    TimeSeriesWriter open(const fs::path& path, const std::vector<std::string>& columns, std::FILE* console) {
        if (p_.state_text.empty()) return TimeSeriesWriter(path.string(), columns);
        std::string note;
        TimeSeriesWriter w = TimeSeriesWriter::resume(path.string(), columns, p_.first_sweep, note);
        if (!note.empty() && console) std::fprintf(console, "%s: %s\n", path.string().c_str(), note.c_str());
        return w;
    }

    // One exchange round after `sweep`; sends this rank's time in the
    // previous round along and returns that round's own cost (the shortest of
    // those times).  A sample of `sweep` goes under the slot after the round,
    // the temperature the configuration goes on at.
    double exchange(double previous_round, int64_t sweep) {
        const double mine[2] = {engine_->sampler().energy(), previous_round};
        std::vector<double> all(2 * static_cast<size_t>(g_ranks));
        // Non-blocking, so that a rank that arrives first sleeps, and the last
        // goes on as soon as it has the others' energies.
        MPI_Request request;
        MPI_Iallgather(mine, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, MPI_COMM_WORLD, &request);
        qvmpi::wait_sleeping(request);
        std::vector<double> energies(static_cast<size_t>(g_ranks));
        double cheapest = all[1];
        for (size_t k = 0; k < energies.size(); ++k) {
            energies[k] = all[2 * k];
            cheapest = std::min(cheapest, all[2 * k + 1]);
        }
        attribute_moves();
        ladder_.exchange(energies, exchange_gen_);
        engine_->set_temperature(ladder_.temperature_of(g_rank));
        const size_t width = 2 + quantities_.size();
        if (pending_.size() >= width && pending_[pending_.size() - width] == static_cast<double>(sweep))
            pending_[pending_.size() - width + 1] = static_cast<double>(ladder_.slot_of(g_rank));
        return cheapest;
    }

    // Rank 0 writes the samples every rank holds (the same sweeps on every
    // rank): each row into the time series of the temperature it was taken
    // at, and each sweep's temperatures into the walks.
    void flush_samples() {
        const size_t width = 2 + quantities_.size();  // sweep, slot, quantities
        const size_t rows = pending_.size() / width;
        const std::vector<double> all = gather_rows(pending_);
        pending_.clear();
        if (g_rank != 0) return;
        for (size_t i = 0; i < rows; ++i) {
            const double sweep = all[i * width];
            std::vector<double> walk = {sweep};
            for (size_t k = 0; k < static_cast<size_t>(g_ranks); ++k) {
                const double* r = &all[(k * rows + i) * width];
                std::vector<double> out = {sweep, static_cast<double>(k)};
                out.insert(out.end(), r + 2, r + width);
                series_[static_cast<size_t>(r[1])].append(out);
                walk.push_back(ladder_.temperatures()[static_cast<size_t>(r[1])]);
            }
            walks_->append(walk);
        }
    }

    // Every replica writes its engine's state (Engine_S=<S>_.txt, as
    // quorvex-run) and its snapshot; rank 0 then records the ensemble's state
    // (ladder and exchange generator) beside them, and the previous
    // checkpoint's files go.
    void checkpoint(int64_t sweep) {
        engine_->save_state(Engine::state_file(sweep));
        std::fflush(stdout);
        const Sizes& z = engine_->system().sizes();
        // The library dumps 1 molecule or more: an emptied grand-canonical
        // box has its state only (a resume from it is refused).
        if (z.molecules > 0)
            lib_.fn()._Dump(z.molecules, z.segments, z.edge, engine_->system().lattice(), engine_->system().table(),
                            0.0, static_cast<double>(sweep), 0);
        std::fflush(stdout);
        qvmpi::wait_for_all(MPI_COMM_WORLD);
        if (g_rank == 0) {
            std::ostringstream gen;
            gen << exchange_gen_;
            const Checkpoint c{p_.identity, sweep, ladder_.to_text(), gen.str()};
            write_text(run_ / kStateFile, c.to_text());
        }
        qvmpi::wait_for_all(MPI_COMM_WORLD);
        if (last_checkpoint_ && *last_checkpoint_ != sweep) {
            fs::remove(quorvex::lattice_file(*last_checkpoint_));
            fs::remove(quorvex::coord_file(*last_checkpoint_));
            fs::remove(Engine::state_file(*last_checkpoint_));
        }
        last_checkpoint_ = sweep;
    }

    const Plan& p_;
    fs::path run_;
    Library& lib_;
    qvmpi::Ladder ladder_;
    std::mt19937_64 exchange_gen_;
    std::vector<std::string> quantities_;  // the per-temperature time series' columns after sweep, replica
    std::unique_ptr<Engine> engine_;
    Measurements* measure_ = nullptr;
    std::vector<TimeSeriesWriter> series_;
    std::optional<TimeSeriesWriter> walks_;
    std::vector<double> pending_;  // samples not yet sent to rank 0, rows of sweep, slot, quantities
    std::optional<int64_t> last_checkpoint_;
    std::vector<MoveCounters> by_slot_;  // this replica's moves at each temperature slot
    MoveCounters counted_;               // the sampler's counters already in by_slot_

    // Puts the moves since the last call under the slot the replica holds.
    void attribute_moves() {
        if (by_slot_.empty()) by_slot_.resize(static_cast<size_t>(ladder_.slots()));
        by_slot_[static_cast<size_t>(ladder_.slot_of(g_rank))] += engine_->sampler().counters() - counted_;
        counted_ = engine_->sampler().counters();
    }
};

}  // namespace

std::FILE* take_console() {
    std::fflush(stdout);
    const int console = dup(1);
    std::FILE* log = nullptr;
    try {
        log = quorvex::fopen_own("library.log", true);
    } catch (const std::exception&) {
    }
    if (console < 0 || !log) throw std::runtime_error("cannot open library.log");
    dup2(fileno(log), 1);
    std::fclose(log);
    return fdopen(console, "w");
}

ReplicaRun run_replica(const Plan& p, Library& lib, std::FILE* console) {
    Run run(p, lib);
    run.open_series(console);
    ReplicaRun r{run.go(), run.ladder(), {}};
    run.finish_replica();
    r.moves = run.moves_by_slot();
    return r;
}

}  // namespace qvmpi
