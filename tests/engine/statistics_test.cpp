// Error bars of correlated series: blocking with the M-test plateau, Sokal's
// integrated autocorrelation time, the "too short" flag, and the checks of
// the sampling options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/statistics.h"

using quorvex::Estimate;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// AR(1): x_t = mu + phi (x_{t-1} - mu) + sigma sqrt(1 - phi^2) e_t, started
// in equilibrium, so that the variance is sigma^2 and the integrated
// autocorrelation time is (1 + phi) / (2 (1 - phi)).
std::vector<double> ar1(size_t n, double phi, double mu, double sigma, uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> x(n);
    double d = sigma * e(gen);
    for (double& v : x) {
        v = mu + d;
        d = phi * d + sigma * std::sqrt(1 - phi * phi) * e(gen);
    }
    return x;
}

double ar1_tau(double phi) { return (1 + phi) / (2 * (1 - phi)); }

struct Ar1Case {
    double phi;
    double mu;
    double sigma;
    friend void PrintTo(const Ar1Case& c, std::ostream* os) { *os << "phi " << c.phi; }
};

class Ar1 : public ::testing::TestWithParam<Ar1Case> {};

// 2^18 samples; the error of the mean is then sigma sqrt(2 tau / n).  The
// blocking error has a relative uncertainty of 1 / sqrt(2 blocks), at most
// 3.1 % here (512 blocks of 512 for tau = 32.8) and a bias of about -3 %, so
// 20 % is over 5 standard errors, yet far inside the factor sqrt(2 tau) by
// which the naive error misses.
TEST_P(Ar1, RecoversMeanErrorAndTau) {
    const Ar1Case c = GetParam();
    const size_t n = size_t{1} << 18;
    const Estimate e = quorvex::estimate(ar1(n, c.phi, c.mu, c.sigma, 2026));
    const double tau = ar1_tau(c.phi);
    const double true_error = c.sigma * std::sqrt(2 * tau / static_cast<double>(n));

    EXPECT_EQ(e.samples, static_cast<int64_t>(n));
    EXPECT_NEAR(e.mean, c.mu, 5 * true_error);
    EXPECT_NEAR(e.error / true_error, 1.0, 0.2);
    EXPECT_NEAR(e.naive_error, c.sigma / std::sqrt(static_cast<double>(n)), 0.02 * e.naive_error);
    EXPECT_GT(e.tau_error, 0);
    EXPECT_NEAR(e.tau, tau, 5 * e.tau_error);
    EXPECT_LT(e.tau_error, 0.1 * tau);  // the window is narrow enough to be informative
    EXPECT_TRUE(e.trustworthy);
    EXPECT_GE(e.blocks, 500);
}

INSTANTIATE_TEST_SUITE_P(Series, Ar1,
                         ::testing::Values(Ar1Case{0.0, 0.0, 1.0},     // white noise, tau = 1/2
                                           Ar1Case{0.5, -3.0, 0.5},    // tau = 1.5
                                           Ar1Case{0.9, 10.0, 2.0},    // tau = 9.5
                                           Ar1Case{0.97, 1.0, 1.0}));  // tau = 32.8

// tau from direct sums over the window the estimator chose, for series of
// odd and power-of-two lengths.
TEST(Autocorrelation, EqualsTheDirectSumsOverItsWindow) {
    for (size_t n : {size_t{37}, size_t{1000}, size_t{4096}}) {
        const std::vector<double> x = ar1(n, 0.8, 3.0, 1.0, static_cast<uint32_t>(n));
        const quorvex::Autocorrelation a = quorvex::integrated_autocorrelation(x);
        double mean = 0;
        for (double v : x) mean += v / static_cast<double>(n);
        const auto c = [&](size_t t) {
            double sum = 0;
            for (size_t i = 0; i + t < n; ++i) sum += (x[i] - mean) * (x[i + t] - mean);
            return sum / static_cast<double>(n);
        };
        double tau = 0.5;
        for (size_t t = 1; t <= static_cast<size_t>(a.window); ++t) tau += c(t) / c(0);
        EXPECT_NEAR(a.tau, tau, 1e-10 * tau) << n;
        if (n == 37) {  // too short: the search stops at n / 4
            EXPECT_FALSE(a.window_found);
            EXPECT_EQ(a.window, 9);
            continue;
        }
        EXPECT_TRUE(a.window_found) << n;
        EXPECT_GE(static_cast<double>(a.window), 6 * a.tau) << n;
        double shorter = tau - c(static_cast<size_t>(a.window)) / c(0);  // the window is the smallest
        EXPECT_LT(static_cast<double>(a.window - 1), 6 * shorter) << n;
    }
}

