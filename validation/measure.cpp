/*
 * Runs a sampler on a small box and sets the estimates it yields beside exact averages. The
 * runners lay the chains out straight, build a Sampler on that System and warm it up, then record
 * values after every stride. The sampler changes the System in place, so molecule numbers and
 * chain sizes are read from the same System between runs. Each recorded series goes through
 * blocked(), whose errors give the deviations in standard errors. A separate helper reads such an
 * estimate back from summary text.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>

namespace quorvex::check {

namespace {

// Molecules are numbered from 1, as in BoxView. The box must hold at least one, because the sum is
// divided by their number.
template <class F>
double mean_over_molecules(const BoxView& b, F per_molecule) {
    double sum = 0;
    for (int32_t m = 1; m <= b.sizes.molecules; ++m) sum += per_molecule(m);
    return sum / b.sizes.molecules;
}

}  // namespace

Estimate summary_result(const std::string& summary, const std::string& name) {
    Estimate r{std::nan(""), std::nan("")};
    std::smatch m;
    // [^}]* keeps the match within one object, so "mean" and "error" must come in this order with
    // no closing brace between, and each number must be followed by a comma.
    const std::regex object("\"" + name + "\": \\{[^}]*\"mean\": ([-+0-9.eE]+),[^}]*\"error\": ([-+0-9.eE]+),");
    if (std::regex_search(summary, m, object)) {
        r.mean = std::stod(m[1].str());
        r.error = std::stod(m[2].str());
    }
    return r;
}

// No nearest image is taken: a straight chain of 10 gives 9^2 = 81 even where it wraps around the
// box.
double mean_r2(const BoxView& b) {
    const int32_t n = b.sizes.segments;
    return mean_over_molecules(b, [&](int32_t m) {
        const double dx = b.x(m, n) - b.x(m, 1), dy = b.y(m, n) - b.y(m, 1), dz = b.z(m, n) - b.z(m, 1);
        return dx * dx + dy * dy + dz * dz;
    });
}

double mean_rg2(const BoxView& b) {
    const int32_t n = b.sizes.segments;
    return mean_over_molecules(b, [&](int32_t m) {
        double sx = 0, sy = 0, sz = 0, s2 = 0;
        for (int32_t i = 1; i <= n; ++i) {
            const double x = b.x(m, i), y = b.y(m, i), z = b.z(m, i);
            sx += x, sy += y, sz += z;
            s2 += x * x + y * y + z * z;
        }
        // Mean square position minus squared mean position. A dimer at x = 0 and 1 gives 1/2 - 1/4
        // = 0.25. The leading double keeps n * n out of integer arithmetic.
        return s2 / n - (sx * sx + sy * sy + sz * sz) / (double{1} * n * n);
    });
}

Estimate blocked(const std::vector<double>& series) {
    std::vector<double> v = series;
    Estimate e;
    if (v.empty()) return e;
    double sum = 0;
    for (double x : v) sum += x;
    e.mean = sum / v.size();
    // 100 values give levels of 100, 50 and 25, of which the first two are used. A series shorter
    // than 32 keeps error 0.
    while (v.size() >= 32) {
        double s2 = 0;
        for (double x : v) s2 += (x - e.mean) * (x - e.mean);
        const double n = static_cast<double>(v.size());
        e.error = std::max(e.error, std::sqrt(s2 / (n - 1) / n));
        std::vector<double> half(v.size() / 2);
        // An odd last value is dropped, while deviations at every level are still taken from the
        // mean of the full series.
        for (std::size_t i = 0; i < half.size(); ++i) half[i] = (v[2 * i] + v[2 * i + 1]) / 2;
        v.swap(half);
    }
    return e;
}

// The sampler must have been built on this system, since the sizes are read from its view.
Series sample(Sampler& sampler, const System& system, int64_t warmup, int64_t samples, int64_t stride) {
    sampler.run(warmup);
    Series s;
    for (int64_t k = 0; k < samples; ++k) {
        sampler.run(stride);
        s.energy.push_back(sampler.energy());
        s.r2.push_back(mean_r2(system.view()));
        s.rg2.push_back(mean_rg2(system.view()));
    }
    return s;
}

}  // namespace quorvex::check

namespace quorvex::check {

void place_straight(System& system) {
    const Sizes& s = system.sizes();
    QV_COORD& c = *system.table();
    for (int32_t m = 1; m <= s.molecules; ++m) {
        // In side 3, molecule 5 gets y = -1 + 4 % 3 = 0 and z = -1 + 4 / 3 = 0. Distinct sites
        // need at most side^2 molecules of at most side segments.
        const int32_t y = -s.edge + (m - 1) % s.side(), z = -s.edge + (m - 1) / s.side();
        for (int32_t i = 1; i <= s.segments; ++i) {
            const int32_t x = -s.edge + i - 1, kind = i <= s.heads ? 2 : 1;
            // The table keeps the unfolded x, and only the lattice index is folded.
            c[i][m - 1][0] = x;
            c[i][m - 1][1] = y;
            c[i][m - 1][2] = z;
            c[i][m - 1][3] = kind;
            (*system.lattice())[fold(x, s.edge) + QV_LL][y + QV_LL][fold(z, s.edge) + QV_LL] =
                static_cast<uint8_t>(kind);
        }
    }
}

double Outcome::worst_sigmas() const {
    double w = 0;
    for (const auto& [est, ex] : {std::pair{energy, exact.energy}, std::pair{energy_variance, exact.energy_variance},
                                  std::pair{r2, exact.r2}, std::pair{rg2, exact.rg2}})
        w = std::max(w, std::fabs(est.sigmas(ex)));
    return w;
}

Outcome run_case(Library& lib, const Case& c, const exact::DensityOfStates& states) {
    const auto started = std::chrono::steady_clock::now();
    System system(c.sizes);
    place_straight(system);
    Sampler sampler(lib, system, c.config);
    const Series s = sample(sampler, system, c.warmup, c.samples, c.stride);
    Outcome o;
    o.exact = exact::averages(states, c.config.energies, c.config.temperature);
    std::vector<double> squares;
    // Centring on the exact mean makes the variance a plain mean of a series, so blocked() can
    // give it an error too.
    for (double h : s.energy) squares.push_back((h - o.exact.energy) * (h - o.exact.energy));
    o.energy = blocked(s.energy);
    o.energy_variance = blocked(squares);
    o.r2 = blocked(s.r2);
    o.rg2 = blocked(s.rg2);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return o;
}

}  // namespace quorvex::check

namespace quorvex::check {

double OpenOutcome::worst_sigmas() const {
    return std::max(std::fabs(molecules.sigmas(exact.molecules)), std::fabs(energy.sigmas(exact.energy)));
}

OpenOutcome run_open_case(Library& lib, const OpenCase& c, const std::vector<exact::DensityOfStates>& states) {
    const auto started = std::chrono::steady_clock::now();
    System system(c.sizes);
    place_straight(system);
    Sampler sampler(lib, system, c.config);
    sampler.run(c.warmup);
    std::vector<double> m, h;
    for (int64_t k = 0; k < c.samples; ++k) {
        sampler.run(c.stride);
        // M is read afresh after each stride because insertions and deletions change it; c.sizes
        // holds only the start.
        m.push_back(system.sizes().molecules);
        h.push_back(sampler.energy());
    }
    OpenOutcome o;
    o.exact = exact::open_averages(states, c.config.energies, c.config.temperature, c.config.growth.activity);
    o.molecules = blocked(m);
    o.energy = blocked(h);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return o;
}

Estimate widom_weight(Library& lib, const Case& c, int32_t trials, int tests) {
    System system(c.sizes);
    place_straight(system);
    Sampler sampler(lib, system, c.config);
    Widom widom(system, trials, c.config.energies, c.config.temperature, c.config.seed + 1000);
    sampler.run(c.warmup);
    std::vector<double> w;
    for (int64_t k = 0; k < c.samples; ++k) {
        sampler.run(c.stride);
        double sum = 0;
        for (int i = 0; i < tests; ++i) sum += widom.sample();
        // Insertions into one configuration are averaged into a single entry, so the blocking
        // error rests on configurations and not on the number of insertions.
        w.push_back(sum / tests);
    }
    return blocked(w);
}

}  // namespace quorvex::check
