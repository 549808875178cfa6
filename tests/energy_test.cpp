// Contact energy, entropy estimate and the neighbour counters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/measure.h"
#include "support/world.h"

using qvtest::world;

namespace {

constexpr int EDGE = 10;

// Line 7 and line 8 energies of the standard run description below.  Both are
// exact binary fractions, so every expected sum is exact.
constexpr double ES = 1.5;    // kind-1 contacts
constexpr double EH = -2.25;  // kind-2 contacts

const char* const INIT_DAT =
    "20      EDGE\n"
    "100     molecules\n"
    "12      segments\n"
    "4       head segments\n"
    "1000    steps\n"
    "0.5     strategy weight\n"
    "1.5     E_SOL_SOL\n"
    "-2.25   E_HEAD_SOL\n"
    "extra lines are not read\n";

std::vector<std::array<int, 3>> straight(int n, int x0, int y0, int z0) {
    std::vector<std::array<int, 3>> s;
    for (int i = 0; i < n; ++i) s.push_back({x0 + i, y0, z0});
    return s;
}

// Copy of the box bytes, to check that a call leaves the lattice as it was.
// A worked case of a measure: molecules placed in a fresh box, the one measured
// and the expected value.
struct Mol {
    std::vector<std::array<int, 3>> sites;
    int headn;
};
struct Case {
    const char* name;
    std::vector<Mol> mols;
    int mol;  // molecule measured
    double want;
};

// Places each case's molecules, measures, and checks the value and that the
// lattice is as it was.
void run_cases(const std::vector<Case>& cases, double (*measure)(int32_t, int32_t, _CCC, int32_t, _LLL)) {
    for (const Case& c : cases) {
        auto& w = world();
        w.clear(EDGE);
        int m = 1;
        for (const Mol& mol : c.mols) w.place(m++, mol.sites, mol.headn, EDGE);
        const int maxl = static_cast<int>(c.mols[static_cast<size_t>(c.mol - 1)].sites.size());
        const std::vector<uint8_t> before = world().box_bytes(EDGE);
        EXPECT_EQ(measure(c.mol, maxl, w.C, EDGE, w.L), c.want) << c.name;
        EXPECT_TRUE(world().box_bytes(EDGE) == before) << c.name;
    }
}

}  // namespace

TEST(InitDat, LeadingNumbersOfLinesSevenAndEight) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        double es, eh;
    };
    const std::string six = "1\n2\n3\n4\n5\n6\n";
    const Case cases[] = {
        {"labels after blanks", six + "  -1.5   E_SOL_SOL\n\t2.25\tE_HEAD_SOL\n", true, -1.5, 2.25},
        {"CR LF line ends", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n0.125 a\r\n-8 b\r\n", true, 0.125, -8},
        {"no line end after line 8", six + "7\n8", true, 7, 8},
        {"exponents and signs", six + "3e-1 x\n+4.25E+1 y\n", true, 0.3, 42.5},
        {"point without digits on one side", six + "5. x\n.5 y\n", true, 5.0, 0.5},
        {"a number is all a line needs", six + "0.1\n-0.7\n", true, 0.1, -0.7},
        {"lines after 8 are not read", six + "1\n2\nnot a number\n", true, 1, 2},
        {"only seven lines", six + "7\n", false, 0, 0},
        {"empty file", "", false, 0, 0},
        {"number run together with text", six + "1.5kJ\n2\n", false, 0, 0},
        {"line 8 without a number", six + "1\nE_HEAD_SOL\n", false, 0, 0},
        {"empty line among 1 to 8", "1\n\n3\n4\n5\n6\n7\n8\n", false, 0, 0},
        {"blank line among 1 to 8", "1\n2\n   \n4\n5\n6\n7\n8\n", false, 0, 0},
        {"line 1 without a number", "title\n2\n3\n4\n5\n6\n7\n8\n", false, 0, 0},
        {"sign alone", six + "- 1\n2\n", false, 0, 0},
        {"exponent without digits", six + "1e\n2\n", false, 0, 0},
        {"hexadecimal is no decimal number", six + "0x10\n2\n", false, 0, 0},
        {"two points", six + "1.2.3\n2\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        qv::ContactEnergies e;
        e.sol_sol = 99;
        e.head_sol = 99;
        const bool ok = qv::parse_contact_energies(c.text, e);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok && c.ok) {
            EXPECT_EQ(e.sol_sol, c.es) << c.name;
            EXPECT_EQ(e.head_sol, c.eh) << c.name;
        }
    }
}

