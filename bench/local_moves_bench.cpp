// Attempted local moves per second on a realistic box: EDGE = 20, 100 chains
// of 20 segments grown by _SAW, 4 head segments each.  Molecule and segment
// are picked by a cheap generator of the benchmark's own; the moves draw from
// the library's generator as in a run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "moves/moves.h"

namespace {

constexpr int EDGE = 20, M = 100, N = 20, HEADN = 4;

struct Box {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    ~Box() {
        std::free(L);
        std::free(C);
    }
};

// A freshly grown box for each benchmark, so that each starts alike.
Box& grown_box() {
    static Box box;
    for (int x = -EDGE; x <= EDGE; ++x)
        for (int y = -EDGE; y <= EDGE; ++y)
            std::memset(qv::lattice_bytes(box.L) + qv::site_offset(x, y, -EDGE), 0, 2 * EDGE + 1);
    std::memset(box.C, 0, sizeof(QV_COORD));
    qv::rng() = qv::RandomSource{};
    for (int m = 1; m <= M; ++m) _SAW(m, M, N, HEADN, EDGE, 0, box.C, box.L);
    return box;
}

struct Picker {
    uint32_t s = 2463534242u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

using MoveFn = int32_t (*)(int32_t, int32_t, int32_t, _CCC, int32_t, _LLL);

template <MoveFn Move, bool AtEnd>
void attempts(benchmark::State& state) {
    Box& box = grown_box();
    Picker pick;
    int64_t made = 0;
    for (auto _ : state) {
        const uint32_t r = pick.next();
        const int mol = 1 + static_cast<int>(r % M);
        const int n = AtEnd ? ((r >> 16) & 1 ? 1 : N) : 2 + static_cast<int>((r >> 16) % (N - 2));
        const int32_t result = Move(n, N, mol, box.C, EDGE, box.L);
        made += result > 0;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["accepted"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(attempts<qv::end_move, true>)->Name("EndMove");
BENCHMARK(attempts<qv::kink_jump, false>)->Name("KinkJump");
BENCHMARK(attempts<qv::crankshaft, false>)->Name("Crankshaft");
BENCHMARK(attempts<qv::reptation, true>)->Name("Reptation");

BENCHMARK_MAIN();
