// Consistency test of table and lattice: the verdict after growth, every
// failure message from a small hand-made fault, and the wait after a failure.
#include <gtest/gtest.h>

#include <string>

#include "chains/chains.h"
#include "support/world.h"

using qvtest::world;

namespace {

struct Call {
    int move, maxm, maxn, headn, edge;
};

// Runs _Test in a child on the current world; after it returns the child
// prints "rest:" and whatever standard input is left, so that the tests can
// see how much input the call consumed.
qvtest::ChildResult run_test(const Call& t, const std::string& input = "") {
    return qvtest::run_child(
        [t] {
            auto& w = world();
            _Test(t.move, t.maxm, t.maxn, t.headn, w.C, t.edge, w.L);
            std::string rest;
            char buf[512];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) rest.append(buf, n);
            std::fputs(("rest:" + rest).c_str(), stdout);
        },
        input);
}

}  // namespace

TEST(Consistency, PassesAfterGrowthWithoutWaiting) {
    auto& w = world();
    struct Case {
        int maxm, n, headn, edge;
    };
    const Case cases[] = {{100, 20, 4, 20}, {27, 1, 1, 5}, {8, 6, 0, 6}, {12, 9, 9, 9}};
    for (const Case& c : cases) {
        w.clear(c.edge);
        for (int mol = 1; mol <= c.maxm; ++mol) _SAW(mol, c.maxm, c.n, c.headn, c.edge, 0, w.C, w.L);
        auto r = run_test({3, c.maxm, c.n, c.headn, c.edge}, "enter\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Test passed.\nrest:enter\n") << "MAXM " << c.maxm << " N " << c.n;
    }
}

TEST(Consistency, BondFault) {
    auto& w = world();
    w.clear(10);
    // A gap of two along z between segments 2 and 3, a gap of -3 along x
    // between 3 and 4; the lattice matches the table.
    w.place(1, {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {-3, 0, 3}}, 1, 10);
    auto r = run_test({7, 1, 4, 1, 10}, "\n");
    EXPECT_EQ(r.out,
              "Error after move 7 at 3 segment of 1 moledule\n"
              "2     0 0 1  2\n"
              "3    0 0 3\n"
              "Error after move 7 at 4 segment of 1 moledule\n"
              "3     0 0 3  -3\n"
              "4    -3 0 3\n"
              "Test failed\n"
              "rest:");
}

TEST(Consistency, BondsAcrossTheBoundaryAndDiagonalsPassTheSumCheck) {
    auto& w = world();
    const int e = 4;
    w.clear(e);
    // (4,0,0) -> (-4,0,0): sum -8 = -2*EDGE; (-4,0,0) -> (-3,1,-1): sum +1.
    // The diagonal's end is written where the table says, so only the bond
    // check could object, and it does not.
    w.place(1, {{e, 0, 0}, {-e, 0, 0}, {-e + 1, 1, -1}}, 0, e);
    auto r = run_test({0, 1, 3, 0, e});
    EXPECT_EQ(r.out, "Test passed.\nrest:");
    // A sum of +2*EDGE made of mixed components passes as well.
    w.clear(e);
    w.place(1, {{0, 0, 0}, {5, 2, 1}}, 0, e);
    r = run_test({0, 1, 2, 0, e});
    EXPECT_EQ(r.out, "Test passed.\nrest:");
}

TEST(Consistency, DoubleOccupationIsReportedBothWays) {
    auto& w = world();
    w.clear(10);
    // Segments 1 and 3 share a site: the box holds one segment fewer.
    w.place(2, {{-1, 2, -3}, {-1, 2, -2}, {-1, 2, -3}}, 0, 10);
    w.place(1, {{5, 5, 5}, {5, 5, 6}, {5, 6, 6}}, 0, 10);
    auto r = run_test({-12, 2, 3, 0, 10}, "");
    EXPECT_EQ(r.out,
              "Double occupation error at 1 and 3 segments after move no -12 at 2 mol\n"
              "1      -1 2 -3\n"
              "3      -1 2 -3\n"
              "Double occupation error at 3 and 1 segments after move no -12 at 2 mol\n"
              "3      -1 2 -3\n"
              "1      -1 2 -3\n"
              "Error in space. Number of segments written 5/6 after -12\n"
              "Test failed\n"
              "rest:");
}

TEST(Consistency, LatticeDisagreement) {
    auto& w = world();
    w.clear(10);
    w.place(1, {{-10, 3, 12}, {-10, 3, 11}, {-11, 3, 11}}, 1, 10);
    // Segment 2 (a tail) lost its site; segment 3 is written with the code of
    // a head.
    w.site(-10, 3, -10) = 0;
    w.site(10, 3, -10) = 2;
    // A stray tail elsewhere keeps the segment count at 3; the call claims
    // two heads per molecule, which the box now holds.
    w.site(0, 0, 0) = 1;
    auto r = run_test({41, 1, 3, 2, 10}, "\n");
    EXPECT_EQ(r.out,
              "Error in writing segment at : -10   3  11\n"
              "     molecule: 1 segment: 2 containing 1 written as 0 after 41\n"
              "Error in writing segment at : -11   3  11\n"
              "     molecule: 1 segment: 3 containing 1 written as 2 after 41\n"
              "Test failed\n"
              "rest:");
}

