// The engine's random generator: MT19937 with the outputs, the seeding and
// the saved text of std::mt19937 (states saved by earlier runs read back),
// refilled a block of 624 outputs at a time by the library's refill (built
// into the engine from its source), which tempers the whole block in one
// vectorised pass: an output is then one load.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>

#include "library/random_source.h"

namespace quorvex {

class Generator {
public:
    using result_type = uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xffffffffu; }

    Generator() : mt_(5489u) {}  // std::mt19937's default seed
    explicit Generator(uint32_t seed) : mt_(seed) {}
    explicit Generator(std::seed_seq& seq) { seed(seq); }
    void seed(uint32_t seed) { mt_.seed_with(seed); }
    // As std::mt19937::seed(seq): 624 words from seq, the first set to
    // 2^31 when all would be zero in their used bits.
    void seed(std::seed_seq& seq);

    result_type operator()() { return mt_.next(); }
    bool operator==(const Generator&) const = default;

    // The 624 state words and the position, as std::mt19937 writes and
    // reads them; a position beyond 624 reads as 624 (the next output
    // refills), as it does for std::mt19937.
    friend std::ostream& operator<<(std::ostream& os, const Generator& g);
    friend std::istream& operator>>(std::istream& is, Generator& g);

private:
    qv::Mt19937 mt_;
};

}  // namespace quorvex
