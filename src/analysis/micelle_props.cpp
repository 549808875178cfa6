// Micelle membership, radii of gyration and the four property files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "analysis/micelle.h"
#include "analysis/micelle_grid.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace qv::micelle {

MemberIndex::MemberIndex(int32_t moln, int32_t maxn, int32_t fill, int32_t LE, int32_t edge, _CCC C) : radius_(LE) {
    // An offset of LE or more on one axis is never inside, so only segments
    // within LE - 1 of the box on every axis can be inside for a centre in it.
    const int64_t lim = static_cast<int64_t>(edge) + LE - 1;
    std::vector<std::array<int32_t, 3>> pts;
    for (int32_t I = 1; I <= moln; ++I)
        for (int32_t J = 1; J <= maxn; ++J) {
            const int32_t* p = row(C, J, I);
            if (p[3] != fill) continue;
            if (std::llabs(p[0]) > lim || std::llabs(p[1]) > lim || std::llabs(p[2]) > lim) continue;
            pts.push_back({p[0], p[1], p[2]});
            mol_.push_back(I);
        }
    grid_ = std::make_unique<Grid>(pts, std::max<int64_t>(radius_.squared_limit(), 1));
}

MemberIndex::~MemberIndex() = default;

std::vector<int32_t> MemberIndex::members(const Column& col) {
    const int32_t cx = static_cast<int32_t>(col[CENTRE_X]), cy = static_cast<int32_t>(col[CENTRE_Y]),
                  cz = static_cast<int32_t>(col[CENTRE_Z]);
    std::vector<int32_t> TGG;
    grid_->around(cx, cy, cz, [&](int32_t id, int64_t x, int64_t y, int64_t z) {
        if (radius_.inside(x - cx, y - cy, z - cz)) TGG.push_back(mol_[static_cast<size_t>(id)]);
        return true;
    });
    std::sort(TGG.begin(), TGG.end());
    TGG.erase(std::unique(TGG.begin(), TGG.end()), TGG.end());
    return TGG;
}

std::vector<int32_t> members(const Column& col, int32_t moln, int32_t maxn, int32_t fill, int32_t LE, int32_t edge,
                             _CCC C) {
    return MemberIndex(moln, maxn, fill, LE, edge, C).members(col);
}

namespace {

// S = sum over all ordered pairs (a, b) of the taken segments of
// D*(xa-xb)^2 + F*(ya-yb)^2 + G*(za-zb)^2, each term an integer.  Over all
// ordered pairs, sum (ra-rb)^2 = 2*n*sum r^2 - 2*(sum r)^2, exact in integers;
// coordinates are taken relative to the first segment to keep them small.
// While the exact sum stays below 2^53 every partial sum of the pair loop is
// an exactly represented integer, so the loop's double result is the exact
// sum; beyond that (or if the integers would overflow) the pair loop itself
// gives the result.
double pair_sum(const std::vector<std::array<int32_t, 3>>& seg, const int32_t w[3]) {
    const int64_t n = static_cast<int64_t>(seg.size());
    if (n == 0) return 0.0;
    bool ok = true;
    int64_t S = 0;
    for (int k = 0; k < 3 && ok; ++k) {
        if (w[k] == 0) continue;
        int64_t s1 = 0, s2 = 0;  // sum r, sum r^2
        for (const auto& p : seg) {
            const int64_t r = static_cast<int64_t>(p[static_cast<size_t>(k)]) - seg[0][static_cast<size_t>(k)];
            int64_t r2 = 0;
            if (__builtin_mul_overflow(r, r, &r2) || __builtin_add_overflow(s1, r, &s1) ||
                __builtin_add_overflow(s2, r2, &s2)) {
                ok = false;
                break;
            }
        }
        int64_t a = 0, b = 0, term = 0;  // 2*n*s2 - 2*s1^2, weighted
        ok = ok && !__builtin_mul_overflow(2 * n, s2, &a) && !__builtin_mul_overflow(s1, 2 * s1, &b) &&
             !__builtin_sub_overflow(a, b, &term) && !__builtin_mul_overflow(term, static_cast<int64_t>(w[k]), &term) &&
             !__builtin_add_overflow(S, term, &S);
    }
    if (ok && S >= 0 && S < (int64_t{1} << 53)) return static_cast<double>(S);
    double Sd = 0;
    for (const auto& a : seg)
        for (const auto& b : seg) {
            const int64_t dx = static_cast<int64_t>(a[0]) - b[0], dy = static_cast<int64_t>(a[1]) - b[1],
                          dz = static_cast<int64_t>(a[2]) - b[2];
            Sd = Sd + w[0] * (static_cast<double>(dx) * dx) + w[1] * (static_cast<double>(dy) * dy) +
                 w[2] * (static_cast<double>(dz) * dz);
        }
    return Sd;
}

// Radius from the pair sum of n segments: sqrt(|S|)/(n+1)/sqrt(2).
double radius(double S, int64_t n) { return std::sqrt(std::fabs(S)) / static_cast<double>(n + 1) / 1.4142135623730951; }

std::vector<std::array<int32_t, 3>> segments(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, bool core,
                                             int32_t fill) {
    std::vector<std::array<int32_t, 3>> seg;
    for (int32_t m : TGG)
        for (int32_t K = 1; K <= maxn; ++K) {
            const int32_t* p = row(C, K, m);
            if (!core || p[3] == fill) seg.push_back({p[0], p[1], p[2]});
        }
    return seg;
}

}  // namespace

