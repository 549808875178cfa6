// The cost of a trajectory frame of the default box (100 grown chains of 20
// segments, 4 heads, EDGE 20) against what it accompanies: a frame every 100
// sweeps of molecules x segments _Move calls through the loaded library.
//   BM_Frame       one frame appended to the dump (bytes per frame counted)
//   BM_FrameShare  100 sweeps then a fold and a frame, as a run does; reports
//                  the frame's share of the interval in percent, in processor
//                  time (wall time on a shared machine mostly measures the
//                  other processes)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "quorvex/library.h"
#include "quorvex/trajectory.h"

namespace {

namespace fs = std::filesystem;

const quorvex::Sizes kBox{100, 20, 4, 20};
const double kStrategy[8] = {0.60, 0.65, 0.75, 0.80, 1.00, 1.00, 1.00, 1.00};

struct DefaultBox {
    quorvex::Library lib{QV_LIBRARY_PATH};
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    std::mt19937 host{7};
    fs::path dir = fs::temp_directory_path() / "qv_trajectory_bench";

    DefaultBox() {
        fs::create_directories(dir);
        for (int32_t m = 1; m <= kBox.molecules; ++m)
            lib.fn()._SAW(m, kBox.molecules, kBox.segments, kBox.heads, kBox.edge, 0, C, L);
        sweeps(20);  // let the grown box relax
    }
    ~DefaultBox() {
        std::free(L);
        std::free(C);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void sweeps(int n) {
        std::uniform_int_distribution<int32_t> mol(1, kBox.molecules), seg(1, kBox.segments);
        for (int64_t i = 0; i < n * kBox.segment_count(); ++i)
            lib.fn()._Move(seg(host), kBox.segments, mol(host), kStrategy, &C, kBox.edge, &L);
    }
    // Folds every chain's middle segment into the box; the shifts made.
    std::vector<quorvex::Shift> fold_chains() {
        const int32_t middle = (kBox.segments + 1) / 2;
        std::vector<quorvex::Shift> shifts(static_cast<size_t>(kBox.molecules));
        for (int32_t m = 1; m <= kBox.molecules; ++m)
            for (int k = 0; k < 3; ++k) {
                const int32_t by = (*C)[middle][m - 1][k] - quorvex::fold((*C)[middle][m - 1][k], kBox.edge);
                shifts[static_cast<size_t>(m - 1)][static_cast<size_t>(k)] = by;
                for (int32_t s = 1; s <= kBox.segments; ++s) (*C)[s][m - 1][k] -= by;
            }
        return shifts;
    }
    quorvex::BoxView view() const { return {C, L, kBox}; }
};

DefaultBox& box() {
    static DefaultBox b;
    return b;
}

void BM_Frame(benchmark::State& state) {
    DefaultBox& b = box();
    auto writer = quorvex::TrajectoryWriter::start(b.dir, 1, b.view(), 0);
    int64_t sweep = 0;
    for (auto _ : state) {
        writer.record(sweep++, b.view());
        if (sweep % 1000 == 0) {  // keep the dump small
            state.PauseTiming();
            writer = quorvex::TrajectoryWriter::start(b.dir, 1, b.view(), sweep);
            state.ResumeTiming();
        }
    }
    writer.record(sweep, b.view());
    const auto size = fs::file_size(b.dir / quorvex::TrajectoryWriter::kDumpName);
    state.counters["bytes/frame"] = static_cast<double>(size) / static_cast<double>(sweep % 1000 + 1);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_FrameShare(benchmark::State& state) {
    DefaultBox& b = box();
    auto writer = quorvex::TrajectoryWriter::start(b.dir, 100, b.view(), 0);
    double sweeps_s = 0, frame_s = 0;
    int64_t sweep = 0;
    for (auto _ : state) {
        const std::clock_t t0 = std::clock();
        b.sweeps(100);
        sweep += 100;
        const std::clock_t t1 = std::clock();
        writer.folded(sweep, b.fold_chains(), b.view());
        writer.record(sweep, b.view());
        const std::clock_t t2 = std::clock();
        sweeps_s += static_cast<double>(t1 - t0) / CLOCKS_PER_SEC;
        frame_s += static_cast<double>(t2 - t1) / CLOCKS_PER_SEC;
    }
    state.counters["frame_us"] = 1e6 * frame_s / static_cast<double>(state.iterations());
    state.counters["sweeps100_ms"] = 1e3 * sweeps_s / static_cast<double>(state.iterations());
    state.counters["share_%"] = 100.0 * frame_s / sweeps_s;
}
BENCHMARK(BM_FrameShare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
