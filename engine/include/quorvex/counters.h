// Attempted and accepted moves per move type.  Plain int64 arrays, so that
// counters subtract (the moves of one interval), reset, and sum over MPI
// ranks (reduce the two arrays element by element).
#pragma once

#include <array>
#include <cstdint>

#include "quorvex/moves.h"

namespace quorvex {

struct MoveCounters {
    std::array<int64_t, kAllMoveTypes> attempted{};
    std::array<int64_t, kAllMoveTypes> accepted{};

    int64_t attempts(MoveType t) const { return attempted[static_cast<std::size_t>(t)]; }
    int64_t accepts(MoveType t) const { return accepted[static_cast<std::size_t>(t)]; }
    int64_t total_attempted() const;
    int64_t total_accepted() const;
    // Accepted / attempted of one type, or of all; 0 when nothing was attempted.
    double acceptance(MoveType t) const;
    double acceptance() const;

    void count(MoveType t, bool was_accepted) {
        ++attempted[static_cast<std::size_t>(t)];
        accepted[static_cast<std::size_t>(t)] += was_accepted;
    }
    void reset() { *this = MoveCounters{}; }
    MoveCounters& operator+=(const MoveCounters& o);
    MoveCounters& operator-=(const MoveCounters& o);
    friend MoveCounters operator+(MoveCounters a, const MoveCounters& b) { return a += b; }
    friend MoveCounters operator-(MoveCounters a, const MoveCounters& b) { return a -= b; }
    bool operator==(const MoveCounters& o) const { return attempted == o.attempted && accepted == o.accepted; }
};

}  // namespace quorvex
