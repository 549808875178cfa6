// Whole-chain moves, pivot, and cut and paste.
#include <gtest/gtest.h>

#include <climits>

#include "move_fixture.h"

using namespace qvtest;

namespace {

// The ends of the 32-bit coordinate range. A chain placed there overflows on the smallest step
// outwards: 2147483647 + 1 has no int32_t value.
constexpr int32_t IMAX = INT32_MAX;
constexpr int32_t IMIN = INT32_MIN;

// ---------------------------------------------------------------- _Shift

TEST(Shift, TranslatesTheWholeChainByTheDrawnVector) {
    struct Case {
        int dir, turn_draw, step;  // draws: DIR - 1, (TURN + 1) / 2, STEP - 1
        P shift;
        P first;  // start of the L-shaped chain
    };
    // DIR picks the axis, and a TURN draw of 0 or 1 gives the sign -1 or +1. In the second row DIR
    // 2, TURN 2 * 0 - 1 = -1 and STEP 3 make the shift (0, -3, 0).
    const Case cases[] = {
        {1, 1, 2, {2, 0, 0}, {0, 0, 0}},
        {2, 0, 3, {0, -3, 0}, {0, 0, 0}},
        {3, 1, 3, {0, 0, 3}, {0, 0, 0}},
        {3, 0, 2, {0, 0, -2}, {0, 0, 0}},
        // Across the face x = 10: stored coordinates leave the box unwrapped.
        {1, 1, 3, {3, 0, 0}, {9, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DIR " << c.dir << " TURN draw " << c.turn_draw << " STEP " << c.step);
        Box b;
        const Chain start = translated({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, c.first);
        b.place(1, start, 1);
        // The predicate has to make its draws in the order in which _Shift makes them; a match
        // then means that DIR, TURN and STEP of the first attempt are known. The value returned
        // marks the point from which draws_since counts.
        const auto rs = position_where([&] {
            return qv::random32(3) + 1 == c.dir && qv::random32(2) == c.turn_draw && qv::random32(3) + 1 == c.step;
        });
        EXPECT_EQ(b.call(_Shift, 7, 4, 1), 4);
        EXPECT_EQ(b.chain(1, 4), translated(start, c.shift));
        EXPECT_EQ(b.kinds(1, 4), (std::vector<int>{2, 1, 1, 1}));
        EXPECT_EQ(check_invariant(b.w, 1, 4, 1, b.edge), "");
        // The chain's own sites block a shift, so no new site can coincide with an old one, and
        // after a successful move the old sites are all empty.
        for (const P& p : start) EXPECT_EQ(b.site(p), 0);
        EXPECT_EQ(draws_since(rs), 3);
    }
}

TEST(Shift, TheChainsOwnSiteBlocksAnAttempt) {
    Box b;
    const Chain start{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    b.place(1, start, 1);
    // First attempt +1 along x (segment 1 would land on segment 2), second +2 along y.
    const auto rs = position_where([] {
        return qv::random32(3) == 0 && qv::random32(2) == 1 && qv::random32(3) == 0 && qv::random32(3) == 1 &&
               qv::random32(2) == 1 && qv::random32(3) == 1;
    });
    EXPECT_EQ(b.call(_Shift, 1, 4, 1), 4);
    EXPECT_EQ(b.chain(1, 4), translated(start, {0, 2, 0}));
    EXPECT_EQ(draws_since(rs), 6);
    EXPECT_EQ(check_invariant(b.w, 1, 4, 1, b.edge), "");
}

TEST(Shift, GivesUpAfterElevenBlockedAttempts) {
    Box b(4);
    const Chain start{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    qvtest::for_each_site(4, [&](int x, int y, int z) { b.w.site(x, y, z) = 255; });
    // The chain's own sites are taken out of the 255 fill. Every target is then either a 255 site
    // or one of the chain's own, so no shift can succeed.
    for (const P& p : start) b.w.site(p[0], p[1], p[2]) = 0;
    b.place(1, start, 2);
    const auto before = b.bytes();
    EXPECT_EQ(b.call(_Shift, 1, 3, 1), 0);
    // Eleven attempts of three draws each. No position was searched for here, so the count starts
    // from fresh_rng().
    EXPECT_EQ(draws_since(qvtest::fresh_rng()), 33);
    EXPECT_EQ(b.chain(1, 3), start);
    EXPECT_EQ(b.bytes(), before);
}

TEST(Shift, CoordinateBeyond32BitsIsAnOverflowError) {
    struct Case {
        P first;
        int turn_draw;
    };
    // A chain along y at the extreme x; the shift pushes x past the limit.
    for (const Case& c : {Case{{IMAX, 0, 0}, 1}, Case{{IMIN, 0, 0}, 0}}) {
        Box b;
        b.place(1, {c.first, {c.first[0], 1, 0}, {c.first[0], 2, 0}}, 1);
        // STEP is left open because x already sits at the limit and even a step of 1 leaves the
        // range.
        position_where([&] { return qv::random32(3) == 0 && qv::random32(2) == c.turn_draw; });
        EXPECT_EXIT(b.call(_Shift, 1, 3, 1), testing::ExitedWithCode(215), "Runtime error 215");
    }
}

// ---------------------------------------------------------------- _Rotate

TEST(Rotate, PermutesTheAxesOfEverySegment) {
    struct Case {
        int dir;
        P (*image)(const P&);
    };
    // DIR is random32(5) + 2, so it runs from 2 to 6 and the identity is not among the images. DIR
    // 4, for example, takes (1, 2, 3) to (2, 3, 1).
    const Case cases[] = {
        {2, [](const P& p) { return P{p[0], p[2], p[1]}; }}, {3, [](const P& p) { return P{p[1], p[0], p[2]}; }},
        {4, [](const P& p) { return P{p[1], p[2], p[0]}; }}, {5, [](const P& p) { return P{p[2], p[0], p[1]}; }},
        {6, [](const P& p) { return P{p[2], p[1], p[0]}; }},
    };
    // Every site has x < y < z. Any exchange of axes breaks that order, so no image can land on
    // the chain's own sites and block the move.
    const Chain start{{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DIR " << c.dir);
        Box b;
        b.place(1, start, 1);
        const auto rs = position_where([&] { return qv::random32(5) + 2 == c.dir; });
        EXPECT_EQ(b.call(_Rotate, 0, 4, 1), 4);
        Chain want;
        for (const P& p : start) want.push_back(c.image(p));
        EXPECT_EQ(b.chain(1, 4), want);
        EXPECT_EQ(b.kinds(1, 4), (std::vector<int>{2, 1, 1, 1}));
        EXPECT_EQ(check_invariant(b.w, 1, 4, 1, b.edge), "");
        EXPECT_EQ(draws_since(rs), 1);
        // After success TMP holds the new positions in rows 1 ... 4, columns 1 ... 3, while want
        // counts from 0.
        for (int s = 1; s <= 4; ++s)
            EXPECT_EQ((P{qv::TMP[s][1], qv::TMP[s][2], qv::TMP[s][3]}), want[static_cast<size_t>(s - 1)]);
    }
}

TEST(Rotate, SegmentOnTheMirrorPlaneBlocksThatAttempt) {
    Box b;
    // Segment 1 lies on the plane x = y: DIR = 3 maps it onto itself.
    b.place(1, {{1, 1, 0}, {1, 2, 0}, {1, 2, 1}}, 1);
    const auto rs = position_where([] { return qv::random32(5) + 2 == 3 && qv::random32(5) + 2 == 4; });
    EXPECT_EQ(b.call(_Rotate, 0, 3, 1), 3);
    EXPECT_EQ(b.chain(1, 3), (Chain{{1, 0, 1}, {2, 0, 1}, {2, 1, 1}}));
    EXPECT_EQ(draws_since(rs), 2);
    EXPECT_EQ(check_invariant(b.w, 1, 3, 1, b.edge), "");
}

TEST(Rotate, SixBlockedAttemptsRefuse) {
    Box b;
    // (1, 1, 1) is its own image under every permutation.
    const Chain start{{1, 1, 1}, {1, 1, 2}, {1, 2, 2}};
    b.place(1, start, 1);
    const auto before = b.bytes();
    EXPECT_EQ(b.call(_Rotate, 0, 3, 1), 0);
    // Six attempts of one draw each, against eleven attempts for _Shift.
    EXPECT_EQ(draws_since(qvtest::fresh_rng()), 6);
    EXPECT_EQ(b.chain(1, 3), start);
    EXPECT_EQ(b.bytes(), before);
}

// ---------------------------------------------------------------- Towards0 precondition

struct Towards0Case {
    const char* name;
    Chain chain;
    bool refused;
};

// Refusal needs both conditions: the last segment nearer to the origin than the first, and its z
// equal to 1. In the first row the squared distances are 1 and 9 with z = 1, so it is refused;
// with z = 2 it is not, though 4 < 9. Both Towards0 tests read this table.
const Towards0Case kTowards0[] = {
    {"last nearer, z = 1", {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, true},
    {"last nearer, z = 2", {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, false},
    {"equal distance, z = 1", {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, false},
    {"last farther, z = 1", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, false},
    // The kind of the last segment is 1; only its z coordinate counts.
    {"last nearer, z = 0", {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}, false},
};

TEST(Towards0, RotateTowards0DrawsNothingWhenRefused) {
    for (const auto& c : kTowards0) {
        SCOPED_TRACE(c.name);
        Box b;
        const int n = static_cast<int>(c.chain.size());
        b.place(1, c.chain, 1);
        const auto before = b.bytes();
        const int32_t r = b.call(_RotateTowards0, 0, n, 1);
        if (c.refused) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(draws_since(qvtest::fresh_rng()), 0);
            EXPECT_EQ(b.chain(1, n), c.chain);
            EXPECT_EQ(b.bytes(), before);
        } else {
            // The rotation went on: at least its first direction was drawn.
            EXPECT_GE(draws_since(qvtest::fresh_rng()), 1);
            // A result of 0 does not mean refused: the chains that go on all contain (0, 0, 0),
            // which every permutation maps onto itself. The draw count above is what tells the two
            // apart.
            EXPECT_TRUE(r == 0 || r == n) << r;
        }
        EXPECT_EQ(check_invariant(b.w, 1, n, 1, b.edge), "");
    }
}

TEST(Towards0, InverseTowards0ReversesUnlessRefused) {
    for (const auto& c : kTowards0) {
        SCOPED_TRACE(c.name);
        Box b;
        const int n = static_cast<int>(c.chain.size());
        b.place(1, c.chain, 1);
        const auto before = b.bytes();
        const int32_t r = b.call(_InverseTowards0, 0, n, 1);
        Chain want = c.chain;
        if (!c.refused) want.assign(c.chain.rbegin(), c.chain.rend());
        EXPECT_EQ(r, c.refused ? 0 : n);
        EXPECT_EQ(b.chain(1, n), want);
        EXPECT_EQ(b.kinds(1, n).back(), c.refused ? 1 : 2);
        // The lattice is the same either way, because a reversal renumbers the segments but each
        // site keeps its code.
        EXPECT_EQ(b.bytes(), before);
        EXPECT_EQ(draws_since(qvtest::fresh_rng()), 0);
    }
}

// ---------------------------------------------------------------- _Inverse

TEST(Inverse, ReversesRowsAndKindsWithoutMovingASite) {
    for (int32_t drop : {0, 3, 12345}) {
        Box b;
        const Chain start{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
        b.place(1, start, 1);
        const auto before = b.bytes();
        EXPECT_EQ(b.call(_Inverse, drop, 4, 1), 4);
        EXPECT_EQ(b.kinds(1, 4), (std::vector<int>{1, 1, 1, 2}));
        EXPECT_EQ(b.chain(1, 4), Chain(start.rbegin(), start.rend()));
        EXPECT_EQ(b.bytes(), before);
        EXPECT_EQ(draws_since(qvtest::fresh_rng()), 0);
        EXPECT_EQ(check_invariant(b.w, 1, 4, 1, b.edge), "");
    }
}

// ---------------------------------------------------------------- _ToCenter

TEST(ToCenter, MovesTowardsTheOriginByTheDrawnSteps) {
    struct Case {
        const char* name;
        Chain chain;
        int stepx, stepy, stepz;
        P blocked;  // a site blocked by a foreign code, or {99, 99, 99}
        P move;     // expected displacement; {0,0,0} for a refusal
    };
    // Each axis moves by its step against the sign of its coordinate sum, and a zero sum gives no
    // movement. For negative sums, (-9, -7, -5) with steps (1, 2, 3) gives (+1, +2, +3). In the
    // blocked row segment 3 would go from (3, -1, 0) to (1, 4, 0).
    const Case cases[] = {
        // Sums (10, -4, 0), steps (2, 5, 3): every segment moves by (-2, +5, 0).
        {"sums 10,-4,0", {{1, -1, 0}, {2, -1, 0}, {3, -1, 0}, {4, -1, 0}}, 2, 5, 3, {99, 99, 99}, {-2, 5, 0}},
        {"target blocked", {{1, -1, 0}, {2, -1, 0}, {3, -1, 0}, {4, -1, 0}}, 2, 5, 3, {1, 4, 0}, {0, 0, 0}},
        // A new site on the chain's own present site refuses too.
        {"own site", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 1, 4, 4, {99, 99, 99}, {0, 0, 0}},
        {"own site passed", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 3, 4, 4, {99, 99, 99}, {-3, 0, 0}},
        // All sums zero: the vector is zero and every site is the chain's own.
        {"sums zero", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 5, 5, 5, {99, 99, 99}, {0, 0, 0}},
        {"negative sums", {{-3, -2, -1}, {-3, -2, -2}, {-3, -3, -2}}, 1, 2, 3, {99, 99, 99}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box b;
        const int n = static_cast<int>(c.chain.size());
        b.place(1, c.chain, 2);
        if (c.blocked[0] != 99) b.block(c.blocked);
        const auto before = b.bytes();
        const auto rs = position_where([&] {
            return qv::random32(5) + 1 == c.stepx && qv::random32(5) + 1 == c.stepy && qv::random32(5) + 1 == c.stepz;
        });
        // No accepted case has a zero displacement, so that value can stand for a refusal.
        // Translating by it gives the starting chain, and one comparison covers both outcomes.
        const bool moved = c.move != P{0, 0, 0};
        EXPECT_EQ(b.call(_ToCenter, 1, n, 1), moved ? n : 0);
        EXPECT_EQ(b.chain(1, n), translated(c.chain, c.move));
        if (!moved) EXPECT_EQ(b.bytes(), before);
        EXPECT_EQ(check_invariant(b.w, 1, n, 2, b.edge), "");
        // All three steps are drawn even for an axis whose sum is zero, and a blocked target is
        // not followed by another attempt.
        EXPECT_EQ(draws_since(rs), 3);
    }
}

// ---------------------------------------------------------------- _Pivot

TEST(Pivot, EndSegmentsAreNeverPivots) {
    for (int n : {1, 5}) {
        Box b;
        const Chain start{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
        b.place(1, start, 1);
        EXPECT_EQ(b.call(_Pivot, n, 5, 1), 0);
        EXPECT_EQ(draws_since(qvtest::fresh_rng()), 0);
        EXPECT_EQ(b.chain(1, 5), start);
    }
}

struct PivotCase {
    const char* name;
    Chain chain;
    int n;
    bool upper;  // the drawn side: towards MAXN (R < 0.5) or towards 1
    int tt;
    Chain want;  // empty: refused
};

// Runs each case in a new box with the first two segments as heads. The side and operation are
// fixed in advance, so a case has one outcome: the wanted chain, or a refusal that leaves table
// and lattice as they were.
void run_pivot_cases(const std::vector<PivotCase>& cases) {
    for (const PivotCase& c : cases) {
        SCOPED_TRACE(c.name);
        Box b;
        const int maxn = static_cast<int>(c.chain.size());
        b.place(1, c.chain, 2);
        const auto before = b.bytes();
        // _Pivot draws the side first, as a real number, and then the operation TT from 1 to 5.
        // The two calls must stay in this order, or the position found would not give the wanted
        // case.
        const auto rs =
            position_where([&] { return (qv::random_real() < 0.5) == c.upper && qv::random32(5) + 1 == c.tt; });
        const int32_t r = b.call(_Pivot, c.n, maxn, 1);
        EXPECT_EQ(draws_since(rs), 2);
        if (c.want.empty()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(b.chain(1, maxn), c.chain);
            EXPECT_EQ(b.bytes(), before);
        } else {
            // The result is the number of segments turned, not the chain length. For five segments
            // and pivot 2 it is 5 - 2 = 3 on the upper side.
            EXPECT_EQ(r, c.upper ? maxn - c.n : c.n - 1);
            EXPECT_EQ(b.chain(1, maxn), c.want);
            EXPECT_EQ(check_invariant(b.w, 1, maxn, 2, b.edge), "");
        }
    }
}

TEST(Pivot, StraightChain) {
    // The pivot is segment 3 at (2, 0, 0). TT 4 turns a relative vector (x, y, z) into (-y, x, z),
    // so segment 5, at (2, 0, 0) from the pivot, goes to (0, 2, 0) from it, that is to (2, 2, 0).
    const Chain line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    run_pivot_cases({
        {"upper side, quarter turn about z", line, 3, true, 4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}},
        {"lower side, quarter turn about z",
         line,
         3,
         false,
         4,
         {{2, -2, 0}, {2, -1, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
        // Segment 2 would land on (3,0,0), the site of segment 4 of the fixed part.
        {"lower side, inversion", line, 3, false, 1, {}},
    });
}

TEST(Pivot, FiveOperationsAboutThePivot) {
    // Pivot 2 at the origin; turning part (1,0,0), (1,1,0), (1,1,1).
    const Chain bent{{0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    // The two segments that stay fixed. With the pivot at the origin a relative vector equals the
    // coordinates, so the rows show each operation directly: TT 2 takes (x, y, z) to (-z, y, x),
    // and TT 3 takes it to (z, y, -x).
    const P s1{0, -1, 0}, s2{0, 0, 0};
    run_pivot_cases({
        {"inversion", bent, 2, true, 1, {s1, s2, {-1, 0, 0}, {-1, -1, 0}, {-1, -1, -1}}},
        {"quarter turn about y", bent, 2, true, 2, {s1, s2, {0, 0, 1}, {0, 1, 1}, {-1, 1, 1}}},
        {"quarter turn about y, other way", bent, 2, true, 3, {s1, s2, {0, 0, -1}, {0, 1, -1}, {1, 1, -1}}},
        {"quarter turn about z", bent, 2, true, 4, {s1, s2, {0, 1, 0}, {-1, 1, 0}, {-1, 1, 1}}},
        // (1,0,0) goes to (0,-1,0), the site of segment 1.
        {"third of a turn about (1,-1,-1)", bent, 2, true, 5, {}},
        // Segment 3 lands on the old site of segment 5: the turning part is
        // off the lattice during the test, so this is allowed.
        {"reuses its own old site",
         {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         2,
         true,
         4,
         {{0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}}},
    });
}

TEST(Pivot, LeavesRelativeAndNewPositionsInTheScratchTables) {
    Box b;
    b.place(1, {{5, 5, 5}, {6, 5, 5}, {7, 5, 5}, {8, 5, 5}, {9, 5, 5}}, 1);
    position_where([] { return qv::random_real() < 0.5 && qv::random32(5) + 1 == 4; });
    ASSERT_EQ(b.call(_Pivot, 3, 5, 1), 2);
    // TMP1 keeps positions relative to the pivot before the turn, (9, 5, 5) - (7, 5, 5) = (2, 0,
    // 0). TMP keeps the absolute result: (0, 2, 0) added to the pivot gives (7, 7, 5).
    EXPECT_EQ((P{qv::TMP1[5][1], qv::TMP1[5][2], qv::TMP1[5][3]}), (P{2, 0, 0}));
    EXPECT_EQ((P{qv::TMP[5][1], qv::TMP[5][2], qv::TMP[5][3]}), (P{7, 7, 5}));
}

TEST(Pivot, CoordinateBeyond32BitsIsAnOverflowError) {
    Box b;
    // Along -y at the largest x; a quarter turn about z sends the upper part to +x.
    b.place(1, {{IMAX, 2, 0}, {IMAX, 1, 0}, {IMAX, 0, 0}, {IMAX, -1, 0}, {IMAX, -2, 0}}, 1);
    // Segment 4 lies at (0, -1, 0) from the pivot and TT 4 turns that into (1, 0, 0), so its new x
    // would be IMAX + 1.
    position_where([] { return qv::random_real() < 0.5 && qv::random32(5) + 1 == 4; });
    EXPECT_EXIT(b.call(_Pivot, 3, 5, 1), testing::ExitedWithCode(215), "Runtime error 215");
}

// ---------------------------------------------------------------- _CutAndPaste

struct CutCase {
    const char* name;
    Chain chain;
    int n;
    std::vector<int> partners;  // the drawn partner segments, in order
    std::vector<P> blocked;     // sites holding a foreign code
    // Expected return value. In the cases that complete both stages it is |N - partner| - 2, for
    // example 7 - 1 - 2 = 4; in the others it is 0, even where stage 1 has changed the chain.
    int result;
    Chain want;
};

void run_cut_cases(const std::vector<CutCase>& cases) {
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Box b;
        const int maxn = static_cast<int>(c.chain.size());
        b.place(1, c.chain, 2);
        for (const P& p : c.blocked) b.block(p);
        const auto before = b.bytes();
        // Each attempt draws one value, the partner. The list has to name every partner up to the
        // end of the call, because the draw count is compared with its length.
        const auto rs = position_where([&] {
            for (int partner : c.partners)
                if (qv::random32(maxn) + 1 != partner) return false;
            return true;
        });
        EXPECT_EQ(b.call(_CutAndPaste, c.n, maxn, 1), c.result);
        EXPECT_EQ(b.chain(1, maxn), c.want);
        EXPECT_EQ(b.kinds(1, maxn)[0], 2);
        EXPECT_EQ(check_invariant(b.w, 1, maxn, 2, b.edge), "");
        if (c.want == c.chain) EXPECT_EQ(b.bytes(), before);
        EXPECT_EQ(draws_since(rs), static_cast<int>(c.partners.size()));
    }
}

// The ends have the midpoint (0, 1, 1). The mirror takes segment 2 from (0, 1, 0) to (0, 0, 1),
// and the inversion through the midpoint takes that to (0, 2, 1), the old site of segment 4.
// Segment 4 ends on the old site of segment 2 in the same way.
const Chain kFive{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 2, 1}, {0, 2, 2}};
// Ends differ by (0, 2, 2); the run makes an excursion to x = 1.
const Chain kEqual{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 2, 1}, {1, 2, 2}, {0, 2, 2}};
// kEqual after stage 1 (mirror in the plane y = z through (0, 1, 1)).
const Chain kEqualMirrored{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 2}, {0, 2, 2}};
// Ends differ by (0, 2, -2).
const Chain kOpposite{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, -1}, {1, 1, -2}, {1, 2, -2}, {0, 2, -2}};

// In kEqual segment 2 at (1, 0, 0) lies on the mirror plane and stays. The inversion gives (0, 2,
// 2) - (1, 0, 0) = (-1, 2, 2), which becomes segment 6, since the inverted run is stored in
// reverse to keep its bonds to the fixed ends.
TEST(CutAndPaste, BothStagesCarriedOut) {
    run_cut_cases({
        // Mirror in y = z, then inversion: the five-segment chain ends in its starting shape.
        {"five segments", kFive, 1, {5}, {}, 2, kFive},
        {"five segments, chosen end is the larger", kFive, 5, {1}, {}, 2, kFive},
        {"equal differences",
         kEqual,
         1,
         {7},
         {},
         4,
         {{0, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}, {-1, 2, 1}, {-1, 2, 2}, {0, 2, 2}}},
        // The mirror exchanges the ends, so the mirrored run is stored in reverse order.
        {"opposite differences",
         kOpposite,
         7,
         {1},
         {},
         4,
         {{0, 0, 0}, {-1, 0, 0}, {-1, 0, -1}, {-1, 1, -1}, {-1, 2, -1}, {-1, 2, -2}, {0, 2, -2}}},
        // A partner next to N costs an attempt and draws again.
        {"near partners first",
         kEqual,
         1,
         {1, 2, 7},
         {},
         4,
         {{0, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}, {-1, 2, 1}, {-1, 2, 2}, {0, 2, 2}}},
    });
}

// Each case expects a single draw: unlike a near partner, a refusal in stage 1 ends the call. In
// the last case segment 3 at (1, 1, 0) has its mirror site (1, 0, 1) blocked.
TEST(CutAndPaste, StageOneRefusesTheCall) {
    run_cut_cases({
        {"ends differ by (0,2,1)",
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 2, 1}},
         1,
         {4},
         {},
         0,
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 2, 1}}},
        {"ends differ by (2,2,2)",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 2, 1}, {2, 2, 2}},
         1,
         {7},
         {},
         0,
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 2, 1}, {2, 2, 2}}},
        {"ends differ by (0,3,3)",
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 3, 1}, {0, 3, 2}, {0, 3, 3}},
         7,
         {1},
         {},
         0,
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 3, 1}, {0, 3, 2}, {0, 3, 3}}},
        {"odd midpoint", {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}, 1, {3}, {}, 0, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}},
        {"mirror site blocked", kEqual, 1, {7}, {{1, 0, 1}}, 0, kEqual},
    });
}

