// Platform layer for POSIX systems.
#if !defined(_WIN32)
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "library/platform.h"

namespace qv::platform {

uint32_t tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

int processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = 0;
        for (int i = 0; i < 32; ++i)
            if (CPU_ISSET(i, &set)) ++n;
        return n;
    }
    // Reached only when the affinity query fails; sysconf reports failure as -1, which then counts
    // as one processor.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

void sleep_ms(int ms) {
    // Splits into whole seconds and a nanosecond rest below 10^9, as nanosleep requires: 1500 ms
    // gives 1 s and 500000000 ns.
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the unslept time in ts, so the loop sleeps just the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void console_window_80x25() {}

void console_clear() {
    if (isatty(fileno(stdout))) {
        std::fputs("\x1b[2J\x1b[H", stdout);
        std::fflush(stdout);
    }
}

LocalTime now() {
    time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    // struct tm counts years from 1900 and months from 0, hence the two offsets.
    return LocalTime{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
}

std::string long_time(const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace qv::platform
#endif