TEST(NeighbourCounters, CountEachCodeAmongTheSixSites) {
    auto& w = world();
    w.clear(EDGE);
    // Segment 2 of molecule 1 at the face x = 10: its x+1 neighbour is x = -10.
    w.place(1, {{9, 0, 0}, {10, 0, 0}, {10, 1, 0}}, 1, EDGE);  // kinds 2, 1, 1
    w.place(2, {{-10, 0, 0}, {-10, 0, 1}}, 2, EDGE);           // both heads, x+1 of (10,0,0) wraps here
    w.site(10, 0, 1) = 1;
    w.site(10, 0, -1) = 255;
    // Neighbours of (10,0,0): z+1 code 1, z-1 code 255, y+1 code 1 (segment 3),
    // y-1 empty, x+1 -> (-10,0,0) code 2, x-1 (9,0,0) code 2.
    EXPECT_EQ(qv::FREEIN(2, 1, EDGE, w.C, w.L), 1);
    EXPECT_EQ(qv::FILLED1(2, 1, EDGE, w.C, w.L), 2);
    EXPECT_EQ(qv::FILLED2(2, 1, EDGE, w.C, w.L), 2);
    // Single-site box: every neighbour is the segment's own site.
    w.clear(1);
    w.place(3, {{0, 0, 0}}, 0, 0);
    EXPECT_EQ(qv::FILLED1(1, 3, 0, w.C, w.L), 6);
    EXPECT_EQ(qv::FREEIN(1, 3, 0, w.C, w.L), 0);
    EXPECT_EQ(qv::FILLED2(1, 3, 0, w.C, w.L), 0);
}

TEST(Energy, WorkedCases) {
    qvtest::TempDir dir;
    qvtest::write_text("_init.dat", INIT_DAT);
    const std::vector<Case> cases = {
        {"head-then-tail straight chain alone", {{straight(6, -3, 0, 0), 2}}, 1, -EH - ES},
        {"tail-only straight chain alone", {{straight(6, -3, 0, 0), 0}}, 1, -ES},
        {"head-only chain alone", {{straight(3, 0, 0, 0), 3}}, 1, -EH},
        {"single tail segment", {{{{0, 0, 0}}, 0}}, 1, -ES},
        {"head run of one segment", {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1}}, 1, -EH - ES},
        {"two side-by-side tail chains, first",
         {{straight(4, 0, 0, 0), 0}, {straight(4, 0, 1, 0), 0}},
         1,
         (4 - 2) * ES / 2},
        {"two side-by-side tail chains, second",
         {{straight(4, 0, 0, 0), 0}, {straight(4, 0, 1, 0), 0}},
         2,
         (4 - 2) * ES / 2},
        {"side by side across the periodic face",
         {{straight(4, 0, 10, 0), 0}, {straight(4, 0, -10, 0), 0}},
         1,
         (4 - 2) * ES / 2},
        {"closed square: non-bonded contact within the molecule",
         {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0}},
         1,
         0.0},
        {"unlike neighbours add nothing", {{straight(3, 0, 0, 0), 0}, {straight(3, 0, 1, 0), 3}}, 1, -ES},
        {"stored far outside the box", {{straight(6, -3 + 21 * 7, 0, -21 * 3), 2}}, 1, -EH - ES},
    };
    run_cases(cases, _energy);
}

TEST(Energy, SegmentOnAnUnexpectedCodeAddsNothing) {
    qvtest::TempDir dir;
    qvtest::write_text("_init.dat", INIT_DAT);
    auto& w = world();
    w.clear(EDGE);
    w.place(1, straight(3, 0, 0, 0), 0, EDGE);
    w.site(2, 0, 0) = 255;  // last segment's site blocked: segments 1 and 2 remain a run of two
    EXPECT_EQ(_energy(1, 3, w.C, EDGE, w.L), -ES);
}

