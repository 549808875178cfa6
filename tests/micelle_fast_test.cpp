// The fast steps of the micelle search against the direct loops they stand
// for: equal scores bit for bit, equal candidate lists, equal merge,
// duplicate and numbering outcomes, equal radii.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../bench/micelle_boxes.h"
#include "../bench/micelle_direct.h"
#include "analysis/micelle.h"
#include "support/world.h"

using qv::micelle::Candidate;
using qvtest::world;

namespace {

// Bitwise equality of two candidate lists.
void expect_same(const std::vector<Candidate>& a, const std::vector<Candidate>& b, const std::string& what) {
    // The sizes are compared first so that b[i] stays in range. A failed ASSERT leaves only this
    // helper, so the calling test runs on unless it asks HasFatalFailure.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].x, b[i].x) << what << " entry " << i;
        ASSERT_EQ(a[i].y, b[i].y) << what << " entry " << i;
        ASSERT_EQ(a[i].z, b[i].z) << what << " entry " << i;
        ASSERT_EQ(a[i].number, b[i].number) << what << " entry " << i;
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and shows a difference in
        // the last bit that printed values may hide.
        ASSERT_EQ(std::memcmp(&a[i].score, &b[i].score, sizeof(double)), 0)
            << what << " entry " << i << ": " << a[i].score << " vs " << b[i].score;
    }
}

// Fills the box with random codes: core (code 1) with probability p1, head
// (2) with p2, a few blocked sites (255), the rest empty.
void random_box(int edge, double p1, double p2, std::mt19937& g) {
    auto& w = world();
    w.clear(edge);
    std::uniform_real_distribution<double> u(0, 1);
    qvtest::for_each_site(edge, [&](int x, int y, int z) {
        const double r = u(g);
        // One draw per site is cut into bands. With p1 = 0.3 and p2 = 0.1, a draw of 0.35 gives a
        // head, 0.405 a blocked site and 0.5 an empty one. Draws stay below 1, so p1 = 1 fills the
        // whole box with core, while p1 = p2 = 0 still blocks about one site in a hundred.
        w.site(x, y, z) = r < p1 ? 1 : r < p1 + p2 ? 2 : r < p1 + p2 + 0.01 ? 255 : 0;
    });
}

// Runs the scan on the shared world. With dots given, the two callbacks rebuild the progress text,
// so that it can be compared with the text the direct scan returns.
qv::micelle::ScanResult fast_scan(int edge, int fill, int width, int core, std::string* dots = nullptr) {
    return qv::micelle::scan_box(
        edge, world().L, fill, width, core,
        [&](int) {
            if (dots) *dots += ".";
        },
        [&](int pass) {
            // Only pass 1 ends its row of dots with a newline; other pass numbers leave no mark in
            // the text.
            if (dots && pass == 1) *dots += "\n";
        });
}

}  // namespace

TEST(MicelleFast, ScoresAndCandidatesEqualTheDirectScan) {
    // One generator runs through all cases, so each box depends on the cases before it; inserting
    // or reordering cases changes the later boxes.
    std::mt19937 g(12345);
    struct Case {
        int edge;
        int maxn;
        int headn;
        int fill;
        double p1, p2;
    };
    // The edge cases are deliberate: edge 0 is a single site, fill 0 searches for empty sites, and
    // fill 7 matches nothing because random_box never writes that code. Pairs such as 20 and 19
    // leave a core of one segment.
    const Case cases[] = {
        {0, 20, 4, 1, 1.0, 0.0},   {0, 20, 4, 1, 0.0, 0.0},   {1, 20, 4, 1, 0.3, 0.1},    {2, 8, 2, 1, 0.2, 0.2},
        {3, 20, 4, 2, 0.1, 0.3},   {4, 1, 0, 1, 0.05, 0.0},   {5, 50, 10, 1, 0.02, 0.02}, {6, 20, 19, 1, 0.5, 0.1},
        {7, 20, 4, 0, 0.3, 0.3},   {9, 20, 4, 1, 0.08, 0.02}, {9, 3, 1, 2, 0.1, 0.1},     {5, 20, 4, 7, 0.1, 0.1},
        {5, 200, 20, 1, 0.1, 0.0},
    };
    for (const Case& c : cases) {
        random_box(c.edge, c.p1, c.p2, g);
        const auto len = qv::micelle::lengths(c.maxn);
        // Both scans get the same width and the core length maxn - headn, for example 20 - 4 = 16.
        const direct::Scan want = direct::scan(c.edge, world().L, c.fill, len.width, c.maxn - c.headn);
        std::string dots;
        const auto got = fast_scan(c.edge, c.fill, len.width, c.maxn - c.headn, &dots);
        const std::string what = "edge " + std::to_string(c.edge) + " maxn " + std::to_string(c.maxn);
        EXPECT_EQ(std::memcmp(&got.SUMT, &want.SUMT, sizeof(double)), 0) << what;
        expect_same(got.candidates, want.candidates, what);
        EXPECT_EQ(dots, want.dots) << what;
    }
}

