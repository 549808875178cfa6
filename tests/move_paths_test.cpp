// The shortcuts of the move path against the direct computations they stand
// for: the wrap table against wrap(), the kink jump's list of common
// neighbours on tables no intact chain produces (two segments on one site,
// segments too far apart), where the shortcut must fall back to the census,
// and the site table of the whole-chain moves and the pivot against rows
// beyond its reach.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "lattice/lattice.h"
#include "library/unit_tables.h"
#include "move_fixture.h"

using namespace qvtest;

namespace {

// Coordinates around every boundary of the table for half edge e, and the
// 32-bit extremes.
std::vector<int32_t> probe_values(int32_t e) {
    const int32_t reach = 3 * e + 1;  // one period beyond the box on each side
    std::vector<int32_t> v;
    for (int32_t x = -reach - 3; x <= reach + 3; ++x) v.push_back(x);
    for (int32_t x : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, -10 * reach, 10 * reach}) v.push_back(x);
    return v;
}

TEST(WrapTable, AgreesWithWrapForEveryCoordinateAndEdge) {
    // Up and down again, so that each table is rebuilt after another was used.
    const int32_t edges[] = {0, 1, 2, 3, 20, 299, 300, 20, 2, 0};
    for (int32_t e : edges) {
        SCOPED_TRACE(testing::Message() << "edge " << e);
        const qv::WrapTable& t = qv::WrapTable::of(e);
        const std::vector<int32_t> values = probe_values(e);
        for (size_t i = 0; i < values.size(); ++i) {
            // Each value once on every axis, beside neighbours on the others.
            const int32_t p[3] = {values[i], values[(i + 7) % values.size()], values[(i + 13) % values.size()]};
            int32_t w[3];
            t.wrap3(p, w);
            for (int a = 0; a < 3; ++a) ASSERT_EQ(w[a], qv::wrap(p[a], e)) << "value " << p[a] << " axis " << a;
            ASSERT_EQ(t.offset(p), qv::site_offset(qv::wrap(p[0], e), qv::wrap(p[1], e), qv::wrap(p[2], e)));
        }
    }
}

// Segments 1 and 3 of a three-segment chain at the given sites, segment 2 at
// `middle`; kink jump from segment 1 upwards with the draws chosen so that it
// takes candidate `pick` of `count`.
struct KinkCase {
    const char* name;
    P first, middle, third;
    int count;  // common free neighbours, in census order of segment 1
    int pick;
    P to;  // where segment 2 lands (unused when count is 0)
};