TEST(Consistency, CensusSurplusAndBlockedSites) {
    auto& w = world();
    struct Case {
        int code;
        std::string lines;
    };
    const Case cases[] = {
        {1, "Error in space. Number of segments written 4/3 after 9\nTest failed\nrest:"},
        {2,
         "Error in space. Number of segments written 4/3 after 9\n"
         "Error in space. Number of \"2\" segments written 2/1 after 9\nTest failed\nrest:"},
        {255, "Test passed.\nrest:\n"},  // no wait: the line stays unread
        {7, "Error in space. Number of segments written 4/3 after 9\nTest failed\nrest:"},
    };
    for (const Case& c : cases) {
        w.clear(3);
        w.place(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1, 3);
        w.site(-3, -3, -3) = static_cast<uint8_t>(c.code);
        auto r = run_test({9, 1, 3, 1, 3}, "\n");
        EXPECT_EQ(r.out, c.lines) << "code " << c.code;
    }
}

TEST(Consistency, HeadCensusWithNoHeads) {
    auto& w = world();
    w.clear(5);
    // The chain carries one head; the call says HEADN = 0.
    w.place(1, {{0, 0, 0}, {0, 1, 0}}, 1, 5);
    auto r = run_test({100, 1, 2, 0, 5}, "\n");
    EXPECT_EQ(r.out, "Error in space. Number of \"2\" segments written 1/0 after 100\nTest failed\nrest:");
}

TEST(Consistency, MoleculesBeyondMaxmShowAsSurplus) {
    auto& w = world();
    w.clear(6);
    for (int mol = 1; mol <= 4; ++mol) _SAW(mol, 8, 5, 2, 6, 0, w.C, w.L);
    auto r = run_test({5, 3, 5, 2, 6}, "\n");
    EXPECT_EQ(r.out,
              "Error in space. Number of segments written 20/15 after 5\n"
              "Error in space. Number of \"2\" segments written 8/6 after 5\n"
              "Test failed\nrest:");
}

TEST(Consistency, SingleSegmentChainsStillChecked) {
    auto& w = world();
    w.clear(2);
    w.place(1, {{2, 2, 2}}, 1, 2);
    w.place(2, {{7, 2, 2}}, 1, 2);  // stored one box edge away: the same site
    auto r = run_test({1, 2, 1, 1, 2}, "\n");
    EXPECT_EQ(r.out,
              "Error in space. Number of segments written 1/2 after 1\n"
              "Error in space. Number of \"2\" segments written 1/2 after 1\n"
              "Test failed\nrest:");
}

TEST(Consistency, EveryMoleculeIsExaminedInOrder) {
    auto& w = world();
    w.clear(8);
    w.place(1, {{0, 0, 0}, {0, 0, 2}}, 0, 8);
    w.place(2, {{3, 3, 3}, {3, 3, 4}}, 0, 8);
    w.place(3, {{-3, 0, 0}, {-3, 0, 1}}, 0, 8);
    w.site(-3, 0, 1) = 2;
    auto r = run_test({2, 3, 2, 0, 8}, "\n");
    EXPECT_EQ(r.out,
              "Error after move 2 at 2 segment of 1 moledule\n"
              "1     0 0 0  2\n"
              "2    0 0 2\n"
              "Error in writing segment at :  -3   0   1\n"
              "     molecule: 3 segment: 2 containing 1 written as 2 after 2\n"
              "Error in space. Number of \"2\" segments written 1/0 after 2\n"
              "Test failed\nrest:");
}

TEST(Consistency, FailureWaitsForOneLineOrTheEndOfInput) {
    auto& w = world();
    w.clear(2);
    w.place(1, {{0, 0, 0}}, 0, 2);
    w.site(1, 1, 1) = 1;
    const std::string report = "Error in space. Number of segments written 2/1 after 0\nTest failed\n";
    struct Case {
        std::string input, rest;
    };
    const Case cases[] = {
        {"\nsecond\n", "second\n"},
        {"first\nsecond\n", "second\n"},
        {std::string(1000, 'x') + "\nafter\n", "after\n"},
        {"no line end", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto r = run_test({0, 1, 1, 0, 2}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report + "rest:" + c.rest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(ConsistencyLimits, ArgumentsOutsideTheirRangeAreRangeErrors) {
    auto& w = world();
    struct Case {
        int maxm, maxn, edge;
        const char* arg;
    };
    const Case cases[] = {{0, 5, 5, "MAXM = 0"},       {1001, 5, 5, "MAXM = 1001"}, {1, 0, 5, "MAXN = 0"},
                          {1, 1001, 5, "MAXN = 1001"}, {1, 5, -1, "EDGE = -1"},     {1, 5, 301, "EDGE = 301"}};
    for (const Case& c : cases)
        EXPECT_EXIT(_Test(0, c.maxm, c.maxn, 0, w.C, c.edge, w.L), testing::ExitedWithCode(201),
                    std::string("Runtime error 201: _Test: argument ") + c.arg);
}
