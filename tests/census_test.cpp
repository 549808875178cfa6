// Census of the six neighbour sites of a segment: FREE (list of empty sites)
// and _Free (counts of codes 0, 1 and 2).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "chains/chains.h"
#include "support/world.h"

using qvtest::world;
using Site = std::array<int, 3>;

namespace {

// Pairs what FREE and _Free report about the same segment, so that a test can hold the listed
// sites against the counts. Only rows 0 to f-1 are kept; census() checks the rest of the six-row
// table for stray writes.
struct Census {
    int f;                   // FREE's result
    std::vector<Site> rows;  // its rows 0 ... f-1
    std::array<int, 3> counts;
};

// Runs both operations on segment n of molecule mol.
Census census(int n, int mol, int edge) {
    auto& w = world();
    _COORDM cm;
    // No test expects a coordinate of -777, so a row that FREE writes beyond its own count loses
    // the mark and fails the check below.
    for (auto& r : cm) r[0] = r[1] = r[2] = -777;
    Census c;
    c.f = qv::FREE(n, mol, cm, w.C, edge, w.L);
    for (int i = 0; i < c.f; ++i) c.rows.push_back({cm[i][0], cm[i][1], cm[i][2]});
    for (int i = c.f; i < 6; ++i) {
        EXPECT_EQ(cm[i][0], -777) << "row " << i << " beyond the count was written";
        EXPECT_EQ(cm[i][1], -777);
        EXPECT_EQ(cm[i][2], -777);
    }
    // Starting from -5 shows whether _Free sets the counts or adds to them: six free sites added
    // to -5 would give 1, not 6.
    FREETTYPE ft{-5, -5, -5};
    _Free(n, mol, w.C, edge, w.L, &ft);
    c.counts = {ft.A0, ft.A1, ft.A2};
    return c;
}

// Sites stay unwrapped and keep the order of qv::NEIGHBOUR. CodesOfNeighboursAreCountedByKind
// builds its expected rows from this list, so that order must also be the order of FREE's rows.
std::vector<Site> around(Site p) {
    std::vector<Site> v;
    for (const auto& d : qv::NEIGHBOUR) v.push_back({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
    return v;
}

}  // namespace

TEST(Census, IsolatedSegmentHasSixFreeSitesInFixedOrder) {
    auto& w = world();
    w.clear(10);
    w.place(1, {{2, -3, 4}}, 1, 10);
    Census c = census(1, 1, 10);
    EXPECT_EQ(c.f, 6);
    // The order is z+1, z-1, y+1, y-1, x+1, x-1 around (2, -3, 4).
    const std::vector<Site> want = {{2, -3, 5}, {2, -3, 3}, {2, -2, 4}, {2, -4, 4}, {3, -3, 4}, {1, -3, 4}};
    EXPECT_EQ(c.rows, want);
    EXPECT_EQ(c.counts, (std::array<int, 3>{6, 0, 0}));
}

TEST(Census, CodesOfNeighboursAreCountedByKind) {
    auto& w = world();
    // Each case fills the neighbours of the segment at (0, 0, 0) with the
    // given codes in census order and expects the empty ones listed in order.
    struct Case {
        std::array<int, 6> codes;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}},   {{1, 1, 1, 1, 1, 1}},   {{2, 2, 2, 2, 2, 2}},   {{255, 255, 255, 255, 255, 255}},
        {{1, 0, 2, 0, 255, 0}}, {{0, 255, 0, 1, 0, 2}}, {{2, 1, 0, 255, 7, 0}},
    };
    for (const Case& k : cases) {
        w.clear(5);
        w.place(1, {{0, 0, 0}}, 0, 5);
        std::vector<Site> nb = around({0, 0, 0});
        std::vector<Site> free_sites;
        std::array<int, 3> counts{0, 0, 0};
        for (int i = 0; i < 6; ++i) {
            const Site& s = nb[static_cast<size_t>(i)];
            w.site(s[0], s[1], s[2]) = static_cast<uint8_t>(k.codes[static_cast<size_t>(i)]);
            int code = k.codes[static_cast<size_t>(i)];
            if (code == 0) free_sites.push_back(s);
            // Codes such as 7 and 255 are neither free nor counted, and would index past the
            // array. For {2, 1, 0, 255, 7, 0} the counts are {2, 1, 1}, a sum of 4 rather than 6.
            if (code <= 2) ++counts[static_cast<size_t>(code)];
        }
        Census c = census(1, 1, 5);
        EXPECT_EQ(c.f, static_cast<int>(free_sites.size()));
        EXPECT_EQ(c.rows, free_sites);
        EXPECT_EQ(c.counts, counts);
    }
}

TEST(Census, EndSegmentCountsItsBondedNeighbourByKind) {
    auto& w = world();
    struct Case {
        int headn, seg;
        std::array<int, 3> counts;
        Site bonded;
    };
    // Chain (0,0,0)-(0,0,1)-(0,1,1): segment 1's bonded neighbour is at z+1,
    // segment 3's at y-1.
    const Case cases[] = {
        {0, 1, {5, 1, 0}, {0, 0, 1}},
        {2, 1, {5, 0, 1}, {0, 0, 1}},
        {1, 3, {5, 1, 0}, {0, 0, 1}},
        {3, 3, {5, 0, 1}, {0, 0, 1}},
    };
    for (const Case& k : cases) {
        w.clear(6);
        w.place(4, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}, k.headn, 6);
        Census c = census(k.seg, 4, 6);
        // Segments 1 and 3 differ by (0, 1, 1) and so are not neighbours, which leaves segment 2
        // as the only occupied site next to either end. Its code is 2 when HEADN is at least 2,
        // otherwise 1.
        EXPECT_EQ(c.f, 5);
        EXPECT_EQ(c.counts, k.counts) << "HEADN " << k.headn << " seg " << k.seg;
        for (const Site& s : c.rows) EXPECT_NE(s, k.bonded);
    }
}

