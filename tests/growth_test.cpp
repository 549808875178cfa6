// Self-avoiding chain growth: grid, start draws, walk draws, room check,
// kinds, reseeding of the slit variant, argument limits and the attempt bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "chains/chains.h"
#include "library/platform.h"
#include "support/world.h"

using qvtest::world;
using Site = std::array<int, 3>;

namespace {

// The draws growth is expected to make, taken from an independent copy of
// the generator.
struct Draws {
    // Seed 0 has to give the same state as qvtest::fresh_rng(), because the tests reset the
    // library to that state and later compare its generator with this one.
    qv::Mt19937 g{0};
    uint32_t u() { return g.next(); }
    // Takes the high word of a 32 by 32 bit product, so the result lies in 0 ... n - 1 without a
    // division. With n = 3 an output of 0x80000000 gives (3 * 2^31) >> 32 = 1. The output is taken
    // before n is tested, so n <= 0 returns 0 but still moves the generator by one.
    int32_t r32(int32_t n) {
        uint64_t x = u();
        return n <= 0 ? 0 : static_cast<int32_t>((x * static_cast<uint64_t>(n)) >> 32);
    }
    // Two outputs make one draw, the low word first; swapping them would change the values but not
    // the count. Clearing the top bit keeps the value within the positive int64_t range before the
    // remainder is taken. As in r32, n <= 0 still uses up both outputs.
    int64_t r64(int64_t n) {
        uint64_t lo = u();
        uint64_t hi = u();
        uint64_t v = ((hi << 32) | lo) & 0x7fffffffffffffffull;
        return n <= 0 ? 0 : static_cast<int64_t>(v % static_cast<uint64_t>(n));
    }
    // The width of a start draw depends on the platform, while step draws use r32 on both.
    // kStartOutputs has to change together with this choice.
    int64_t start(int64_t n) {
#if defined(__i386__)
        return r32(static_cast<int32_t>(n));
#else
        return r64(n);
#endif
    }
};

#if defined(__i386__)
constexpr int kStartOutputs = 3;  // three one-output start draws per attempt
#else
constexpr int kStartOutputs = 6;  // three two-output start draws per attempt
#endif

// The sites are those of the accepted walk only, while the counters add up over the rejected walks
// too. They let a test prove that each kind of rejection really took place.
struct Grown {
    std::vector<Site> sites;
    int attempts = 0;
    int redraws = 0;   // steps drawn again after a reversal at segment 4 or later
    int overlaps = 0;  // walks abandoned on self-overlap
    int no_room = 0;   // walks abandoned at the room check
};

// Growth as the library is meant to do it, step by step, with the lattice of
// the test world for the room check.
Grown model_grow(Draws& d, Site grid, int n, int span, int back, int edge) {
    // On each axis the start lies in grid - back ... grid - back + span - 1. The lattice read here
    // is the shared one, so the model must run before the library places the same molecule;
    // afterwards the molecule's own segments would count as obstacles. The caller keeps d, so one
    // generator can serve a whole series of molecules.
    auto& w = world();
    Grown r;
    // There is no attempt bound here, unlike in the library, so the caller must supply a box in
    // which the chain can be placed.
    for (;;) {
        ++r.attempts;
        r.sites.clear();
        Site s1;
        s1[0] = grid[0] + static_cast<int>(d.start(span)) - back;
        s1[1] = grid[1] + static_cast<int>(d.start(span)) - back;
        s1[2] = grid[2] + static_cast<int>(d.start(span)) - back;
        r.sites.push_back(s1);
        bool overlap = false;
        // i is the segment number counted from 1, so sites[i - 2] is the segment just before it
        // and sites[i - 3] the one before that.
        for (int i = 2; i <= n; ++i) {
            Site ct;
            for (;;) {
                ct = r.sites[static_cast<size_t>(i - 2)];
                int dir = d.r32(3);
                // Maps the draw 0 or 1 to -1 or +1. The axis is drawn before the sign, and
                // exchanging the two lines would produce a different walk from the same outputs.
                int turn = 2 * d.r32(2) - 1;
                ct[static_cast<size_t>(dir)] += turn;
                // A step straight back is drawn again only from segment 4 on. At segment 3 it
                // falls through to the overlap search and costs the whole walk, start draws
                // included. Both cases must be kept apart, or the draw counts drift from the
                // library's.
                if (i > 3 && ct == r.sites[static_cast<size_t>(i - 3)]) {
                    ++r.redraws;
                    continue;
                }
                break;
            }
            // Compares unfolded coordinates; folding into the box happens only in the room check
            // below.
            if (std::find(r.sites.begin(), r.sites.end(), ct) != r.sites.end()) {
                overlap = true;
                break;
            }
            r.sites.push_back(ct);
        }
        if (overlap) {
            ++r.overlaps;
            continue;
        }
        // Room is checked only once the walk is complete, so a blocked second site still costs the
        // draws of all later steps. Checking at each step would accept the same sites but use
        // fewer outputs.
        bool room = true;
        for (const Site& s : r.sites)
            if (w.site(qv::wrap(s[0], edge), qv::wrap(s[1], edge), qv::wrap(s[2], edge)) != 0) room = false;
        if (!room) {
            ++r.no_room;
            continue;
        }
        return r;
    }
}

// Returns the coordinates unfolded, as the chain was walked, with segment s at index s - 1. The
// kind in column 4 is left out so that the result compares directly with Grown::sites.
std::vector<Site> rows_of(int mol, int n) {
    auto& w = world();
    std::vector<Site> v;
    for (int s = 1; s <= n; ++s) v.push_back({w.c(s, mol, 1), w.c(s, mol, 2), w.c(s, mol, 3)});
    return v;
}

Site grid_of(int mol, int maxm, int edge) {
    qv::GridPoint g = qv::grid_point(mol, maxm, edge);
    return {g.x, g.y, g.z};
}

}  // namespace

