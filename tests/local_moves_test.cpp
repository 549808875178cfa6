// Local moves: end move, kink jump, crankshaft and reptation on small
// hand-built chains, with the generator primed so that each case takes a
// chosen branch, and the number of draws checked against a fresh generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "moves/moves.h"
#include "support/world.h"

using qvtest::world;

namespace {

using Site = std::array<int, 3>;
using Move = int32_t (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*);

constexpr int MOL = 1;  // the one molecule of each fixture

// A chain of molecule MOL in an otherwise empty box, with sites blocked (255)
// around it where a case needs them.
struct Fixture {
    int edge;
    std::vector<Site> chain;
    int headn;
    std::vector<Site> blocked;
};

void build(const Fixture& f) {
    auto& w = world();
    w.clear(f.edge);
    w.place(MOL, f.chain, f.headn, f.edge);
    for (const Site& b : f.blocked) qv::wl(b[0], b[1], b[2], 255, f.edge, w.L);
}

// The whole box and the whole table, to show that a call changed nothing.
struct Snapshot {
    std::vector<uint8_t> box;
    std::vector<int32_t> table;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(int edge) { return Snapshot{world().box_bytes(edge), world().table_ints()}; }

Site seg(int s) {
    auto& w = world();
    return {w.c(s, MOL, 1), w.c(s, MOL, 2), w.c(s, MOL, 3)};
}

int site_at(const Site& p, int edge) { return qv::rl(p[0], p[1], p[2], edge, world().L); }

int32_t call(Move move, int n, int maxn, int edge) {
    auto& w = world();
    _CCC C = w.C;
    _LLL L = w.L;
    return move(n, maxn, MOL, &C, edge, &L);
}

// Generator outputs as the moves turn them into numbers.
double real_from(qv::RandomSource& r) { return r.gen.next() * (1.0 / 4294967296.0); }
int int_from(qv::RandomSource& r, int n) {
    return static_cast<int>((static_cast<uint64_t>(r.gen.next()) * static_cast<uint64_t>(n)) >> 32);
}

// Sets the library's generator to the first state, counting from a fresh
// seed-0 generator, whose coming outputs satisfy `fits` (given a copy), and
// returns that state.
qv::RandomSource prime(const std::function<bool(qv::RandomSource)>& fits) {
    qv::rng() = qvtest::fresh_rng();
    for (int i = 0; i < 1000000; ++i) {
        if (fits(qv::rng())) return qv::rng();
        qv::draw();
    }
    ADD_FAILURE() << "no generator state fits";
    return qv::rng();
}

// Next real above 0.5 (high) or at most 0.5.
qv::RandomSource prime_side(bool high) {
    return prime([high](qv::RandomSource r) { return (real_from(r) > 0.5) == high; });
}

// Next integer below n equal to k.
qv::RandomSource prime_int(int n, int k) {
    return prime([n, k](qv::RandomSource r) { return int_from(r, n) == k; });
}

// Next real on the given side, then an integer below n equal to k.
qv::RandomSource prime_side_int(bool high, int n, int k) {
    return prime([=](qv::RandomSource r) { return (real_from(r) > 0.5) == high && int_from(r, n) == k; });
}

bool drew(const qv::RandomSource& start, int draws) { return qv::rng() == qvtest::advanced(start, draws); }

}  // namespace

// ---------------------------------------------------------------- end move

TEST(EndMove, BoxedInNeighbourIsRejectedWithoutADraw) {
    // Segment 2 has seg 1 and seg 3 beside it and four blocked sites.
    const Fixture f{5, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, 1, {{0, 1, 1}, {0, -1, 1}, {1, 0, 1}, {-1, 0, 1}}};
    for (int n : {1, 3}) {
        build(f);
        const Snapshot before = snapshot(f.edge);
        const auto start = prime([](qv::RandomSource) { return true; });
        EXPECT_EQ(call(_End_move, n, 3, f.edge), 0) << "end " << n;
        EXPECT_TRUE(drew(start, 0)) << "end " << n;
        EXPECT_TRUE(snapshot(f.edge) == before) << "end " << n;
    }
}

TEST(EndMove, TakesTheDrawnFreeSiteOfTheNeighbourList) {
    struct Case {
        const char* name;
        Fixture f;
        int n;
        std::vector<Site> free;  // free neighbours of NH, in census order
    };
    const Case cases[] = {
        // NH = 2 at (0,0,1); (0,0,0) and (0,1,1) hold segments 1 and 3.
        {"first end", {5, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}, 1, {}}, 1, {{0, 0, 2}, {0, -1, 1}, {1, 0, 1}, {-1, 0, 1}}},
        {"last end", {5, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}, 1, {}}, 3, {{0, 0, 2}, {0, -1, 1}, {1, 0, 1}, {-1, 0, 1}}},
        // NH at the face x = EDGE: its x + 1 neighbour is kept unwrapped.
        {"across the face",
         {3, {{2, 0, 0}, {3, 0, 0}, {3, 1, 0}}, 2, {}},
         1,
         {{3, 0, 1}, {3, 0, -1}, {3, -1, 0}, {4, 0, 0}}},
        // The same, with the wrapped image (-3,0,0) of (4,0,0) blocked.
        {"blocked image",
         {3, {{2, 0, 0}, {3, 0, 0}, {3, 1, 0}}, 2, {{-3, 0, 0}}},
         1,
         {{3, 0, 1}, {3, 0, -1}, {3, -1, 0}}},
        // Last end of a longer chain: NH = 4, seg 3 and seg 5 beside it.
        {"last of five",
         {5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, 2, {{1, 1, 2}}},
         5,
         {{1, 2, 1}, {1, 0, 1}, {2, 1, 1}}},
    };
    for (const Case& c : cases) {
        const int maxn = static_cast<int>(c.f.chain.size());
        const int mov = static_cast<int>(c.free.size());
        for (int k = 0; k < mov; ++k) {
            build(c.f);
            const Site old = seg(c.n);
            const int kind = world().c(c.n, MOL, 4);
            const auto start = prime_int(mov, k);
            ASSERT_EQ(call(_End_move, c.n, maxn, c.f.edge), 1) << c.name << " k " << k;
            EXPECT_TRUE(drew(start, 1)) << c.name;
            EXPECT_EQ(seg(c.n), c.free[k]) << c.name << " k " << k;
            EXPECT_NE(seg(c.n), old) << c.name;
            EXPECT_EQ(site_at(old, c.f.edge), 0) << c.name;
            EXPECT_EQ(site_at(c.free[k], c.f.edge), kind) << c.name;
            EXPECT_EQ(world().c(c.n, MOL, 4), kind) << c.name;
            EXPECT_EQ(qvtest::check_invariant(world(), 1, maxn, c.f.headn, c.f.edge), "") << c.name;
        }
    }
}

