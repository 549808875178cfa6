/*
 * Adds, subtracts and sums per-move-type tallies of attempted and accepted moves, and turns them
 * into acceptance rates for one type or for all.
 */
#include "quorvex/counters.h"

#include <numeric>

namespace quorvex {

int64_t MoveCounters::total_attempted() const {
    return std::accumulate(attempted.begin(), attempted.end(), int64_t{0});
}
int64_t MoveCounters::total_accepted() const { return std::accumulate(accepted.begin(), accepted.end(), int64_t{0}); }

double MoveCounters::acceptance(MoveType t) const {
    const int64_t n = attempts(t);
    // No attempts give 0.0 instead of a division by zero. The casts keep the fraction: 1 accepted
    // of 4 is 0.25.
    return n == 0 ? 0.0 : static_cast<double>(accepts(t)) / static_cast<double>(n);
}

double MoveCounters::acceptance() const {
    const int64_t n = total_attempted();
    return n == 0 ? 0.0 : static_cast<double>(total_accepted()) / static_cast<double>(n);
}

MoveCounters& MoveCounters::operator+=(const MoveCounters& o) {
    for (std::size_t i = 0; i < kAllMoveTypes; ++i) {
        attempted[i] += o.attempted[i];
        accepted[i] += o.accepted[i];
    }
    return *this;
}

// Subtracting an earlier copy from a later one leaves the tallies of the interval between them.
MoveCounters& MoveCounters::operator-=(const MoveCounters& o) {
    for (std::size_t i = 0; i < kAllMoveTypes; ++i) {
        attempted[i] -= o.attempted[i];
        accepted[i] -= o.accepted[i];
    }
    return *this;
}

}  // namespace quorvex
