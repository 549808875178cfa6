// What the pivot's missing inverses cost.  The library's _Pivot draws one of
// five turns; the quarter turn about z and the third of a turn about
// (1, -1, -1) have no inverse among the five, so the engine refuses such a
// pivot unless another draw leads back (pivot_ways(new, old) = 0).
//
//   validate_pivot [--scale s]
//
// 1. Proposal breakdown: one athermal chain in an otherwise empty box,
//    _Pivot on a uniform inner segment as the engine calls it, each outcome
//    counted: blocked by the library (returned 0), no change, made but
//    without a way back (refused), made with a way back (then accepted with
//    min(1, back / forward), or put back).
// 2. Decorrelation: the counts of bonds along x and along y of that chain under a
//    pivot-only and a reptation-only thermal engine (athermal), its
//    integrated autocorrelation time in sweeps and in attempts per segment.
// Prints figures with their error bars; checks nothing (a measurement).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quorvex/library.h"
#include "quorvex/proposals.h"
#include "quorvex/sampler.h"
#include "quorvex/statistics.h"
#include "quorvex/system.h"

using namespace quorvex;

namespace {

double g_scale = 1.0;

std::vector<Site> chain_of(const System& s) {
    const BoxView b = s.view();
    std::vector<Site> c;
    for (int32_t r = 1; r <= b.sizes.segments; ++r) c.push_back({b.x(1, r), b.y(1, r), b.z(1, r)});
    return c;
}

void put(System& s, const std::vector<Site>& c, bool lay) {
    const BoxView b = s.view();
    const int32_t e = b.sizes.edge;
    _LATTICE& l = *s.lattice();
    QV_COORD& t = *s.table();
    for (size_t i = 0; i < c.size(); ++i) {
        const int32_t r = static_cast<int32_t>(i) + 1;
        if (lay)
            for (int k = 0; k < 3; ++k) t[r][0][k] = c[i][static_cast<size_t>(k)];
        l[fold(c[i][0], e) + QV_LL][fold(c[i][1], e) + QV_LL][fold(c[i][2], e) + QV_LL] =
            lay ? static_cast<uint8_t>(t[r][0][3]) : 0;
    }
}

void breakdown(Library& lib, int32_t n) {
    System s(Sizes{1, n, 4, 30});
    s.grow(lib);
    std::mt19937 g(n);
    const int64_t attempts = static_cast<int64_t>(400000 * g_scale);
    int64_t blocked = 0, same = 0, no_way_back = 0, accepted = 0, rejected = 0;
    std::vector<double> refused_series;  // per block of 1000 made moves: the refused share
    int64_t made_in_block = 0, refused_in_block = 0;
    for (int64_t i = 0; i < attempts; ++i) {
        const int32_t seg = 2 + static_cast<int32_t>(g() % static_cast<uint32_t>(n - 2));
        const std::vector<Site> old = chain_of(s);
        _CCC c = s.table();
        _LLL l = s.lattice();
        if (lib.fn()._Pivot(seg, n, 1, &c, 30, &l) == 0) {
            ++blocked;
            continue;
        }
        const std::vector<Site> now = chain_of(s);
        if (now == old) {
            ++same;
            continue;
        }
        const int forward = pivot_ways(old, now), back = pivot_ways(now, old);
        bool keep = false;
        if (back == 0) {
            ++no_way_back;
            ++refused_in_block;
        } else {
            keep = back >= forward || std::uniform_real_distribution<double>(0, 1)(g) < double(back) / forward;
            ++(keep ? accepted : rejected);
        }
        if (++made_in_block == 1000) {
            refused_series.push_back(refused_in_block / 1000.0);
            made_in_block = refused_in_block = 0;
        }
        if (!keep) {
            put(s, now, false);
            put(s, old, true);
        }
    }
    const Estimate e = estimate(refused_series);
    const int64_t made = no_way_back + accepted + rejected;
    std::printf(
        "N=%d: %lld pivot calls: blocked %.4f, no change %.4f, made %.4f of the calls; of the moves made: "
        "no way back (refused) %.4f +- %.4f, accepted %.4f, rejected by back/forward %.4f\n",
        n, static_cast<long long>(attempts), double(blocked) / attempts, double(same) / attempts,
        double(made) / attempts, double(no_way_back) / made, e.error, double(accepted) / made, double(rejected) / made);
}

void decorrelation(Library& lib, int32_t n, MoveType type) {
    System s(Sizes{1, n, 4, 30});
    s.grow(lib);
    SamplerConfig cfg;
    cfg.mix = MoveMix{};
    cfg.mix[type] = 1.0;
    cfg.seed = 17;
    Sampler sampler(lib, s, cfg);
    sampler.run(2000);
    const int64_t sweeps = static_cast<int64_t>(200000 * g_scale);
    std::vector<double> bonds_x, bonds_y;
    for (int64_t i = 0; i < sweeps; ++i) {
        sampler.sweep();
        const BoxView b = s.view();
        int along_x = 0, along_y = 0;
        for (int32_t r = 2; r <= n; ++r) {
            along_x += b.x(1, r) != b.x(1, r - 1);
            along_y += b.y(1, r) != b.y(1, r - 1);
        }
        bonds_x.push_back(along_x);
        bonds_y.push_back(along_y);
    }
    std::printf("N=%d %s only (%lld sweeps of %d attempts, acceptance %.4f):\n", n, move_name(type),
                static_cast<long long>(sweeps), n, sampler.counters().acceptance(type));
    for (const auto& [axis, series] : {std::pair{"x", &bonds_x}, std::pair{"y", &bonds_y}}) {
        const Estimate e = estimate(*series);
        std::printf("  bonds along %s: mean %.4f +- %.4f (exact %.4f), tau = %.2f +- %.2f sweeps%s\n", axis, e.mean,
                    e.error, (n - 1) / 3.0, e.tau, e.tau_error, e.trustworthy ? "" : " (too short: not trustworthy)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--scale") g_scale = std::atof(argv[i + 1]);
    Library lib(QV_LIBRARY_PATH);
    for (int32_t n : {20, 50}) breakdown(lib, n);
    for (int32_t n : {20, 50})
        for (MoveType t : {MoveType::pivot, MoveType::reptation}) decorrelation(lib, n, t);
    return 0;
}