// Neighbours such as 26, 27 and 28 pin down on which side of a cube the count changes. The last
// case is the largest int: 1290^3 = 2146689000 lies below it and 1291^3 above.
TEST(GrowthGrid, PointsPerAxis) {
    struct Case {
        int maxm, tn1;
    };
    // Perfect cubes 8, 27, 64, 343, 512 land just below the integer; 125 and
    // 216 do not.
    const Case cases[] = {{1, 1},   {2, 1},   {7, 1},   {8, 1},   {9, 2},   {26, 2},    {27, 2},
                          {28, 3},  {63, 3},  {64, 3},  {65, 4},  {124, 4}, {125, 5},   {215, 5},
                          {216, 6}, {343, 6}, {344, 7}, {512, 7}, {513, 8}, {1331, 11}, {2147483647, 1290}};
    for (const Case& c : cases) EXPECT_EQ(qv::grid_side(c.maxm), c.tn1) << "MAXM " << c.maxm;
}

// A coordinate is -EDGE + spacing * (index + 1), the indices being the digits of MOL - 1 in base
// TN1 with z as the lowest. For MOL 6 of 125 in EDGE 20, 5 has the digits 0, 1, 0, which gives
// (-12, -20 + 8 * 2, -12) = (-12, -4, -12). A molecule beyond TN1^3 gets the origin.
TEST(GrowthGrid, PointOfEachMolecule) {
    struct Case {
        int mol, maxm, edge;
        Site want;
    };
    const Case cases[] = {
        // One point per axis: spacing 2*EDGE, only molecule 1 gets the point.
        {1, 8, 10, {10, 10, 10}},
        {2, 8, 10, {0, 0, 0}},
        {8, 8, 10, {0, 0, 0}},
        // Two per axis, spacing 10, z innermost.
        {1, 9, 10, {0, 0, 0}},
        {2, 9, 10, {0, 0, 10}},
        {3, 9, 10, {0, 10, 0}},
        {5, 9, 10, {10, 0, 0}},
        {8, 9, 10, {10, 10, 10}},
        {9, 9, 10, {0, 0, 0}},
        // Five per axis in EDGE 20: spacing 8.
        {1, 125, 20, {-12, -12, -12}},
        {2, 125, 20, {-12, -12, -4}},
        {6, 125, 20, {-12, -4, -12}},
        {26, 125, 20, {-4, -12, -12}},
        {125, 125, 20, {20, 20, 20}},
        {126, 125, 20, {0, 0, 0}},
        // Spacing (2*EDGE) div TN1 truncates: 2*7 div 3 = 4.
        {1, 28, 7, {-3, -3, -3}},
        {27, 28, 7, {5, 5, 5}},
        {28, 28, 7, {0, 0, 0}},
        // 27 molecules get only 2 points per axis: molecules 9 ... 27 share the origin.
        {8, 27, 7, {7, 7, 7}},
        {9, 27, 7, {0, 0, 0}},
        {27, 27, 7, {0, 0, 0}},
        // EDGE 0: every point is the origin.
        {1, 1000, 0, {0, 0, 0}},
        {1000, 1000, 0, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grid_of(c.mol, c.maxm, c.edge), c.want) << "MOL " << c.mol << " MAXM " << c.maxm;
}

TEST(Growth, StartDrawsInOrderXYZ) {
    auto& w = world();
    struct Case {
        int mol, maxm, edge;
    };
    const Case cases[] = {{1, 8, 10}, {3, 27, 20}, {5, 8, 11}, {1, 1, 300}, {1000, 1000, 300}};
    for (const Case& c : cases) {
        w.clear(c.edge);
        qv::rng() = qvtest::fresh_rng();
        Draws d;
        // Integer division: EDGE 11 gives 5, so the start is drawn from 10 values per axis and not
        // from 11.
        const int rad = c.edge / 2;
        Site g = grid_of(c.mol, c.maxm, c.edge);
        Site want;
        // The shift is the whole span, so the start lies below the grid point on each axis. With
        // EDGE 10 and the grid coordinate 10 it falls in 0 ... 9.
        for (int k = 0; k < 3; ++k)
            want[static_cast<size_t>(k)] = g[static_cast<size_t>(k)] + static_cast<int>(d.start(2 * rad)) - 2 * rad;
        _SAW(c.mol, c.maxm, 1, 1, c.edge, 0, w.C, w.L);
        EXPECT_EQ(rows_of(c.mol, 1)[0], want) << "MOL " << c.mol;
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(want[static_cast<size_t>(k)], g[static_cast<size_t>(k)] - 2 * rad);
            EXPECT_LE(want[static_cast<size_t>(k)], g[static_cast<size_t>(k)] - 1);
        }
        // N = 1: one attempt, start draws only.
        EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), kStartOutputs));
        EXPECT_EQ(qv::rl(want[0], want[1], want[2], c.edge, w.L), 2);
    }
}

