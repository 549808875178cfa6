#include "quorvex/statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSokalWindowFactor = 6;

double mean_of(std::span<const double> x) {
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// Autocovariance at lag t, divided by n (the biased estimator whose sum over
// lags behaves, as Sokal recommends).
double autocovariance(std::span<const double> x, double mean, size_t t) {
    double sum = 0;
    for (size_t i = 0; i + t < x.size(); ++i) sum += (x[i] - mean) * (x[i + t] - mean);
    return sum / static_cast<double>(x.size());
}

// In-place radix-2 FFT of a power-of-two length; `inverse` flips the sign of
// the exponent (no 1/n scaling).
void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {  // bit-reversal permutation
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Autocovariances at lags 0 ... n-1 as autocovariance() defines them, all at
// once through the FFT of the zero-padded series (O(n log n), where the direct
// sums would cost O(n) per lag).
std::vector<double> autocovariances(std::span<const double> x, double mean) {
    const size_t n = x.size();
    std::vector<std::complex<double>> a(std::bit_ceil(2 * n));
    for (size_t i = 0; i < n; ++i) a[i] = x[i] - mean;
    fft(a, false);
    for (auto& v : a) v = std::norm(v);
    fft(a, true);
    std::vector<double> c(n);
    const double scale = 1.0 / (static_cast<double>(a.size()) * static_cast<double>(n));
    for (size_t t = 0; t < n; ++t) c[t] = a[t].real() * scale;
    return c;
}

// 99 % quantile of chi-square with k degrees of freedom (Wilson and
// Hilferty; within 1 % of the exact value for k >= 1).
double chi2_quantile_99(double k) {
    constexpr double z = 2.3263478740408408;  // standard normal 99 % quantile
    const double a = 2.0 / (9.0 * k);
    const double c = 1.0 - a + z * std::sqrt(a);
    return k * c * c * c;
}

std::vector<double> finite_values(std::span<const double> x) {
    std::vector<double> out;
    out.reserve(x.size());
    for (double v : x)
        if (std::isfinite(v)) out.push_back(v);
    return out;
}

}  // namespace

double BlockingLevel::error() const {
    return blocks >= 2 ? std::sqrt(variance / static_cast<double>(blocks - 1)) : kNaN;
}

std::vector<BlockingLevel> blocking_levels(std::span<const double> x) {
    std::vector<BlockingLevel> levels;
    std::vector<double> blocks(x.begin(), x.end());
    for (int64_t size = 1; blocks.size() >= 2; size *= 2) {
        const double mean = mean_of(blocks);
        BlockingLevel level;
        level.block_size = size;
        level.blocks = static_cast<int64_t>(blocks.size());
        level.variance = autocovariance(blocks, mean, 0);
        level.lag1 = autocovariance(blocks, mean, 1);
        levels.push_back(level);
        for (size_t i = 0; i + 1 < blocks.size(); i += 2) blocks[i / 2] = 0.5 * (blocks[i] + blocks[i + 1]);
        blocks.resize(blocks.size() / 2);
    }
    return levels;
}

std::optional<size_t> plateau_level(const std::vector<BlockingLevel>& levels) {
    // M_j summed from the last level down.
    std::vector<double> m(levels.size() + 1, 0.0);
    for (size_t k = levels.size(); k-- > 0;) {
        const BlockingLevel& l = levels[k];
        const double r = l.variance > 0 ? l.lag1 / l.variance : 0.0;
        m[k] = m[k + 1] + static_cast<double>(l.blocks) * r * r;
    }
    for (size_t j = 0; j < levels.size(); ++j)
        if (m[j] < chi2_quantile_99(static_cast<double>(levels.size() - j))) return j;
    return std::nullopt;
}

Autocorrelation integrated_autocorrelation(std::span<const double> x) {
    Autocorrelation a;
    const size_t n = x.size();
    const double mean = mean_of(x);
    // The direct sum for lag 0: exact zero for a constant series.
    const double c0 = autocovariance(x, mean, 0);
    if (n < 2 || !(c0 > 0)) {
        a.tau = a.tau_error = kNaN;
        return a;
    }
    const std::vector<double> c = autocovariances(x, mean);
    const size_t max_window = std::max<size_t>(1, n / 4);
    a.tau = 0.5;
    for (size_t w = 1; w <= max_window; ++w) {
        a.tau += c[w] / c0;
        a.window = static_cast<int64_t>(w);
        if (static_cast<double>(w) >= kSokalWindowFactor * a.tau) {
            a.window_found = true;
            break;
        }
    }
    a.tau_error = a.tau * std::sqrt(2.0 * (2.0 * static_cast<double>(a.window) + 1.0) / static_cast<double>(n));
    return a;
}

Estimate estimate(std::span<const double> series) {
    const std::vector<double> x = finite_values(series);
    Estimate e;
    e.samples = static_cast<int64_t>(x.size());
    if (x.size() < 2) {
        e.mean = x.empty() ? kNaN : x[0];
        e.error = e.naive_error = e.tau = e.tau_error = kNaN;
        e.blocks = e.samples;
        return e;
    }
    const std::vector<BlockingLevel> levels = blocking_levels(x);
    e.mean = mean_of(x);
    e.naive_error = levels[0].error();
    const std::optional<size_t> plateau = plateau_level(levels);
    // One level beyond the M-test's: the test accepts the first level whose
    // remaining correlation it cannot detect, which still underestimates the
    // error by a few per cent; doubling the blocks halves that bias.
    const size_t last = levels.size() - 1;
    const BlockingLevel& chosen = levels[plateau ? std::min(*plateau + 1, last) : last];
    e.error = chosen.error();
    e.blocks = chosen.blocks;

    const Autocorrelation a = integrated_autocorrelation(x);
    e.tau = a.tau;
    e.tau_error = a.tau_error;
    if (levels[0].variance == 0) {  // constant: the mean is exact
        e.trustworthy = true;
        return e;
    }
    const double independent = static_cast<double>(e.samples) / (2.0 * a.tau);
    e.trustworthy = plateau && e.blocks >= kMinIndependentBlocks && a.window_found &&
                    independent >= static_cast<double>(kMinIndependentBlocks);
    return e;
}

namespace {

// The error of a block's mean for the drift test: the blocking error one
// level beyond the M-test's plateau as estimate() takes it, but from a level
// with at least kMinIndependentBlocks sub-blocks, so that a drift within the
// block (which the top levels see as correlation) does not widen it.
double block_error(std::span<const double> x) {
    const std::vector<BlockingLevel> levels = blocking_levels(x);
    const std::optional<size_t> plateau = plateau_level(levels);
    size_t level = levels.size() - 1;
    if (plateau) level = std::min(*plateau + 1, level);
    while (level > 0 && levels[level].blocks < kMinIndependentBlocks) --level;
    return levels[level].error();
}

}  // namespace

Stationarity stationarity(std::span<const double> series, int64_t blocks) {
    const std::vector<double> x = finite_values(series);
    Stationarity s;
    const size_t b = static_cast<size_t>(std::max<int64_t>(blocks, 2));
    const size_t len = x.size() / b;
    if (len < 2) return s;
    const size_t start = x.size() - len * b;  // the remainder left out at the start
    std::vector<double> means(b), errors(b);
    for (size_t j = 0; j < b; ++j) {
        const std::span<const double> block(x.data() + start + j * len, len);
        means[j] = mean_of(block);
        errors[j] = block_error(block);
    }
    for (size_t k = 0; k + 2 <= b; ++k) {
        const double n = static_cast<double>(b - k);
        double mean = 0, square = 0;
        for (size_t j = k; j < b; ++j) {
            mean += means[j] / n;
            square += errors[j] * errors[j] / n;
        }
        const double sigma = std::sqrt(square);
        bool agree = true;
        for (size_t j = k; j < b && agree; ++j) {
            const double d = std::fabs(means[j] - mean);
            agree = sigma > 0 ? d <= kDriftSigmas * sigma : means[j] == means[k];  // constant blocks: equal
        }
        if (agree) {
            s.from = start + k * len;
            s.block = static_cast<int64_t>(k);
            s.block_error = sigma;
            return s;
        }
    }
    return s;
}

double halves_difference(std::span<const double> series) {
    const std::vector<double> x = finite_values(series);
    if (x.size() < 4) return kNaN;
    const size_t half = x.size() / 2;
    const Estimate a = estimate(std::span<const double>(x).first(half));
    const Estimate b = estimate(std::span<const double>(x).subspan(x.size() - half));
    const double sigma = std::sqrt(a.error * a.error + b.error * b.error);
    const double d = std::fabs(a.mean - b.mean);
    if (sigma > 0) return d / sigma;
    return d == 0 ? 0 : std::numeric_limits<double>::infinity();
}

std::string format_estimate(const Estimate& e) {
    if (e.samples == 0) return "no samples";
    char buf[128];
    if (!std::isfinite(e.error)) {
        std::snprintf(buf, sizeof buf, "%.6g (no error bar: fewer than 2 samples)", e.mean);
        return buf;
    }
    if (e.error == 0) {
        std::snprintf(buf, sizeof buf, "%.6g ± 0", e.mean);
    } else {
        const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(e.error))));
        std::snprintf(buf, sizeof buf, "%.*f ± %.*f", decimals, e.mean, decimals, e.error);
    }
    return std::string(buf) + (e.trustworthy ? "" : " (too short for a trustworthy error bar)");
}

SamplingPlan plan_sampling(int64_t run_sweeps, int64_t sample_every, std::optional<int64_t> equilibration) {
    using std::to_string;
    if (run_sweeps <= 0) throw std::invalid_argument("the run has no sweeps (" + to_string(run_sweeps) + ")");
    if (sample_every <= 0)
        throw std::invalid_argument("the sampling interval must be at least 1 sweep, not " + to_string(sample_every));
    SamplingPlan plan{sample_every, equilibration.value_or(run_sweeps / 5)};
    if (plan.equilibration < 0)
        throw std::invalid_argument("the equilibration cannot be negative (" + to_string(plan.equilibration) +
                                    " sweeps)");
    if (plan.equilibration >= run_sweeps)
        throw std::invalid_argument("an equilibration of " + to_string(plan.equilibration) +
                                    " sweeps leaves nothing of a run of " + to_string(run_sweeps) + " sweeps");
    if (run_sweeps / sample_every == plan.equilibration / sample_every)
        throw std::invalid_argument("sampling every " + to_string(sample_every) + " sweeps takes no sample after " +
                                    "the equilibration (sweeps " + to_string(plan.equilibration + 1) + " to " +
                                    to_string(run_sweeps) + ")");
    return plan;
}

}  // namespace quorvex
