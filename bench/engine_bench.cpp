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
// caches and branch history they share.  A read's cost in flow (read_ns) is
// what timed sweeps of the default box cost more than plain ones, per read;
// it is taken off each step per read.  Each iteration runs a plain sweep and
// a timed one: steps_ns, the seven steps' sum, should come close to
// attempt_ns, the plain attempt of the same row.  A step of a few
// nanoseconds is within that correction and may read slightly below zero.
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

// Ticks of one clock read in flow: on the default box, what 50 timed sweeps
// cost more than 50 plain ones, alternated, spread over their reads.
double ticks_per_read() {
    static const double ticks = [] {
        auto system = copy_of_box();
        Sampler sampler(library(), *system, defaults::sampler());
        const int64_t attempts = system->sizes().segment_count();
        sampler.run(5);
        AttemptClock clock;
        uint64_t plain = 0, timed = 0;
        for (int k = 0; k < 50; ++k) {
            uint64_t t = AttemptClock::now();
            sampler.sweep();
            plain += AttemptClock::now() - t;
            t = AttemptClock::now();
            clock.start();
            for (int64_t i = 0; i < attempts; ++i) sampler.attempt_timed(clock);
            timed += AttemptClock::now() - t;
        }
        uint64_t laps = 0;
        for (uint64_t l : clock.laps) laps += l;
        return (static_cast<double>(timed) - static_cast<double>(plain)) / static_cast<double>(laps);
    }();
    return ticks;
}

// Argument: a move type alone, or -1 for the default mix.  Each iteration
// is a plain sweep and a timed one, so the Time column covers both.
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
    const double per_read = ticks_per_read();
    auto system = copy_of_box();
    Sampler sampler(library(), *system, c);
    const int64_t attempts = system->sizes().segment_count();
    AttemptClock clock;
    uint64_t plain_ticks = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t tick0 = AttemptClock::now();
    for (auto _ : state) {
        const uint64_t t0 = AttemptClock::now();
        sampler.sweep();
        plain_ticks += AttemptClock::now() - t0;
        clock.start();
        for (int64_t i = 0; i < attempts; ++i) sampler.attempt_timed(clock);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0).count();
    const double ticks_per_ns = static_cast<double>(AttemptClock::now() - tick0) / ns;
    const double timed = static_cast<double>(clock.attempts);
    static const char* const kNames[kAttemptSteps] = {"draws_ns", "save_ns",     "proposal_ns", "detect_ns",
                                                      "dH_ns",    "hastings_ns", "restore_ns"};
    double sum = 0.0;
    for (std::size_t s = 0; s < kAttemptSteps; ++s) {
        const double step = (static_cast<double>(clock.ticks[s]) - per_read * static_cast<double>(clock.laps[s])) /
                            timed / ticks_per_ns;
        state.counters[kNames[s]] = step;
        sum += step;
    }
    state.counters["steps_ns"] = sum;
    state.counters["attempt_ns"] = static_cast<double>(plain_ticks) / timed / ticks_per_ns;
    state.counters["read_ns"] = per_read / ticks_per_ns;
}

BENCHMARK(BM_Sweep_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_Thermal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_ThermalOneType)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attempt_Steps)->DenseRange(-1, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