// RAD is 1 / 2 = 0 here, so both the span and the shift vanish and no draw can move the start.
TEST(Growth, EdgeOneStartsExactlyAtTheGridPoint) {
    auto& w = world();
    struct Case {
        int mol, maxm, n;
    };
    const Case cases[] = {{1, 8, 1}, {1, 8, 3}, {2, 8, 3}, {1, 9, 1}, {4, 9, 3}, {8, 9, 2}, {9, 9, 1}};
    for (const Case& c : cases) {
        // The start is fixed, so a segment left on it would reject each new attempt. The first two
        // cases both start at (1, 1, 1) and need the box emptied between them.
        w.clear(1);
        qv::rng() = qvtest::fresh_rng();
        _SAW(c.mol, c.maxm, c.n, 0, 1, 0, w.C, w.L);
        EXPECT_EQ(rows_of(c.mol, 1)[0], grid_of(c.mol, c.maxm, 1)) << "MOL " << c.mol << " MAXM " << c.maxm;
    }
    // The draws are still made, and give 0.
    w.clear(1);
    qv::rng() = qvtest::fresh_rng();
    _SAW(1, 8, 1, 0, 1, 0, w.C, w.L);
    EXPECT_EQ(qv::rng(), qvtest::advanced(qvtest::fresh_rng(), kStartOutputs));
}

TEST(Growth, FirstStepDrawsAxisThenSign) {
    auto& w = world();
    w.clear(10);
    qv::rng() = qvtest::fresh_rng();
    Draws d;
    // Only the outputs used matter here; the values are dropped. The span is 2 * RAD = 10. Two
    // segments cannot overlap and the box is empty, so the first attempt succeeds and these draws
    // plus one step are all that is made.
    for (int k = 0; k < 3; ++k) d.start(10);
    int dir = d.r32(3);
    int turn = 2 * d.r32(2) - 1;
    _SAW(1, 8, 2, 1, 10, 0, w.C, w.L);
    auto rows = rows_of(1, 2);
    Site want = rows[0];
    want[static_cast<size_t>(dir)] += turn;
    EXPECT_EQ(rows[1], want);
    EXPECT_EQ(qv::rng().gen, d.g);
    EXPECT_EQ(w.c(1, 1, 4), 2);
    EXPECT_EQ(w.c(2, 1, 4), 1);
}

