// Proposal counts behind the Hastings factors, on hand-laid chains.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixtures.h"
#include "quorvex/proposals.h"
#include "random_box.h"

using namespace quorvex;

TEST(RetryWeight, SumsTheChancesOfEndingOnAGivenFreeOption) {
    EXPECT_DOUBLE_EQ(retry_weight(0, 18, 11), 1.0);
    EXPECT_DOUBLE_EQ(retry_weight(18, 18, 11), 11.0);
    EXPECT_DOUBLE_EQ(retry_weight(9, 18, 11), 2.0 - 1.0 / 1024);
    EXPECT_DOUBLE_EQ(retry_weight(4, 5, 6), (1 - std::pow(0.8, 6)) / 0.2);
}

TEST(BlockedOptions, CountTheChainsOwnSitesAndOtherMolecules) {
    System s(Sizes{2, 4, 0, 6});
    const std::vector<Site> chain = qvengine::straight(4, {-1, 0, 0});
    qvengine::lay(s, 1, chain, 0);
    EXPECT_EQ(free_neighbours(s.view(), chain[0]), 5);
    // A straight chain along x meets itself with every shift along x.
    EXPECT_EQ(blocked_shifts(s.view(), chain), 6);
    qvengine::lay(s, 2, {{0, 2, 0}, {0, 2, 1}, {0, 2, 2}, {0, 2, 3}}, 0);  // in the way of y + 2 only
    EXPECT_EQ(blocked_shifts(s.view(), chain), 7);
    EXPECT_EQ(free_neighbours(s.view(), {0, 1, 0}), 4);
}

// The blocked shifts of every chain of random boxes against a plain count
// (each displacement, each segment, folded through BoxView::site): in boxes
// of half edge 1 and 2, where most steps cross a face and many land on the
// chain's own sites, and of half edge 6, crowded, with chains across faces.
TEST(BlockedOptions, ShiftsEqualAPlainCountInRandomBoxes) {
    Library lib(QV_LIBRARY_PATH);
    const auto plain = [](const BoxView& box, const std::vector<Site>& chain) {
        int blocked = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (int d : {-3, -2, -1, 1, 2, 3}) {
                bool any = false;
                for (Site t : chain) {
                    t[static_cast<std::size_t>(axis)] += d;
                    any = any || box.site(t[0], t[1], t[2]) != 0;
                }
                blocked += any;
            }
        return blocked;
    };
    const Sizes cases[] = {{1, 3, 1, 1}, {2, 4, 1, 2}, {60, 8, 2, 6}};
    int tested = 0, partly = 0;
    for (const Sizes& z : cases) {
        System s(z);
        const BoxView box = qvtest::random_box(lib, z, 3000, 7, s.table(), s.lattice());
        for (int32_t m = 1; m <= z.molecules; ++m) {
            std::vector<Site> chain;
            for (int32_t i = 1; i <= z.segments; ++i) chain.push_back({box.x(m, i), box.y(m, i), box.z(m, i)});
            const int expected = plain(box, chain);
            ASSERT_EQ(blocked_shifts(box, chain), expected) << "molecule " << m << ", edge " << z.edge;
            ++tested;
            partly += expected > 0 && expected < 18;
        }
    }
    EXPECT_GT(partly, tested / 2) << "too few chains with some displacements free and some blocked";
}

TEST(BlockedOptions, RotationsAboutTheOriginMeetOwnSitesOnTheirMirrorPlanes) {
    System s(Sizes{2, 4, 0, 6});
    const std::vector<Site> chain = qvengine::straight(4, {1, 1, 0});  // (1, 1, 0) lies on x = y
    qvengine::lay(s, 1, chain, 0);
    EXPECT_EQ(blocked_rotations(s.view(), chain), 1);
    // (0, 1, 1) is the image of (1, 1, 0) under (z, x, y) and (z, y, x).
    qvengine::lay(s, 2, {{0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 1, 4}}, 0);
    EXPECT_EQ(blocked_rotations(s.view(), chain), 3);
}

TEST(PivotWays, CountEveryDrawThatGivesTheChainAndFindMissingInverses) {
    const std::vector<Site> corner = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Inversion about segment 2: its own inverse.
    const std::vector<Site> inverted = {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}};
    EXPECT_EQ(pivot_ways(corner, inverted), 1);
    EXPECT_EQ(pivot_ways(inverted, corner), 1);
    // The third of a turn (-z, -x, y) takes (0, 1, 0) to (0, 0, 1); no turn
    // of the five takes it back.
    const std::vector<Site> turned = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
    EXPECT_EQ(pivot_ways(corner, turned), 1);
    EXPECT_EQ(pivot_ways(turned, corner), 0);
    // A quarter turn about y leaves bonds along y in place, so pivots at
    // segments 2 and 3 give the same chain, both ways.
    const std::vector<Site> hook = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}};
    const std::vector<Site> hook_turned = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 2, 1}};
    EXPECT_EQ(pivot_ways(hook, hook_turned), 2);
    EXPECT_EQ(pivot_ways(hook_turned, hook), 2);
    // The side towards segment 1 turned: by the quarter turn about y at
    // segment 2 or 3, or by the third of a turn at segment 2; back only by
    // the other quarter turn, at segment 2 or 3.
    const std::vector<Site> tail = {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    const std::vector<Site> tail_turned = {{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    EXPECT_EQ(pivot_ways(tail, tail_turned), 3);
    EXPECT_EQ(pivot_ways(tail_turned, tail), 2);
    // Unchanged, or changed in a way no pivot makes.
    EXPECT_EQ(pivot_ways(hook, hook), 0);
    EXPECT_EQ(pivot_ways(corner, hook), 0);
}