// ---------------------------------------------------------------- kink jump

namespace {
// Staircase 1-2-3-4 then straight 4-5-6, all in the plane z = 0.
const Fixture STAIR{5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}}, 2, {}};
}  // namespace

TEST(KinkJump, RejectedWithOneDraw) {
    struct Case {
        const char* name;
        Fixture f;
        int n;
        bool high;  // direction real above 0.5: towards n + 2
    };
    Fixture corner_taken = STAIR;
    corner_taken.blocked = {{0, 1, 0}};
    const Case cases[] = {
        // n1 = 0, although 2-3-4 is a kink on the other side.
        {"below the first segment", STAIR, 2, false},
        // n1 = 7 > MAXN.
        {"beyond the last segment", STAIR, 5, true},
        // 3, 4, 5 on a line: the only common neighbour is segment 4's site.
        {"straight stretch", STAIR, 3, true},
        {"straight stretch downwards", STAIR, 6, false},
        // The opposite corner of the 1-2-3 kink is blocked.
        {"opposite corner taken", corner_taken, 1, true},
    };
    for (const Case& c : cases) {
        build(c.f);
        const Snapshot before = snapshot(c.f.edge);
        const auto start = prime_side(c.high);
        EXPECT_EQ(call(_Kink_jump, c.n, static_cast<int>(c.f.chain.size()), c.f.edge), 0) << c.name;
        EXPECT_TRUE(drew(start, 1)) << c.name;
        EXPECT_TRUE(snapshot(c.f.edge) == before) << c.name;
    }
}

