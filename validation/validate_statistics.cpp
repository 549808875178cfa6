// Calibration of the error bars of quorvex::estimate on AR(1) series of known
// mean, variance and integrated autocorrelation time: over many independent
// series, the mean ratio of the reported error to the true standard error,
// how often the true mean lies within 1.96 reported errors (95 % for honest
// error bars), the mean tau against the exact one, and how often the "too
// short" flag is raised.  Prints one table row per case and the run time.
//
// Usage: validate_statistics [series per case, default 200]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "quorvex/statistics.h"

namespace {

// x_t = phi x_{t-1} + sqrt(1 - phi^2) e_t, started in equilibrium: mean 0,
// variance 1, tau_int = (1 + phi) / (2 (1 - phi)).
std::vector<double> ar1(size_t n, double phi, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> x(n);
    double d = e(gen);
    for (double& v : x) {
        v = d;
        d = phi * d + std::sqrt(1 - phi * phi) * e(gen);
    }
    return x;
}

struct Tally {
    double sum = 0, sum2 = 0;
    int count = 0;
    void add(double v) {
        sum += v;
        sum2 += v * v;
        ++count;
    }
    double mean() const { return sum / count; }
    double error() const { return std::sqrt((sum2 / count - mean() * mean()) / (count - 1)); }
};

}  // namespace

int main(int argc, char** argv) {
    const int series = argc > 1 ? std::atoi(argv[1]) : 200;
    const auto start = std::chrono::steady_clock::now();
    std::printf("%8s %6s %7s | %-15s %-15s %-15s %s\n", "n", "phi", "tau", "error/true", "coverage 95%", "tau/exact",
                "trustworthy");
    for (size_t n : {size_t{1} << 12, size_t{1} << 17})
        for (double phi : {0.0, 0.5, 0.9, 0.97, 0.99}) {
            const double tau = (1 + phi) / (2 * (1 - phi));
            const double true_error = std::sqrt(2 * tau / static_cast<double>(n));
            Tally ratio, covered, tau_ratio, trusted;
            for (int s = 0; s < series; ++s) {
                const quorvex::Estimate e = quorvex::estimate(ar1(n, phi, 1000003ull * (s + 1) + n));
                ratio.add(e.error / true_error);
                covered.add(std::fabs(e.mean) < 1.96 * e.error);
                tau_ratio.add(e.tau / tau);
                trusted.add(e.trustworthy);
            }
            std::printf("%8zu %6.2f %7.2f | %.3f +- %.3f   %.3f +- %.3f   %.3f +- %.3f   %.2f\n", n, phi, tau,
                        ratio.mean(), ratio.error(), covered.mean(), covered.error(), tau_ratio.mean(),
                        tau_ratio.error(), trusted.mean());
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d series per case, %.1f s\n", series, seconds);
}
