// validate_peer: the mean energy of the benchmark's peer (bench/thermal_peer.h)
// against the thermal engine's, on the default box (100 chains of 20, 4
// heads, EDGE 20), at T = 2 and T = 1.  Each runs from its own start:
// `warmup` sweeps, then H after every sweep for `samples` sweeps; the means
// are compared by their blocking errors.  A difference within 4 combined
// standard errors passes.  --biased runs the peer without reptation's
// factor m / m' as well, to show what a faulty peer looks like.
//
//   validate_peer [--scale X] [--biased]
//
// Exit status 0 when both temperatures agree, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorvex/defaults.h"
#include "quorvex/sampler.h"
#include "quorvex/statistics.h"
#include "thermal_peer.h"

using namespace quorvex;

namespace {

struct Run {
    Estimate h;  // H per molecule
    double seconds = 0;
};

Run engine_run(double t, int64_t warmup, int64_t samples) {
    Library lib(QV_LIBRARY_PATH);
    System system(defaults::classic::sizes());
    system.grow(lib);
    SamplerConfig c = defaults::classic::sampler();
    c.temperature = t;
    c.seed = 7;
    Sampler sampler(lib, system, c);
    const auto t0 = std::chrono::steady_clock::now();
    sampler.run(warmup);
    std::vector<double> h;
    for (int64_t i = 0; i < samples; ++i) {
        sampler.sweep();
        h.push_back(sampler.energy() / defaults::classic::kMolecules);
    }
    if (sampler.recompute_energy() / defaults::classic::kMolecules != h.back())
        std::printf("  engine: tracked H differs from a recount\n");
    return {estimate(h), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

Run peer_run(double t, int64_t warmup, int64_t samples, bool hastings) {
    peer::Settings s;
    s.temperature = t;
    s.seed = 11;
    s.hastings = hastings;
    peer::Box box(s);
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < warmup; ++i) box.sweep();
    std::vector<double> h;
    for (int64_t i = 0; i < samples; ++i) {
        box.sweep();
        h.push_back(box.energy() / s.molecules);
    }
    if (std::fabs(box.count_energy() - box.energy()) > 1e-6)
        std::printf("  peer: tracked H %.6f differs from a recount %.6f\n", box.energy(), box.count_energy());
    return {estimate(h), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

double sigmas(const Estimate& a, const Estimate& b) {
    return (a.mean - b.mean) / std::sqrt(a.error * a.error + b.error * b.error);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    bool biased = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--biased"))
            biased = true;
        else {
            std::fprintf(stderr, "usage: validate_peer [--scale X] [--biased]\n");
            return 2;
        }
    }
    int failed = 0;
    struct Temperature {
        double t;
        int64_t warmup, samples;
    };
    for (const Temperature& c : {Temperature{2.0, 2000, 20000}, Temperature{1.0, 20000, 60000}}) {
        const int64_t warmup = static_cast<int64_t>(c.warmup * scale),
                      samples = static_cast<int64_t>(c.samples * scale);
        const Run e = engine_run(c.t, warmup, samples), p = peer_run(c.t, warmup, samples, true);
        const double d = sigmas(p.h, e.h);
        const bool ok = std::fabs(d) < 4.0;
        failed += !ok;
        std::printf(
            "T = %.1f, %lld + %lld sweeps: H per molecule engine %s (%.1f s), peer %s (%.1f s): %+.2f sigma %s\n", c.t,
            static_cast<long long>(warmup), static_cast<long long>(samples), format_estimate(e.h).c_str(), e.seconds,
            format_estimate(p.h).c_str(), p.seconds, d, ok ? "ok" : "DIFFERENT");
        if (biased) {
            const Run b = peer_run(c.t, warmup, samples, false);
            std::printf("  peer without m / m': %s: %+.2f sigma %s\n", format_estimate(b.h).c_str(), sigmas(b.h, e.h),
                        std::fabs(sigmas(b.h, e.h)) < 4.0 ? "not seen" : "seen");
        }
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