// Whole runs of growth against the step-by-step model: same rows, same
// number of draws, with redrawn reversals, self-overlap restarts and room
// check restarts all occurring somewhere in the table.
TEST(Growth, FollowsTheDrawSequenceOfTheWalk) {
    auto& w = world();
    struct Case {
        int maxm, n, headn, edge;
    };
    // The second case is the crowded one: 64 chains of 12 segments take 768 of 13^3 = 2197 sites,
    // and molecules 28 to 64 all start around the origin. The 30 segments of the third give
    // self-overlap many chances, and the single segment of the fourth makes no step at all.
    const Case cases[] = {{27, 8, 2, 10}, {64, 12, 3, 6}, {9, 30, 5, 20}, {1, 1, 1, 3}, {100, 20, 4, 20}};
    int redraws = 0, overlaps = 0, no_room = 0;
    for (const Case& c : cases) {
        w.clear(c.edge);
        qv::rng() = qvtest::fresh_rng();
        // One generator per case, not per molecule, because the library's generator also runs on
        // from one molecule to the next.
        Draws d;
        const int rad = c.edge / 2;
        for (int mol = 1; mol <= c.maxm; ++mol) {
            Grown g = model_grow(d, grid_of(mol, c.maxm, c.edge), c.n, 2 * rad, 2 * rad, c.edge);
            redraws += g.redraws;
            overlaps += g.overlaps;
            no_room += g.no_room;
            // The sixth argument is 0 in the other tests. The model does not know it, so agreement
            // with 12345 shows that it has no influence on the growth.
            _SAW(mol, c.maxm, c.n, c.headn, c.edge, 12345, w.C, w.L);
            // Stops at the first difference, since from there on both generators and lattices
            // would disagree for each later molecule.
            ASSERT_EQ(rows_of(mol, c.n), g.sites) << "MAXM " << c.maxm << " MOL " << mol;
            ASSERT_EQ(qv::rng().gen, d.g) << "MAXM " << c.maxm << " MOL " << mol;
        }
        EXPECT_EQ(qvtest::check_invariant(w, c.maxm, c.n, c.headn, c.edge), "");
    }
    // Without these three checks the comparison could pass although a rejection path was not
    // taken.
    EXPECT_GT(redraws, 0);
    EXPECT_GT(overlaps, 0);
    EXPECT_GT(no_room, 0);
}

// A head count outside 0 ... N is accepted: 9 of 6 segments makes them all heads, and -1 makes
// them all tails.
TEST(Growth, KindsFollowHeadCount) {
    auto& w = world();
    struct Case {
        int n, headn;
    };
    const Case cases[] = {{1, 0}, {1, 1}, {1, 5}, {6, 0}, {6, 2}, {6, 6}, {6, 9}, {6, -1}};
    for (const Case& c : cases) {
        w.clear(10);
        qv::rng() = qvtest::fresh_rng();
        _SAW(1, 8, c.n, c.headn, 10, 0, w.C, w.L);
        for (int s = 1; s <= c.n; ++s) {
            int want = s <= c.headn ? 2 : 1;
            EXPECT_EQ(w.c(s, 1, 4), want) << "N " << c.n << " HEADN " << c.headn << " seg " << s;
            EXPECT_EQ(qv::rl(w.c(s, 1, 1), w.c(s, 1, 2), w.c(s, 1, 3), 10, w.L), want);
        }
        // The invariant check gets the number of heads really present, so 9 becomes 6 and -1
        // becomes 0.
        EXPECT_EQ(qvtest::check_invariant(w, 1, c.n, std::clamp(c.headn, 0, c.n), 10), "");
    }
}

