// The thermal engine against a compact peer of the same model and move mix
// (bench/thermal_peer.h), per attempted move, on the default box (100 chains
// of 20 segments, 4 heads, EDGE 20, T = 1) and on boxes of EDGE 40 (771
// chains: the default density) and EDGE 80 (1000 chains, the table's limit:
// a sixth of the default density).  Each starts from its own configuration
// relaxed by 200 sweeps; an iteration is one sweep.  Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true so
// that engine and peer alternate in one run.
//
// BM_EngineType / BM_PeerType: one move type alone (0 end, 1 kink, 2
// crankshaft, 3 reptation, 4 pivot, 5 shift) on the default box, each type
// on a relaxed box of its own (the mixed benchmarks' boxes stay untouched),
// to show where the two differ.
//
// BM_Sample: one sample of a run on the relaxed default box, in sweeps of the
// same box (sweeps_per_sample: processor times of the thread, the sweep's
// timed in the same run).  A sample is what the engine calls at each sample of
// quorvex-run: Measurements::analyze (aggregates, the aggregation-number
// distribution of the production, chain size, H, the move counters of the
// interval and the row appended to timeseries.csv, flushed), in a temporary
// directory.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "quorvex/analyzers.h"
#include "quorvex/defaults.h"
#include "quorvex/engine.h"
#include "quorvex/sampler.h"
#include "thermal_peer.h"

using namespace quorvex;

namespace {

Library& library() {
    static Library lib(QV_LIBRARY_PATH);
    return lib;
}

Sizes box_of(int edge) {
    switch (edge) {
        case 40:
            return Sizes{771, 20, 4, 40};
        case 80:
            return Sizes{1000, 20, 4, 80};
        default:
            return defaults::classic::sizes();
    }
}

struct EngineBox {
    std::unique_ptr<System> system;
    std::unique_ptr<Sampler> sampler;
};

// An engine box of the edge, grown and relaxed by 200 sweeps of the mix.
EngineBox relaxed_engine(int edge) {
    EngineBox b;
    b.system = std::make_unique<System>(box_of(edge));
    b.system->grow(library());
    b.sampler = std::make_unique<Sampler>(library(), *b.system, defaults::classic::sampler());
    b.sampler->run(200);
    b.sampler->reset_counters();
    return b;
}

// One engine box per edge, made once; the benchmarks of an edge continue its
// trajectory.
EngineBox& engine_box(int edge) {
    static std::map<int, EngineBox> boxes;
    EngineBox& b = boxes[edge];
    if (!b.system) b = relaxed_engine(edge);
    return b;
}

// A peer box of the edge, relaxed by 200 sweeps.
std::unique_ptr<peer::Box> relaxed_peer(int edge) {
    const Sizes s = box_of(edge);
    peer::Settings p;
    p.molecules = s.molecules;
    p.segments = s.segments;
    p.heads = s.heads;
    p.edge = s.edge;
    auto b = std::make_unique<peer::Box>(p);
    for (int i = 0; i < 200; ++i) b->sweep();
    return b;
}

peer::Box& peer_box(int edge) {
    static std::map<int, std::unique_ptr<peer::Box>> boxes;
    auto& b = boxes[edge];
    if (!b) b = relaxed_peer(edge);
    return *b;
}

void per_attempt(benchmark::State& state, int64_t attempts) {
    state.counters["ns/attempt"] = benchmark::Counter(static_cast<double>(attempts) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Engine(benchmark::State& state) {
    EngineBox& b = engine_box(static_cast<int>(state.range(0)));
    for (auto _ : state) b.sampler->sweep();
    per_attempt(state, b.system->sizes().segment_count());
    state.counters["H/molecule"] = b.sampler->energy() / b.system->sizes().molecules;
}

void BM_Peer(benchmark::State& state) {
    peer::Box& b = peer_box(static_cast<int>(state.range(0)));
    const Sizes s = box_of(static_cast<int>(state.range(0)));
    for (auto _ : state) b.sweep();
    per_attempt(state, s.segment_count());
    state.counters["H/molecule"] = b.energy() / s.molecules;
}

void BM_EngineType(benchmark::State& state) {
    const auto t = static_cast<MoveType>(state.range(0));
    static std::map<MoveType, EngineBox> boxes;
    EngineBox& b = boxes[t];
    if (!b.system) {
        b = relaxed_engine(20);
        SamplerConfig c = defaults::classic::sampler();
        for (double& w : c.mix.weight) w = 0.0;
        for (double& w : c.mix.chain) w = 0.0;
        c.mix[t] = 1.0;
        b.sampler = std::make_unique<Sampler>(library(), *b.system, c);
    }
    for (auto _ : state) b.sampler->sweep();
    per_attempt(state, b.system->sizes().segment_count());
    state.SetLabel(move_name(t));
}

void BM_PeerType(benchmark::State& state) {
    static std::map<int, std::unique_ptr<peer::Box>> boxes;
    auto& b = boxes[static_cast<int>(state.range(0))];
    if (!b) {
        b = relaxed_peer(20);
        b->set_only(static_cast<int>(state.range(0)));
    }
    for (auto _ : state) b->sweep();
    per_attempt(state, box_of(20).segment_count());
}

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_Sample(benchmark::State& state) {
    // An engine of its own on the default box, relaxed as engine_box's.
    static Engine& engine = []() -> Engine& {
        static Engine e(library(), std::make_unique<System>(box_of(20)), defaults::classic::sampler(),
                        Schedule{defaults::classic::kTemperature, 0, 1.0}, 0);
        e.grow();
        e.run(200);
        return e;
    }();
    // A sweep's processor time, measured here so that the ratio holds under
    // any load (wall clock would charge the other processes' share).
    const double t0 = thread_seconds();
    constexpr int kSweeps = 100;
    engine.run(kSweeps);
    const double sweep_s = (thread_seconds() - t0) / kSweeps;

    // The time series goes to a directory of its own, removed afterwards.
    const std::filesystem::path home = std::filesystem::current_path();
    char dir_template[] = "/tmp/quorvex-sample-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        state.SkipWithError("cannot make a temporary directory");
        return;
    }
    std::filesystem::current_path(dir);
    double s0 = 0;
    {
        // Every sample counts in the distribution, as after the equilibration.
        Measurements measure(0);
        measure.open(false, 0);
        int64_t sweep = engine.sweep();
        s0 = thread_seconds();
        for (auto _ : state) measure.analyze(engine, ++sweep);
    }
    const double sample_s = (thread_seconds() - s0) / static_cast<double>(state.iterations());
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    state.counters["sweeps_per_sample"] = sample_s / sweep_s;
    state.counters["sweep_ms"] = sweep_s * 1e3;
}

BENCHMARK(BM_Engine)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineType)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerType)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
