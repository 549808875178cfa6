// The micelle search against its direct reference, on boxes grown with _SAW
// and moved with the move driver: the whole _Find call and its two costly steps
// (site scores with the candidate list, and the merge).
//
// Arguments: half edge EDGE, molecules MOLN (segments per molecule 20, 4 of
// them heads).  _Find's console text goes to /dev/null; its files are written
// to a temporary directory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "micelle_direct.h"
#include "analysis/micelle.h"
#include "lattice/lattice.h"
#include "library/frame.h"
#include "micelle_boxes.h"

namespace {

// A chain has MAXN - HEADN = 16 core segments, the number the scans below are given to scale their
// scores.
constexpr int MAXN = 20, HEADN = 4;

// One zeroed lattice and coordinate array shared by the benchmarks. edge and moln record which box
// they hold; the starting -1 and 0 match no request, so the first prepare call builds a box.
struct Host {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    int edge = -1, moln = 0;
};

Host& host() {
    static Host h;
    return h;
}

// Grows moln chains into an empty box and gives them 50 attempted moves per
// segment through the move driver, every move class in use.
void prepare(int edge, int moln) {
    Host& h = host();
    // The benchmark library may call a function several times while it settles on an iteration
    // count, so a box of the same size is reused. This holds only as long as the timed code leaves
    // L and C unchanged.
    if (h.edge == edge && h.moln == moln) return;
    boxes::clear(h.L, h.C, edge);
    const int quiet = dup(1), null = open("/dev/null", O_WRONLY);
    // Text still buffered in stdout belongs to the real console, so it must be flushed before
    // descriptor 1 is pointed at /dev/null.
    std::fflush(stdout);
    dup2(null, 1);
    qv::rng() = qv::RandomSource{};  // the same box every time
    for (int mol = 1; mol <= moln; ++mol) _SAW(mol, moln, MAXN, HEADN, edge, 0, h.C, h.L);
    // The seed is fixed as well, because the picks of molecule and segment shape the box as much
    // as the library's generator does.
    std::mt19937 g(7);
    std::uniform_int_distribution<int> pick_mol(1, moln), pick_seg(1, MAXN);
    const double strategy[8] = {0.55, 0.62, 0.70, 0.78, 0.86, 0.90, 0.95, 1.0};
    // That makes 50 * 300 * 20 = 300,000 attempts for the small box and 50 * 1000 * 20 = 1,000,000
    // for the large one.
    for (long i = 0; i < 50L * moln * MAXN; ++i) _Move(pick_seg(g), MAXN, pick_mol(g), strategy, &h.C, edge, &h.L);
    // Flushed while descriptor 1 still points at /dev/null; otherwise the buffered text would
    // appear on the console after the restore.
    std::fflush(stdout);
    dup2(quiet, 1);
    close(null);
    close(quiet);
    h.edge = edge;
    h.moln = moln;
}

// Console to /dev/null and files into a temporary directory for one call.
template <class F>
void quietly(F&& f) {
    // The directory is created on the first call and reused after that, so repeated iterations
    // write to the same files.
    static std::string dir;
    if (dir.empty()) {
        char name[] = "/tmp/qvbench_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        dir = name;
        // Written before f first runs, so that library code looking for it in the working
        // directory finds it.
        std::FILE* init = std::fopen((dir + "/_init.dat").c_str(), "w");
        std::fputs("1\n2\n3\n4\n5\n6\n-1.0 E_SOL_SOL\n0.5 E_HEAD_SOL\n", init);
        std::fclose(init);
    }
    char cwd[4096];
    // Aborts rather than going on, since f would otherwise leave its files in the caller's
    // directory.
    if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) std::abort();
    std::fflush(stdout);
    const int keep = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    f();
    std::fflush(stdout);
    dup2(keep, 1);
    close(null);
    close(keep);
    if (chdir(cwd) != 0) std::abort();
}