TEST(MicelleFast, EveryScoreEqualsTheDirectSum) {
    // In a dense box the scores differ little, so nearly every site is above
    // half the maximum and the candidate list shows nearly every score.
    std::mt19937 g(777);
    random_box(6, 0.7, 0.1, g);
    const int width = 4;
    auto all = fast_scan(6, 1, width, 16);
    // Guards against a loop that checks too little: the box has 13 * 13 * 13 = 2197 sites, and
    // more than 1977 of them must be in the list.
    ASSERT_GT(all.candidates.size(), 13u * 13u * 13u * 9 / 10);
    for (const Candidate& c : all.candidates) {
        // The score is summed afresh for this one site, so the check does not lean on the direct
        // scan or on its candidate list.
        const double want = direct::score(c.x, c.y, c.z, 6, world().L, 1, width);
        ASSERT_EQ(std::memcmp(&c.score, &want, sizeof(double)), 0) << c.x << " " << c.y << " " << c.z;
    }
}

namespace {

// Candidates at random points of a small region with scores from a small set,
// so that equal scores and equal positions occur.
std::vector<Candidate> random_candidates(int n, int spread, int distinct_scores, std::mt19937& g) {
    std::uniform_int_distribution<int> p(-spread, spread), s(1, distinct_scores);
    std::vector<Candidate> c;
    // Multiples of 0.125 are exact in binary, so equal draws give scores equal to the last bit.
    // The smallest is 0.125, which leaves zero free as the mark of a dropped entry.
    for (int i = 0; i < n; ++i) c.push_back({p(g), p(g), p(g), 0, s(g) * 0.125});
    return c;
}

}  // namespace

TEST(MicelleFast, MergeEqualsTheDoubleLoop) {
    std::mt19937 g(99);
    size_t moved = 0, untouched = 0;  // the data must exercise both outcomes
    for (int round = 0; round < 60; ++round) {
        // The sizes run from 1, where there is no pair to merge, up to 414. Since 13 and 60 share
        // no factor, maxn takes each value from 1 to 60 once. When scores is 1, the whole list is
        // tied.
        const int n = 1 + round * 7;
        const int spread = 3 + round % 20;
        const int scores = 1 + round % 9;
        const int maxn = 1 + (round * 13) % 60;
        auto a = random_candidates(n, spread, scores, g);
        auto b = a;
        const double R = qv::micelle::lengths(maxn).merge_radius;
        // The merge works in place, so the starting state has to be kept to tell afterwards which
        // entries it changed.
        const auto before = a;
        direct::merge(a, R);
        qv::micelle::merge(b, R);
        expect_same(b, a, "merge round " + std::to_string(round));
        // The conditional selects one of the two counters, so each entry is tallied once. The
        // lists have just been compared, so counting over a alone is enough.
        for (size_t i = 0; i < a.size(); ++i)
            (a[i].x != before[i].x || a[i].score != before[i].score ? moved : untouched) += 1;
    }
    // The 60 rounds hold 12450 entries in all; these floors keep a change of the data from leaving
    // one outcome nearly untested.
    EXPECT_GT(moved, 1000u);
    EXPECT_GT(untouched, 1000u);
}