double RG_MICELLE(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, int32_t D, int32_t F, int32_t G) {
    const auto seg = segments(TGG, maxn, C, false, 0);
    const int32_t w[3] = {D, F, G};
    return radius(pair_sum(seg, w), static_cast<int64_t>(seg.size()));
}

double RG_CORE(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, int32_t fill, int32_t D, int32_t F, int32_t G,
               int32_t* MAXH) {
    const auto seg = segments(TGG, maxn, C, true, fill);
    const int32_t w[3] = {D, F, G};
    const int64_t n = static_cast<int64_t>(seg.size());
    *MAXH = static_cast<int32_t>(std::nearbyint(static_cast<double>(n) / static_cast<double>(TGG.size())));
    return radius(pair_sum(seg, w), n);
}

namespace {

constexpr double PI = 3.141592653589793;

// A density whose divisor is 0 is written as 0.
double density(double count, double volume_cube) {
    if (volume_cube == 0) return 0.0;
    return count / 4 / PI / volume_cube * 3 * 8;
}

}  // namespace

void write_property_files(const std::vector<Column>& table, int32_t MAXH, int32_t maxn) {
    const char* names[4] = {"R_micelle_data.txt", "R_micelle_data_E.txt", "R_micelle_data_RG_3D.txt",
                            "R_micelle_data_RG_2D.txt"};
    for (int f = 0; f < 4; ++f) {
        OutFile out(names[f], OutFile::Append);  // created when it does not exist
        for (size_t i = 0; i < table.size(); ++i) {
            const Column& a = table[i];
            const std::string m = fmt_int(static_cast<int64_t>(i) + 1, 5);
            switch (f) {
                case 0:
                    if (a[AGGREGATION] > 1)
                        out.line(m + fmt_fixed(a[CENTRE_X], 5, 0) + fmt_fixed(a[CENTRE_Y], 5, 0) +
                                 fmt_fixed(a[CENTRE_Z], 5, 0) + fmt_fixed(a[AGGREGATION], 5, 0));
                    break;
                case 1:
                    if (a[AGGREGATION] > 1)
                        out.line(m + fmt_fixed(a[AGGREGATION], 5, 0) +
                                 fmt_fixed(a[ENTROPY_SUM] / a[AGGREGATION], 10, 3) +
                                 fmt_fixed(a[ENERGY_SUM] / a[AGGREGATION], 10, 3));
                    break;
                case 2:
                    if (a[AGGREGATION] > 4) {
                        const double rc3 = std::pow(a[RG_CORE_3D], 3), rm3 = std::pow(a[RG_MICELLE_3D], 3);
                        const double DENSCORE = density(MAXH, rc3);
                        const double DENSSHELL = density(maxn - MAXH, rm3 - rc3);
                        out.line(m + fmt_fixed(a[AGGREGATION], 5, 0) + fmt_fixed(a[RG_CORE_3D], 10, 3) +
                                 fmt_fixed(a[RG_MICELLE_3D], 10, 3) + fmt_fixed(DENSCORE, 10, 3) +
                                 fmt_fixed(DENSSHELL, 10, 3));
                    }
                    break;
                default:
                    if (a[AGGREGATION] > 4)
                        out.line(m + fmt_fixed(a[AGGREGATION], 5, 0) + fmt_fixed(a[RG_CORE_2D], 10, 3) +
                                 fmt_fixed(a[RG_MICELLE_2D], 10, 3));
                    break;
            }
        }
        out.line("");
        out.close();
    }
}

}  // namespace qv::micelle
