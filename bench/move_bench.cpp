// The move driver on a realistic box (EDGE = 20, 100 grown chains of 20
// segments, 4 head segments): _Move calls per second for a few strategy
// vectors, with the molecule and segment picked at random as a host does.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>

#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/quorvex.h"

namespace {

using Strategy = std::array<double, 8>;

constexpr int32_t EDGE = 20, MOLS = 100, MAXL = 20, HEADN = 4;

struct Arrays {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
};

void BM_Move(benchmark::State& state, Strategy strg) {
    Arrays a;
    for (int32_t m = 1; m <= MOLS; ++m) _SAW(m, MOLS, MAXL, HEADN, EDGE, 0, a.C, a.L);
    std::mt19937 host(99);
    std::uniform_int_distribution<int32_t> mol(1, MOLS), seg(1, MAXL);
    // Let the grown box relax before timing.
    for (int i = 0; i < 100000; ++i) _Move(seg(host), MAXL, mol(host), strg.data(), &a.C, EDGE, &a.L);

    int64_t made = 0, calls = 0;
    for (auto _ : state) {
        const int32_t r = _Move(seg(host), MAXL, mol(host), strg.data(), &a.C, EDGE, &a.L);
        made += r > 0;
        ++calls;
        benchmark::DoNotOptimize(r);
    }
    state.counters["moves/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["made"] = calls ? static_cast<double>(made) / static_cast<double>(calls) : 0.0;
}

// Local moves only.
BENCHMARK_CAPTURE(BM_Move, local_only, Strategy{1, 1, 1, 1, 1, 1, 1, 1});
// The eight classes equally likely.
BENCHMARK_CAPTURE(BM_Move, eight_equal, Strategy{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0});
// A production mix: 80 % local moves, 2 % inverse/rotate, 4 % shift, 4 % cut
// and paste, 6 % pivot, 1 % each Towards0 move, 2 % to centre.
BENCHMARK_CAPTURE(BM_Move, production_mix, Strategy{0.80, 0.82, 0.86, 0.90, 0.96, 0.97, 0.98, 1.0});

}  // namespace

BENCHMARK_MAIN();