TEST(Energy, ReadsTheFileAfreshOnEveryCall) {
    qvtest::TempDir dir;
    auto& w = world();
    w.clear(EDGE);
    w.place(1, {{0, 0, 0}}, 0, EDGE);
    qvtest::write_text("_init.dat", "1\n2\n3\n4\n5\n6\n4.0\n0\n");
    EXPECT_EQ(_energy(1, 1, w.C, EDGE, w.L), -4.0);
    qvtest::write_text("_init.dat", "1\n2\n3\n4\n5\n6\n-0.5 changed\n0\n");
    EXPECT_EQ(_energy(1, 1, w.C, EDGE, w.L), 0.5);
}

TEST(Energy, MissingOrMalformedFileIsReportedAndGivesZero) {
    struct Case {
        const char* name;
        const char* init;  // nullptr: no file
        int maxl;
    };
    const Case cases[] = {
        {"no file", nullptr, 3},
        {"no file, MAXL 0", nullptr, 0},
        {"seven lines", "1\n2\n3\n4\n5\n6\n7\n", 3},
        {"line 7 without a number", "1\n2\n3\n4\n5\n6\nE_SOL_SOL\n8\n", 3},
    };
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        if (c.init) qvtest::write_text("_init.dat", c.init);
        auto& w = world();
        w.clear(EDGE);
        w.place(1, straight(3, 0, 0, 0), 0, EDGE);
        const int maxl = c.maxl;
        qvtest::ChildResult r = qvtest::run_child([&] {
            const std::vector<uint8_t> before = world().box_bytes(EDGE);
            const double e = _energy(1, maxl, w.C, EDGE, w.L);
            const double e2 = _energy(1, maxl, w.C, EDGE, w.L);
            std::printf("result %g %g, lattice %s\n", e, e2,
                        world().box_bytes(EDGE) == before ? "unchanged" : "changed");
        });
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "Inconsistency in _init.dat\nInconsistency in _init.dat\nresult 0 0, lattice unchanged\n")
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(Energy, MaxlZeroReadsTheFileAndGivesZero) {
    qvtest::TempDir dir;
    qvtest::write_text("_init.dat", INIT_DAT);
    auto& w = world();
    w.clear(EDGE);
    qvtest::ChildResult r = qvtest::run_child(
        [&] { std::printf("%g %g\n", _energy(1, 0, w.C, EDGE, w.L), _energy(1, -5, w.C, EDGE, w.L)); });
    EXPECT_EQ(r.out, "0 0\n");
}

TEST(Entropy, WorkedCases) {
    const double ln5 = 0x1.9c041f7ed8d33p+0, ln6 = 0x1.cab0bfa2a2002p+0;
    // The library's logarithm must give the correctly rounded values in both builds.
    EXPECT_EQ(std::log(5.0), ln5);
    EXPECT_EQ(std::log(6.0), ln6);
    EXPECT_EQ(std::log(2.0), 0x1.62e42fefa39efp-1);
    EXPECT_EQ(std::log(3.0), 0x1.193ea7aad030bp+0);
    EXPECT_EQ(std::log(4.0), 0x1.62e42fefa39efp+0);

    // Straight chain of 7: ln 6 + 6 ln 5, summed segment by segment.
    double chain7 = ln6;
    for (int i = 0; i < 6; ++i) chain7 += ln5;
    EXPECT_NEAR(chain7, std::log(6.0) + 6 * std::log(5.0), 1e-12);
    // Closed square of four: segment 1 sees 6 empty sites, 2 and 3 see 5, and
    // segment 4 sees 4 (segments 1 and 3 are already back).
    const double square = ((0.0 + ln6) + ln5) + ln5 + 0x1.62e42fefa39efp+0;
    const std::vector<std::array<int, 3>> shell = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const std::vector<Case> cases = {
        {"single segment", {{{{0, 0, 0}}, 0}}, 1, ln6},
        {"straight chain of 7", {{straight(7, -3, 0, 0), 3}}, 1, chain7},
        {"closed square", {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0}}, 1, square},
        {"enclosed segment adds nothing",
         {{{{0, 0, 0}}, 0},
          {{shell[0]}, 0},
          {{shell[1]}, 0},
          {{shell[2]}, 0},
          {{shell[3]}, 1},
          {{shell[4]}, 1},
          {{shell[5]}, 0}},
         1,
         0.0},
        {"only empty neighbour is the next segment's site",
         {{{{0, 0, 0}, {1, 0, 0}}, 0},
          {{shell[1]}, 0},
          {{shell[2]}, 0},
          {{shell[3]}, 0},
          {{shell[4]}, 0},
          {{shell[5]}, 0}},
         1,
         0.0 + 0.0 + ln5},
    };
    run_cases(cases, _entropy_Zhao_PhC);
}