// An occupied site on the first walk's path, a blocked site (255) or a
// segment of another chain, makes the molecule start again; the blocked site
// is left as it was.
TEST(Growth, OccupiedSiteForcesARestart) {
    auto& w = world();
    for (int code : {255, 1, 2}) {
        w.clear(1);
        // EDGE 1: every start is the grid point (1, 1, 1); the first walk's
        // second site follows from the first step draws.
        Draws d;
        // A span of 0 returns 0 but uses up the same outputs as a real start, which leaves d
        // exactly at the first step draws.
        for (int k = 0; k < 3; ++k) d.start(0);
        int dir = d.r32(3);
        int turn = 2 * d.r32(2) - 1;
        Site blocked{1, 1, 1};
        blocked[static_cast<size_t>(dir)] += turn;
        // The lattice holds folded sites only. With EDGE 1 the axis runs from -1 to 1, so a step
        // from 1 to 2 lands on -1.
        Site folded{qv::wrap(blocked[0], 1), qv::wrap(blocked[1], 1), qv::wrap(blocked[2], 1)};
        w.site(folded[0], folded[1], folded[2]) = static_cast<uint8_t>(code);

        Draws m;
        // Span and shift are 0 because RAD is 0. The model reads the blocked site from the
        // lattice, so it must run after the site is set and before _SAW adds the chain.
        Grown g = model_grow(m, {1, 1, 1}, 2, 0, 0, 1);
        ASSERT_GT(g.no_room, 0);
        qv::rng() = qvtest::fresh_rng();
        _SAW(1, 8, 2, 0, 1, 0, w.C, w.L);
        EXPECT_EQ(rows_of(1, 2), g.sites);
        EXPECT_EQ(qv::rng().gen, m.g);
        EXPECT_NE(rows_of(1, 2)[1], blocked);
        EXPECT_EQ(w.site(folded[0], folded[1], folded[2]), code);
        EXPECT_EQ(qv::rl(w.c(2, 1, 1), w.c(2, 1, 2), w.c(2, 1, 3), 1, w.L), 1);
    }
}

TEST(Growth, MoleculesBeyondTheGridStartAroundTheOrigin) {
    auto& w = world();
    struct Case {
        int maxm, first_beyond, edge;
    };
    // The first molecule beyond the grid is TN1^3 + 1: MAXM 27 has 2 points per axis, hence 9, and
    // MAXM 64 has 3, hence 28. The generator is not reset, as the bounds hold for whatever is
    // drawn.
    const Case cases[] = {{8, 2, 10}, {27, 9, 10}, {64, 28, 12}, {9, 9, 7}};
    for (const Case& c : cases) {
        w.clear(c.edge);
        const int rad = c.edge / 2;
        for (int mol = c.first_beyond; mol <= c.maxm; ++mol) {
            _SAW(mol, c.maxm, 1, 0, c.edge, 0, w.C, w.L);
            for (int k = 1; k <= 3; ++k) {
                EXPECT_GE(w.c(1, mol, k), -2 * rad) << "MAXM " << c.maxm << " MOL " << mol;
                EXPECT_LE(w.c(1, mol, k), -1) << "MAXM " << c.maxm << " MOL " << mol;
            }
        }
    }
}

TEST(Growth, FillsTheBoxWithoutBreakingTheInvariant) {
    auto& w = world();
    w.clear(20);
    for (int mol = 1; mol <= 100; ++mol) _SAW(mol, 100, 20, 4, 20, 0, w.C, w.L);
    EXPECT_EQ(qvtest::check_invariant(w, 100, 20, 4, 20), "");
}

TEST(GrowthSlit, ReseedsFromTheClockAndDrawsAcrossTheBox) {
    auto& w = world();
    struct Case {
        int mol, maxm, edge;
    };
    const Case cases[] = {{1, 8, 10}, {2, 8, 10}, {7, 27, 13}, {1, 1, 0}};
    for (const Case& c : cases) {
        w.clear(c.edge);
        qv::rng() = qvtest::fresh_rng();
        uint32_t before = qv::platform::tick_ms();
        _SAW_slit(c.mol, c.maxm, 1, 1, c.edge, 0, w.C, w.L);
        uint32_t after = qv::platform::tick_ms();
        uint32_t seed = qv::rng().pending_seed;
        // Unsigned differences keep the comparison right when the millisecond counter wraps. With
        // before = 0xFFFFFFFE, seed = 1 and after = 2 it reads 3 <= 4.
        EXPECT_LE(seed - before, after - before);
        Draws d;
        d.g = qv::Mt19937(seed);
        Site g = grid_of(c.mol, c.maxm, c.edge);
        Site want;
        // The slit variant draws from 2 * EDGE values and shifts by EDGE, so the start lies on
        // both sides of the grid point: with EDGE 13 from -13 to +12. _SAW stays below the point.
        for (int k = 0; k < 3; ++k)
            want[static_cast<size_t>(k)] = g[static_cast<size_t>(k)] + static_cast<int>(d.start(2 * c.edge)) - c.edge;
        EXPECT_EQ(rows_of(c.mol, 1)[0], want);
        EXPECT_EQ(qv::rng().gen, d.g);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(want[static_cast<size_t>(k)], g[static_cast<size_t>(k)] - c.edge);
            // With EDGE 0 the start is the grid point itself, so the upper offset must not become
            // -1.
            EXPECT_LE(want[static_cast<size_t>(k)], g[static_cast<size_t>(k)] + std::max(c.edge - 1, 0));
        }
    }
}