void BM_FindFast(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0)), moln = static_cast<int>(state.range(1));
    prepare(edge, moln);
    Host& h = host();
    CTYPE r{};
    // The redirection and the directory changes of quietly fall inside the timed loop, here and in
    // BM_FindDirect, so both carry the same overhead.
    for (auto _ : state) quietly([&] { r = _Find(MAXN, moln, 0, &h.C, edge, &h.L, HEADN, 1, 0, 1, 0); });
    state.counters["micelles"] = 0;
    // A3 is the number of molecules in a micelle, so this counts the filled records of the last
    // iteration.
    for (const CCTYPE& c : r.R) state.counters["micelles"] += c.A3 > 0;
}
BENCHMARK(BM_FindFast)->Args({20, 300})->Args({60, 1000})->Unit(benchmark::kMillisecond);

void BM_FindDirect(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0)), moln = static_cast<int>(state.range(1));
    prepare(edge, moln);
    Host& h = host();
    for (auto _ : state)
        quietly([&] { benchmark::DoNotOptimize(direct::find(MAXN, moln, h.C, edge, h.L, HEADN, 1, 0, 1, 0)); });
}
// One iteration is fixed because a single direct call on the large box is already slow.
BENCHMARK(BM_FindDirect)->Args({20, 300})->Args({60, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScanFast(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0)), moln = static_cast<int>(state.range(1));
    prepare(edge, moln);
    const auto len = qv::micelle::lengths(MAXN);
    size_t kk = 0;
    for (auto _ : state) {
        // Both callbacks are empty, so the time is that of the scan alone.
        auto s = qv::micelle::scan_box(
            edge, host().L, 1, len.width, MAXN - HEADN, [](int) {}, [](int) {});
        kk = s.candidates.size();
        benchmark::DoNotOptimize(s.SUMT);
    }
    state.counters["candidates"] = static_cast<double>(kk);
}
BENCHMARK(BM_ScanFast)->Args({20, 300})->Args({60, 1000})->Unit(benchmark::kMillisecond);

void BM_ScanDirect(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0)), moln = static_cast<int>(state.range(1));
    prepare(edge, moln);
    const auto len = qv::micelle::lengths(MAXN);
    for (auto _ : state) benchmark::DoNotOptimize(direct::scan(edge, host().L, 1, len.width, MAXN - HEADN).SUMT);
}
// Small box only: 41^3 = 68,921 sites, each with 728 neighbours in a cube of width 4, scanned
// twice, is about 100 million lattice reads.
BENCHMARK(BM_ScanDirect)->Args({20, 300})->Unit(benchmark::kMillisecond)->Iterations(1);

// Unmerged candidates of a prepared box, the common input of the two merge benchmarks. It is
// called before their timed loops, so the scan is not counted.
std::vector<qv::micelle::Candidate> candidates(int edge, int moln) {
    prepare(edge, moln);
    const auto len = qv::micelle::lengths(MAXN);
    return qv::micelle::scan_box(
               edge, host().L, 1, len.width, MAXN - HEADN, [](int) {}, [](int) {})
        .candidates;
}

void BM_MergeFast(benchmark::State& state) {
    const auto c0 = candidates(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double R = qv::micelle::lengths(MAXN).merge_radius;
    for (auto _ : state) {
        // The merge overwrites its input, so each iteration needs a fresh copy; without it, later
        // iterations would time an already merged list.
        auto c = c0;
        qv::micelle::merge(c, R);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_MergeFast)->Args({20, 300})->Args({60, 1000})->Unit(benchmark::kMillisecond);

void BM_MergeDirect(benchmark::State& state) {
    const auto c0 = candidates(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double R = qv::micelle::lengths(MAXN).merge_radius;
    for (auto _ : state) {
        // Copied inside the loop just as in BM_MergeFast, so that the two times compare.
        auto c = c0;
        direct::merge(c, R);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_MergeDirect)->Args({20, 300})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
