// Pivot of one chain of 20, 100 or 500 segments in an otherwise empty box:
// pivot calls per second on a random inner segment, and the share accepted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/quorvex.h"

namespace {

struct Arrays {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
};

void BM_Pivot(benchmark::State& state) {
    const int32_t maxn = static_cast<int32_t>(state.range(0));
    const int32_t edge = 300;
    Arrays a;
    // A straight chain along x, then 20 pivots per segment to bring it into a
    // typical coiled shape before timing.
    for (int32_t s = 1; s <= maxn; ++s) {
        qv::cc(a.C, s, 1, 1) = s - maxn / 2;
        qv::cc(a.C, s, 1, 2) = 0;
        qv::cc(a.C, s, 1, 3) = 0;
        qv::cc(a.C, s, 1, 4) = s <= 4 ? 2 : 1;
        qv::wl(s - maxn / 2, 0, 0, qv::cc(a.C, s, 1, 4), edge, a.L);
    }
    std::mt19937 host(12345);
    std::uniform_int_distribution<int32_t> pick(1, maxn);
    for (int i = 0; i < 20 * maxn; ++i) _Pivot(pick(host), maxn, 1, &a.C, edge, &a.L);

    int64_t made = 0, calls = 0;
    for (auto _ : state) {
        const int32_t r = _Pivot(pick(host), maxn, 1, &a.C, edge, &a.L);
        made += r > 0;
        ++calls;
        benchmark::DoNotOptimize(r);
    }
    state.counters["pivots/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["accepted"] = calls ? static_cast<double>(made) / static_cast<double>(calls) : 0.0;
}
BENCHMARK(BM_Pivot)->Arg(20)->Arg(100)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
