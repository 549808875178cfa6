// A thermal sweep against a sweep of the library's driver, side by side on
// the default box (quorvex/defaults.h), both from the same grown and relaxed
// configuration; the thermal engine with one move type at a time; and the
// thermal attempt split into its steps.
//
// How the steps are timed: Sampler::attempt_timed runs the production
// attempt's own code (one template) with a clock read after each step, where
// the production instance has a clock that does nothing and compiles away,
// so the production path pays nothing for it and the steps time exactly the
// code that runs in production, on the same box, with the same draws.  Timing
// each step on recorded proposals instead would need the box as it stood
// before every proposal.  The reads cost some ticks each; that cost, measured
// by back-to-back reads first, is taken off every step, and ticks become
// nanoseconds through the steady clock over the same run.  The Steps rows'
// own Time column includes the reads; their *_ns counters do not, and their
// sum_ns should come close to the uninstrumented thermal attempt
// (BM_Sweep_Thermal / 2000).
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
        auto s = std::make_unique<System>(defaults::sizes());
        s->grow(library());
        Sampler(library(), *s, defaults::sampler()).run(200);
        return s;
    }();
    return *box;
}

std::unique_ptr<System> copy_of_box() {
    auto s = std::make_unique<System>(defaults::sizes());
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

void BM_Sweep_Thermal(benchmark::State& state) { run_sweeps(state, defaults::sampler()); }

void BM_Sweep_Library(benchmark::State& state) {
    SamplerConfig c = defaults::sampler();
    c.driver = Driver::library;
    run_sweeps(state, c);
}

void BM_Sweep_ThermalOneType(benchmark::State& state) {
    SamplerConfig c = defaults::sampler();
    c.mix = MoveMix{};
    const MoveType t = static_cast<MoveType>(state.range(0));
    c.mix[t] = 1.0;
    state.SetLabel(move_name(t));
    run_sweeps(state, c);
}

// Ticks of one clock read, from back-to-back reads.
double ticks_per_read() {
    constexpr int kReads = 1 << 20;
    AttemptClock c;
    c.start();
    for (int i = 0; i < kReads; ++i) c.lap(AttemptStep::draws);
    return static_cast<double>(c.ticks[0]) / kReads;
}

// Argument: a move type alone, or -1 for the default mix.
void BM_Attempt_Steps(benchmark::State& state) {
    SamplerConfig c = defaults::sampler();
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
    const double read = ticks_per_read();
    AttemptClock clock;
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t tick0 = AttemptClock::now();
    clock.start();
    for (auto _ : state)
        for (int64_t i = 0; i < attempts; ++i) sampler.attempt_timed(clock);
    const double ticks = static_cast<double>(AttemptClock::now() - tick0);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0).count();
    static const char* const kNames[kAttemptSteps] = {"draws_ns", "save_ns",     "proposal_ns", "detect_ns",
                                                      "dH_ns",    "hastings_ns", "restore_ns"};
    double sum = 0.0;
    for (std::size_t s = 0; s < kAttemptSteps; ++s) {
        const double step_ticks = static_cast<double>(clock.ticks[s]) - read * static_cast<double>(clock.laps[s]);
        const double per_attempt = step_ticks / (ticks / ns) / static_cast<double>(clock.attempts);
        state.counters[kNames[s]] = per_attempt;
        sum += per_attempt;
    }
    state.counters["sum_ns"] = sum;
}

BENCHMARK(BM_Sweep_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_Thermal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_ThermalOneType)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attempt_Steps)->DenseRange(-1, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