TEST(GrowthSlit, SameTickGivesTheSameWalkAroundEachGridPoint) {
    auto& w = world();
    bool same_tick = false;
    // The clock may tick between the two calls, so the pair is repeated until both report one
    // seed. The first chain cannot disturb the second: their grid points are 10 apart on each axis
    // of a 21-site box, too far for 6 segments to meet, even through the boundary.
    for (int tries = 0; tries < 200 && !same_tick; ++tries) {
        w.clear(10);
        _SAW_slit(1, 8, 6, 2, 10, 0, w.C, w.L);  // grid point (10, 10, 10)
        uint32_t s1 = qv::rng().pending_seed;
        _SAW_slit(2, 8, 6, 2, 10, 0, w.C, w.L);  // beyond the grid: (0, 0, 0)
        uint32_t s2 = qv::rng().pending_seed;
        if (s1 != s2) continue;
        same_tick = true;
        for (int s = 1; s <= 6; ++s)
            for (int k = 1; k <= 3; ++k) EXPECT_EQ(w.c(s, 1, k) - 10, w.c(s, 2, k)) << "seg " << s;
    }
    EXPECT_TRUE(same_tick) << "no two calls within one millisecond in 200 tries";
}

TEST(GrowthSlit, GrowsSelfAvoidingChainsIntoTheBox) {
    auto& w = world();
    w.clear(12);
    // With 30 molecules the grid has 27 points, so the last three share the origin. Two of them
    // grown within one millisecond repeat the same walks, and the room check has to turn away the
    // one already placed.
    for (int mol = 1; mol <= 30; ++mol) _SAW_slit(mol, 30, 10, 3, 12, 0, w.C, w.L);
    EXPECT_EQ(qvtest::check_invariant(w, 30, 10, 3, 12), "");
}

