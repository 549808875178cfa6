// A thermal sweep against a sweep of the library's driver, side by side on
// the default box (quorvex/defaults.h), both from the same grown and relaxed
// configuration; and the thermal engine with one move type at a time.
#include <benchmark/benchmark.h>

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

BENCHMARK(BM_Sweep_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_Thermal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep_ThermalOneType)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
