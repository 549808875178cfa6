// Growth of a box of chains, the consistency test and the neighbour census.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace {

// Owns a zeroed lattice and coordinate table for one benchmark; 0 is also the value lift writes
// back to empty a site.
struct Arrays {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
    // Empties the sites of molecules 1 ... m through their table rows.
    void lift(int m, int n, int edge) {
        // Finds the sites through C, so it must run while the rows still hold the positions of the
        // chains on the lattice.
        for (int mol = 1; mol <= m; ++mol)
            for (int s = 1; s <= n; ++s) {
                const int32_t* p = qv::row(C, s, mol);
                qv::wl(p[0], p[1], p[2], 0, edge, L);
            }
    }
};

// Args: molecules, segments, EDGE.
void BM_GrowBox(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
              edge = static_cast<int>(state.range(2));
    Arrays a;
    for (auto _ : state) {
        for (int mol = 1; mol <= m; ++mol) _SAW(mol, m, n, 4, edge, 0, a.C, a.L);
        // Emptying the box is kept out of the time, but it has to happen: the next iteration grows
        // the same molecules into the same lattice.
        state.PauseTiming();
        a.lift(m, n, edge);
        state.ResumeTiming();
    }
    // Items are molecules, so {100, 20, 20} counts 100 per iteration.
    state.SetItemsProcessed(state.iterations() * m);
}
BENCHMARK(BM_GrowBox)->Args({100, 20, 20})->Args({1000, 20, 40})->Args({20, 60, 40})->Unit(benchmark::kMillisecond);

void BM_ConsistencyTest(benchmark::State& state) {
    // Only EDGE varies, so the two runs differ in box size and not in the number of segments,
    // 2000.
    const int m = 100, n = 20, edge = static_cast<int>(state.range(0));
    Arrays a;
    for (int mol = 1; mol <= m; ++mol) _SAW(mol, m, n, 4, edge, 0, a.C, a.L);
    // _Test prints one line per call: send it nowhere while timing.
    std::fflush(stdout);
    // Keeps the real stdout open so that it can be put back after the loop.
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) _Test(0, m, n, 4, a.C, edge, a.L);
    // Flushed while descriptor 1 still points to /dev/null; text left in the buffer would
    // otherwise come out on the restored stdout.
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}
BENCHMARK(BM_ConsistencyTest)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Free(benchmark::State& state) {
    Arrays a;
    for (int mol = 1; mol <= 100; ++mol) _SAW(mol, 100, 20, 4, 20, 0, a.C, a.L);
    _COORDM cm;
    int32_t sum = 0;
    for (auto _ : state) {
        for (int mol = 1; mol <= 100; ++mol)
            for (int s = 1; s <= 20; ++s) sum += qv::FREE(s, mol, cm, a.C, 20, a.L);
        // Makes the sum count as used, so the compiler cannot drop the calls.
        benchmark::DoNotOptimize(sum);
    }
    // One item is one FREE call: 100 chains of 20 segments give 2000.
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Free);

}  // namespace

BENCHMARK_MAIN();