TEST(MicelleFast, MergeEqualsTheDoubleLoopOnManySmallLists) {
    // Short lists in small regions, with few scores: every order of events
    // (better and worse neighbours before and after I, values held by many
    // entries, ties) comes up many times.
    std::mt19937 g(2024);
    std::uniform_int_distribution<int> len(1, 40), spread(1, 6), scores(1, 5), maxn(1, 12);
    for (int round = 0; round < 4000; ++round) {
        // The order in which the arguments draw from g is unspecified, so the lists may differ
        // between compilers. The comparison still holds, because b is a copy of the same list.
        auto a = random_candidates(len(g), spread(g), scores(g), g);
        auto b = a;
        const double R = qv::micelle::lengths(maxn(g)).merge_radius;
        direct::merge(a, R);
        qv::micelle::merge(b, R);
        expect_same(b, a, "merge round " + std::to_string(round));
        // Without this return, one mismatch would be followed by reports from the remaining
        // rounds.
        if (HasFatalFailure()) return;
    }
}

TEST(MicelleFast, DuplicatesAndNumberingEqualTheDoubleLoops) {
    std::mt19937 g(4242);
    int32_t most = 0;
    size_t dropped = 0;
    for (int round = 0; round < 60; ++round) {
        const int n = 1 + round * 9;
        const int scores = round % 2 ? 1 + round % 12 : 100000;  // few: many ties; many: many micelles
        auto a = random_candidates(n, 4 + round % 25, scores, g);
        const int maxn = 1 + (round * 17) % 80;
        const auto len = qv::micelle::lengths(maxn);
        // Only the direct merge is used, and b is copied later, so a mismatch below points to the
        // duplicate or numbering step and not to the merge.
        direct::merge(a, len.merge_radius);
        // Some lists go to numbering unmerged, with scattered equal scores.
        if (round % 3 == 0) a = random_candidates(n, 4 + round % 25, scores, g);
        auto b = a;
        direct::drop_duplicates(a);
        qv::micelle::drop_duplicates(b);
        expect_same(b, a, "duplicates round " + std::to_string(round));
        const int32_t mn_a = direct::number(a, len.number_radius);
        const int32_t mn_b = qv::micelle::number(b, len.number_radius);
        EXPECT_EQ(mn_b, mn_a) << round;
        most = std::max(most, mn_a);
        // Generated scores start at 0.125, so a zero can only have been written by the steps
        // above.
        for (const Candidate& e : a) dropped += e.score == 0;
        expect_same(b, a, "numbering round " + std::to_string(round));
        const auto ca = direct::centres_by_peak(a, mn_a);
        // Each side works from its own list and its own count, so the whole chain is compared, not
        // just its last step.
        const auto cb = qv::micelle::centres_by_peak(b, mn_b);
        EXPECT_EQ(ca, cb) << round;
    }
    EXPECT_GT(most, 10);
    EXPECT_GT(dropped, 100u);
}

TEST(MicelleFast, IntegerDistanceTestsMatchTheRootComparison) {
    for (int maxn = 1; maxn <= 1000; ++maxn) {
        const auto len = qv::micelle::lengths(maxn);
        for (double r : {len.merge_radius, len.number_radius, static_cast<double>(len.LE)}) {
            // Squared distances are integers, so a comparison of roots can become m < t. For r =
            // 4, the root of 15 is below 4 and that of 16 is not, hence t = 16. The root grows
            // with m, so a window around t is enough; it starts at 0 at the lowest, as a negative
            // m has no root.
            const int64_t t = qv::micelle::squared_below(r);
            for (int64_t m = std::max<int64_t>(0, t - 40); m <= t + 40; ++m)
                ASSERT_EQ(m < t, std::sqrt(static_cast<double>(m)) < r) << "maxn " << maxn << " r " << r << " m " << m;
        }
    }
}