// A result of 0 does not mean an unchanged chain here, because stage 1 is kept when stage 2 is
// blocked. Two such attempts cancel out, since the mirror undoes itself; partner 4 then ends the
// call from kEqual, where the ends differ by (1, 2, 0).
TEST(CutAndPaste, BlockedStageTwoKeepsStageOne) {
    run_cut_cases({
        // Stage 2 would put segment 2 on (-1,0,0); the call goes on from the
        // mirrored shape, and partner 4 then ends it (ends differ by (1,0,2)).
        {"then refused", kEqual, 1, {7, 4}, {{-1, 0, 0}}, 0, kEqualMirrored},
        // The second attempt mirrors the mirrored shape back.
        {"second attempt from the mirrored shape", kEqual, 1, {7, 7, 4}, {{-1, 0, 0}}, 0, kEqual},
    });
}

TEST(CutAndPaste, ElevenNearPartnersEndTheCall) {
    for (int n : {1, 2}) {
        Box b;
        // The chains are so short that every segment is N itself or next to it: with N = 2 and
        // MAXN = 3 the partners 1, 2 and 3 all count as near. Each draw uses up one of the eleven
        // attempts.
        const Chain start = n == 1 ? Chain{{0, 0, 0}, {1, 0, 0}} : Chain{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
        const int maxn = static_cast<int>(start.size());
        b.place(1, start, 1);
        EXPECT_EQ(b.call(_CutAndPaste, n, maxn, 1), 0);
        EXPECT_EQ(draws_since(qvtest::fresh_rng()), 11);
        EXPECT_EQ(b.chain(1, maxn), start);
    }
}

// ---------------------------------------------------------------- arguments

TEST(ChainMoveArguments, OutOfRangeValuesAreRangeErrors) {
    Box b;
    b.place(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1);
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    EXPECT_EXIT(_Shift(0, 1001, 1, &C, 10, &L), testing::ExitedWithCode(201), "_Shift: argument MAXN = 1001");
    EXPECT_EXIT(_Rotate(0, 0, 1, &C, 10, &L), testing::ExitedWithCode(201), "_Rotate: argument MAXN = 0");
    EXPECT_EXIT(_ToCenter(0, 3, 0, &C, 10, &L), testing::ExitedWithCode(201), "_ToCenter: argument MOL = 0");
    EXPECT_EXIT(_Inverse(0, 3, 1001, &C, 10, &L), testing::ExitedWithCode(201), "_Inverse: argument MOL = 1001");
    EXPECT_EXIT(_InverseTowards0(0, 3, 1, &C, 301, &L), testing::ExitedWithCode(201),
                "_InverseTowards0: argument EDGE = 301");
    EXPECT_EXIT(_RotateTowards0(0, 3, 1, &C, -1, &L), testing::ExitedWithCode(201),
                "_RotateTowards0: argument EDGE = -1");
    // N is bounded by MAXN and not just by the table size: 4 is refused for a chain of three
    // segments.
    EXPECT_EXIT(_Pivot(4, 3, 1, &C, 10, &L), testing::ExitedWithCode(201), "_Pivot: argument N = 4");
    EXPECT_EXIT(_Pivot(0, 3, 1, &C, 10, &L), testing::ExitedWithCode(201), "_Pivot: argument N = 0");
    EXPECT_EXIT(_CutAndPaste(4, 3, 1, &C, 10, &L), testing::ExitedWithCode(201), "_CutAndPaste: argument N = 4");
}

}  // namespace
