// The shortcuts of the move path against the direct computations they stand
// for: the wrap table against wrap(), the kink jump's list of common
// neighbours on tables no intact chain produces (two segments on one site,
// segments too far apart), where the shortcut must fall back to the census,
// and the site table of the whole-chain moves and the pivot against rows
// beyond its reach.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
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

// The kink jump far from the origin, where it takes the census: the chain
// moved by whole periods of the box lies on the same sites, so the move must
// make the same draws, the same lattice and the same relative table.  The
// shifts put the chain astride 2^29, just inside -2^29, near 2^30, and one
// step short of the 32-bit limit.
TEST(KinkJumpShortcut, WholePeriodsAwayGiveTheSameMove) {
    constexpr int EDGE = 4, PERIOD = 2 * EDGE + 1;
    const Chain near = {{4, 0, 0}, {5, 0, 0}, {5, 1, 0}};  // corner opposite segment 2: (4, 1, 0)
    const auto periods_to = [](int64_t target) { return static_cast<int>(target / PERIOD * PERIOD); };
    // 2^29 - 5 is a whole number of periods: x then runs 2^29 - 1, 2^29.
    const int shifts[] = {periods_to(int64_t{1} << 29), -periods_to(int64_t{1} << 29), periods_to(int64_t{1} << 30),
                          periods_to(INT32_MAX - 6), -periods_to(INT32_MAX - 6)};
    const auto run = [&](int shift, std::vector<uint8_t>& bytes, Chain& after, int& draws) {
        Box b(EDGE);
        b.place(1, translated(near, {shift, shift, -shift}));
        const auto start = position_where([] { return qv::random_real() > 0.5; });
        EXPECT_EQ(b.call(_Kink_jump, 1, 3, 1), 1);
        draws = draws_since(start);
        bytes = b.bytes();
        after = translated(b.chain(1, 3), {-shift, -shift, shift});
    };
    std::vector<uint8_t> want_bytes;
    Chain want;
    int want_draws = 0;
    run(0, want_bytes, want, want_draws);
    ASSERT_EQ(want, (Chain{{4, 0, 0}, {4, 1, 0}, {5, 1, 0}}));
    ASSERT_EQ(want_draws, 2);
    for (int shift : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        std::vector<uint8_t> bytes;
        Chain got;
        int draws = 0;
        run(shift, bytes, got, draws);
        EXPECT_EQ(got, want);
        EXPECT_EQ(draws, want_draws);
        EXPECT_EQ(bytes, want_bytes);
    }
}

