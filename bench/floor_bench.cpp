// The move path side by side with its floor, in one run: for each mix of
// _Move and each _Pivot chain length,
//   Floor     the generator outputs and lattice reads and writes of the very
//             calls the libraries make, replayed and nothing else;
//   Library   this build's Quorvex.so, loaded as a host loads it;
//   Baseline  an earlier build's Quorvex.so, named by the environment
//             variable QV_BASELINE_LIBRARY (skipped when unset);
// and, on the same box, the engine's thermal attempt and its library driver.
// All three run the same number of calls of the workloads of
// move_workload.h from the same start.
//
// Why the replay is a floor.  This program links the library's sources built
// with QV_TRACE_ACCESS, whose site accessors and generator report every byte
// offset read, every (offset, value) written and every output drawn.  A
// recording run of that build makes exactly the draws and touches exactly the
// sites the shipped library makes and touches in the same workload (the
// build differs only by the hooks; the calls are deterministic).  Any
// implementation that keeps every draw and every lattice write must make
// those outputs and write those bytes, and must read the sites its decisions
// depend on; the replay does only that, with every address precomputed, no
// branch on a site's value, no coordinate table access and no argument check,
// on a lattice in the same state and cache condition.  Its own overhead is
// the sequential read of the recorded offsets (4 bytes per site read, 8 per
// write).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "lattice/lattice.h"
#include "library/random_source.h"
#include "library/trace_hooks.h"
#include "move_workload.h"
#include "quorvex/sampler.h"
#include "quorvex/system.h"

namespace {

// ---- Recording ----

struct Write {
    uint32_t offset;
    uint8_t value;
};

// What one call touched, as counts into the flat arrays of a Trace.
struct CallCounts {
    uint16_t reads, writes, draws;
};

struct Trace {
    std::vector<CallCounts> calls;
    std::vector<uint32_t> reads;
    std::vector<Write> writes;
};

Trace* recording = nullptr;

}  // namespace

namespace qv {
void trace_read(std::ptrdiff_t offset) {
    if (recording) {
        recording->reads.push_back(static_cast<uint32_t>(offset));
        ++recording->calls.back().reads;
    }
}
void trace_write(std::ptrdiff_t offset, uint8_t value) {
    if (recording) {
        recording->writes.push_back({static_cast<uint32_t>(offset), value});
        ++recording->calls.back().writes;
    }
}
void trace_draw() {
    if (recording) ++recording->calls.back().draws;
}
}  // namespace qv

namespace {

template <class Workload>
Trace record(Workload& w, int calls) {
    Trace t;
    recording = &t;
    for (int i = 0; i < calls; ++i) {
        t.calls.push_back({0, 0, 0});
        w.call();
    }
    recording = nullptr;
    return t;
}

// Replays recorded calls in order onto a lattice, one per call of call().
class Replay {
public:
    Replay(Trace trace, _LLL lattice)
        : lattice_(qv::lattice_bytes(lattice)),
          trace_(std::move(trace)),
          read_(trace_.reads.data()),
          write_(trace_.writes.data()) {}

