// The library's random source: the generator state and the MT19937 refill.
#include "library/platform.h"
#include "library/random_source.h"

namespace qv {

// Seeded at compile time, so no initialisation runs at load and the state is
// valid before any other static object is built.
constinit RandomSource random_state{};

namespace {

// Built twice where the loader can choose at load time (ELF on x86): once
// for AVX2, whose 8-lane vectors halve the instructions of both loops, once
// for any x86 processor.  Both compute the same words.
#if defined(__ELF__) && (defined(__x86_64__) || defined(__i386__))
#define QV_REFILL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_REFILL_CLONES
#endif

// The next Mt19937::N state words of mt and their tempered outputs into out.
QV_REFILL_CLONES void next_block(uint32_t* mt, uint32_t* out) {
    constexpr int N = Mt19937::N, M = 397;
    constexpr uint32_t UPPER = 0x80000000u, LOWER = 0x7fffffffu, MATRIX = 0x9908b0dfu;
    auto twist = [](uint32_t a, uint32_t b, uint32_t far) {
        const uint32_t y = (a & UPPER) | (b & LOWER);
        return far ^ (y >> 1) ^ ((y & 1u) ? MATRIX : 0u);
    };
    // The reference recurrence, its index wrap split into three runs.
    int i = 0;
    for (; i < N - M; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M]);
    for (; i < N - 1; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M - N]);
    mt[N - 1] = twist(mt[N - 1], mt[0], mt[M - 1]);
    for (i = 0; i < N; ++i) {
        uint32_t y = mt[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        out[i] = y;
    }
}

}  // namespace

void Mt19937::refill() {
    next_block(mt_, out_);
    index_ = 0;
}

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
