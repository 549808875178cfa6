// A thermal sweep against a sweep of the library's driver, side by side on
// the default box (quorvex/defaults.h), both from the same grown and relaxed
// configuration; the thermal engine with one move type at a time; and the
// thermal attempt split into its steps.
//
// How the steps are timed: Sampler::attempt_timed runs the production
// attempt's own code (one template) with a time-stamp read after each step,
// where the production instance has a clock that does nothing and compiles
// away, so the production path pays nothing for it and the steps time
// exactly the code that runs in production, on the same box, with the same
// draws.  Timing each step on recorded proposals instead would need the box
// as it stood before every proposal, and would time the steps apart from the
// caches and branch history they share.  Timed and plain attempts alternate
// within each sweep (the Time column covers both); a read's cost in flow
// (read_ns) is the timed attempts' excess over the plain ones per read, and
// is taken off each step per read, so steps_ns, the seven steps' sum, equals
// attempt_ns, the plain attempt, up to the rounding of the counters.  A step
// of a few nanoseconds is within that correction and may read slightly
// below zero.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "quorvex/defaults.h"
#include "quorvex/sampler.h"

using namespace quorvex;

namespace {

Library& library() {
    static Library lib(QV_LIBRARY_PATH);
    return lib;
}

// The default box, grown once and relaxed by 200 thermal sweeps; every
// benchmark starts from a copy of it.
const System& relaxed_box() {
    static std::unique_ptr<System> box = [] {
        auto s = std::make_unique<System>(defaults::classic::sizes());
        s->grow(library());
        Sampler(library(), *s, defaults::classic::sampler()).run(200);
        return s;
    }();
    return *box;
}

std::unique_ptr<System> copy_of_box() {
    auto s = std::make_unique<System>(defaults::classic::sizes());
    std::memcpy(s->lattice(), relaxed_box().lattice(), sizeof(_LATTICE));
    std::memcpy(s->table(), relaxed_box().table(), sizeof(QV_COORD));
    return s;
}

void run_sweeps(benchmark::State& state, const SamplerConfig& config) {
    auto system = copy_of_box();
    Sampler sampler(library(), *system, config);
    for (auto _ : state) sampler.sweep();
    const MoveCounters& n = sampler.counters();
    state.counters["moves/s"] =
        benchmark::Counter(static_cast<double>(n.total_attempted()), benchmark::Counter::kIsRate);
    state.counters["accepted"] = n.acceptance();
}

void BM_Sweep_Thermal(benchmark::State& state) { run_sweeps(state, defaults::classic::sampler()); }

void BM_Sweep_Library(benchmark::State& state) {
    SamplerConfig c = defaults::classic::sampler();
    c.driver = Driver::library;
    run_sweeps(state, c);
}

void BM_Sweep_ThermalOneType(benchmark::State& state) {
    SamplerConfig c = defaults::classic::sampler();
    c.mix = MoveMix{};
    const MoveType t = static_cast<MoveType>(state.range(0));
    c.mix[t] = 1.0;
    state.SetLabel(move_name(t));
    run_sweeps(state, c);
}

// Argument: a move type alone, or -1 for the default mix.
void BM_Attempt_Steps(benchmark::State& state) {
    SamplerConfig c = defaults::classic::sampler();
    if (state.range(0) >= 0) {
        c.mix = MoveMix{};
        const MoveType t = static_cast<MoveType>(state.range(0));
        c.mix[t] = 1.0;
        state.SetLabel(move_name(t));
    } else {
        state.SetLabel("default mix");
    }
    auto system = copy_of_box();
    Sampler sampler(library(), *system, c);
    const int64_t attempts = system->sizes().segment_count();
    AttemptClock clock;
    uint64_t sweep_ticks = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t tick0 = AttemptClock::now();
    for (auto _ : state) {
        const uint64_t t0 = AttemptClock::now();
        for (int64_t i = 0; i < attempts; i += 2) {
            clock.start();
            sampler.attempt_timed(clock);
            sampler.attempt();
        }
        sweep_ticks += AttemptClock::now() - t0;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0).count();
    const double ticks_per_ns = static_cast<double>(AttemptClock::now() - tick0) / ns;
    const double n = static_cast<double>(clock.attempts);  // timed attempts, as many as plain ones
    double timed = 0.0, reads = 0.0;
    for (std::size_t s = 0; s < kAttemptSteps; ++s) {
        timed += static_cast<double>(clock.ticks[s]);
        reads += static_cast<double>(clock.laps[s]);
    }
    // Timed and plain attempts alternate on one trajectory, so they do the
    // same work on average: the timed ones' excess over the plain ones,
    // start() reads included on the plain side, is the reads' cost in flow.
    const double plain = static_cast<double>(sweep_ticks) - timed;
    const double per_read = (timed - plain) / (reads - n);
    static const char* const kNames[kAttemptSteps] = {"draws_ns", "save_ns",     "proposal_ns", "detect_ns",
                                                      "dH_ns",    "hastings_ns", "restore_ns"};
    double sum = 0.0;
    for (std::size_t s = 0; s < kAttemptSteps; ++s) {
        const double step =
            (static_cast<double>(clock.ticks[s]) - per_read * static_cast<double>(clock.laps[s])) / n / ticks_per_ns;
        state.counters[kNames[s]] = step;
        sum += step;
    }
    state.counters["steps_ns"] = sum;
    state.counters["attempt_ns"] = (plain - per_read * n) / n / ticks_per_ns;
    state.counters["read_ns"] = per_read / ticks_per_ns;
}

BENCHMARK(BM_Sweep_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_Thermal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_ThermalOneType)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attempt_Steps)->DenseRange(-1, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
