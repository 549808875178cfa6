// Aggregate analysis of a whole box (union-find over tail contacts), and the
// chain sizes, on boxes grown with _SAW and moved with _Move through the
// loaded library: the default box (100 chains of 20, EDGE 20) and a large one
// (1000 chains of 50, EDGE 100).
//
// Arguments: half edge EDGE, molecules, segments per molecule.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../tests/engine/random_box.h"
#include "quorvex/aggregates.h"
#include "quorvex/observables.h"

namespace {

struct Host {
    QV_COORD* table = static_cast<QV_COORD*>(std::calloc(1, sizeof(QV_COORD)));
    _LATTICE* lattice = static_cast<_LATTICE*>(std::calloc(1, sizeof(_LATTICE)));
    quorvex::Library library{QV_LIBRARY_PATH};
    quorvex::BoxView box;
};

// A box with 10 attempted moves per segment (heads: a fifth of each chain),
// built once per set of arguments.
quorvex::BoxView prepare(const benchmark::State& state) {
    static Host h;
    const quorvex::Sizes z{static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(2)),
                           static_cast<int32_t>(state.range(2) / 5), static_cast<int32_t>(state.range(0))};
    const quorvex::Sizes& had = h.box.sizes;
    if (had.molecules != z.molecules || had.segments != z.segments || had.edge != z.edge)
        h.box = qvtest::random_box(h.library, z, 10 * z.segment_count(), 7, h.table, h.lattice);
    return h.box;
}

void BM_Aggregates(benchmark::State& state) {
    const quorvex::BoxView box = prepare(state);
    quorvex::AggregateAnalyzer analyzer;
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze(box).largest);
    state.counters["aggregates"] = analyzer.result().count();
    state.counters["largest"] = analyzer.result().largest;
    state.SetItemsProcessed(state.iterations() * box.sizes.segment_count());
}

void BM_ChainSize(benchmark::State& state) {
    const quorvex::BoxView box = prepare(state);
    for (auto _ : state) benchmark::DoNotOptimize(quorvex::chain_size(box).rg2);
    state.SetItemsProcessed(state.iterations() * box.sizes.segment_count());
}

}  // namespace

BENCHMARK(BM_Aggregates)->Args({20, 100, 20})->Args({100, 1000, 50})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainSize)->Args({20, 100, 20})->Args({100, 1000, 50})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
