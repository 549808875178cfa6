// The workloads of the move benchmarks, shared so that every program times
// the same thing: a grown box (EDGE 20, 100 chains of 20 segments, 4 head
// segments) driven by _Move under three strategy vectors, and _Pivot on one
// chain of 20, 100 or 500 segments.  The molecule and segment come from a
// fixed host generator, as a host picks them.  Every function takes the
// library's exports as a table, so that the in-process library, a loaded
// Quorvex.so and an access-traced build run the identical workload.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "quorvex/library.h"

namespace qvbench {

using Strategy = std::array<double, 8>;

struct Mix {
    const char* name;
    Strategy strg;
};

inline constexpr Mix MIXES[] = {
    // Local moves only.
    {"local_only", {1, 1, 1, 1, 1, 1, 1, 1}},
    // The eight classes equally likely.
    {"eight_equal", {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}},
    // 80 % local moves, 2 % inverse/rotate, 4 % shift, 4 % cut and paste,
    // 6 % pivot, 1 % each Towards0 move, 2 % to centre.
    {"production", {0.80, 0.82, 0.86, 0.90, 0.96, 0.97, 0.98, 1.0}},
};
inline constexpr const Mix& PRODUCTION = MIXES[2];
inline constexpr int32_t PIVOT_LENGTHS[] = {20, 100, 500};

inline constexpr int32_t EDGE = 20, MOLS = 100, MAXL = 20, HEADN = 4;
inline constexpr int32_t PIVOT_EDGE = 300;

// The host's two arrays, cleared by writing as a host clears them, so that
// every page is resident before anything is timed (a lazily zeroed page
// would add a page fault to the first move that writes into it).
struct Arrays {
    _LLL L = static_cast<_LLL>(std::malloc(sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::malloc(sizeof(QV_COORD)));
    Arrays() {
        if (!L || !C) throw std::bad_alloc();
        std::memset(L, 0, sizeof(_LATTICE));
        std::memset(C, 0, sizeof(QV_COORD));
    }
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
    Arrays(const Arrays&) = delete;
    Arrays& operator=(const Arrays&) = delete;
};

// _Move calls on the grown box under one mix.  The host's picks of segment
// and molecule are drawn up front and cycled, so that the timed call is the
// library's alone.
class MoveWorkload {
public:
    MoveWorkload(const quorvex::Exports& fn, const Strategy& strg) : fn_(fn), strg_(strg) {
        std::mt19937 host(99);
        std::uniform_int_distribution<int32_t> mol(1, MOLS), seg(1, MAXL);
        for (auto& p : picks_) p = {seg(host), mol(host)};
        for (int32_t m = 1; m <= MOLS; ++m) fn_._SAW(m, MOLS, MAXL, HEADN, EDGE, 0, a_.C, a_.L);
        // Let the grown box relax before anything is timed or recorded.
        for (int i = 0; i < 100000; ++i) call();
    }
    int32_t call() {
        const Pick& p = picks_[next_++ % PICKS];
        return fn_._Move(p.seg, MAXL, p.mol, strg_.data(), &a_.C, EDGE, &a_.L);
    }
    _LLL lattice() const { return a_.L; }

private:
    struct Pick {
        int32_t seg, mol;
    };
    static constexpr uint32_t PICKS = 1u << 16;
    const quorvex::Exports& fn_;
    Strategy strg_;
    Arrays a_;
    std::array<Pick, PICKS> picks_;
    uint32_t next_ = 0;
};

// _Pivot calls on one chain of maxn segments in the largest box, about a
// segment drawn by the host.
class PivotWorkload {
public:
    PivotWorkload(const quorvex::Exports& fn, int32_t maxn) : fn_(fn), maxn_(maxn), pick_(1, maxn) {
        // A straight chain along x, then 20 pivots per segment to coil it.
        int32_t* table = reinterpret_cast<int32_t*>(a_.C);
        uint8_t* sites = reinterpret_cast<uint8_t*>(a_.L);
        for (int32_t s = 1; s <= maxn; ++s) {
            int32_t* r = table + static_cast<std::ptrdiff_t>(s) * 4000;  // molecule 1
            r[0] = s - maxn / 2;
            r[1] = 0;
            r[2] = 0;
            r[3] = s <= 4 ? 2 : 1;
            sites[(static_cast<std::ptrdiff_t>(r[0]) + QV_LL) * QV_SIDE * QV_SIDE + QV_LL * QV_SIDE + QV_LL] =
                static_cast<uint8_t>(r[3]);
        }
        for (int i = 0; i < 20 * maxn; ++i) call();
    }
    int32_t call() { return fn_._Pivot(pick_(host_), maxn_, 1, &a_.C, PIVOT_EDGE, &a_.L); }
    _LLL lattice() const { return a_.L; }

private:
    const quorvex::Exports& fn_;
    int32_t maxn_;
    Arrays a_;
    std::mt19937 host_{12345};
    std::uniform_int_distribution<int32_t> pick_;
};

// The export table of the library linked into this program.
inline quorvex::Exports linked_exports() {
    quorvex::Exports fn;
#define QV_LINKED_EXPORT(name) fn.name = &::name;
    QV_EXPORTS(QV_LINKED_EXPORT)
#undef QV_LINKED_EXPORT
    return fn;
}

}  // namespace qvbench
