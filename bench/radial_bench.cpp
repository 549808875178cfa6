// Radial pair counts of the box: bit-parallel count against the direct loop
// over every site and its 21^3 probe cube.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "../tests/radial_reference.h"
#include "analysis/measure.h"
#include "lattice/lattice.h"

namespace {

// A box of the given half edge filled at random: 20 % tail sites, 8 % head
// sites, the rest empty.
_LLL random_box(int edge) {
    static _LLL l = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            for (int z = -edge; z <= edge; ++z) {
                const double r = u(gen);
                qv::lattice_bytes(l)[qv::site_offset(x, y, z)] = r < 0.2 ? 1 : r < 0.28 ? 2 : 0;
            }
    return l;
}

void BM_RadialBitParallel(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    _LLL l = random_box(edge);
    qv::RadialCounts c;
    for (auto _ : state) {
        qv::radial_pair_counts(edge, l, c);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_RadialBitParallel)->Arg(10)->Arg(20)->Arg(40)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_RadialDirect(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    _LLL l = random_box(edge);
    qv::RadialCounts c;
    for (auto _ : state) {
        qvtest::direct_radial_counts(edge, l, c);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_RadialDirect)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
