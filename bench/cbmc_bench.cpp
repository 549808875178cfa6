// Attempts per second of the engine's moves by configurational bias
// (regrowth, partial regrowth, grand-canonical insertion and deletion) at 20
// segments and k = 4, 6, 8 trial sites, beside the thermal engine's local
// moves, all on the default box (quorvex/defaults.h: 100 chains of 20, EDGE
// 20, T = 1) grown and relaxed once.  Insertion runs at the activity 1e-80
// and deletion at 1, at which nearly every attempt is rejected, so that the
// box stays as it was: their cost is one growth or one retrace of a molecule.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "quorvex/cbmc.h"
#include "quorvex/defaults.h"
#include "quorvex/sampler.h"

using namespace quorvex;

namespace {

Library& library() {
    static Library lib(QV_LIBRARY_PATH);
    return lib;
}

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

// Argument 0: the move type; argument 1: trial sites (unused by the library's moves).
void BM_Attempt(benchmark::State& state) {
    const auto t = static_cast<MoveType>(state.range(0));
    SamplerConfig c = defaults::classic::sampler();
    c.mix = MoveMix{};
    c.growth.trials = static_cast<int32_t>(state.range(1));
    c.growth.activity = t == MoveType::insertion ? 1e-80 : 1.0;
    c.growth.max_molecules = 1000;
    auto system = copy_of_box();
    int64_t accepted = 0;
    if (static_cast<std::size_t>(t) < kMoveTypes) {
        c.mix[t] = 1.0;
        Sampler sampler(library(), *system, c);
        for (auto _ : state) sampler.attempt();
        accepted = sampler.counters().accepts(t);
        state.SetLabel(move_name(t));
    } else {
        ChainMoves moves(*system, c.growth, c.energies, c.temperature);
        Generator g(7);
        Contacts delta;
        for (auto _ : state) accepted += moves.attempt(t, g, delta);
        state.SetLabel(std::string(move_name(t)) + ", k " + std::to_string(c.growth.trials));
    }
    state.counters["attempts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
}

void arguments(benchmark::internal::Benchmark* b) {
    for (MoveType t : {MoveType::end, MoveType::kink, MoveType::crankshaft, MoveType::reptation, MoveType::pivot,
                       MoveType::shift})
        b->Args({static_cast<int64_t>(t), 6});
    for (MoveType t : {MoveType::regrowth, MoveType::partial_regrowth, MoveType::insertion, MoveType::deletion})
        for (int64_t k : {4, 6, 8}) b->Args({static_cast<int64_t>(t), k});
}

}  // namespace

BENCHMARK(BM_Attempt)->Apply(arguments);

BENCHMARK_MAIN();
