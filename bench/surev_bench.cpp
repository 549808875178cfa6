// Surface Evolver export: writing the datafile of a full-size configuration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "evolver/evolver.h"
#include "lattice/lattice.h"

namespace {

// MAXM molecules of MAXN segments as straight lines, ten centres.
void BM_SurEv(benchmark::State& state) {
    const int32_t maxm = static_cast<int32_t>(state.range(0));
    const int32_t maxn = static_cast<int32_t>(state.range(1));
    auto* c = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    for (int32_t m = 1; m <= maxm; ++m)
        for (int32_t s = 1; s <= maxn; ++s) {
            int32_t* r = qv::row(c, s, m);
            r[0] = s - maxn / 2;
            // With r[2] this gives each molecule its own line: m = 1000 gets y = 1000 % 41 - 20 =
            // -4 and z = 24 - 12 = 12, so no two chains overlap.
            r[1] = m % 41 - 20;
            r[2] = m / 41 - 12;
            r[3] = s <= 2 ? 2 : 1;
        }
    CTYPE ct{};
    for (int e = 0; e < 10; ++e) ct.R[e] = {e * 3 - 15, e - 5, 0, 10 - e, 0.0};

    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("qv_surev_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The export's file is looked up by a relative name below, so the working directory must
    // already be the scratch one.
    fs::current_path(dir);
    // The export's console line would interleave with the report.
    std::fflush(stdout);
    // Keeps a duplicate of descriptor 1, the only way back to the real output once dup2 has
    // replaced it.
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int64_t bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::SUREV(c, maxm, maxn, 20, ct, 1000, 2000, 1, 1, 10));
        // Reading the file size is kept out of the measured time.
        state.PauseTiming();
        bytes += static_cast<int64_t>(fs::file_size("ScrShot_S=2000_I=1000.fe"));
        state.ResumeTiming();
    }
    // Must come before descriptor 1 is restored: text still buffered from the export then drains
    // into /dev/null instead of the report.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    fs::current_path(previous);
    fs::remove_all(dir);
    std::free(c);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SurEv)->Args({100, 20})->Args({1000, 100})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
