// Statistics of a correlated series of samples (a column of the time series):
// the mean, its standard error by blocking, the integrated autocorrelation
// time, and whether the series is long enough to trust the error bar.
// Also the equilibration cut and the checks of the sampling options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// Fewer independent blocks than this and an error bar is not trustworthy.
constexpr int64_t kMinIndependentBlocks = 20;

// One level of the blocking transformation (Flyvbjerg and Petersen): the
// series averaged over pairs k times, blocks of 2^k samples.
struct BlockingLevel {
    int64_t block_size = 1;  // samples per block
    int64_t blocks = 0;      // blocks at this level
    double variance = 0;     // variance of the block means (divided by blocks)
    double lag1 = 0;         // lag-1 autocovariance of the block means (divided by blocks)
    double error() const;    // standard error of the mean if the blocks were independent
};

// Levels while at least two blocks remain; an odd last block is dropped.
std::vector<BlockingLevel> blocking_levels(std::span<const double> x);

// The first level whose blocks are uncorrelated by Jonsson's M-test
// (Phys. Rev. E 98, 043304, 2018): the smallest j for which
// M_j = sum over k >= j of blocks_k * (lag1_k / variance_k)^2 lies below the
// 99 % quantile of chi-square with (levels - j) degrees of freedom.  Empty
// when no level passes (the series is too short for its correlations).
std::optional<size_t> plateau_level(const std::vector<BlockingLevel>& levels);

// Integrated autocorrelation time tau = 1/2 + sum_{t=1}^{W} rho(t) with
// Sokal's self-consistent window: the smallest W with W >= 6 tau(W), looked
// for up to W = n/4.  tau_error is Sokal's estimate tau * sqrt(2 (2W+1) / n).
// NaN for fewer than two samples or a constant series.
struct Autocorrelation {
    double tau = 0;
    double tau_error = 0;
    int64_t window = 0;
    bool window_found = false;
};
Autocorrelation integrated_autocorrelation(std::span<const double> x);

// Everything known about the mean of one series.  Non-finite entries are
// left out (a quantity undefined in some samples is averaged over the rest).
struct Estimate {
    int64_t samples = 0;  // finite values used
    double mean = 0;
    double error = 0;        // standard error of the mean, by blocking
    double naive_error = 0;  // sqrt(variance / (samples - 1)): ignores correlation
    double tau = 0;          // integrated autocorrelation time, in samples
    double tau_error = 0;
    int64_t blocks = 0;        // independent blocks: blocks of the level the error comes from
    bool trustworthy = false;  // see estimate()
};

// Mean and errors of a series.  The error is that of the blocking level one
// beyond the M-test's plateau (the plateau level itself still underestimates
// strongly correlated series by a few per cent), or of the last level when
// there is no plateau.  The result is trustworthy when the M-test finds a
// plateau, the chosen level has at least kMinIndependentBlocks blocks,
// Sokal's window is found and samples / (2 tau) >= kMinIndependentBlocks.  A
// constant series has error 0 and tau NaN (no correlation to measure); fewer
// than two samples give NaN errors.
Estimate estimate(std::span<const double> x);

// When a series stopped drifting.  The whole series (equilibration
// included) is cut into `blocks` equal blocks (a remainder at the start is
// left out); for k = 0, 1, ... the blocks k ... blocks-1 are compared with
// their common mean: each block's mean must lie within kDriftSigmas pooled
// block errors of it (the block error is the root mean square of the
// blocking errors within those blocks, so that a drift between blocks does
// not widen it, each from a blocking level of at least kMinIndependentBlocks
// sub-blocks, so that a drift within a block does not either; a block too
// short for its correlation time then looks drifting, never stationary).  `from` is the first sample of the first k that passes,
// empty when not even the last two blocks agree (or the series has fewer
// than 2 samples per block).  Constant stretches agree when equal.
constexpr double kDriftSigmas = 4;
constexpr int64_t kDriftBlocks = 10;
struct Stationarity {
    std::optional<size_t> from;  // first sample of the stationary stretch
    int64_t block = -1;          // its block, -1 when none
    double block_error = 0;      // pooled error of one block's mean over that stretch
};
Stationarity stationarity(std::span<const double> x, int64_t blocks = kDriftBlocks);

// First half against second half of a series: |mean1 - mean2| in units of
// sqrt(error1^2 + error2^2) (blocking errors); 0 when both halves are the
// same constant, NaN for fewer than 4 samples.  Above about 3 the halves
// disagree: the series still drifts.
double halves_difference(std::span<const double> x);

// "mean ± error" for a report: the error rounded to two significant digits
// and the mean to the same decimal place ("-1.535 ± 0.012"), followed by
// " (too short for a trustworthy error bar)" when the estimate is not
// trustworthy; "3 ± 0" for a constant series, "4 (no error bar: fewer than
// 2 samples)" without an error and "no samples" for an empty series.
std::string format_estimate(const Estimate& e);

// The sampling of a run: one sample every `sample_every` sweeps (sweeps
// sample_every, 2 sample_every, ...), the first `equilibration` sweeps left
// out of the statistics.
struct SamplingPlan {
    int64_t sample_every = 0;
    int64_t equilibration = 0;
    bool in_production(int64_t sweep) const { return sweep > equilibration; }
};

// Checks the options before a run starts.  The equilibration defaults to the
// first 20 % of the run's sweeps.  Throws std::invalid_argument with a clear
// message when the run has no sweeps, sample_every <= 0, the equilibration
// is negative or not shorter than the run, or no sample falls after it.
SamplingPlan plan_sampling(int64_t run_sweeps, int64_t sample_every, std::optional<int64_t> equilibration);

}  // namespace quorvex
