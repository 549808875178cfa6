// The library's random source: the generator state and the draws made from it
// (the MT19937 block refill is in mt19937.cpp).
#include "library/platform.h"
#include "library/random_source.h"

namespace qv {

// Seeded at compile time, so no initialisation runs at load and the state is
// valid before any other static object is built.
constinit RandomSource random_state{};

int64_t random64(int64_t n) {
    const uint64_t lo = draw();
    const uint64_t hi = draw();
    const uint64_t v = ((hi << 32) | lo) & 0x7fffffffffffffffull;
    if (n <= 0) return 0;
    return static_cast<int64_t>(v % static_cast<uint64_t>(n));
}

void randomize() {
    RandomSource& r = rng();
    r.pending_seed = platform::tick_ms();
    r.reseed = true;
}

int64_t random_start(int64_t n) {
#if defined(__i386__)
    return random32(static_cast<int32_t>(n));
#else
    return random64(n);
#endif
}

}  // namespace qv
