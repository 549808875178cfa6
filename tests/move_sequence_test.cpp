// A long mixed sequence of growth, driver calls under several strategy
// vectors, direct calls of every move export and pivots of long chains.  After
// each stage the box bytes, the table rows in use and the next generator
// outputs are hashed and compared with values recorded from the library as it
// stood before the move path was tuned, so any change of a draw, a result or a
// lattice write shows up here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "move_fixture.h"

using namespace qvtest;

namespace {

// FNV-1a, 64 bits.
struct Fnv {
    uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

// The host's own choice of molecule and segment: splitmix64, so that the
// sequence is the same in every build.
struct HostPick {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int32_t in(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
};

// What a stage leaves behind, and what its calls returned.
struct Outcome {
    uint64_t box;    // box bytes
    uint64_t table;  // rows 0 ... maxn + 1 of every molecule
    uint64_t draws;  // the next 1000 generator outputs (the generator is restored)
    int64_t made;    // calls with a result > 0
    int64_t sum;     // sum of the results
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{0x%016llxull, 0x%016llxull, 0x%016llxull, %lld, %lld}",
                  static_cast<unsigned long long>(o.box), static_cast<unsigned long long>(o.table),
                  static_cast<unsigned long long>(o.draws), static_cast<long long>(o.made),
                  static_cast<long long>(o.sum));
    return buf;
}

Outcome outcome(const Box& b, int maxn, int64_t made, int64_t sum) {
    Outcome o{0, 0, 0, made, sum};
    Fnv box;
    const std::vector<uint8_t> bytes = b.bytes();
    box.bytes(bytes.data(), bytes.size());
    o.box = box.h;
    Fnv table;
    table.bytes(&b.w.c(0, 1, 1), static_cast<size_t>(maxn + 2) * 4000 * sizeof(int32_t));
    o.table = table.h;
    const qv::RandomSource saved = qv::rng();
    Fnv draws;
    for (int i = 0; i < 1000; ++i) draws.value(qv::draw());
    qv::rng() = saved;
    o.draws = draws.h;
    return o;
}

struct Tally {
    int64_t made = 0, sum = 0;
    void add(int32_t r) {
        made += r > 0;
        sum += r;
    }
};

constexpr int EDGE = 20, MOLS = 100, MAXL = 20, HEADN = 4;
#if defined(__i386__)
constexpr int CALLS = 60000;  // per strategy vector; the i386 build runs under emulation
#else
constexpr int CALLS = 160000;
#endif

using Strategy = std::array<double, 8>;
struct StrategyCase {
    const char* name;
    Strategy strg;
};
const StrategyCase kStrategies[] = {
    {"local only", {1, 1, 1, 1, 1, 1, 1, 1}},
    {"eight equal", {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}},
    {"production", {0.80, 0.82, 0.86, 0.90, 0.96, 0.97, 0.98, 1.0}},
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"to centre only", {0, 0, 0, 0, 0, 0, 0, 1}},
    {"short vector", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
};

struct ExportCase {
    const char* name;
    MoveFn move;
    bool end_only;  // called for segment 1 or MAXL only
};
const ExportCase kExports[] = {
    {"_End_move", _End_move, true},
    {"_Reptation", _Reptation, true},
    {"_Kink_jump", _Kink_jump, false},
    {"_Crankshaft", _Crankshaft, false},
    {"_CutAndPaste", _CutAndPaste, false},
    {"_Pivot", _Pivot, false},
    {"_Shift", _Shift, false},
    {"_Rotate", _Rotate, false},
    {"_RotateTowards0", _RotateTowards0, false},
    {"_ToCenter", _ToCenter, false},
    {"_Inverse", _Inverse, false},
    {"_InverseTowards0", _InverseTowards0, false},
};

// Recorded references, one per stage in the order the test runs them.  The
// i386 build grows different chains (its start-offset draw takes one output),
// so it has its own.
struct Stage {
    const char* name;
    Outcome want;
};
#if defined(__i386__)
const Stage kWant[] = {
#include "data/move_sequence_i386.inc"
};
#else
const Stage kWant[] = {
#include "data/move_sequence_x86_64.inc"
};
#endif

class MoveSequence : public ::testing::Test {
protected:
    size_t stage_ = 0;
    std::string recorded_;
    void check(const char* name, const Outcome& got) {
        recorded_ += std::string("    {\"") + name + "\", " + describe(got) + "},\n";
        if (stage_ >= std::size(kWant)) {
            ADD_FAILURE() << "no reference for stage " << name;
            return;
        }
        EXPECT_STREQ(kWant[stage_].name, name);
        EXPECT_TRUE(kWant[stage_].want == got)
            << name << ": got " << describe(got) << ", want " << describe(kWant[stage_].want);
        ++stage_;
    }
    void TearDown() override {
        if (HasFailure()) std::printf("Outcomes of this build:\n%s", recorded_.c_str());
    }
};

// Pivots of one chain of maxn segments laid out as a staircase (x, y, z in
// turn), which cannot meet itself in a box of half edge 100.
Outcome long_chain_pivots(int maxn, int calls, HostPick& host) {
    Box b(100);
    Chain sites;
    P p{-80, -80, -80};
    for (int s = 0; s < maxn; ++s) {
        sites.push_back(p);
        ++p[s % 3];
    }
    b.place(1, sites, 4);
    Tally t;
    for (int i = 0; i < calls; ++i) t.add(b.call(_Pivot, host.in(1, maxn), maxn, 1));
    return outcome(b, maxn, t.made, t.sum);
}

TEST_F(MoveSequence, MatchesTheRecordedReference) {
    Box b(EDGE);
    for (int m = 1; m <= MOLS; ++m) _SAW(m, MOLS, MAXL, HEADN, EDGE, 0, b.w.C, b.w.L);
    check("growth", outcome(b, MAXL, 0, 0));

    HostPick host{2026};
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    for (const StrategyCase& s : kStrategies) {
        Tally t;
        for (int i = 0; i < CALLS; ++i)
            t.add(_Move(host.in(1, MAXL), MAXL, host.in(1, MOLS), s.strg.data(), &C, EDGE, &L));
        check(s.name, outcome(b, MAXL, t.made, t.sum));
    }
    EXPECT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "");

    for (const ExportCase& e : kExports) {
        Tally t;
        for (int i = 0; i < 3000; ++i) {
            const int32_t n = e.end_only ? (host.in(0, 1) ? MAXL : 1) : host.in(1, MAXL);
            t.add(b.call(e.move, n, MAXL, host.in(1, MOLS)));
        }
        check(e.name, outcome(b, MAXL, t.made, t.sum));
    }
    EXPECT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "");

    // The census and the move that makes none.
    Tally census;
    for (int i = 0; i < 3000; ++i) {
        FREETTYPE ft{-1, -1, -1};
        _Free(host.in(1, MAXL), host.in(1, MOLS), C, EDGE, L, &ft);
        census.add(ft.A0 + 7 * ft.A1 + 49 * ft.A2);
        census.add(_MoveP(MAXL, host.in(1, MOLS), kStrategies[0].strg.data(), &C, EDGE, &L));
    }
    check("_Free, _MoveP", outcome(b, MAXL, census.made, census.sum));

    check("pivot 20", long_chain_pivots(20, 4000, host));
    check("pivot 100", long_chain_pivots(100, 4000, host));
    check("pivot 500", long_chain_pivots(500, 4000, host));
    EXPECT_EQ(stage_, std::size(kWant));
}

}  // namespace
