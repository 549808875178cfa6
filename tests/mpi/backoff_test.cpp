// The polling of a waiting rank (poll_backing_off) on a clock the test moves:
// it tests at full speed for 50 microseconds, then sleeps 10, 20, 40 and at
// most 80 microseconds between tests, and stops at the first test that finds
// the wait over.
#include "backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

struct Trace {
    long tests = 0;
    std::vector<long> pauses_us;  // the sleeps, in order
    long sleeps_returned = 0;
};

// The wait ends at test `ends_at` (1 = the first); each reading of the clock
// advances it by `step` and each sleep by its length.
Trace poll(long ends_at, microseconds step) {
    Trace t;
    nanoseconds clock{0};
    t.sleeps_returned = qvmpi::poll_backing_off(
        [&] {
            EXPECT_LT(t.tests, ends_at) << "tested again after the wait ended";
            return ++t.tests >= ends_at;
        },
        [&] { return std::chrono::steady_clock::time_point(clock += step); },
        [&](nanoseconds pause) {
            clock += pause;
            t.pauses_us.push_back(static_cast<long>(std::chrono::duration_cast<microseconds>(pause).count()));
        });
    return t;
}

TEST(Backoff, SpinsFirstThenSleepsLongerUpToTheCap) {
    struct Case {
        long ends_at;
        microseconds step;
        std::vector<long> pauses_us;
    };
    const std::vector<Case> cases = {
        {1, microseconds(1), {}},     // over at once: no sleep
        {40, microseconds(1), {}},    // over within the 50 microseconds of spinning
        {50, microseconds(1), {}},    // the last test of the spin
        {51, microseconds(1), {10}},  // the spin's 50 tests, then one sleep
        // Clock readings 10 microseconds apart: 5 tests of spinning.
        {6, microseconds(10), {10}},
        {8, microseconds(10), {10, 20, 40}},
        {12, microseconds(10), {10, 20, 40, 80, 80, 80, 80}},
    };
    for (const Case& c : cases) {
        const Trace t = poll(c.ends_at, c.step);
        EXPECT_EQ(t.tests, c.ends_at) << c.ends_at;
        EXPECT_EQ(t.pauses_us, c.pauses_us) << c.ends_at;
        EXPECT_EQ(t.sleeps_returned, static_cast<long>(c.pauses_us.size())) << c.ends_at;
    }
}

TEST(Backoff, ALongWaitSleepsNoLongerThanTheCap) {
    const Trace t = poll(10000, microseconds(1));
    ASSERT_EQ(t.pauses_us.size(), 10000u - 50u);
    for (size_t i = 3; i < t.pauses_us.size(); ++i) ASSERT_EQ(t.pauses_us[i], 80) << i;
}

}  // namespace