TEST(Estimate, NaiveErrorUnderestimatesCorrelatedSeries) {
    const Estimate e = quorvex::estimate(ar1(size_t{1} << 16, 0.9, 0, 1, 7));
    // sqrt(2 tau) = 4.36 for phi = 0.9
    EXPECT_GT(e.error / e.naive_error, 3.5);
    EXPECT_LT(e.error / e.naive_error, 5.5);
}

TEST(Estimate, WhiteNoiseErrorIsTheNaiveOne) {
    const Estimate e = quorvex::estimate(ar1(10000, 0.0, 5, 1, 3));
    EXPECT_NEAR(e.error, e.naive_error, 0.15 * e.naive_error);
    EXPECT_NEAR(e.tau, 0.5, 5 * e.tau_error);
}

struct ShortCase {
    const char* name;
    size_t n;
    double phi;
    bool trustworthy;
    friend void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }
};

class Length : public ::testing::TestWithParam<ShortCase> {};

TEST_P(Length, FlagsSeriesTooShortForTheirCorrelation) {
    const ShortCase c = GetParam();
    const Estimate e = quorvex::estimate(ar1(c.n, c.phi, 0, 1, 99));
    EXPECT_EQ(e.trustworthy, c.trustworthy) << c.name << ": blocks " << e.blocks << ", tau " << e.tau;
    EXPECT_TRUE(std::isfinite(e.error));
}

INSTANTIATE_TEST_SUITE_P(Series, Length,
                         ::testing::Values(ShortCase{"white noise, 2000 samples", 2000, 0.0, true},
                                           ShortCase{"white noise, 12 samples", 12, 0.0, false},
                                           ShortCase{"tau 99.5, 1000 samples", 1000, 0.99, false},
                                           ShortCase{"tau 9.5, 300 samples", 300, 0.9, false},
                                           ShortCase{"tau 9.5, 20000 samples", 20000, 0.9, true}));

TEST(Estimate, DegenerateSeries) {
    const Estimate constant = quorvex::estimate(std::vector<double>(100, 2.5));
    EXPECT_EQ(constant.mean, 2.5);
    EXPECT_EQ(constant.error, 0.0);
    EXPECT_TRUE(std::isnan(constant.tau));
    EXPECT_TRUE(constant.trustworthy);

    const Estimate one = quorvex::estimate(std::vector<double>{4.0});
    EXPECT_EQ(one.mean, 4.0);
    EXPECT_TRUE(std::isnan(one.error));
    EXPECT_FALSE(one.trustworthy);

    const Estimate none = quorvex::estimate(std::vector<double>{});
    EXPECT_EQ(none.samples, 0);
    EXPECT_TRUE(std::isnan(none.mean));
    EXPECT_FALSE(none.trustworthy);
}

TEST(Estimate, LeavesOutNonFiniteValues) {
    std::vector<double> x = ar1(4096, 0.5, 1, 1, 5);
    const Estimate clean = quorvex::estimate(x);
    x.insert(x.begin() + 100, kNaN);
    x.push_back(kNaN);
    const Estimate holes = quorvex::estimate(x);
    EXPECT_EQ(holes.samples, 4096);
    EXPECT_EQ(holes.mean, clean.mean);
    EXPECT_EQ(holes.error, clean.error);
}