// _Move's arguments when several are out of range: the first in the order
// MAXL, SEGMENT, SURFN, BOXL is reported, at every edge of each range.
TEST(DriverArguments, FirstFailingCheckInOrderIsReported) {
    struct Case {
        int32_t n, maxn, mol, edge;
        const char* message;
    };
    const Case cases[] = {
        {0, 1001, 0, 301, "_Move: argument MAXL = 1001"},
        {1, 0, 1, 0, "_Move: argument MAXL = 0"},
        {1, INT32_MIN, 1, 0, "_Move: argument MAXL = -2147483648"},
        {0, 20, 1001, 301, "_Move: argument SEGMENT = 0"},
        {21, 20, 1, 0, "_Move: argument SEGMENT = 21"},
        {INT32_MAX, 1000, 1, 0, "_Move: argument SEGMENT = 2147483647"},
        {INT32_MIN, 1000, 1, 0, "_Move: argument SEGMENT = -2147483648"},
        {1000, 1000, 0, -1, "_Move: argument SURFN = 0"},
        {1, 1, INT32_MIN, 0, "_Move: argument SURFN = -2147483648"},
        {1, 1, 1001, 0, "_Move: argument SURFN = 1001"},
        {1, 1, 1000, -1, "_Move: argument BOXL = -1"},
        {1, 1, 1, 301, "_Move: argument BOXL = 301"},
        {1, 1, 1, INT32_MIN, "_Move: argument BOXL = -2147483648"},
    };
    Box b(2);
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    const double strg[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (const Case& c : cases)
        EXPECT_EXIT(_Move(c.n, c.maxn, c.mol, strg, &C, c.edge, &L), testing::ExitedWithCode(201), c.message)
            << c.message;
}

// _Move takes its draws untested when the generator's block holds enough
// outputs, and tests each otherwise.  At every position near the end of a
// block, and with a reseed pending, the driver must make the draws and the
// move of the direct call: its own draws (two under all-ones, one under
// (0, ..., 0, 1)) skipped, then the move the second draw picks.
TEST(DriverDraws, SameMoveAtEveryPositionOfTheBlock) {
    constexpr int EDGE = 5, MAXN = 6, SEG = 3;
    // A unit square at segments 3 ... 6 for the crankshaft, a kink at 3 ... 5.
    const Chain chain = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}};
    struct Strategy {
        const char* name;
        double strg[8];
        int driver_draws;
    };
    const Strategy strategies[] = {{"class 1", {1, 1, 1, 1, 1, 1, 1, 1}, 2}, {"class 8", {0, 0, 0, 0, 0, 0, 0, 1}, 1}};
    std::vector<qv::RandomSource> positions;
    for (int left : {0, 1, 2, 3, 7}) positions.push_back(advanced(fresh_rng(), 2 * qv::Mt19937::N - left));
    qv::rng() = fresh_rng();
    qv::randomize();
    positions.push_back(qv::rng());
    struct Outcome {
        int32_t result;
        Chain chain;
        std::vector<uint8_t> bytes;
        qv::RandomSource rng;
    };
    const auto outcome = [&](const qv::RandomSource& at, const std::function<int32_t(Box&)>& call) {
        Box b(EDGE);
        b.place(1, chain);
        qv::rng() = at;
        const int32_t result = call(b);
        return Outcome{result, b.chain(1, MAXN), b.bytes(), qv::rng()};
    };
    int moved = 0;
    for (const Strategy& s : strategies)
        for (size_t p = 0; p < positions.size(); ++p) {
            SCOPED_TRACE(testing::Message() << s.name << ", position " << p);
            const qv::RandomSource& at = positions[p];
            const Outcome driver = outcome(at, [&](Box& b) {
                _CCC C = b.w.C;
                _LLL L = b.w.L;
                return _Move(SEG, MAXN, 1, s.strg, &C, EDGE, &L);
            });
            const Outcome direct = outcome(at, [&](Box& b) {
                double second = 0;
                for (int i = 0; i < s.driver_draws; ++i) second = qv::random_real();
                if (s.driver_draws == 1) return b.call(_ToCenter, SEG, MAXN, 1);
                return b.call(second < 0.5 ? _Crankshaft : _Kink_jump, SEG, MAXN, 1);
            });
            EXPECT_EQ(driver.result, direct.result);
            EXPECT_EQ(driver.chain, direct.chain);
            EXPECT_EQ(driver.bytes, direct.bytes);
            EXPECT_TRUE(driver.rng == direct.rng) << "draws differ";
            moved += driver.result != 0;
        }
    EXPECT_GT(moved, 0) << "no position made a move: the comparison saw only refusals";
}

// The moves' comparisons of a real with 1/2, made on the output itself,
// against the real they stand for, around 2^31 and at both ends.
TEST(HalfComparisons, AgreeWithTheRealForEveryKindOfOutput) {
    const uint32_t outputs[] = {0u,          1u,          0x7ffffffeu, 0x7fffffffu,
                                0x80000000u, 0x80000001u, 0x80000002u, 0xffffffffu};
    for (uint32_t u : outputs) {
        const double r = qv::unit_real(u);
        EXPECT_EQ(qv::real_below_half(u), r < 0.5) << u;
        EXPECT_EQ(qv::real_above_half(u), r > 0.5) << u;
    }
}

}  // namespace