TEST(Census, FaceOfTheBoxListsUnwrappedSitesAndReadsWrapped) {
    auto& w = world();
    const int e = 7;
    w.clear(e);
    w.place(1, {{e, 0, -e}}, 1, e);
    // Empty box: positions 2 and 5 cross a face and keep the unwrapped value.
    Census c = census(1, 1, e);
    ASSERT_EQ(c.f, 6);
    // -e - 1 = -8 and e + 1 = 8 lie outside -7 ... 7, yet are listed as they stand. Only the
    // lookup wraps them, to 7 and -7, which is where the two codes are written next.
    EXPECT_EQ(c.rows[1], (Site{e, 0, -e - 1}));
    EXPECT_EQ(c.rows[4], (Site{e + 1, 0, -e}));
    // A head across the x face and a tail across the z face.
    w.site(-e, 0, -e) = 2;
    w.site(e, 0, e) = 1;
    c = census(1, 1, e);
    EXPECT_EQ(c.f, 4);
    const std::vector<Site> want = {{e, 0, -e + 1}, {e, 1, -e}, {e, -1, -e}, {e - 1, 0, -e}};
    EXPECT_EQ(c.rows, want);
    EXPECT_EQ(c.counts, (std::array<int, 3>{4, 1, 1}));
}

TEST(Census, StoredCoordinatesFarOutsideTheBox) {
    auto& w = world();
    const int e = 3, b = 2 * e + 1;
    w.clear(e);
    // With b = 7 the stored position is (281, -79, 21), which wraps to (1, -2, 0) because whole
    // box lengths drop out on each axis.
    w.c(1, 9, 1) = 1 + 40 * b;
    w.c(1, 9, 2) = -2 - 11 * b;
    w.c(1, 9, 3) = 3 * b;
    w.c(1, 9, 4) = 1;
    w.site(1, -2, 0) = 1;
    w.site(1, -2, 1) = 2;  // the z+1 neighbour through the wrap
    Census c = census(1, 9, e);
    EXPECT_EQ(c.f, 5);
    EXPECT_EQ(c.rows[0], (Site{1 + 40 * b, -2 - 11 * b, 3 * b - 1}));
    EXPECT_EQ(c.counts, (std::array<int, 3>{5, 0, 1}));
}

TEST(Census, SegmentInAFullBox) {
    auto& w = world();
    w.clear(1);
    // The comparison must be with 0: in C++ a sum of -1 gives -1 % 2 == -1, so a test for 1 would
    // miss the odd negative sums.
    qvtest::for_each_site(1, [&](int x, int y, int z) { w.site(x, y, z) = (x + y + z) % 2 == 0 ? 1 : 2; });
    w.c(5, 3, 1) = 0;
    w.c(5, 3, 2) = 0;
    w.c(5, 3, 3) = 0;
    Census c = census(5, 3, 1);
    EXPECT_EQ(c.f, 0);
    // The six neighbours of the centre have odd coordinate sums: all code 2.
    EXPECT_EQ(c.counts, (std::array<int, 3>{0, 0, 6}));
}

TEST(Census, EdgeZeroSeesOnlyTheSegmentsOwnSite) {
    auto& w = world();
    for (int kind : {1, 2}) {
        w.clear(0);
        // A box of edge 0 has 2 * 0 + 1 = 1 site, so the six neighbours wrap back onto the
        // segment's own site and its code is counted six times.
        w.place(1, {{4, -9, 2}}, kind == 2 ? 1 : 0, 0);
        Census c = census(1, 1, 0);
        EXPECT_EQ(c.f, 0);
        EXPECT_EQ(c.counts, kind == 1 ? (std::array<int, 3>{0, 6, 0}) : (std::array<int, 3>{0, 0, 6}));
    }
}

TEST(CensusLimits, ArgumentsOutsideTheirRangeAreRangeErrors) {
    auto& w = world();
    FREETTYPE ft{};
    struct Case {
        int n, mol, edge;
        const char* arg;
    };
    const Case cases[] = {{0, 1, 5, "N = 0"},         {1001, 1, 5, "N = 1001"}, {1, 0, 5, "MOL = 0"},
                          {1, 1001, 5, "MOL = 1001"}, {1, 1, -1, "EDGE = -1"},  {1, 1, 301, "EDGE = 301"}};
    // EXPECT_EXIT runs the call in a child process, so the exit with status 201 does not end the
    // test run; the message is matched against standard error.
    for (const Case& c : cases)
        EXPECT_EXIT(_Free(c.n, c.mol, w.C, c.edge, w.L, &ft), testing::ExitedWithCode(201),
                    std::string("Runtime error 201: _Free: argument ") + c.arg);
}

TEST(CensusLimits, NullPointersAreRangeErrors) {
    auto& w = world();
    FREETTYPE ft{};
    EXPECT_EXIT(_Free(1, 1, w.C, 5, w.L, nullptr), testing::ExitedWithCode(201),
                "Runtime error 201: _Free: argument FT is a null pointer");
    EXPECT_EXIT(_Free(1, 1, nullptr, 5, w.L, &ft), testing::ExitedWithCode(201),
                "Runtime error 201: _Free: argument C is a null pointer");
    EXPECT_EXIT(_Free(1, 1, w.C, 5, nullptr, &ft), testing::ExitedWithCode(201),
                "Runtime error 201: _Free: argument L is a null pointer");
}