TEST(KinkJump, CornerFlipsToTheOppositeCorner) {
    struct Case {
        const char* name;
        Fixture f;
        int n;
        bool high;
        int moved;  // the segment between n and n +- 2
        Site to;
    };
    const Case cases[] = {
        {"upwards from 1", STAIR, 1, true, 2, {0, 1, 0}},
        {"downwards from 3", STAIR, 3, false, 2, {0, 1, 0}},
        {"upwards from 2", STAIR, 2, true, 3, {2, 0, 0}},
        {"downwards from 4", STAIR, 4, false, 3, {2, 0, 0}},
        // The new corner lies beyond the face x = EDGE and is stored so.
        {"across the face", {2, {{2, 0, 0}, {2, 1, 0}, {3, 1, 0}}, 3, {}}, 1, true, 2, {3, 0, 0}},
    };
    for (const Case& c : cases) {
        build(c.f);
        const int maxn = static_cast<int>(c.f.chain.size());
        std::vector<Site> rows;
        for (int s = 1; s <= maxn; ++s) rows.push_back(seg(s));
        const int kind = world().c(c.moved, MOL, 4);
        // One common free site: the integer below 1 is still drawn.
        const auto start = prime_side(c.high);
        ASSERT_EQ(call(_Kink_jump, c.n, maxn, c.f.edge), 1) << c.name;
        EXPECT_TRUE(drew(start, 2)) << c.name;
        for (int s = 1; s <= maxn; ++s) EXPECT_EQ(seg(s), s == c.moved ? c.to : rows[s - 1]) << c.name << " seg " << s;
        EXPECT_EQ(world().c(c.moved, MOL, 4), kind) << c.name;
        EXPECT_EQ(site_at(rows[c.moved - 1], c.f.edge), 0) << c.name;
        EXPECT_EQ(site_at(c.to, c.f.edge), kind) << c.name;
        EXPECT_EQ(qvtest::check_invariant(world(), 1, maxn, c.f.headn, c.f.edge), "");
    }
    // Across the face: the lattice byte written is the wrapped one.
    EXPECT_EQ(world().site(-2, 0, 0), 2);
}

// ---------------------------------------------------------------- crankshaft

namespace {
// The square A (0,0,0), B (0,0,1), Cs (1,0,1), D (1,0,0): normal y, rotation
// axis x, crank along z.  Segments 1 and 2 are heads.
const Fixture SQUARE{5, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, 2, {}};
const std::array<std::array<Site, 2>, 3> SQUARE_TARGETS{{
    {{{0, 1, 0}, {1, 1, 0}}},    // quarter turn to +y
    {{{0, -1, 0}, {1, -1, 0}}},  // quarter turn to -y
    {{{0, 0, -1}, {1, 0, -1}}},  // half turn
}};
}  // namespace

