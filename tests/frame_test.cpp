// Periodic wrap, site access, random source, text formats, argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/world.h"

using qvtest::world;

TEST(Wrap, FoldsIntoTheBox) {
    struct Case {
        int v, edge, want;
    };
    // The period is 2 * edge + 1 and the result lies in -edge ... edge: 11 with edge 10 gives 11 -
    // 21 = -10, and 1203 with edge 300 gives 1203 - 2 * 601 = 1. For the extreme values the
    // expected results are computed in 64 bits, because v + edge would overflow. The extra "+ 21)
    // % 21" is needed since % keeps the sign of a negative dividend.
    const Case cases[] = {
        {11, 10, -10},
        {-11, 10, 10},
        {10, 10, 10},
        {-10, 10, -10},
        {0, 10, 0},
        {10 + 5 * 21, 10, 10},
        {-10 - 7 * 21, 10, -10},
        {42, 0, 0},
        {-7, 0, 0},
        {301, 300, -300},
        {-301, 300, 300},
        {1203, 300, 1},
        {-1203, 300, -1},
        {INT32_MAX, 10, static_cast<int>((static_cast<int64_t>(INT32_MAX) + 10) % 21 - 10)},
        {INT32_MIN, 10, static_cast<int>(((static_cast<int64_t>(INT32_MIN) + 10) % 21 + 21) % 21 - 10)},
        {INT32_MAX, 300, static_cast<int>((static_cast<int64_t>(INT32_MAX) + 300) % 601 - 300)},
        {INT32_MIN, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::wrap(c.v, c.edge), c.want) << c.v << " edge " << c.edge;
}

TEST(Wrap, AgreesWithRepeatedFolding) {
    for (int edge : {0, 1, 2, 7, 20}) {
        const int b = 2 * edge + 1;
        for (int v = -40 * b; v <= 40 * b; ++v) {
            // A slow model that moves one period at a time until the value is in range. It shares
            // no arithmetic with a remainder formula, and the range covers about 40 periods on
            // both sides.
            int x = v;
            while (x > edge || x < -edge) x += x > edge ? -b : b;
            ASSERT_EQ(qv::wrap(v, edge), x) << v << " edge " << edge;
        }
    }
}

TEST(SiteAccess, ReadsAndWritesThroughTheWrap) {
    auto& w = world();
    w.clear(10);
    _LLL L = w.L;
    // With a period of 21, x = -10 and x = 11 are the same site, so a write at one must be read at
    // the other, however many periods lie between.
    _WL(-10, 0, 0, 7, 10, &L);
    EXPECT_EQ(_RL(11, 0, 0, 10, L), 7);
    EXPECT_EQ(_RL(11 + 21 * 1000, -21 * 3, 21 * 100000, 10, L), 7);
    // A site is one byte and keeps the low eight bits: 258 - 256 = 2, and -1 reads back as 255.
    _WL(10, -10, 0, 258, 10, &L);
    EXPECT_EQ(_RL(10, -10, 0, 10, L), 2);
    EXPECT_EQ(w.site(10, -10, 0), 2);
    _WL(0, 0, 0, -1, 10, &L);
    EXPECT_EQ(_RL(21, 21, -21, 10, L), 255);
    EXPECT_EQ(w.site(0, 0, 0), 255);
    // Byte layout: x slowest, z fastest.
    _WL(1, 2, 3, 9, 10, &L);
    // The stored array has 601 sites per axis whatever the edge in use, with coordinate 0 at index
    // 300. (1, 2, 3) is therefore at 301 * 601^2 + 302 * 601 + 303.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(L)[301 * 361201 + 302 * 601 + 303], 9);
    w.clear(10);
    EXPECT_EQ(_RL(3, 3, 3, 10, L), 0);
}

TEST(SiteAccess, EdgeZeroHasOneSite) {
    auto& w = world();
    w.clear(1);
    _LLL L = w.L;
    // With edge 0 the period is 1 and each coordinate folds to 0. The box was cleared with edge 1
    // so that the neighbour checked below is known to start at 0.
    _WL(5, -9, 1234567, 1, 0, &L);
    EXPECT_EQ(w.site(0, 0, 0), 1);
    EXPECT_EQ(_RL(-3, 8, 99, 0, L), 1);
    EXPECT_EQ(w.site(1, 0, 0), 0);
}

TEST(SiteAccess, BadEdgeIsARangeError) {
    auto& w = world();
    _LLL L = w.L;
    EXPECT_EXIT(_RL(0, 0, 0, 301, L), testing::ExitedWithCode(201), "Runtime error 201: _RL: argument EDGE = 301");
    EXPECT_EXIT(_WL(0, 0, 0, 1, -1, &L), testing::ExitedWithCode(201), "Runtime error 201: _WL: argument EDGE = -1");
}

TEST(Random, ReferenceSequenceForSeedZero) {
    qv::Mt19937 g(0);
    // The draw tests below build on the first two of these values, which are also what fresh_rng()
    // delivers first.
    const uint32_t want[] = {2357136044u, 2546248239u, 3071714933u, 3626093760u, 2588848963u};
    for (uint32_t v : want) EXPECT_EQ(g.next(), v);
    // The 10000th output of the reference generator seeded with 5489.
    qv::Mt19937 d(5489);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = d.next();
    EXPECT_EQ(v, 4123659995u);
}

TEST(Random, DrawForms) {
    // The first output times 10, divided by 2^32, is about 5.49, so the first draw gives 5.
    qv::rng() = qvtest::fresh_rng();
    // 32-bit: high half of u*n.
    EXPECT_EQ(qv::random32(10), static_cast<int32_t>((2357136044ull * 10) >> 32));
    // Random(0) still consumes its output.
    EXPECT_EQ(qv::random32(0), 0);
    // The whole generator state is compared, so one output too many or too few shows even when the
    // returned values agree.
    EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), 2));
    // Real: u * 2^-32.
    qv::rng() = qvtest::fresh_rng();
    EXPECT_EQ(qv::random_real(), 2357136044.0 / 4294967296.0);
    // 64-bit: low word first, top bit cleared, modulo n; two outputs even for n = 0.
    qv::rng() = qvtest::fresh_rng();
    // The first output is the low word and the second the high word. The mask clears bit 63, which
    // keeps the value non-negative as a signed number before the modulo.
    uint64_t both = (static_cast<uint64_t>(2546248239u) << 32 | 2357136044u) & 0x7fffffffffffffffull;
    EXPECT_EQ(qv::random64(1000003), static_cast<int64_t>(both % 1000003));
    EXPECT_EQ(qv::random64(0), 0);
    EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), 4));
}

