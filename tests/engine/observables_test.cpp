// Chain sizes from unwrapped coordinates and the aggregation-number
// histogram with its file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvex/observables.h"
#include "support/world.h"

using quorvex::Aggregates;
using quorvex::AggregationHistogram;
using quorvex::BoxView;
using quorvex::Sizes;

namespace {

using Chain = std::vector<std::array<int, 3>>;

BoxView place(const std::vector<Chain>& chains, int edge) {
    qvtest::World& w = qvtest::world();
    w.clear(edge);
    for (size_t m = 0; m < chains.size(); ++m) w.place(static_cast<int>(m + 1), chains[m], 0, edge);
    return BoxView{w.C, w.L,
                   Sizes{static_cast<int32_t>(chains.size()), static_cast<int32_t>(chains[0].size()), 0, edge}};
}

struct SizeCase {
    const char* name;
    std::vector<Chain> chains;
    double r2, rg2;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class ChainSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ChainSize, AveragesOverMolecules) {
    const SizeCase& c = GetParam();
    const quorvex::ChainSize got = quorvex::chain_size(place(c.chains, 3));
    EXPECT_DOUBLE_EQ(got.r2, c.r2);
    EXPECT_DOUBLE_EQ(got.rg2, c.rg2);
}

// Rods of 3: R^2 = 4, Rg^2 = (1 + 0 + 1) / 3.  The L of 3 in the (y, z)
// plane: R^2 = 2, centre (5/3, 4/3), Rg^2 = (5/9 + 2/9 + 5/9) / 3 = 4/9.
// The same shapes far outside the box (unwrapped across many images) or
// straddling the boundary measure the same.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ChainSize,
    ::testing::Values(SizeCase{"rod", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, 4.0, 2.0 / 3},
                      SizeCase{"rod and L",
                               {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 1}, {0, 2, 1}, {0, 2, 2}}},
                               (4.0 + 2.0) / 2,
                               (2.0 / 3 + 4.0 / 9) / 2},
                      SizeCase{"rod across the boundary", {{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}, 4.0, 2.0 / 3},
                      SizeCase{"far image", {{{-2000001, 7, 7}, {-2000001, 7, 8}, {-2000001, 8, 8}}}, 2.0, 4.0 / 9},
                      SizeCase{"single segments", {{{0, 0, 0}}, {{1, 1, 1}}}, 0.0, 0.0}));

Aggregates aggregates_of(std::vector<int32_t> sizes) {
    Aggregates a;
    a.sizes = std::move(sizes);
    return a;
}

TEST(AggregationHistogram, NumberAndWeightFractions) {
    AggregationHistogram h;
    EXPECT_TRUE(std::isnan(h.number_fraction(1)));
    EXPECT_EQ(h.max_size(), -1);
    h.add(aggregates_of({1, 1, 4}));  // 6 molecules
    h.add(aggregates_of({2, 4}));     // 6 molecules
    EXPECT_EQ(h.samples(), 2);
    EXPECT_EQ(h.max_size(), 4);
    EXPECT_EQ(h.count(1), 2);
    EXPECT_EQ(h.count(3), 0);
    EXPECT_EQ(h.count(4), 2);
    EXPECT_EQ(h.count(99), 0);
    EXPECT_DOUBLE_EQ(h.number_fraction(1), 2.0 / 5);
    EXPECT_DOUBLE_EQ(h.number_fraction(4), 2.0 / 5);
    EXPECT_DOUBLE_EQ(h.weight_fraction(1), 2.0 / 12);
    EXPECT_DOUBLE_EQ(h.weight_fraction(2), 2.0 / 12);
    EXPECT_DOUBLE_EQ(h.weight_fraction(4), 8.0 / 12);
}

TEST(AggregationHistogram, ReplicasMergeAsOne) {
    const std::vector<std::vector<int32_t>> samples{{1, 1, 4}, {6}, {2, 2, 1, 1}, {3, 3}};
    AggregationHistogram all, first, second;
    for (size_t i = 0; i < samples.size(); ++i) {
        all.add(aggregates_of(samples[i]));
        (i < 2 ? first : second).add(aggregates_of(samples[i]));
    }
    second += first;  // the shorter histogram grows to the longer one
    EXPECT_EQ(second.samples(), all.samples());
    for (int32_t n = 0; n <= 7; ++n) {
        EXPECT_EQ(second.count(n), all.count(n)) << n;
        if (n > 0) EXPECT_EQ(second.weight_fraction(n), all.weight_fraction(n)) << n;
    }
    second.reset();
    EXPECT_EQ(second.samples(), 0);
    EXPECT_EQ(second.count(6), 0);
    EXPECT_TRUE(std::isnan(second.weight_fraction(6)));
}

TEST(AggregationHistogram, StateRoundTripsAndBadStatesAreRefused) {
    AggregationHistogram h;
    h.add(aggregates_of({1, 1, 4}));
    h.add(aggregates_of({2, 4, 7}));
    AggregationHistogram back;
    back.set_state(h.state());
    EXPECT_EQ(back.state(), h.state());
    EXPECT_EQ(back.samples(), 2);
    for (int32_t n = 0; n <= 8; ++n) {
        EXPECT_EQ(back.count(n), h.count(n)) << n;
        if (n > 0) EXPECT_EQ(back.weight_fraction(n), h.weight_fraction(n)) << n;
    }
    back.add(aggregates_of({3}));  // goes on from the restored counts
    EXPECT_EQ(back.samples(), 3);
    EXPECT_EQ(back.count(4), 2);
    for (const char* bad : {"", "1 2", "1 2 3 2 5", "1 2 3 1 -4", "1 2 3 1 4 9", "-1 0 0 0", "x"}) {
        AggregationHistogram kept = h;
        EXPECT_THROW(kept.set_state(bad), std::invalid_argument) << bad;
        EXPECT_EQ(kept.state(), h.state()) << bad;  // unchanged
    }
}

TEST(AggregationHistogram, WritesTheCsvFile) {
    qvtest::TempDir dir;
    AggregationHistogram h;
    h.add(aggregates_of({1, 1, 4}));
    h.add(aggregates_of({2, 4}));
    quorvex::write_aggregates_csv("aggregates.csv", h);
    EXPECT_EQ(qvtest::read_text("aggregates.csv"),
              "aggregation_number,count,number_fraction,weight_fraction\n"
              "1,2,0.4,0.16666666666666666\n"
              "2,1,0.2,0.16666666666666666\n"
              "4,2,0.4,0.6666666666666666\n");
    EXPECT_THROW(quorvex::write_aggregates_csv("/nonexistent/dir/aggregates.csv", h), std::runtime_error);
}

}  // namespace
