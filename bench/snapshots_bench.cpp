// Snapshot throughput: _Dump and _Continue at EDGE = 100 and 300, beside a
// plain write of the same number of bytes (the disk's own pace) and a dump
// whose lattice file is /dev/null (the formatting alone).
//
// Every run writes into a fresh directory under the system's temp directory
// and removes it afterwards; one EDGE = 300 lattice file is about 434 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "lattice/lattice.h"
#include "library/frame.h"
#include "snapshots/snapshots.h"

namespace {

constexpr int MOL = 1000, MAXN = 20;

struct Arrays {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(_COORD)));
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
};

// A box about one fifth occupied by segments, heads one in four of them.
void fill(Arrays& a, int edge) {
    std::mt19937 g(7);
    uint8_t* lat = qv::lattice_bytes(a.L);
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            for (int z = -edge; z <= edge; ++z) {
                uint32_t r = g() % 20;
                lat[qv::site_offset(x, y, z)] = r < 16 ? 0 : r < 19 ? 1 : 2;
            }
    for (int m = 1; m <= MOL; ++m)
        for (int s = 1; s <= MAXN; ++s) {
            int32_t* r = qv::row(a.C, s, m);
            for (int k = 0; k < 3; ++k) r[k] = static_cast<int32_t>(g() % 601) - 300;
            r[3] = s <= 5 ? 2 : 1;
        }
}

struct BenchDir {
    std::filesystem::path path, previous;
    BenchDir() {
        previous = std::filesystem::current_path();
        path = std::filesystem::temp_directory_path() / ("qv_snapshot_bench_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directory(path);
        std::filesystem::current_path(path);
        std::ofstream("_init.dat") << "init\n";
        std::ofstream("_strategy.dat") << "strategy\n";
    }
    ~BenchDir() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
};

uintmax_t snapshot_bytes() {
    return std::filesystem::file_size("Lattice_S=1_.txt") + std::filesystem::file_size("Coord_S=1_.txt");
}

void BM_Dump(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    Arrays a;
    fill(a, edge);
    BenchDir dir;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        _Dump(MOL, MAXN, edge, a.L, a.C, 0, 1, 0);
        state.PauseTiming();
        bytes += snapshot_bytes();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Dump)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Continue(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    Arrays a;
    fill(a, edge);
    BenchDir dir;
    _Dump(MOL, MAXN, edge, a.L, a.C, 0, 1, 0);
    const uintmax_t size = snapshot_bytes();
    uintmax_t bytes = 0;
    for (auto _ : state) {
        _Continue(MOL, MAXN, edge, a.L, a.C, 0, 1);
        bytes += size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Continue)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The formatting alone: the lattice file is a link to /dev/null.
void BM_DumpFormatOnly(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    Arrays a;
    fill(a, edge);
    BenchDir dir;
    std::filesystem::create_symlink("/dev/null", "Lattice_S=1_.txt");
    const int64_t n = 2 * edge + 1;
    for (auto _ : state) _Dump(MOL, MAXN, edge, a.L, a.C, 0, 1, 0);
    // Lattice text: about 2.4 bytes per site at this occupancy, counted exactly below.
    int64_t text = 0;
    const uint8_t* lat = qv::lattice_bytes(a.L);
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            for (int z = -edge; z <= edge; ++z) text += lat[qv::site_offset(x, y, z)] >= 10 ? 3 : 2;
    text += n + n * n;
    state.SetBytesProcessed(text * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DumpFormatOnly)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The disk's pace: the same number of bytes written in 4 MB pieces.
void BM_PlainWrite(benchmark::State& state) {
    const int64_t n = 2 * state.range(0) + 1;
    const int64_t total = 2 * n * n * n;
    BenchDir dir;
    std::unique_ptr<char[]> piece(new char[1 << 22]);
    std::fill(piece.get(), piece.get() + (1 << 22), ' ');
    for (auto _ : state) {
        std::FILE* f = std::fopen("plain.txt", "wb");
        for (int64_t left = total; left > 0; left -= 1 << 22)
            std::fwrite(piece.get(), 1, static_cast<size_t>(left < (1 << 22) ? left : (1 << 22)), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(total * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainWrite)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