TEST(Crankshaft, SquareTurnsToTheDrawnPair) {
    // From either outer segment: n = 1 towards 4, or n = 4 towards 1.
    for (auto [n, high] : {std::pair{1, true}, std::pair{4, false}}) {
        for (int t = 0; t < 3; ++t) {
            build(SQUARE);
            const Site a = seg(1), d = seg(4), b = seg(2), s = seg(3);
            const auto start = prime_side_int(high, 3, t);
            ASSERT_EQ(call(_Crankshaft, n, 4, SQUARE.edge), 2) << "n " << n << " t " << t;
            EXPECT_TRUE(drew(start, 2));
            EXPECT_EQ(seg(1), a);
            EXPECT_EQ(seg(4), d);
            EXPECT_EQ(seg(2), SQUARE_TARGETS[t][0]) << "n " << n << " t " << t;
            EXPECT_EQ(seg(3), SQUARE_TARGETS[t][1]) << "n " << n << " t " << t;
            EXPECT_EQ(world().c(2, MOL, 4), 2);
            EXPECT_EQ(world().c(3, MOL, 4), 1);
            EXPECT_EQ(site_at(b, SQUARE.edge), 0);
            EXPECT_EQ(site_at(s, SQUARE.edge), 0);
            EXPECT_EQ(site_at(SQUARE_TARGETS[t][0], SQUARE.edge), 2);
            EXPECT_EQ(site_at(SQUARE_TARGETS[t][1], SQUARE.edge), 1);
            EXPECT_EQ(qvtest::check_invariant(world(), 1, 4, 2, SQUARE.edge), "");
        }
    }
}

TEST(Crankshaft, SquaresInEveryOrientation) {
    // Squares with each axis as normal; the first two reach across the face
    // y = -EDGE (segment 2 stored at y = -3, box edge 2), the fourth moves its
    // crank beyond the face y = EDGE.
    struct Case {
        const char* name;
        Fixture f;
        int n;
        bool high;
        int t;
        Site b, s;
        Site wrapped_b;  // lattice site that must now hold b's kind
    };
    const Case cases[] = {
        {"normal x, quarter turn +x",
         {2, {{0, -2, 0}, {0, -3, 0}, {0, -3, 1}, {0, -2, 1}}, 1, {}},
         1,
         true,
         0,
         {1, -2, 0},
         {1, -2, 1},
         {1, -2, 0}},
        {"normal x, half turn",
         {2, {{0, -2, 0}, {0, -3, 0}, {0, -3, 1}, {0, -2, 1}}, 1, {}},
         1,
         true,
         2,
         {0, -1, 0},
         {0, -1, 1},
         {0, -1, 0}},
        {"normal x, quarter turn -x from the far end",
         {2, {{0, -1, 0}, {0, -2, 0}, {0, -2, 1}, {0, -1, 1}}, 1, {}},
         4,
         false,
         1,
         {-1, -1, 0},
         {-1, -1, 1},
         {-1, -1, 0}},
        {"normal y across the face, +y",
         {2, {{0, 2, 0}, {0, 2, 1}, {1, 2, 1}, {1, 2, 0}}, 1, {}},
         1,
         true,
         0,
         {0, 3, 0},
         {1, 3, 0},
         {0, -2, 0}},
        {"normal z, axis y",
         {5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 4, {}},
         1,
         true,
         1,
         {0, 0, -1},
         {0, 1, -1},
         {0, 0, -1}},
    };
    for (const Case& c : cases) {
        build(c.f);
        const auto start = prime_side_int(c.high, 3, c.t);
        ASSERT_EQ(call(_Crankshaft, c.n, 4, c.f.edge), 2) << c.name;
        EXPECT_TRUE(drew(start, 2)) << c.name;
        EXPECT_EQ(seg(2), c.b) << c.name;
        EXPECT_EQ(seg(3), c.s) << c.name;
        const auto& w = c.wrapped_b;
        EXPECT_EQ(world().site(w[0], w[1], w[2]), c.f.headn >= 2 ? 2 : 1) << c.name;
        EXPECT_EQ(qvtest::check_invariant(world(), 1, 4, c.f.headn, c.f.edge), "");
    }
}