TEST(KinkJumpShortcut, UnusualSiteDifferencesFollowTheCensus) {
    const KinkCase cases[] = {
        // Segments 1 and 3 on one site: every free neighbour of it is common
        // (x+1 holds segment 2), in census order z+1, z-1, y+1, y-1, x-1.
        {"one site, first candidate", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 5, 0, {0, 0, 1}},
        {"one site, last candidate", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 5, 4, {-1, 0, 0}},
        // Three steps apart: no site is next to both.
        {"too far apart", {0, 0, 0}, {1, 0, 0}, {1, 1, 1}, 0, 0, {}},
        {"far across the box", {0, 0, 0}, {1, 0, 0}, {0, 0, 9}, 0, 0, {}},
        // A kink along z and y, the corner opposite segment 2 at y+1.
        {"kink in the yz plane", {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, 1, 0, {0, 1, 0}},
        // The same kink through the face y = EDGE: the unwrapped site is kept.
        {"kink across the face", {0, 4, 0}, {0, 4, 1}, {0, 5, 1}, 1, 0, {0, 5, 0}},
    };
    for (const KinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Box b(4);
        b.place(1, {c.first, c.middle, c.third}, 1);
        const auto start = position_where([&] {
            if (!(qv::random_real() > 0.5)) return false;
            return c.count == 0 || qv::random32(c.count) == c.pick;
        });
        const std::vector<uint8_t> before = b.bytes();
        const int32_t moved = b.call(_Kink_jump, 1, 3, 1);
        if (c.count == 0) {
            EXPECT_EQ(moved, 0);
            EXPECT_EQ(draws_since(start), 1);
            EXPECT_EQ(b.bytes(), before);
            EXPECT_EQ(b.chain(1, 3), (Chain{c.first, c.middle, c.third}));
            continue;
        }
        EXPECT_EQ(moved, 1);
        EXPECT_EQ(draws_since(start), 2);
        EXPECT_EQ(b.chain(1, 3), (Chain{c.first, c.to, c.third}));
        EXPECT_EQ(b.site(c.to), b.kinds(1, 3)[1]);
        EXPECT_EQ(b.site(c.middle), 0);
    }
}

// Stored coordinates that differ by whole periods of the box are the same
// sites, so a whole-chain move or a pivot (about segment 4) must make the
// same draws, return the same result and leave the same box and the same
// wrapped rows in the table and in TMP.  The shortcut takes rows within one
// period of the box (|v| <= 3 * edge + 1) from its table and the rest
// coordinate by coordinate; the chain below lies inside that reach, across
// its edge (rows 1 ... 3 inside, the rest beyond, so the retries switch paths
// part way) and far beyond it.
TEST(WholeChainSiteTable, RowsBeyondItsReachMoveAsTheirWrappedSites) {
    constexpr int EDGE = 4, B = 2 * EDGE + 1;
    const Chain chain{{2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {5, 1, 1}, {5, 2, 1}, {6, 2, 1}, {7, 2, 1}};
    const int n = static_cast<int>(chain.size());
    const P offsets[] = {{B, 0, 0}, {B, 2 * B, B}, {100000 * B, 3 * B, 7 * B}};
    const struct {
        const char* name;
        MoveFn move;
    } moves[] = {{"_Shift", _Shift}, {"_Rotate", _Rotate}, {"_ToCenter", _ToCenter}, {"_Pivot", _Pivot}};
    auto wrapped = [](const Chain& c) {
        Chain w;
        for (const P& p : c) w.push_back({qv::wrap(p[0], EDGE), qv::wrap(p[1], EDGE), qv::wrap(p[2], EDGE)});
        return w;
    };
    // One call from the given generator position on a box where every 11th
    // site (by x + 2y + 3z) is taken; what it leaves, wrapped.
    struct Result {
        int32_t moved;
        int draws;
        std::vector<uint8_t> box;
        Chain rows, tmp;
    };
    auto run = [&](MoveFn move, const P& offset, const qv::RandomSource& start) {
        Box b(EDGE);
        for_each_site(EDGE, [&](int x, int y, int z) {
            if ((x + 2 * y + 3 * z + 100) % 11 == 0) b.w.site(x, y, z) = 255;
        });
        const Chain placed = translated(chain, offset);
        for (const P& p : placed) b.w.site(qv::wrap(p[0], EDGE), qv::wrap(p[1], EDGE), qv::wrap(p[2], EDGE)) = 0;
        b.place(1, placed, 2);
        qv::rng() = start;
        for (int i = 1; i <= n; ++i)
            for (int k = 1; k <= 3; ++k) qv::TMP[i][k] = 0;
        Result r{b.call(move, 4, n, 1), draws_since(start), b.bytes(), wrapped(b.chain(1, n)), {}};
        Chain tmp;
        for (int i = 1; i <= n; ++i) tmp.push_back({qv::TMP[i][1], qv::TMP[i][2], qv::TMP[i][3]});
        r.tmp = wrapped(tmp);
        return r;
    };
    for (const auto& m : moves) {
        int made = 0, refused = 0;
        for (int position = 0; position < 60; ++position) {
            const qv::RandomSource start = advanced(fresh_rng(), 5 * position);
            const Result want = run(m.move, {0, 0, 0}, start);
            (want.moved > 0 ? made : refused) += 1;
            for (const P& offset : offsets) {
                SCOPED_TRACE(testing::Message() << m.name << " position " << position << " offset (" << offset[0]
                                                << ", " << offset[1] << ", " << offset[2] << ")");
                const Result got = run(m.move, offset, start);
                EXPECT_EQ(got.moved, want.moved);
                EXPECT_EQ(got.draws, want.draws);
                EXPECT_TRUE(got.box == want.box);
                EXPECT_EQ(got.rows, want.rows);
                EXPECT_EQ(got.tmp, want.tmp);
            }
        }
        // Both outcomes occur, so both paths of each move were compared.
        EXPECT_GT(made, 0) << m.name;
        EXPECT_GT(refused, 0) << m.name;
    }
}

}  // namespace