TEST(Entropy, LaysTheChainBackInOrder) {
    // A chain folded onto itself through the periodic boundary of a box of
    // edge 3: segment 3 is the x+1 neighbour of segment 1 only after the wrap.
    auto& w = world();
    const int edge = 1;
    w.clear(edge);
    w.place(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1, edge);  // site x = 2 is x = -1
    const std::vector<uint8_t> before = world().box_bytes(edge);
    // Segment 1: neighbours x+1 and x-1 are empty again (2 and 3 are off), the
    // four others are empty: 6.  Segment 2: x-1 holds segment 1, x+1 wraps to
    // x = -1 (empty): 5.  Segment 3 at x = -1: x+1 is segment 1, x-1 wraps to
    // x = 1 (segment 2): 4.
    const double want = ((0.0 + std::log(6.0)) + std::log(5.0)) + std::log(4.0);
    EXPECT_EQ(_entropy_Zhao_PhC(1, 3, w.C, edge, w.L), want);
    EXPECT_TRUE(world().box_bytes(edge) == before);
}

TEST(Entropy, MaxlZeroWritesNothing) {
    auto& w = world();
    w.clear(EDGE);
    w.place(1, straight(3, 0, 0, 0), 0, EDGE);
    const std::vector<uint8_t> before = world().box_bytes(EDGE);
    EXPECT_EQ(_entropy_Zhao_PhC(1, 0, w.C, EDGE, w.L), 0.0);
    EXPECT_EQ(_entropy_Zhao_PhC(1, -3, w.C, EDGE, w.L), 0.0);
    EXPECT_TRUE(world().box_bytes(EDGE) == before);
}

TEST(Measures, BadArgumentsAreRangeErrors) {
    auto& w = world();
    w.clear(EDGE);
    EXPECT_EXIT(_energy(0, 1, w.C, EDGE, w.L), testing::ExitedWithCode(201), "_energy: argument MOL = 0");
    EXPECT_EXIT(_energy(1001, 1, w.C, EDGE, w.L), testing::ExitedWithCode(201), "_energy: argument MOL = 1001");
    EXPECT_EXIT(_energy(1, 1001, w.C, EDGE, w.L), testing::ExitedWithCode(201), "_energy: argument MAXL = 1001");
    EXPECT_EXIT(_energy(1, 1, w.C, 301, w.L), testing::ExitedWithCode(201), "_energy: argument LL = 301");
    EXPECT_EXIT(_energy(1, 1, w.C, -1, w.L), testing::ExitedWithCode(201), "_energy: argument LL = -1");
    EXPECT_EXIT(_entropy_Zhao_PhC(0, 1, w.C, EDGE, w.L), testing::ExitedWithCode(201),
                "_entropy_Zhao_PhC: argument MOL = 0");
    EXPECT_EXIT(_entropy_Zhao_PhC(1, 1001, w.C, EDGE, w.L), testing::ExitedWithCode(201),
                "_entropy_Zhao_PhC: argument MAXL = 1001");
    EXPECT_EXIT(_entropy_Zhao_PhC(1, 1, w.C, 301, w.L), testing::ExitedWithCode(201),
                "_entropy_Zhao_PhC: argument LL = 301");
}

TEST(Measures, NeighbourOfTheLargestCoordinateOverflows) {
    qvtest::TempDir dir;
    qvtest::write_text("_init.dat", INIT_DAT);
    auto& w = world();
    w.clear(EDGE);
    w.c(1, 1, 1) = INT32_MAX;
    w.c(1, 1, 4) = 1;
    EXPECT_EXIT(_energy(1, 1, w.C, EDGE, w.L), testing::ExitedWithCode(215), "overflow");
    EXPECT_EXIT(_entropy_Zhao_PhC(1, 1, w.C, EDGE, w.L), testing::ExitedWithCode(215), "overflow");
}
