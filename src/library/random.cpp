// The library's random source: MT19937 with the reference 32-bit seeding.
#include "library/frame.h"
#include "library/platform.h"

namespace qv {

void Mt19937::seed_with(uint32_t seed) {
    mt_[0] = seed;
    for (int i = 1; i < 624; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
    index_ = 624;
}

uint32_t Mt19937::next() {
    if (index_ >= 624) {
        for (int i = 0; i < 624; ++i) {
            uint32_t y = (mt_[i] & 0x80000000u) | (mt_[(i + 1) % 624] & 0x7fffffffu);
            uint32_t v = mt_[(i + 397) % 624] ^ (y >> 1);
            if (y & 1u) v ^= 0x9908b0dfu;
            mt_[i] = v;
        }
        index_ = 0;
    }
    uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

RandomSource& rng() {
    static RandomSource source;
    return source;
}

uint32_t draw() {
    RandomSource& r = rng();
    if (r.reseed) {
        r.gen.seed_with(r.pending_seed);
        r.reseed = false;
    }
    return r.gen.next();
}

int32_t random32(int32_t n) {
    uint64_t u = draw();
    if (n <= 0) return 0;
    return static_cast<int32_t>((u * static_cast<uint64_t>(n)) >> 32);
}

int64_t random64(int64_t n) {
    uint64_t lo = draw();
    uint64_t hi = draw();
    uint64_t v = ((hi << 32) | lo) & 0x7fffffffffffffffull;
    if (n <= 0) return 0;
    return static_cast<int64_t>(v % static_cast<uint64_t>(n));
}

double random_real() { return static_cast<double>(draw()) * (1.0 / 4294967296.0); }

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