TEST(GrowthLimits, ArgumentsOutsideTheirRangeAreRangeErrors) {
    auto& w = world();
    struct Case {
        int mol, maxm, n, edge;
        const char* arg;
    };
    // Each row has just one argument out of range, so the message can name only that one. The rows
    // lie next to the accepted ranges 1 ... 1000 for MOL and N and 0 ... 300 for EDGE.
    const Case cases[] = {
        {1, 0, 5, 10, "MAXM = 0"},      {1, -3, 5, 10, "MAXM = -3"},  {0, 8, 5, 10, "MOL = 0"},
        {1001, 8, 5, 10, "MOL = 1001"}, {1, 8, 0, 10, "N = 0"},       {1, 8, 1001, 10, "N = 1001"},
        {1, 8, 5, -1, "EDGE = -1"},     {1, 8, 5, 301, "EDGE = 301"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(_SAW(c.mol, c.maxm, c.n, 1, c.edge, 0, w.C, w.L), testing::ExitedWithCode(201),
                    std::string("Runtime error 201: _SAW: argument ") + c.arg);
        EXPECT_EXIT(_SAW_slit(c.mol, c.maxm, c.n, 1, c.edge, 0, w.C, w.L), testing::ExitedWithCode(201),
                    std::string("Runtime error 201: _SAW_slit: argument ") + c.arg);
    }
}

namespace {
// Set in the child before the bound is reached: whether the generator moved
// by exactly MAX_ATTEMPTS attempts of a one-segment chain.
void report_draws() {
    // An attempt with one segment takes only the start draws, so the bound of 10000000 attempts
    // amounts to 60000000 outputs, or 30000000 on i386.
    bool exact = qv::rng() == qvtest::advanced(qvtest::fresh_rng(), kStartOutputs * qv::MAX_ATTEMPTS);
    std::fputs(exact ? "draws: exact\n" : "draws: other\n", stdout);
    std::fflush(stdout);
}
}  // namespace

TEST(GrowthLimits, GivesUpAfterTheAttemptBound) {
    QV_SKIP_WITHOUT_FORK();
    auto& w = world();
    for (const char* name : {"_SAW", "_SAW_slit"}) {
        w.clear(0);
        w.site(0, 0, 0) = 255;  // the one site of the box is blocked
        const bool slit = std::string(name) == "_SAW_slit";
        // Giving up ends the process, so the call runs in a child whose status and output are
        // collected.
        auto r = qvtest::run_child([slit] {
            auto& cw = world();
            qv::rng() = qvtest::fresh_rng();
            // Only _SAW can be checked this way; the slit variant reseeds from the clock, so its
            // final state cannot be predicted from fresh_rng().
            if (!slit) std::atexit(report_draws);
            if (slit)
                _SAW_slit(3, 8, 1, 1, 0, 0, cw.C, cw.L);
            else
                _SAW(3, 8, 1, 1, 0, 0, cw.C, cw.L);
        });
        EXPECT_EQ(r.status, 201) << name;
        std::string want =
            "Molecule 3 could not be placed: no room around its grid point (0, 0, 0) after 10000000 "
            "attempts (N = 1).\n";
        if (!slit) want += "draws: exact\n";
        EXPECT_EQ(r.out, want) << name;
        EXPECT_EQ(r.err, std::string("Runtime error 201: ") + name +
                             ": molecule 3 could not be placed after 10000000 attempts\n");
        EXPECT_EQ(w.site(0, 0, 0), 255);
    }
}

namespace {
// Grows 100 chains of 20 segments (4 heads) in a box of EDGE 20 through a
// freshly loaded library, runs its consistency test, and prints every row and
// the lattice's code sum, so that two loads can be compared.
void grow_through_fresh_load() {
    void* h = dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // Separate exit codes tell a failed load, lookup and allocation apart in the status the parent
    // reports.
    if (!h) std::_Exit(3);
    auto saw = reinterpret_cast<decltype(&_SAW)>(dlsym(h, "_SAW"));
    auto test = reinterpret_cast<decltype(&_Test)>(dlsym(h, "_Test"));
    if (!saw || !test) std::_Exit(4);
    // Zeroed memory is an empty box, since a site is free when its code is 0.
    auto* L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    auto* C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    if (!L || !C) std::_Exit(5);
    // No seed is set here: the chains come from the state the generator has right after loading,
    // which the parent later compares with fresh_rng().
    for (int mol = 1; mol <= 100; ++mol) saw(mol, 100, 20, 4, 20, 0, C, L);
    test(1, 100, 20, 4, C, 20, L);
    std::ostringstream out;
    for (int mol = 1; mol <= 100; ++mol)
        for (int s = 1; s <= 20; ++s)
            out << mol << ' ' << s << ' ' << qv::cc(C, s, mol, 1) << ' ' << qv::cc(C, s, mol, 2) << ' '
                << qv::cc(C, s, mol, 3) << ' ' << qv::cc(C, s, mol, 4) << '\n';
    // A tail adds 1 and a head 2, so a segment absent from the lattice changes the sum. For 100
    // chains with 4 heads and 16 tails it is 1600 + 800 = 2400.
    long sum = 0;
    qvtest::for_each_site(20, [&](int x, int y, int z) { sum += qv::lattice_bytes(L)[qv::site_offset(x, y, z)]; });
    out << "lattice " << sum << '\n';
    std::fputs(out.str().c_str(), stdout);
}
}  // namespace

TEST(GrowthReproducibility, TwoFreshLoadsGrowTheSameChains) {
    QV_SKIP_WITHOUT_FORK();
    auto a = qvtest::run_child(grow_through_fresh_load);
    auto b = qvtest::run_child(grow_through_fresh_load);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // The chains are those of a fresh generator in this program too.
    auto& w = world();
    w.clear(20);
    qv::rng() = qvtest::fresh_rng();
    for (int mol = 1; mol <= 100; ++mol) _SAW(mol, 100, 20, 4, 20, 0, w.C, w.L);
    std::ostringstream want;
    for (int mol = 1; mol <= 100; ++mol)
        for (int s = 1; s <= 20; ++s)
            want << mol << ' ' << s << ' ' << w.c(s, mol, 1) << ' ' << w.c(s, mol, 2) << ' ' << w.c(s, mol, 3) << ' '
                 << w.c(s, mol, 4) << '\n';
    want << "lattice " << (100 * 16 * 1 + 100 * 4 * 2) << '\n';
    // Output of the child: the load lines, the verdict, then the rows.
    const std::string tail = "Test passed.\n" + want.str();
    // Guards the unsigned subtraction below, which would wrap for a shorter output and make substr
    // throw.
    ASSERT_GE(a.out.size(), tail.size());
    EXPECT_EQ(a.out.substr(a.out.size() - tail.size()), tail);
}
