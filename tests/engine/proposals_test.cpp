// Proposal counts behind the Hastings factors, on hand-laid chains.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixtures.h"
#include "quorvex/proposals.h"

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