TEST(Crankshaft, RejectedBeforeTheRotationDraw) {
    struct Case {
        const char* name;
        Fixture f;
        int n;
        bool high;
    };
    const Fixture tail_square{5, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 1, {}};
    const Case cases[] = {
        {"n1 = -1", tail_square, 2, false},
        {"n1 = 0", tail_square, 3, false},
        {"n1 = MAXN + 1", tail_square, 4, true},
        {"n1 = MAXN + 2", tail_square, 5, true},
        {"straight", {5, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 1, {}}, 1, true},
        {"L-shaped, one plane", {5, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, 1, {}}, 1, true},
        {"zigzag, one plane", {5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}, 1, {}}, 4, false},
        {"twisted", {5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, 1, {}}, 1, true},
        // A square further along a straight chain: 3-4-5-6 is no square.
        {"no square at 3", tail_square, 3, true},
    };
    for (const Case& c : cases) {
        build(c.f);
        const Snapshot before = snapshot(c.f.edge);
        const auto start = prime_side(c.high);
        EXPECT_EQ(call(_Crankshaft, c.n, static_cast<int>(c.f.chain.size()), c.f.edge), 0) << c.name;
        EXPECT_TRUE(drew(start, 1)) << c.name;
        EXPECT_TRUE(snapshot(c.f.edge) == before) << c.name;
    }
}

TEST(Crankshaft, OneTakenTargetRejectsTheRotation) {
    for (int t = 0; t < 3; ++t) {
        for (int which = 0; which < 2; ++which) {
            Fixture f = SQUARE;
            f.blocked = {SQUARE_TARGETS[t][which]};
            build(f);
            const Snapshot before = snapshot(f.edge);
            const auto start = prime_side_int(true, 3, t);
            EXPECT_EQ(call(_Crankshaft, 1, 4, f.edge), 0) << "t " << t << " site " << which;
            EXPECT_TRUE(drew(start, 2));
            EXPECT_TRUE(snapshot(f.edge) == before) << "t " << t << " site " << which;
        }
    }
    // Blocking a target of another rotation does not matter.
    Fixture f = SQUARE;
    f.blocked = {SQUARE_TARGETS[0][0], SQUARE_TARGETS[1][1]};
    build(f);
    prime_side_int(true, 3, 2);
    EXPECT_EQ(call(_Crankshaft, 1, 4, f.edge), 2);
}

TEST(Crankshaft, FarCoordinatesStayExact) {
    // Stored coordinates far from the box: the half turn mirrors z = 2^30 + 5
    // through itself, where 2 * z exceeds 32 bits.
    const int z0 = (1 << 30) + 5;
    const Fixture far{4, {{0, 0, z0}, {0, 0, z0 + 1}, {1, 0, z0 + 1}, {1, 0, z0}}, 1, {}};
    build(far);
    prime_side_int(true, 3, 2);
    ASSERT_EQ(call(_Crankshaft, 1, 4, far.edge), 2);
    EXPECT_EQ(seg(2), (Site{0, 0, z0 - 1}));
    EXPECT_EQ(seg(3), (Site{1, 0, z0 - 1}));
    EXPECT_EQ(qvtest::check_invariant(world(), 1, 4, 1, far.edge), "");
}

TEST(CrankshaftDeathTest, CoordinateAtTheLimitOverflows) {
    // Every segment at x = INT32_MAX: forming x + 1 is an integer overflow.
    const int m = INT32_MAX;
    const Fixture edge_square{4, {{m, 0, 0}, {m, 0, 1}, {m, 1, 1}, {m, 1, 0}}, 1, {}};
    build(edge_square);
    prime_side_int(true, 3, 0);
    EXPECT_EXIT(call(_Crankshaft, 1, 4, edge_square.edge), testing::ExitedWithCode(215), "Runtime error 215");
}

// ---------------------------------------------------------------- reptation