TEST(MicelleFast, MembershipTestMatchesTheRootComparisonForEveryOffset) {
    // The comparison in doubles, as a direct loop writes it.
    auto root_inside = [](int64_t dx, int64_t dy, int64_t dz, int32_t LE) {
        // The conversion comes before the squaring because 4294967295 squared does not fit in a
        // signed 64-bit integer.
        const double x = static_cast<double>(dx), y = static_cast<double>(dy), z = static_cast<double>(dz);
        // The comparison is strict: an offset of (2, 0, 0) is outside for LE = 2, and for LE = 0
        // even the centre is outside.
        return std::sqrt(x * x + y * y + z * z) < LE;
    };
    // Offsets of two 32-bit coordinates reach 2^32 - 1; 3037000500 is the
    // first whose square overflows 63 bits.
    const int64_t far[] = {0, 1, -2, 31, -32, 3037000499, -3037000500, int64_t{1} << 31, 4294967295, -4294967295};
    for (int32_t LE = 0; LE <= 32; ++LE) {
        const qv::micelle::MembershipRadius radius(LE);
        // The cube reaches one site beyond the radius on every side, so both answers occur around
        // the whole surface. For LE = 32 it has 67 sites per axis.
        for (int64_t dx = -LE - 1; dx <= LE + 1; ++dx)
            for (int64_t dy = -LE - 1; dy <= LE + 1; ++dy)
                for (int64_t dz = -LE - 1; dz <= LE + 1; ++dz)
                    ASSERT_EQ(radius.inside(dx, dy, dz), root_inside(dx, dy, dz, LE))
                        << "LE " << LE << " offset " << dx << " " << dy << " " << dz;
        // Mixing small and huge offsets also tests the sum: 2^31 squared fits in 63 bits, but two
        // such squares add up to 2^63, which does not.
        for (int64_t dx : far)
            for (int64_t dy : far)
                for (int64_t dz : far)
                    ASSERT_EQ(radius.inside(dx, dy, dz), root_inside(dx, dy, dz, LE))
                        << "LE " << LE << " offset " << dx << " " << dy << " " << dz;
    }
}

TEST(MicelleFast, ClusteringOfScannedCandidatesEqualsTheDoubleLoops) {
    // Candidate lists as the scan gives them: dense boxes and clustered ones.
    struct Case {
        boxes::Options o;
    };
    const Case cases[] = {
        {{.edge = 12, .moln = 150, .maxn = 20, .headn = 4, .clusters = 0, .spread = 0, .images = 0, .seed = 11}},
        {{.edge = 14, .moln = 120, .maxn = 20, .headn = 4, .clusters = 6, .spread = 2, .images = 0, .seed = 12}},
        {{.edge = 10, .moln = 80, .maxn = 9, .headn = 2, .clusters = 0, .spread = 0, .images = 0, .seed = 13}},
    };
    for (const Case& c : cases) {
        ASSERT_GT(boxes::build(world().L, world().C, c.o), 0);
        const auto len = qv::micelle::lengths(c.o.maxn);
        // The list is scanned once and then copied, so both chains start from the same input and
        // only the clustering is compared.
        auto a = fast_scan(c.o.edge, 1, len.width, c.o.maxn - c.o.headn).candidates;
        ASSERT_GT(a.size(), 100u);
        auto b = a;
        direct::merge(a, len.merge_radius);
        qv::micelle::merge(b, len.merge_radius);
        expect_same(b, a, "merge seed " + std::to_string(c.o.seed));
        direct::drop_duplicates(a);
        qv::micelle::drop_duplicates(b);
        const int32_t mn_a = direct::number(a, len.number_radius);
        const int32_t mn_b = qv::micelle::number(b, len.number_radius);
        EXPECT_EQ(mn_b, mn_a);
        // With a single micelle, the order of numbering would not be tested.
        EXPECT_GT(mn_a, 1);
        expect_same(b, a, "numbering seed " + std::to_string(c.o.seed));
        EXPECT_EQ(qv::micelle::centres_by_peak(b, mn_b), direct::centres_by_peak(a, mn_a));
    }
}

