// The move path in process (the library linked statically, for profiling
// with perf or callgrind): _Move calls per second under each mix and _Pivot
// calls per second at each chain length.  floor_bench sets the same workloads
// beside the loaded library, an earlier build and their floor.
#include <benchmark/benchmark.h>

#include "move_workload.h"

namespace {

const quorvex::Exports LINKED = qvbench::linked_exports();

template <class Workload>
void time_calls(benchmark::State& state, Workload& w) {
    int64_t made = 0, calls = 0;
    for (auto _ : state) {
        const int32_t r = w.call();
        made += r > 0;
        ++calls;
        benchmark::DoNotOptimize(r);
    }
    state.counters["moves/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["made"] = calls ? static_cast<double>(made) / static_cast<double>(calls) : 0.0;
}

void BM_Move(benchmark::State& state, qvbench::Strategy strg) {
    qvbench::MoveWorkload w(LINKED, strg);
    time_calls(state, w);
}

void BM_Pivot(benchmark::State& state) {
    qvbench::PivotWorkload w(LINKED, static_cast<int32_t>(state.range(0)));
    time_calls(state, w);
}

const bool registered = [] {
    for (const qvbench::Mix& m : qvbench::MIXES)
        benchmark::RegisterBenchmark((std::string("BM_Move/") + m.name).c_str(), BM_Move, m.strg);
    for (int32_t n : qvbench::PIVOT_LENGTHS) benchmark::RegisterBenchmark("BM_Pivot", BM_Pivot)->Arg(n);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