TEST(Reptation, BoxedInGrowingEndIsRejectedWithoutADraw) {
    struct Case {
        const char* name;
        int n;
        Fixture f;
    };
    const std::vector<Site> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const Case cases[] = {
        // Grows at segment 1 (0,0,0): its five other neighbours blocked.
        {"vacating the last end", 4, {5, line, 2, {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}}}},
        // Grows at segment 4 (3,0,0).
        {"vacating the first end", 1, {5, line, 2, {{3, 0, 1}, {3, 0, -1}, {3, 1, 0}, {3, -1, 0}, {4, 0, 0}}}},
    };
    for (const Case& c : cases) {
        build(c.f);
        const Snapshot before = snapshot(c.f.edge);
        const auto start = prime([](qv::RandomSource) { return true; });
        EXPECT_EQ(call(_Reptation, c.n, 4, c.f.edge), 0) << c.name;
        EXPECT_TRUE(drew(start, 0)) << c.name;
        EXPECT_TRUE(snapshot(c.f.edge) == before) << c.name;
    }
}

TEST(Reptation, InnerSegmentChangesNothingAndReportsTwo) {
    build({5, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 2, {}});
    const Snapshot before = snapshot(5);
    const auto start = prime([](qv::RandomSource) { return true; });
    for (int n : {2, 3}) EXPECT_EQ(call(_Reptation, n, 4, 5), 2);
    EXPECT_TRUE(drew(start, 0));
    EXPECT_TRUE(snapshot(5) == before);
}

TEST(Reptation, KindsStayWithTheRows) {
    // Seven segments, heads 1 ... 3, in a box small enough to wrap.
    const int edge = 4, maxn = 7;
    const Fixture f{edge, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {4, 2, 0}}, 3, {}};
    struct Case {
        const char* name;
        int n;
        int k;  // candidate drawn
        Site grown;
    };
    // Free neighbours of segment 1 (0,0,0): (0,0,1) (0,0,-1) (0,1,0) (0,-1,0) (-1,0,0).
    // Free neighbours of segment 7 (4,2,0): (4,2,1) (4,2,-1) (4,3,0) (5,2,0) (3,2,0).
    const Case cases[] = {
        {"grow at 1, first candidate", maxn, 0, {0, 0, 1}},
        {"grow at 1, last candidate", maxn, 4, {-1, 0, 0}},
        {"grow at 7, first candidate", 1, 0, {4, 2, 1}},
        {"grow at 7 across the face", 1, 3, {5, 2, 0}},
    };
    for (const Case& c : cases) {
        build(f);
        auto& w = world();
        // Marks in the kind columns of the scratch rows, to see them left alone.
        w.c(0, MOL, 4) = 77;
        w.c(maxn + 1, MOL, 4) = 88;
        const Site row0{w.c(0, MOL, 1), w.c(0, MOL, 2), w.c(0, MOL, 3)};
        std::vector<Site> old;
        for (int s = 1; s <= maxn; ++s) old.push_back(seg(s));
        const auto start = prime_int(5, c.k);
        ASSERT_EQ(call(_Reptation, c.n, maxn, edge), 2) << c.name;
        EXPECT_TRUE(drew(start, 1)) << c.name;

        std::vector<Site> want;
        if (c.n == maxn) {
            want.push_back(c.grown);
            want.insert(want.end(), old.begin(), old.end() - 1);
            EXPECT_EQ(seg(maxn + 1), old.back()) << c.name;  // the vacated site
            EXPECT_EQ((Site{w.c(0, MOL, 1), w.c(0, MOL, 2), w.c(0, MOL, 3)}), row0) << c.name;
        } else {
            want.insert(want.end(), old.begin() + 1, old.end());
            want.push_back(c.grown);
            EXPECT_EQ(seg(0), old.front()) << c.name;
        }
        for (int s = 1; s <= maxn; ++s) {
            EXPECT_EQ(seg(s), want[s - 1]) << c.name << " seg " << s;
            EXPECT_EQ(w.c(s, MOL, 4), s <= 3 ? 2 : 1) << c.name;
            EXPECT_EQ(site_at(want[s - 1], edge), s <= 3 ? 2 : 1) << c.name << " seg " << s;
        }
        const Site vacated = c.n == maxn ? old.back() : old.front();
        EXPECT_EQ(site_at(vacated, edge), 0) << c.name;
        EXPECT_EQ(w.c(0, MOL, 4), 77) << c.name;
        EXPECT_EQ(w.c(maxn + 1, MOL, 4), 88) << c.name;
        // Exactly the chain's sites are occupied, three of them heads.
        EXPECT_EQ(qvtest::check_invariant(w, 1, maxn, 3, edge), "") << c.name;
    }
    // With heads 1 ... 3 and the chain grown at segment 1: the old site of
    // segment 3 now holds segment 4, a tail.
    build(f);
    prime_int(5, 0);
    ASSERT_EQ(call(_Reptation, maxn, maxn, edge), 2);
    EXPECT_EQ(world().site(1, 1, 0), 1);
    EXPECT_EQ(world().site(1, 0, 0), 2);
    EXPECT_EQ(world().site(0, 0, 0), 2);
    EXPECT_EQ(world().site(0, 0, 1), 2);
    EXPECT_EQ(world().site(4, 2, 0), 0);
}

