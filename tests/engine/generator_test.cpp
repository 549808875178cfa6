// The engine's generator against std::mt19937: the same outputs from the
// same seeding, and the same saved text, read back by either, at every
// position within and across a refill.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "quorvex/generator.h"

namespace {

using quorvex::Generator;

// Streaming takes the generator const, so taking its text draws nothing, and a test can compare
// whole states as strings mid-sequence.
template <class G>
std::string text_of(const G& g) {
    std::ostringstream s;
    s << g;
    return s.str();
}

TEST(Generator, SameOutputsAndTextAsTheReference) {
    struct Seeding {
        const char* name;
        std::vector<uint32_t> words;  // empty: seeded with the number 0, else from a seed sequence
    };
    const Seeding cases[] = {{"number 0", {}}, {"one word", {1u}}, {"engine's words", {7u, 300u, 0u, 5u}}};
    for (const Seeding& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 ref;
        Generator gen;
        // A seed sequence without words is a different seeding from the number 0, so the empty
        // list needs its own branch.
        if (c.words.empty()) {
            ref.seed(0u);
            gen.seed(0u);
        } else {
            std::seed_seq a(c.words.begin(), c.words.end()), b(c.words.begin(), c.words.end());
            ref.seed(a);
            gen.seed(b);
        }
        int drawn = 0;
        // Positions must ascend, as drawn carries over. A refill makes 624 words: 623 to 625
        // straddle the first block's end, 1248 is the second's, and 5000 lies 8 outputs past the
        // eighth (8 * 624 = 4992).
        for (const int at : {0, 1, 623, 624, 625, 1247, 1248, 5000}) {
            for (; drawn < at; ++drawn) ASSERT_EQ(gen(), ref()) << "output " << drawn;
            EXPECT_EQ(text_of(gen), text_of(ref)) << "after " << at << " outputs";
        }
    }
}

TEST(Generator, DefaultSeedIsTheReferenceDefault) {
    std::mt19937 ref;
    Generator gen;
    for (int i = 0; i < 700; ++i) ASSERT_EQ(gen(), ref());
}

TEST(Generator, ReadsTheReferenceTextAndTheReferenceReadsItsText) {
    std::seed_seq seq{3u, 9u};
    std::mt19937 ref(seq);
    for (int i = 0; i < 1000; ++i) ref();  // mid-block
    Generator gen;
    std::istringstream in(text_of(ref));
    ASSERT_TRUE(in >> gen);
    // Reads what gen wrote, not what ref wrote, so the engine's writer is tested as well as its
    // reader.
    std::mt19937 back;
    std::istringstream in2(text_of(gen));
    ASSERT_TRUE(in2 >> back);
    // Outputs 1001 to 2500 cross the block ends at 1248, 1872 and 2496.
    for (int i = 0; i < 1500; ++i) {
        const uint32_t r = ref();
        ASSERT_EQ(gen(), r) << i;
        ASSERT_EQ(back(), r) << i;
    }
}

TEST(Generator, RefusesATruncatedText) {
    std::ostringstream words;
    for (int i = 0; i < 624; ++i) words << i + 1 << ' ';
    // In order: no position, too few words, and a position that is not a number, twice.
    const std::string cases[] = {words.str(), "1 2 3", words.str() + "x", words.str() + "-"};
    for (const std::string& text : cases) {
        // Seeded, so that a failed read that had already stored some words would change the text.
        Generator gen(5u);
        const std::string before = text_of(gen);
        std::istringstream in(text);
        EXPECT_FALSE(in >> gen) << text.substr(text.size() > 20 ? text.size() - 20 : 0);
        EXPECT_EQ(text_of(gen), before);
    }
}

TEST(Generator, PositionPastTheBlockRefillsAsTheReference) {
    std::ostringstream words;
    for (int i = 0; i < 624; ++i) words << 1000u * i + 7u << ' ';
    // 623 leaves one word before the refill; from 624 on the first draw must refill.
    for (const char* position : {"0", "623", "624", "625", "100000"}) {
        SCOPED_TRACE(position);
        std::mt19937 ref;
        Generator gen;
        std::istringstream a(words.str() + position), b(words.str() + position);
        ASSERT_TRUE(a >> ref);
        ASSERT_TRUE(b >> gen);
        for (int i = 0; i < 700; ++i) ASSERT_EQ(gen(), ref()) << i;
    }
}

}  // namespace
