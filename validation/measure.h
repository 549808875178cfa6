// Measurements on a running sampler for the validations: chain sizes from
// the table, and the mean of a time series with its standard error by
// blocking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvex/box.h"
#include "exact.h"
#include "quorvex/sampler.h"

namespace quorvex::check {

// Mean over the molecules of the end-to-end distance squared and of the
// radius of gyration squared (stored coordinates are continuous).
double mean_r2(const BoxView& box);
double mean_rg2(const BoxView& box);

struct Estimate {
    double mean = 0;
    double error = 0;  // standard error of the mean, by blocking
    // Deviation from an exact value in standard errors.
    double sigmas(double exact) const { return error > 0 ? (mean - exact) / error : 0.0; }
};

// Blocking (Flyvbjerg-Petersen): the series is halved into block means
// until fewer than 32 blocks remain; the error is the largest of the
// standard errors of the levels, which is where they level off for a series
// much longer than its correlation time.
Estimate blocked(const std::vector<double>& series);

// The mean and error of the result `name` of a run's summary.json text; both
// NaN when the summary holds no such result.
Estimate summary_result(const std::string& summary, const std::string& name);

struct Series {
    std::vector<double> energy, r2, rg2;
};

// Runs `warmup` sweeps, then `samples` samples taken every `stride` sweeps.
Series sample(Sampler& sampler, const System& system, int64_t warmup, int64_t samples, int64_t stride);

}  // namespace quorvex::check

namespace quorvex::check {

// One validation case: a box, the sampler's settings and the run length.
struct Case {
    Sizes sizes;
    SamplerConfig config;
    int64_t warmup = 0, samples = 0, stride = 1;
};

struct Outcome {
    Estimate energy, energy_variance, r2, rg2;
    exact::Averages exact;
    double seconds = 0;
    // The largest deviation of the four estimates, in standard errors.
    double worst_sigmas() const;
};

// Lays molecule m straight along x from (-edge, y, z), one line of the box
// per molecule (y running fastest), into an empty box: a start that needs no
// room search, for boxes too small for the library's growth.
void place_straight(System& system);

// Lays the chains out straight, samples them and compares with the exact averages of the
// case's energies and temperature.  The variance is estimated as the mean
// of (H - <H>_exact)^2.
Outcome run_case(Library& lib, const Case& c, const exact::DensityOfStates& states);

}  // namespace quorvex::check

namespace quorvex::check {

// A grand-canonical case: the box (sizes.molecules the start, laid out
// straight), the sampler's settings with the activity and capacity in
// config.growth, and the run length.
struct OpenCase {
    Sizes sizes;
    SamplerConfig config;
    int64_t warmup = 0, samples = 0, stride = 1;
};

struct OpenOutcome {
    Estimate molecules, energy;
    exact::OpenAverages exact;
    double seconds = 0;
    double worst_sigmas() const;  // of <M> and <H>
};

// Samples M and H and compares with the exact averages over `states`
// (exact::open_box_states with K = config.growth.max_molecules).
OpenOutcome run_open_case(Library& lib, const OpenCase& c, const std::vector<exact::DensityOfStates>& states);

// Widom test insertions in the canonical box of sizes.molecules molecules:
// the mean weight with its blocking error, `tests` insertions after each of
// `samples` strides.
Estimate widom_weight(Library& lib, const Case& c, int32_t trials, int tests);

}  // namespace quorvex::check