TEST(Random, StartDrawDependsOnTheBuild) {
    qv::rng() = qvtest::fresh_rng();
    // What is checked is the number of outputs used, not the value: one on 32-bit x86, as for
    // random32, and two elsewhere, as for random64. Later draws of a run depend on it.
    qv::random_start(40);
#if defined(__i386__)
    EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), 1));
#else
    EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), 2));
#endif
}

TEST(Random, RandomizeReseedsAtTheNextDraw) {
    qv::rng() = qvtest::fresh_rng();
    qv::randomize();
    // randomize() only stores a seed and sets the flag; the generator is seeded by the next draw,
    // which clears the flag. The seed is copied before that draw to build the expected generator
    // from it.
    uint32_t seed = qv::rng().pending_seed;
    EXPECT_TRUE(qv::rng().reseed);
    uint32_t first = qv::draw();
    EXPECT_EQ(first, qv::Mt19937(seed).next());
    EXPECT_FALSE(qv::rng().reseed);
}

// ---- Text formats, checked against the reference table ----

namespace {
// The table holds each double as its 64 bits in hex, so no decimal conversion can change the value
// under test. memcpy is the defined way to view the bits as a double.
double from_hex(const std::string& hex) {
    uint64_t bits = std::stoull(hex, nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
}  // namespace

TEST(Format, ReproducesTheReferenceTable) {
    std::ifstream f(QV_REFERENCE_DIR "/real-formats.tsv");
    ASSERT_TRUE(f) << "reference table missing";
    std::string line;
    int rows = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string kind, hex, width, decimals, rest;
        std::getline(in, kind, '\t');
        std::getline(in, hex, '\t');
        std::getline(in, width, '\t');
        std::getline(in, decimals, '\t');
        // The last column is read to the end of the line. Its first and last characters are
        // delimiters that are cut off below, so blanks at the edges of the expected text survive.
        std::getline(in, rest);
        // Needed before the cut: with fewer than two characters rest.size() - 2 would wrap around
        // to a huge unsigned number.
        ASSERT_GE(rest.size(), 2u);
        std::string want = rest.substr(1, rest.size() - 2);
        double v = from_hex(hex);
        std::string got;
        if (kind == "fixed")
            got = qv::fmt_fixed(v, std::stoi(width), std::stoi(decimals));
        else if (kind == "sci22")
            got = qv::fmt_sci22(v);
        else if (kind == "sci16")
            got = qv::fmt_sci16(v);
        else if (kind == "counter")
            got = qv::fmt_counter(v);
        else
            FAIL() << "unknown kind " << kind;
        EXPECT_EQ(got, want) << kind << " " << hex << " " << width << ":" << decimals;
        ++rows;
    }
    // Guards against a table that is nearly empty and would pass without testing much.
    EXPECT_GT(rows, 500);
}

TEST(Format, Integers) {
    EXPECT_EQ(qv::fmt_int(0), "0");
    EXPECT_EQ(qv::fmt_int(-42), "-42");
    EXPECT_EQ(qv::fmt_int(7, 5), "    7");
    // The width is a minimum: seven characters in a field of five are written in full.
    EXPECT_EQ(qv::fmt_int(-123456, 5), "-123456");
    EXPECT_EQ(qv::fmt_int(INT64_MIN), "-9223372036854775808");
}

TEST(Format, LargeAndTinyValues) {
    EXPECT_EQ(qv::fmt_fixed(1e20, 0, 1), "100000000000000000000.0");
    // Rounding can carry into a new digit: -99.995 becomes -100.00, and 9.999999999999999 below
    // moves to the next exponent. Exponents have three digits, and a counter rounded to zero has
    // no minus sign.
    EXPECT_EQ(qv::fmt_fixed(-99.995, 8, 2), " -100.00");
    EXPECT_EQ(qv::fmt_fixed(9.9999, 5, 0), "   10");
    EXPECT_EQ(qv::fmt_fixed(1e-300, 8, 3), "   0.000");
    EXPECT_EQ(qv::fmt_sci22(9.999999999999999), " 1.00000000000000E+001");
    EXPECT_EQ(qv::fmt_sci16(-1.2345e-300), "-1.23450000E-300");
    EXPECT_EQ(qv::fmt_counter(-1e6), "-1000000");
    EXPECT_EQ(qv::fmt_counter(-0.4), "0");
}

TEST(Errors, FatalWritesTheMessageAndExits) {
    auto r = qvtest::run_child([] {
        // Text handed to con_write earlier must still reach stdout when fatal ends the process,
        // while the message itself goes to stderr.
        qv::con_write("pending");
        qv::fatal(qv::ERR_DISK_WRITE, "cannot write file \"x.txt\"");
    });
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "pending");
    EXPECT_EQ(r.err, "Runtime error 101: cannot write file \"x.txt\"\n");
}