TEST(Reptation, VacatedEndIsNoCandidate) {
    // A closed square: the two ends are neighbours, yet the growing end
    // cannot step onto the site the other end is about to leave.
    const Fixture ring{5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, {}};
    const std::vector<Site> free1{{0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
    for (int k = 0; k < 4; ++k) {
        build(ring);
        const auto start = prime_int(4, k);
        ASSERT_EQ(call(_Reptation, 4, 4, ring.edge), 2);
        EXPECT_TRUE(drew(start, 1));
        EXPECT_EQ(seg(1), free1[k]);
        EXPECT_EQ(seg(2), (Site{0, 0, 0}));
        EXPECT_EQ(world().site(0, 1, 0), 0);
    }
}

TEST(Reptation, FullLengthChainIsRefused) {
    // A chain filling all rows 1 ... 1000 has no spare row for the vacated
    // site: every call is refused, draws nothing and writes nothing.  The
    // chain snakes through the planes z = 0, 1, 2 of a box of edge 10.
    const int edge = 10;
    std::vector<Site> full;
    for (int z = 0; full.size() < 1000; ++z) {
        std::vector<Site> plane;
        for (int x = -edge; x <= edge; ++x)
            for (int j = 0; j <= 2 * edge; ++j) plane.push_back({x, (x + edge) % 2 == 0 ? j - edge : edge - j, z});
        if (z % 2 == 1) std::reverse(plane.begin(), plane.end());
        for (const Site& p : plane)
            if (full.size() < 1000) full.push_back(p);
    }
    build({edge, full, 4, {}});
    ASSERT_EQ(qvtest::check_invariant(world(), 1, 1000, 4, edge), "");
    const Snapshot before = snapshot(edge);
    const auto start = prime([](qv::RandomSource) { return true; });
    for (int n : {1000, 1, 500}) EXPECT_EQ(call(_Reptation, n, 1000, edge), 0) << "n " << n;
    EXPECT_TRUE(drew(start, 0));
    EXPECT_TRUE(snapshot(edge) == before);
}

TEST(Reptation, OneSegmentChainRunsBothBranches) {
    // A lone segment at (0,0,0) whose only way out is (1,0,0), and from there
    // only back: the first branch steps out, the second steps back.
    const Fixture lone{5,
                       {{0, 0, 0}},
                       1,
                       {{0, 0, 1},
                        {0, 0, -1},
                        {0, 1, 0},
                        {0, -1, 0},
                        {-1, 0, 0},
                        {1, 0, 1},
                        {1, 0, -1},
                        {1, 1, 0},
                        {1, -1, 0},
                        {2, 0, 0}}};
    build(lone);
    auto start = prime([](qv::RandomSource) { return true; });
    EXPECT_EQ(call(_Reptation, 1, 1, lone.edge), 2);
    EXPECT_TRUE(drew(start, 2));
    EXPECT_EQ(seg(1), (Site{0, 0, 0}));
    EXPECT_EQ(seg(2), (Site{0, 0, 0}));  // scratch row of the first step: the site it left
    EXPECT_EQ(seg(0), (Site{1, 0, 0}));  // scratch row of the second step
    EXPECT_EQ(world().site(0, 0, 0), 2);
    EXPECT_EQ(world().site(1, 0, 0), 0);
    EXPECT_EQ(qvtest::check_invariant(world(), 1, 1, 1, lone.edge), "");

    // Two ways out, (1,0,0) and (-1,0,0), in census order; the first step
    // takes the second one, and from (-1,0,0) all six neighbours are free.
    const Fixture open{5, {{0, 0, 0}}, 1, {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}}};
    const std::vector<Site> second{{-1, 0, 1}, {-1, 0, -1}, {-1, 1, 0}, {-1, -1, 0}, {0, 0, 0}, {-2, 0, 0}};
    for (int k = 0; k < 6; ++k) {
        build(open);
        start = prime([k](qv::RandomSource r) { return int_from(r, 2) == 1 && int_from(r, 6) == k; });
        EXPECT_EQ(call(_Reptation, 1, 1, open.edge), 2);
        EXPECT_TRUE(drew(start, 2));
        EXPECT_EQ(seg(1), second[k]);
        EXPECT_EQ(seg(2), (Site{0, 0, 0}));
        EXPECT_EQ(seg(0), (Site{-1, 0, 0}));
        EXPECT_EQ(qvtest::check_invariant(world(), 1, 1, 1, open.edge), "") << "k " << k;
    }

    // Boxed in from the start: nothing is drawn and nothing moves.
    Fixture shut = open;
    shut.blocked.push_back({1, 0, 0});
    shut.blocked.push_back({-1, 0, 0});
    build(shut);
    const Snapshot before = snapshot(shut.edge);
    start = prime([](qv::RandomSource) { return true; });
    EXPECT_EQ(call(_Reptation, 1, 1, shut.edge), 0);
    EXPECT_TRUE(drew(start, 0));
    EXPECT_TRUE(snapshot(shut.edge) == before);
}

// ---------------------------------------------------------------- arguments

TEST(LocalMovesDeathTest, ArgumentsOutOfRange) {
    struct Case {
        Move move;
        const char* name;
        int n, maxn, mol, edge;
        const char* message;
    };
    auto& w = world();
    w.clear(5);
    const Case cases[] = {
        {_End_move, "_End_move", 0, 4, 1, 5, "_End_move: argument N = 0"},
        {_End_move, "_End_move", 1, 4, 1001, 5, "_End_move: argument MOL = 1001"},
        {_End_move, "_End_move", 1, 4, 1, 301, "_End_move: argument EDGE = 301"},
        {_Kink_jump, "_Kink_jump", 1001, 4, 1, 5, "_Kink_jump: argument N = 1001"},
        {_Kink_jump, "_Kink_jump", 2, 1001, 1, 5, "_Kink_jump: argument MAXN = 1001"},
        {_Crankshaft, "_Crankshaft", 2, 0, 1, 5, "_Crankshaft: argument MAXN = 0"},
        {_Crankshaft, "_Crankshaft", 2, 4, 0, 5, "_Crankshaft: argument MOL = 0"},
        {_Reptation, "_Reptation", 1, 1001, 1, 5, "_Reptation: argument MAXN = 1001"},
        {_Reptation, "_Reptation", 1, 4, 1, -1, "_Reptation: argument EDGE = -1"},
    };
    for (const Case& c : cases) {
        _CCC C = w.C;
        _LLL L = w.L;
        EXPECT_EXIT(c.move(c.n, c.maxn, c.mol, &C, c.edge, &L), testing::ExitedWithCode(201),
                    std::string("Runtime error 201: ") + c.message)
            << c.name;
    }
}
