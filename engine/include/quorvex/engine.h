// The engine of a run: it owns the system (lattice and table), the sampler,
// the temperature schedule and the analyzers, and Engine::run is the one
// sweep loop every front-end (quorvex-run, the MPI ensemble, Python) drives.
//
// A sweep is Sampler::attempts_per_sweep() attempts of the sampler's driver
// (molecules * segments in a canonical box; a fixed number in a
// grand-canonical one) at the schedule's temperature of that sweep.  After its moves the engine walks
// its steps in registration order: every analyzer whose trigger fires, and
// the fold of the chains into the box's own image where one was asked for
// (a fold changes the table, so its place among the analyzers matters).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/analyzer.h"
#include "quorvex/defaults.h"
#include "quorvex/library.h"
#include "quorvex/sampler.h"
#include "quorvex/system.h"
#include "quorvex/trajectory.h"

namespace quorvex {

// The temperature of each sweep: `temperature`, or over the first
// `anneal_sweeps` sweeps of the run (counted from its start, resumed or
// not) 1/T linear in the sweep from 1/anneal_start to 1/temperature.
struct Schedule {
    double temperature = defaults::kTemperature;
    int64_t anneal_sweeps = 0;
    double anneal_start = 1.0;

    bool anneals() const { return anneal_sweeps > 0; }
    double at(int64_t sweep) const;
};

// What a front-end hears of the loop: the start of every sweep and, every
// 4096 attempts within it, the sweep last completed (for a progress line).
class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    virtual void before_sweep(const Engine&, int64_t /*sweep*/) {}
    virtual void within_sweep(const Engine&, int64_t /*completed*/) {}
    virtual void after_sweep(const Engine&, int64_t /*sweep*/) {}
};

// The chains' last fold: the sweep and, per molecule (index m - 1), the
// vector subtracted from its stored coordinates.
struct Fold {
    int64_t sweep = -1;
    std::vector<Shift> shifts;
    bool moved = false;  // whether any shift is non-zero
};

// The engine's state beside a snapshot: what a resumed run needs besides
// the configuration the library's snapshot holds.
struct EngineState {
    int64_t sweep = 0;
    uint64_t seed = 0;
    std::string generator;  // the sampler's generator (Sampler::state); "" without a sampler
    // The molecules of the configuration (a grand-canonical run changes
    // them); -1 in a state written before it was recorded.
    int32_t molecules = -1;
    // The analyzers' states by their state_key (one word each).
    std::vector<std::pair<std::string, std::string>> analyzers;
};

class Engine {
public:
    // The state file of the snapshot of `sweep`: "Engine_S=<sweep>_.txt".
    static std::string state_file(int64_t sweep);
    // Reads a state file; throws std::runtime_error naming the file and what
    // is wrong when it cannot be read or is no engine state.
    static EngineState read_state(const std::string& path);

    // An engine at sweep `first_sweep` (0 for a new run, the snapshot's sweep
    // for a resumed one) with the sampler's settings, its temperature taken
    // from the schedule's for the sweep after `first_sweep`; the sampler is made by
    // start_sampler() or by the first run() with sweeps.  The configuration
    // comes from grow() or load_snapshot().  `library` must outlive it.
    Engine(Library& library, std::unique_ptr<System> system, const SamplerConfig& sampler, const Schedule& schedule,
           int64_t first_sweep);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    Library& library() const { return library_; }
    System& system() { return *system_; }
    const System& system() const { return *system_; }
    BoxView box() const { return system_->view(); }
    const Schedule& schedule() const { return schedule_; }
    // Holds the sweeps to come at temperature `t` (a tempering exchange
    // between two run() calls): the schedule becomes that constant
    // temperature, and so does the sampler's (std::invalid_argument as
    // Sampler::set_temperature).
    void set_temperature(double t);

    // Grows the chains / reads the snapshot of the engine's sweep back.
    void grow();
    void load_snapshot();

    // Makes the sampler on the present configuration (std::invalid_argument,
    // LibraryError as Sampler's constructor).
    void start_sampler();
    bool has_sampler() const { return sampler_ != nullptr; }
    Sampler& sampler() { return *sampler_; }
    const Sampler& sampler() const { return *sampler_; }
    const SamplerConfig& sampler_config() const { return config_; }

    // Registers an analyzer (owned by the engine) and returns it.
    template <class A>
    A& add(std::unique_ptr<A> analyzer, const Trigger& trigger) {
        A& a = *analyzer;
        steps_.push_back(Step{std::move(analyzer), trigger, StepKind::analyzer});
        return a;
    }
    // Folds the chains into the box's own image when `trigger` fires, at this
    // place among the steps.
    void add_fold(const Trigger& trigger);
    const Fold& last_fold() const { return fold_; }

    // Writes the engine's state (state_file(sweep) in the current directory)
    // when `trigger` fires, at this place among the steps: before the
    // library's snapshot, so that a complete snapshot has its state.
    void add_checkpoint(const Trigger& trigger);
    EngineState state() const;
    // Writes state() to `path` through a temporary file renamed over it;
    // throws RunError when it cannot.
    void save_state(const std::string& path) const;
    // Goes on from a saved state: the states of the registered analyzers
    // found in it (one not found starts afresh), and the generator unless
    // `keep_generator` (a run given a new seed).  Throws std::runtime_error
    // when the state belongs to another sweep, std::invalid_argument when an
    // analyzer refuses its state, or when the state records another number
    // of molecules than the configuration holds.
    void restore(const EngineState& state, bool keep_generator = false);

    void set_observer(EngineObserver* observer) { observer_ = observer; }

    // Runs `sweeps` sweeps from the present one, calling the steps due after
    // each; with no sweeps, the steps that fire at the end are called at the
    // present sweep.  An analyzer's exception leaves the loop.
    void run(int64_t sweeps);

    // The last sweep done (the first sweep before any).
    int64_t sweep() const { return sweep_; }
    // The last sweep of the present (or last) run() call.
    int64_t last_sweep() const { return last_; }
    // Attempts made by the present (or last) run() call.
    int64_t attempts() const { return attempts_; }

private:
    enum class StepKind { analyzer, fold, checkpoint };
    struct Step {
        std::unique_ptr<Analyzer> analyzer;  // null for the fold and the checkpoint
        Trigger trigger;
        StepKind kind;
    };
    void fold(int64_t sweep);
    void steps_at(int64_t sweep, bool end_only);

    Library& library_;
    std::unique_ptr<System> system_;
    SamplerConfig config_;
    Schedule schedule_;
    std::unique_ptr<Sampler> sampler_;
    std::vector<Step> steps_;
    EngineObserver* observer_ = nullptr;
    Fold fold_;
    int64_t sweep_ = 0;
    int64_t last_ = 0;
    int64_t attempts_ = 0;
};

}  // namespace quorvex
