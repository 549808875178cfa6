// The library's random source: one MT19937 generator (reference 32-bit
// seeding) per loaded library, and the draws made from it.  The per-output
// path is inline (one load); the block refill of the state, which also
// tempers the 624 outputs, runs once every 624 outputs.
#pragma once

#include <cstdint>

#if defined(QV_TRACE_ACCESS)
#include "library/trace_hooks.h"
#endif

namespace qv {

class Mt19937 {
public:
    static constexpr int N = 624;
    constexpr explicit Mt19937(uint32_t seed = 0) { seed_with(seed); }
    constexpr void seed_with(uint32_t seed) {
        mt_[0] = seed;
        for (int i = 1; i < N; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
        index_ = N;
    }
    uint32_t next() {
        if (index_ >= N) [[unlikely]]
            refill();
        return out_[index_++];
    }
    // Outputs left in the current block: that many next() calls make no refill.
    int left() const { return N - index_; }
    // next() when left() > 0, without the refill test.
    uint32_t next_in_block() { return out_[index_++]; }
    bool operator==(const Mt19937&) const = default;
    // The state as the reference generator keeps it: the 624 words and the
    // position of the next output in them (N: the next output refills).
    const uint32_t* words() const { return mt_; }
    int position() const { return index_; }
    // Takes a state in that form (the position clamped to 0 ... N).
    void set_state(const uint32_t* words, int index);

private:
    // The next 624 state words and their tempered outputs (tempered in one
    // pass, which the compiler vectorises); index back to 0.
    void refill();
    uint32_t mt_[N]{};
    uint32_t out_[N]{};  // out_[i] is mt_[i] tempered, once refilled
    int index_ = N;
};

struct RandomSource {
    Mt19937 gen{0};
    uint32_t pending_seed = 0;
    bool reseed = false;  // re-initialise from pending_seed at the next draw
    bool operator==(const RandomSource&) const = default;
};

// The library's generator state (seed 0 until randomize() is called).
extern RandomSource random_state;
inline RandomSource& rng() { return random_state; }

// One generator output.
inline uint32_t draw() {
#if defined(QV_TRACE_ACCESS)
    trace_draw();
#endif
    RandomSource& r = rng();
    if (r.reseed) [[unlikely]] {
        r.gen.seed_with(r.pending_seed);
        r.reseed = false;
    }
    return r.gen.next();
}

// True when the next k draws need neither a reseed nor a refill, so that
// take() may serve them.  Lets a caller test once for several draws.
inline bool ready(int k) {
    const RandomSource& r = rng();
    return !r.reseed && r.gen.left() >= k;
}

// draw() after ready() said so for this and any further outputs taken: the
// same output without the tests.
inline uint32_t take() {
#if defined(QV_TRACE_ACCESS)
    trace_draw();
#endif
    return rng().gen.next_in_block();
}

// One output: take() when the caller has found it ready (Ready), draw()
// otherwise.  Lets a routine be built twice, an untested path for the usual
// case and a tested one out of line.
template <bool Ready>
inline uint32_t output() {
    if constexpr (Ready)
        return take();
    else
        return draw();
}

// u * 2^-32: the draw of a double from one output.
inline double unit_real(uint32_t u) { return static_cast<double>(u) * (1.0 / 4294967296.0); }

// 0 ... n-1 from one output (high half of u*n); 0 for n <= 0 (the output is
// drawn all the same).
inline int32_t random32(int32_t n) {
    const uint64_t u = draw();
    if (n <= 0) return 0;
    return static_cast<int32_t>((u * static_cast<uint64_t>(n)) >> 32);
}

// u * 2^-32 from one output.
inline double random_real() { return unit_real(draw()); }

// A real from one output compared with 1/2, decided on the output itself:
// u * 2^-32 is exact in a double, so it lies below 1/2 exactly when u < 2^31
// and above it exactly when u > 2^31.
inline bool real_below_half(uint32_t u) { return u < 0x80000000u; }
inline bool real_above_half(uint32_t u) { return u > 0x80000000u; }

int64_t random64(int64_t n);  // 0 ... n-1 from two outputs; 0 for n <= 0
void randomize();             // seed from the millisecond tick count at the next draw

// Start-offset draw of chain growth: two outputs in the x86-64 build, one in
// the i386 build.
int64_t random_start(int64_t n);

}  // namespace qv
