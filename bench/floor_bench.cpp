// The move path side by side with its floor, in one run: for each mix of
// _Move and each _Pivot chain length,
//   Floor     the generator outputs and lattice reads and writes the moves
//             made in a recorded run, replayed and nothing else;
//   Library   this build's Quorvex.so, loaded as a host loads it;
//   Baseline  an earlier build's Quorvex.so, named by the environment
//             variable QV_BASELINE_LIBRARY (skipped when unset).
// All three run the workloads of move_workload.h from the same start.
//
// Why the replay is a floor.  This program links the library's sources built
// with QV_TRACE_ACCESS, whose site accessors and generator report every byte
// offset read, every (offset, value) written and every output drawn.  A
// recording run of that build makes exactly the draws and touches exactly the
// sites the shipped library makes and touches in the same workload (the
// build differs only by the hooks).  Any implementation that keeps every draw
// and every lattice write must make those outputs and, to decide what to
// write, read at least what a census of the same sites reads; the replay does
// only that, with every address precomputed, no branch on a site's value, no
// table access and no argument check, on the same lattice in the same cache
// state.  Its own overhead is the sequential read of the recorded offsets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lattice/lattice.h"
#include "library/random_source.h"
#include "move_workload.h"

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

// Replays the recorded calls one per iteration, cycling through them.
template <class Workload>
class Replay {
public:
    Replay(Workload& w, int calls) : lattice_(qv::lattice_bytes(w.lattice())), trace_(record(w, calls)) {}

    void call() {
        if (next_ == trace_.calls.size()) rewind();
        const CallCounts& c = trace_.calls[next_++];
        for (uint16_t i = 0; i < c.draws; ++i) sink_ ^= gen_.next();
        for (uint16_t i = 0; i < c.reads; ++i) sink_ += lattice_[*read_++];
        for (uint16_t i = 0; i < c.writes; ++i, ++write_) lattice_[write_->offset] = write_->value;
    }
    uint32_t sink() const { return sink_; }

private:
    void rewind() {
        next_ = 0;
        read_ = trace_.reads.data();
        write_ = trace_.writes.data();
    }
    uint8_t* lattice_;
    Trace trace_;
    size_t next_ = trace_.calls.size();
    const uint32_t* read_ = nullptr;
    const Write* write_ = nullptr;
    qv::Mt19937 gen_{5489};
    uint32_t sink_ = 0;
};

// The traced build's exports (linked into this program).
const quorvex::Exports TRACED = qvbench::linked_exports();

// A loaded Quorvex.so, kept for the whole run; null when path is empty.
const quorvex::Exports* loaded(const std::string& path) {
    static std::map<std::string, std::unique_ptr<quorvex::Library>> libs;
    if (path.empty()) return nullptr;
    auto& lib = libs[path];
    if (!lib) lib = std::make_unique<quorvex::Library>(path);
    return &lib->fn();
}

std::string baseline_path() {
    const char* p = std::getenv("QV_BASELINE_LIBRARY");
    return p ? p : "";
}

// One workload object per benchmark, built once and kept for the run, so that
// repeated invocations continue the same sequence instead of growing anew.
template <class T, class Make>
T& kept(const std::string& key, Make make) {
    static std::map<std::string, std::unique_ptr<T>> objects;
    auto& o = objects[key];
    if (!o) o = make();
    return *o;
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

constexpr int RECORDED_MOVES = 50000, RECORDED_PIVOTS = 4000;

template <class Workload, class Param>
void floor_of(benchmark::State& state, const std::string& key, Param p, int calls) {
    auto& r = kept<Replay<Workload>>("floor " + key, [&] {
        auto w = std::make_unique<Workload>(TRACED, p);
        auto replay = std::make_unique<Replay<Workload>>(*w, calls);
        static std::vector<std::unique_ptr<Workload>> keep;  // the replay writes into its lattice
        keep.push_back(std::move(w));
        return replay;
    });
    for (auto _ : state) r.call();
    benchmark::DoNotOptimize(r.sink());
}

template <class Workload, class Param>
void library_of(benchmark::State& state, const std::string& key, const std::string& path, Param p) {
    const quorvex::Exports* fn = loaded(path);
    if (!fn) {
        state.SkipWithError("QV_BASELINE_LIBRARY is not set");
        return;
    }
    auto& w = kept<Workload>(path + " " + key, [&] { return std::make_unique<Workload>(*fn, p); });
    time_calls(state, w);
}

template <class Workload, class Param>
void register_side_by_side(const std::string& name, Param p, int recorded) {
    benchmark::RegisterBenchmark(("Floor/" + name).c_str(), [=](benchmark::State& s) {
        floor_of<Workload>(s, name, p, recorded);
    });
    benchmark::RegisterBenchmark(("Library/" + name).c_str(), [=](benchmark::State& s) {
        library_of<Workload>(s, name, QV_LIBRARY_PATH, p);
    });
    benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), [=](benchmark::State& s) {
        library_of<Workload>(s, name, baseline_path(), p);
    });
}

const bool registered = [] {
    for (const qvbench::Mix& m : qvbench::MIXES)
        register_side_by_side<qvbench::MoveWorkload>(std::string("move_") + m.name, m.strg, RECORDED_MOVES);
    for (int32_t n : qvbench::PIVOT_LENGTHS)
        register_side_by_side<qvbench::PivotWorkload>("pivot_" + std::to_string(n), n, RECORDED_PIVOTS);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
