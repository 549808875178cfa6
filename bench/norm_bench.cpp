// Radial normalisation table: symmetric exact count against the direct loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "library/frame.h"

// Times two ways to fill one histogram of distances from the origin, in tenths, over the cube
// -300..300; both clear the table each pass because the counts add up.
static void BM_NormFast(benchmark::State& state) {
    std::vector<int32_t> t(qv::RADIAL_BINS + 1);
    for (auto _ : state) {
        std::fill(t.begin(), t.end(), 0);
        qv::add_norm_counts(t.data());
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_NormFast)->Unit(benchmark::kMillisecond);

static void BM_NormDirect(benchmark::State& state) {
    std::vector<int32_t> t(qv::RADIAL_BINS + 1);
    for (auto _ : state) {
        std::fill(t.begin(), t.end(), 0);
        // Corner (300, 300, 300) is 519.6 away and lands in bin 5196, the highest the table must
        // hold.
        for (int i = -300; i <= 300; ++i)
            for (int j = -300; j <= 300; ++j)
                for (int k = -300; k <= 300; ++k)
                    ++t[static_cast<size_t>(
                        std::floor(10.0 * std::sqrt(static_cast<double>(i * i + j * j + k * k)) + 0.5))];
        benchmark::DoNotOptimize(t.data());
    }
}
// One pass visits 601^3, about 217 million, sites.
BENCHMARK(BM_NormDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