// The levels of 1, 2, 3, 4, 5 worked by hand: level 0 has mean 3, variance
// (4+1+0+1+4)/5 = 2 and lag-1 sum (2+0+0+2)/5 = 0.8; level 1 keeps the
// pair means 1.5, 3.5 (the odd 5 is dropped): variance 1, lag-1 -1/2.
TEST(Blocking, LevelsOfASmallSeries) {
    const std::vector<quorvex::BlockingLevel> levels = quorvex::blocking_levels(std::vector<double>{1, 2, 3, 4, 5});
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].block_size, 1);
    EXPECT_EQ(levels[0].blocks, 5);
    EXPECT_DOUBLE_EQ(levels[0].variance, 2.0);
    EXPECT_DOUBLE_EQ(levels[0].lag1, 0.8);
    EXPECT_DOUBLE_EQ(levels[0].error(), std::sqrt(2.0 / 4));
    EXPECT_EQ(levels[1].block_size, 2);
    EXPECT_EQ(levels[1].blocks, 2);
    EXPECT_DOUBLE_EQ(levels[1].variance, 1.0);
    EXPECT_DOUBLE_EQ(levels[1].lag1, -0.5);
}

// The plateau is where the blocks decorrelate: a block average of about
// 2 tau_exp or more (tau_exp = 1/ln(1/phi) = 31.5 for phi = 0.9685).
TEST(Blocking, PlateauLiesBeyondTheCorrelationTime) {
    const auto levels = quorvex::blocking_levels(ar1(size_t{1} << 17, 0.9685, 0, 1, 11));
    const std::optional<size_t> p = quorvex::plateau_level(levels);
    ASSERT_TRUE(p.has_value());
    EXPECT_GE(levels[*p].block_size, 32);
    EXPECT_LE(levels[*p].block_size, 2048);
}

Estimate with(double mean, double error, bool trustworthy = true) {
    Estimate e;
    e.samples = 100;
    e.mean = mean;
    e.error = error;
    e.trustworthy = trustworthy;
    return e;
}

TEST(Estimate, FormatsValueAndError) {
    EXPECT_EQ(quorvex::format_estimate(with(-1.53456, 0.012345)), "-1.535 ± 0.012");
    EXPECT_EQ(quorvex::format_estimate(with(1234.5, 56.7)), "1234 ± 57");
    EXPECT_EQ(quorvex::format_estimate(with(0.5, 0.15)), "0.50 ± 0.15");
    EXPECT_EQ(quorvex::format_estimate(with(3.0, 0.0)), "3 ± 0");
    EXPECT_EQ(quorvex::format_estimate(with(7.25, 0.5, false)), "7.25 ± 0.50 (too short for a trustworthy error bar)");
    EXPECT_EQ(quorvex::format_estimate(quorvex::estimate(std::vector<double>{4.0})),
              "4 (no error bar: fewer than 2 samples)");
    EXPECT_EQ(quorvex::format_estimate(quorvex::estimate(std::vector<double>{})), "no samples");
}

TEST(Sampling, DefaultEquilibrationIsTheFirstFifth) {
    const quorvex::SamplingPlan plan = quorvex::plan_sampling(5000, 10, std::nullopt);
    EXPECT_EQ(plan.sample_every, 10);
    EXPECT_EQ(plan.equilibration, 1000);
    EXPECT_FALSE(plan.in_production(1000));
    EXPECT_TRUE(plan.in_production(1001));
    EXPECT_EQ(quorvex::plan_sampling(5000, 10, 0).equilibration, 0);
    EXPECT_EQ(quorvex::plan_sampling(4, 1, std::nullopt).equilibration, 0);
}

struct BadPlan {
    int64_t sweeps, every;
    std::optional<int64_t> equilibration;
    const char* message;
    friend void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.message; }
};

class Sampling : public ::testing::TestWithParam<BadPlan> {};

TEST_P(Sampling, RefusesBeforeTheRunStarts) {
    const BadPlan c = GetParam();
    try {
        quorvex::plan_sampling(c.sweeps, c.every, c.equilibration);
        FAIL() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, Sampling,
    ::testing::Values(BadPlan{1000, 0, std::nullopt, "sampling interval must be at least 1 sweep, not 0"},
                      BadPlan{1000, -5, std::nullopt, "not -5"}, BadPlan{0, 10, std::nullopt, "the run has no sweeps"},
                      BadPlan{1000, 10, 1000, "an equilibration of 1000 sweeps leaves nothing of a run of 1000"},
                      BadPlan{1000, 10, 2000, "an equilibration of 2000 sweeps"},
                      BadPlan{1000, 10, -1, "cannot be negative"},
                      BadPlan{1000, 300, 950, "takes no sample after the equilibration (sweeps 951 to 1000)"}));

}  // namespace