TEST(MicelleFast, RadiiAndMembersEqualThePairLoops) {
    const boxes::Options o{
        .edge = 12, .moln = 120, .maxn = 20, .headn = 4, .clusters = 4, .spread = 2, .images = 0.2, .seed = 21};
    // The count returned by build, not the 120 asked for, is the number of molecules passed on
    // below.
    const int moln = boxes::build(world().L, world().C, o);
    ASSERT_GT(moln, 50);
    std::mt19937 g(5);
    std::uniform_int_distribution<int> pos(-o.edge, o.edge);
    int with_members = 0;
    for (int round = 0; round < 40; ++round) {
        // Coordinates sit at indices 1 to 3; index 0 keeps its zero.
        qv::micelle::Column col{};
        col[1] = pos(g);
        col[2] = pos(g);
        col[3] = pos(g);
        for (int fill : {1, 2}) {
            for (int LE : {1, 2, 6})
                ASSERT_EQ(qv::micelle::members(col, moln, o.maxn, fill, LE, o.edge, world().C),
                          direct::members(col, moln, o.maxn, fill, LE, world().C));
            const auto TGG = qv::micelle::members(col, moln, o.maxn, fill, 4, o.edge, world().C);
            ASSERT_EQ(TGG, direct::members(col, moln, o.maxn, fill, 4, world().C));
            // A random centre may have no molecule near it; the radii are compared only for
            // centres with members, and with_members checks that enough of them occur.
            if (TGG.empty()) continue;
            ++with_members;
            // The weights select the axes: 1, 1, 1 uses all three, and 1, 1, 0 leaves z out.
            for (const auto& w : {std::array<int, 3>{1, 1, 1}, std::array<int, 3>{1, 1, 0}}) {
                // The two start values differ, so a count that neither function writes shows up as
                // a mismatch.
                int32_t maxh_fast = -1, maxh_direct = -2;
                const double core = qv::micelle::RG_CORE(TGG, o.maxn, world().C, fill, w[0], w[1], w[2], &maxh_fast);
                const double core_direct =
                    direct::rg(TGG, o.maxn, world().C, true, fill, w[0], w[1], w[2], &maxh_direct);
                EXPECT_EQ(std::memcmp(&core, &core_direct, sizeof(double)), 0) << core << " " << core_direct;
                // This must precede the next direct::rg call, which receives maxh_direct again.
                EXPECT_EQ(maxh_fast, maxh_direct);
                const double all = qv::micelle::RG_MICELLE(TGG, o.maxn, world().C, w[0], w[1], w[2]);
                const double all_direct =
                    direct::rg(TGG, o.maxn, world().C, false, fill, w[0], w[1], w[2], &maxh_direct);
                EXPECT_EQ(std::memcmp(&all, &all_direct, sizeof(double)), 0) << all << " " << all_direct;
            }
        }
    }
    EXPECT_GT(with_members, 10);
}

TEST(MicelleFast, FarApartSegmentsTakeThePairLoop) {
    // Sums beyond 2^53 are not exact integers in doubles; the pair loop
    // itself gives them.
    auto& w = world();
    w.clear(5);
    // The first two points are 10^8 apart, and the square, 10^16, already exceeds 2^53, about
    // 9.007 * 10^15.
    const int pts[4][3] = {{0, 0, 0}, {100000000, 0, 0}, {0, 1, 0}, {3, -70000000, 5}};
    for (int s = 1; s <= 4; ++s) {
        for (int k = 1; k <= 3; ++k) w.c(s, 1, k) = pts[s - 1][k - 1];
        // All four segments carry code 1, so with fill 1 each belongs to the core and both counts
        // must be 4.
        w.c(s, 1, 4) = 1;
    }
    const std::vector<int32_t> TGG{1};
    int32_t maxh = 0, maxh_direct = 0;
    const double fast = qv::micelle::RG_CORE(TGG, 4, w.C, 1, 1, 1, 1, &maxh);
    const double slow = direct::rg(TGG, 4, w.C, true, 1, 1, 1, 1, &maxh_direct);
    EXPECT_EQ(std::memcmp(&fast, &slow, sizeof(double)), 0) << fast << " " << slow;
    EXPECT_EQ(maxh, 4);
    EXPECT_EQ(maxh_direct, 4);
}
