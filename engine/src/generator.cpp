/*
 * Seeds a Mersenne Twister and carries its state through text streams. The text is the N state
 * words and then the position, in decimal with blanks between, so what operator<< writes
 * operator>> reads back.
 */
#include "quorvex/generator.h"

#include <algorithm>
#include <array>
#include <istream>
#include <ostream>

namespace quorvex {

void Generator::seed(std::seed_seq& seq) {
    std::array<uint32_t, qv::Mt19937::N> words;
    seq.generate(words.begin(), words.end());
    // Of the first word only the top bit belongs to the state. Were that bit and all other words
    // zero, the generator would give zeros for ever, so the top bit is set.
    bool zero = (words[0] & 0x80000000u) == 0;
    for (std::size_t i = 1; zero && i < words.size(); ++i) zero = words[i] == 0;
    if (zero) words[0] = 0x80000000u;
    mt_.set_state(words.data(), qv::Mt19937::N);
}

std::ostream& operator<<(std::ostream& os, const Generator& g) {
    const auto flags = os.flags();
    const auto fill = os.fill();
    os.flags(std::ios_base::dec | std::ios_base::fixed | std::ios_base::left);
    os.fill(' ');
    for (int i = 0; i < qv::Mt19937::N; ++i) os << g.mt_.words()[i] << ' ';
    os << g.mt_.position();
    os.flags(flags);
    os.fill(fill);
    return os;
}

std::istream& operator>>(std::istream& is, Generator& g) {
    const auto flags = is.flags();
    is.flags(std::ios_base::dec | std::ios_base::skipws);
    std::array<uint32_t, qv::Mt19937::N> words;
    for (uint32_t& w : words) is >> w;
    std::size_t position = 0;
    is >> position;
    // A position past the block refills at the next output, as std::mt19937 does.
    if (is) g.mt_.set_state(words.data(), static_cast<int>(std::min<std::size_t>(position, qv::Mt19937::N)));
    is.flags(flags);
    return is;
}

}  // namespace quorvex
