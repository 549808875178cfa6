// How a waiting rank polls: apart from MPI, so that it is tested without it.
#pragma once

#include <algorithm>
#include <chrono>

namespace qvmpi {

// Tests at full speed for kSpin (most waits on a machine with a free core per
// rank are that short, and a blocking collective would do the same), then
// sleeps between tests: kFirstPause, doubling up to kLongestPause.  The
// longest pause bounds how late a rank notices the last one arrive: an
// exchange round comes every few milliseconds, and a longer sleep would be a
// sizeable share of one (a 1 ms cap cost a fifth of a 10-sweep round).
inline constexpr std::chrono::microseconds kSpin{50};
inline constexpr std::chrono::nanoseconds kFirstPause{10000}, kLongestPause{80000};

// Calls done() until it returns true; now() reads a steady clock and
// sleep(pause) sleeps.  Returns the number of sleeps.
template <class Done, class Now, class Sleep>
long poll_backing_off(Done done, Now now, Sleep sleep) {
    const auto until = now() + kSpin;
    do {
        if (done()) return 0;
    } while (now() < until);
    std::chrono::nanoseconds pause = kFirstPause;
    for (long sleeps = 1;; ++sleeps) {
        sleep(pause);
        if (done()) return sleeps;
        pause = std::min(2 * pause, kLongestPause);
    }
}

}  // namespace qvmpi
