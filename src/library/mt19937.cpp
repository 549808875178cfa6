// The MT19937 block refill, in a file of its own so that the engine builds
// the same generator from this source.
#include "library/random_source.h"

namespace qv {

namespace {

// Built twice where the loader can choose at load time (ELF on x86): once
// for AVX2, whose 8-lane vectors halve the instructions of both loops, once
// for any x86 processor.  Both compute the same words.
#if defined(__ELF__) && (defined(__x86_64__) || defined(__i386__))
#define QV_REFILL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_REFILL_CLONES
#endif

[[gnu::always_inline]] inline uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
}

// The tempered outputs of the state words mt into out.
QV_REFILL_CLONES void temper_block(const uint32_t* mt, uint32_t* out) {
    for (int i = 0; i < Mt19937::N; ++i) out[i] = temper(mt[i]);
}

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
    for (i = 0; i < N; ++i) out[i] = temper(mt[i]);
}

}  // namespace

void Mt19937::refill() {
    next_block(mt_, out_);
    index_ = 0;
}

void Mt19937::set_state(const uint32_t* words, int index) {
    for (int i = 0; i < N; ++i) mt_[i] = words[i];
    index_ = index < 0 ? 0 : index > N ? N : index;
    temper_block(mt_, out_);
}

}  // namespace qv