    void call() {
        const CallCounts& c = trace_.calls[next_++];
        for (uint16_t i = 0; i < c.draws; ++i) sink_ ^= gen_.next();
        for (uint16_t i = 0; i < c.reads; ++i) sink_ += lattice_[*read_++];
        for (uint16_t i = 0; i < c.writes; ++i, ++write_) lattice_[write_->offset] = write_->value;
    }
    uint32_t sink() const { return sink_; }
    // Accesses per recorded call.
    double reads_per_call() const { return static_cast<double>(trace_.reads.size()) / trace_.calls.size(); }
    double writes_per_call() const { return static_cast<double>(trace_.writes.size()) / trace_.calls.size(); }
    double draws_per_call() const {
        double n = 0;
        for (const CallCounts& c : trace_.calls) n += c.draws;
        return n / trace_.calls.size();
    }

private:
    uint8_t* lattice_;
    Trace trace_;
    size_t next_ = 0;
    const uint32_t* read_;
    const Write* write_;
    qv::Mt19937 gen_{5489};
    uint32_t sink_ = 0;
};

// The traced build's exports (linked into this program).
const quorvex::Exports TRACED = qvbench::linked_exports();

std::string baseline_path() {
    const char* p = std::getenv("QV_BASELINE_LIBRARY");
    return p ? p : "";
}

template <class Target>
void time_calls(benchmark::State& state, Target& t) {
    int64_t made = 0, calls = 0;
    for (auto _ : state) {
        const int32_t r = t.call();
        made += r > 0;
        ++calls;
        benchmark::DoNotOptimize(r);
    }
    state.counters["made"] = calls ? static_cast<double>(made) / static_cast<double>(calls) : 0.0;
}

// Every benchmark starts its library with a fresh generator (seed 0), so that
// the three run the very same calls whatever ran before: the traced build is
// reset, a Quorvex.so is loaded anew for each benchmark.
void reset_traced_generator() { qv::rng() = qv::RandomSource{}; }

// The floor: the traced build runs the calls once to record them; a second
// traced workload, built from the same start and so in the same state and
// cache condition as a library's when its timing begins, receives the replay.
template <class Workload, class Param>
void floor_of(benchmark::State& state, Param p, int calls) {
    Trace trace;
    {
        reset_traced_generator();
        Workload recorded(TRACED, p);
        trace = record(recorded, calls);
    }
    reset_traced_generator();
    Workload fresh(TRACED, p);
    Replay r(std::move(trace), fresh.lattice());
    for (auto _ : state) r.call();
    benchmark::DoNotOptimize(r.sink());
    state.counters["reads"] = r.reads_per_call();
    state.counters["writes"] = r.writes_per_call();
    state.counters["draws"] = r.draws_per_call();
}

template <class Workload, class Param>
void library_of(benchmark::State& state, const std::string& path, Param p) {
    if (path.empty()) {
        state.SkipWithError("QV_BASELINE_LIBRARY is not set");
        return;
    }
    const quorvex::Library lib(path);
    Workload w(lib.fn(), p);
    time_calls(state, w);
}

// The engine on the same box (this build's Quorvex.so): one attempt of the
// thermal driver (move type, molecule and segment drawn by the engine, the
// library's move, the changed sites, dH, the Hastings factor, acceptance and,
// when rejected, the exact restore), or of its library driver (_Move under
// the production mix, every proposal kept), per iteration.
void engine_attempts(benchmark::State& state, quorvex::Driver driver) {
    quorvex::Library lib(QV_LIBRARY_PATH);
    quorvex::System system(quorvex::Sizes{qvbench::MOLS, qvbench::MAXL, qvbench::HEADN, qvbench::EDGE});
    system.grow(lib);
    quorvex::SamplerConfig config;
    config.driver = driver;
    config.strategy = qvbench::PRODUCTION.strg;
    quorvex::Sampler sampler(lib, system, config);
    for (int i = 0; i < 100000; ++i) sampler.attempt();  // relax, as the other workloads do
    for (auto _ : state) sampler.attempt();
    state.counters["energy"] = sampler.energy();
}

// Each of the three runs exactly `calls` calls from the same fresh start (a
// workload is built anew for each benchmark), so the floor replays exactly
// the calls the libraries make while timed, with the same first touches of
// memory.
template <class Workload, class Param>
void register_side_by_side(const std::string& name, Param p, int calls) {
    benchmark::RegisterBenchmark(("Floor/" + name).c_str(), [=](benchmark::State& s) {
        floor_of<Workload>(s, p, calls);
    })->Iterations(calls);
    benchmark::RegisterBenchmark(("Library/" + name).c_str(), [=](benchmark::State& s) {
        library_of<Workload>(s, QV_LIBRARY_PATH, p);
    })->Iterations(calls);
    benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), [=](benchmark::State& s) {
        library_of<Workload>(s, baseline_path(), p);
    })->Iterations(calls);
}

// Calls per benchmark: enough for a stable time, few enough for the trace
// (4 bytes per site read) to stay in memory.
constexpr int MOVE_CALLS = 300000;
constexpr int PIVOT_CALLS[] = {100000, 20000, 4000};

const bool registered = [] {
    for (const qvbench::Mix& m : qvbench::MIXES)
        register_side_by_side<qvbench::MoveWorkload>(std::string("move_") + m.name, m.strg, MOVE_CALLS);
    benchmark::RegisterBenchmark("Engine/thermal", engine_attempts, quorvex::Driver::thermal)->Iterations(MOVE_CALLS);
    benchmark::RegisterBenchmark("Engine/library_driver_production", engine_attempts, quorvex::Driver::library)
        ->Iterations(MOVE_CALLS);
    for (size_t i = 0; i < std::size(qvbench::PIVOT_LENGTHS); ++i) {
        const int32_t n = qvbench::PIVOT_LENGTHS[i];
        register_side_by_side<qvbench::PivotWorkload>("pivot_" + std::to_string(n), n, PIVOT_CALLS[i]);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
