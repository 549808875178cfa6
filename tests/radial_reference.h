// The radial pair counts of the box computed the direct way: every site of the
// box against every site of the cube of half-width 10 around it, each read
// through the periodic wrap.  Reference for the bit-parallel count of the
// library (tests and benchmark).
#pragma once

#include <cmath>

#include "analysis/measure.h"
#include "lattice/lattice.h"

namespace qvtest {

inline void direct_radial_counts(int32_t edge, _LLL l, qv::RadialCounts& counts) {
    for (auto& r : counts) r.fill(0);
    for (int32_t i = -edge; i <= edge; ++i)
        for (int32_t j = -edge; j <= edge; ++j)
            for (int32_t k = -edge; k <= edge; ++k) {
                const int32_t c = qv::rl(i, j, k, edge, l);
                if (c > 2) continue;  // codes other than 0, 1, 2 are never counted
                for (int32_t x = i - 10; x <= i + 10; ++x)
                    for (int32_t y = j - 10; y <= j + 10; ++y)
                        for (int32_t z = k - 10; z <= k + 10; ++z) {
                            const double d = std::sqrt(
                                static_cast<double>((i - x) * (i - x) + (j - y) * (j - y) + (k - z) * (k - z)));
                            if (d == 0) continue;
                            if (qv::rl(x, y, z, edge, l) == c)
                                ++counts[static_cast<size_t>(std::lround(10 * d))][static_cast<size_t>(c)];
                        }
            }
}

}  // namespace qvtest