// When a series stopped drifting, on AR(1) noise (tau 9.5 samples, sigma 1)
// of 20,000 samples, 10 blocks of 2000: a stationary series is stationary
// from its first sample and its halves agree; an offset 10 exp(-t / 1500)
// (still 10 exp(-4000/1500) = 0.7, about 8 block errors of 0.088, at the
// start of the third block; below 0.1 from the fourth) drifts over the
// first blocks; a linear drift of 20 sigma over the run never stops (the
// last two blocks' means lie 1 from theirs, about 7 block errors; one of
// 10 sigma lies at 3.7 errors and passes in the last two blocks: 4 errors
// leave a slow drift within them), and its halves lie far apart.
struct DriftCase {
    const char* name;
    double offset;      // amplitude of the exponential relaxation
    double slope;       // linear drift per sample
    int64_t min_block;  // the stationary stretch starts in this block or later
    int64_t max_block;  // ... and no later than this one (-1: never stationary)
    bool halves_agree;  // production halves (the last 80 %) within 3 errors
    friend void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }
};

class Drifting : public ::testing::TestWithParam<DriftCase> {};

TEST_P(Drifting, TellsWhenTheSeriesStoppedDrifting) {
    const DriftCase c = GetParam();
    std::vector<double> x = ar1(20000, 0.9, 0.0, 1.0, 7);
    for (size_t t = 0; t < x.size(); ++t)
        x[t] += c.offset * std::exp(-static_cast<double>(t) / 1500.0) + c.slope * static_cast<double>(t);
    const quorvex::Stationarity s = quorvex::stationarity(x);
    if (c.max_block < 0) {
        EXPECT_FALSE(s.from.has_value()) << "block " << s.block;
        EXPECT_EQ(s.block, -1);
    } else {
        ASSERT_TRUE(s.from.has_value());
        EXPECT_GE(s.block, c.min_block);
        EXPECT_LE(s.block, c.max_block);
        EXPECT_EQ(*s.from, static_cast<size_t>(s.block) * 2000);
        EXPECT_NEAR(s.block_error, std::sqrt(2 * ar1_tau(0.9) / 2000.0), 0.3 * s.block_error);
    }
    const double z = quorvex::halves_difference(std::span<const double>(x).subspan(4000));
    if (c.halves_agree)
        EXPECT_LT(z, 3.0);
    else
        EXPECT_GT(z, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Series, Drifting,
                         ::testing::Values(DriftCase{"stationary", 0, 0, 0, 0, true},
                                           DriftCase{"relaxing", 10, 0, 2, 3, true},
                                           DriftCase{"linear", 0, 1e-3, 0, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Drifting, DegenerateSeries) {
    EXPECT_FALSE(quorvex::stationarity(std::vector<double>(19, 1.0)).from.has_value());  // < 2 per block
    const quorvex::Stationarity constant = quorvex::stationarity(std::vector<double>(100, 3.0));
    ASSERT_TRUE(constant.from.has_value());
    EXPECT_EQ(*constant.from, 0u);
    std::vector<double> step(100, 3.0);
    for (size_t t = 0; t < 50; ++t) step[t] = 5.0;  // constant blocks that differ: stationary from the step
    const quorvex::Stationarity stepped = quorvex::stationarity(step);
    ASSERT_TRUE(stepped.from.has_value());
    EXPECT_EQ(*stepped.from, 50u);
    EXPECT_EQ(quorvex::halves_difference(step), std::numeric_limits<double>::infinity());
    EXPECT_EQ(quorvex::halves_difference(std::vector<double>(100, 3.0)), 0.0);
    EXPECT_TRUE(std::isnan(quorvex::halves_difference(std::vector<double>(3, 1.0))));
}
