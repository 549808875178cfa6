// Chain sizes from unwrapped coordinates and the aggregation-number
// histogram with its file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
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
    // Two samples, two blocks of one.  The error of a fraction F = sum c /
    // sum A is that of the mean of y = c - F A over the blocks divided by the
    // mean A: with two blocks |y1 - y2| / 2 / mean A.  Number fractions (A
    // 3 and 2): bin 1 y = 0.8, -0.8 -> 0.32; bin 2 -0.6, 0.6 -> 0.24; bin 4
    // -0.2, 0.2 -> 0.08.  Weight fractions (6 molecules each): bin 1 y = 1, -1
    // -> 1/6; bin 2 -1, 1 -> 1/6; bin 4 0, 0 -> 0.
    const std::vector<std::string> rows = qvtest::lines_of(qvtest::read_text("aggregates.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0],
              "aggregation_number,count,number_fraction,weight_fraction,number_fraction_error,weight_fraction_error");
    const std::vector<std::vector<double>> expected = {
        {1, 2, 0.4, 1.0 / 6, 0.32, 1.0 / 6}, {2, 1, 0.2, 1.0 / 6, 0.24, 1.0 / 6}, {4, 2, 0.4, 2.0 / 3, 0.08, 0}};
    for (size_t r = 0; r < expected.size(); ++r) {
        std::stringstream line(rows[r + 1]);
        std::string field;
        for (double want : expected[r]) {
            ASSERT_TRUE(std::getline(line, field, ',')) << rows[r + 1];
            EXPECT_NEAR(std::stod(field), want, 1e-12) << rows[r + 1];
        }
        EXPECT_FALSE(std::getline(line, field, ',')) << rows[r + 1];
    }
    EXPECT_THROW(quorvex::write_aggregates_csv("/nonexistent/dir/aggregates.csv", h), std::runtime_error);
}

// Blocking errors of the fractions against the spread over independent
// histograms: samples drawn independently (the error must match the spread),
// and the same samples each repeated 16 times in a row (correlated: blocking
// must see the 16 and give about 4 times the error of the naive count).
TEST(AggregationHistogram, BlockingErrorsMatchTheSpreadOfIndependentHistogramsAndSeeCorrelation) {
    std::mt19937 g(12345);
    std::discrete_distribution<int> size({0, 50, 20, 10, 5, 3});  // aggregation numbers 1 ... 5
    const auto sample = [&] {
        std::vector<int32_t> sizes(static_cast<size_t>(1 + g() % 6));
        for (int32_t& n : sizes) n = size(g);
        return aggregates_of(sizes);
    };
    for (int repeat : {1, 16}) {
        const int histograms = 200, samples = 2048;
        std::vector<double> number, weight, number_error, weight_error;
        for (int k = 0; k < histograms; ++k) {
            AggregationHistogram h;
            for (int s = 0; s < samples / repeat; ++s) {
                const Aggregates a = sample();
                for (int r = 0; r < repeat; ++r) h.add(a);
            }
            number.push_back(h.number_fraction(3));
            weight.push_back(h.weight_fraction(3));
            number_error.push_back(h.number_fraction_error(3));
            weight_error.push_back(h.weight_fraction_error(3));
        }
        const auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return s / static_cast<double>(v.size());
        };
        const auto spread = [&](const std::vector<double>& v) {
            const double m = mean(v);
            double s = 0;
            for (double x : v) s += (x - m) * (x - m);
            return std::sqrt(s / static_cast<double>(v.size() - 1));
        };
        // The spread of 200 values is known to 5 % (one sigma): 25 % is 5 sigma,
        // and a blocking that ignores the repeats is 4 times off.
        EXPECT_NEAR(mean(number_error) / spread(number), 1.0, 0.25) << "repeat " << repeat;
        EXPECT_NEAR(mean(weight_error) / spread(weight), 1.0, 0.25) << "repeat " << repeat;
    }
}

TEST(AggregationHistogram, BlocksStayBoundedAndSurviveTheStateAndAnOldStateHasNoErrors) {
    AggregationHistogram h;
    for (int s = 0; s < 5000; ++s) h.add(aggregates_of({1 + s % 3, 2}));
    AggregationHistogram back;
    back.set_state(h.state());
    EXPECT_EQ(back.state(), h.state());
    EXPECT_EQ(back.number_fraction_error(2), h.number_fraction_error(2));
    EXPECT_TRUE(std::isfinite(h.number_fraction_error(3)));
    // 5000 samples in at most kMaxBlocks blocks: the state holds the blocks
    // (each a few numbers), not the samples.
    EXPECT_LT(h.state().size(), 40 * AggregationHistogram::kMaxBlocks);
    // A state without blocks (an older run's) restores the counts; its errors are unknown.
    AggregationHistogram old;
    old.set_state("2 5 12 5 0 2 1 0 2");
    EXPECT_EQ(old.count(4), 2);
    EXPECT_TRUE(std::isnan(old.number_fraction_error(4)));
    old.add(aggregates_of({4}));
    EXPECT_TRUE(std::isnan(old.number_fraction_error(4)));
    for (const char* bad : {"1 1 1 2 0 1 blocks 0 0", "1 1 1 2 0 1 blocks 1 0 1 1 1 1 5 1", "1 1 1 2 0 1 more"}) {
        AggregationHistogram kept = h;
        EXPECT_THROW(kept.set_state(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