TEST(Errors, CheckedArithmetic) {
    EXPECT_EQ(qv::add32(2, 3), 5);
    EXPECT_EQ(qv::sub32(INT32_MIN + 1, 1), INT32_MIN);
    EXPECT_EXIT(qv::add32(INT32_MAX, 1), testing::ExitedWithCode(215), "Runtime error 215");
    EXPECT_EXIT(qv::sub32(INT32_MIN, 1), testing::ExitedWithCode(215), "Runtime error 215");
    // The product is 2^32, whose low 32 bits are all zero; unchecked arithmetic would quietly
    // return 0.
    EXPECT_EXIT(qv::mul32(65536, 65536), testing::ExitedWithCode(215), "Runtime error 215");
}

TEST(Files, OutFileFailureNamesTheFile) {
    EXPECT_EXIT({ qv::OutFile f("/nonexistent-dir/out.txt", qv::OutFile::Create); }, testing::ExitedWithCode(2),
                "Runtime error 2: cannot create file \"/nonexistent-dir/out.txt\"");
}

TEST(Files, LinesAcceptLfAndCrLf) {
    std::vector<std::string> got;
    // An empty line is passed on, and so is a last line without LF. The views are copied into
    // strings to outlive the callback.
    qv::for_each_line("a\r\nb\n\nc", [&](std::string_view l) {
        got.emplace_back(l);
        return true;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
}

// ---- Radial normalisation table ----

TEST(Norm, EqualsTheDirectCount) {
    std::vector<int32_t> fast(qv::RADIAL_BINS + 1, 0), direct(qv::RADIAL_BINS + 1, 0);
    // The counts are added to what the array holds, so it has to start at zero. The loops below
    // visit all 601^3 sites and put each into bin floor(10 * r + 0.5).
    qv::add_norm_counts(fast.data());
    for (int i = -300; i <= 300; ++i)
        for (int j = -300; j <= 300; ++j)
            for (int k = -300; k <= 300; ++k)
                ++direct[static_cast<size_t>(
                    std::floor(10.0 * std::sqrt(static_cast<double>(i * i + j * j + k * k)) + 0.5))];
    EXPECT_EQ(fast, direct);
}

TEST(Norm, KnownBins) {
    std::fill(qv::RADIAL_N, qv::RADIAL_N + qv::RADIAL_BINS + 1, 0);
    // The child run serves to capture the console line; the table checked below is filled by the
    // second call, in this process.
    auto r = qvtest::run_child([] { qv::norm(); });
    EXPECT_EQ(r.out, "Collecting normalization function...\n");
    qv::norm();
    // A bin is ten times the distance, rounded. Bin 30 joins 6 sites like (3, 0, 0) and 24 like
    // (2, 2, 1), both at distance 3. Bins 11 to 13 are empty because no site lies between distance
    // 1 and sqrt 2.
    const std::pair<int, int> bins[] = {{0, 1},   {10, 6},  {14, 12}, {17, 8}, {20, 6}, {22, 24}, {24, 24}, {28, 12},
                                        {30, 30}, {37, 48}, {51, 72}, {11, 0}, {12, 0}, {13, 0},  {1, 0},   {9, 0},
                                        {15, 0},  {16, 0},  {18, 0},  {19, 0}, {21, 0}, {23, 0}};
    for (auto [bin, count] : bins) EXPECT_EQ(qv::RADIAL_N[bin], count) << "bin " << bin;
    int64_t sum = 0;
    for (int n = 0; n <= qv::RADIAL_BINS; ++n) sum += qv::RADIAL_N[n];
    // Each site of the largest box falls into exactly one bin, so the sum is the number of sites,
    // 217081801.
    EXPECT_EQ(sum, 601LL * 601 * 601);
    // The argument is the squared distance: 10 * sqrt 2 is 14.14, hence bin 14.
    EXPECT_EQ(qv::distance_bin(2), 14);
    EXPECT_EQ(qv::distance_bin(3), 17);
    EXPECT_EQ(qv::distance_bin(4), 20);
    // The corners are the farthest sites: 10 * sqrt(3 * 300^2) is about 5196.15, so bin 5196 is
    // the last one in use.
    EXPECT_GT(qv::RADIAL_N[5196], 0);
    EXPECT_EQ(qv::RADIAL_N[5197], 0);
}
