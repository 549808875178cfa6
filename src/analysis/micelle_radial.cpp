// Local radial distribution around the largest micelles: the shares of empty,
// kind-1 and kind-2 sites at each distance from a micelle's centre.
#include <array>
#include <cmath>
#include <string>

#include "analysis/micelle.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace qv::micelle {

// For up to five leading rows of the table, counts the sites of the cube of half-width h around
// the centre by distance bin and code, then writes each bin's shares to a file per micelle. norm()
// must have filled RADIAL_N first, since bins where it is 0 are skipped.
void RADIAL_P(const std::vector<Column>& table, int32_t h, int32_t edge, _LLL L, double ISTEP, double JSTEP,
              int32_t WSK) {
    // Bins run to 1000. The cube's corner lies at h*sqrt(3), so h = 57 reaches bin 987, while h =
    // 58 would reach 1005.
    std::vector<std::array<double, 3>> RADIAL(1001);
    for (int32_t TT = 1; TT <= 5; ++TT) {
        con_write(".");
        for (auto& r : RADIAL) r = {0.0, 0.0, 0.0};
        const bool exists = static_cast<size_t>(TT) <= table.size();
        const Column none{};
        const Column& col = exists ? table[static_cast<size_t>(TT) - 1] : none;
        if (col[AGGREGATION] < 3) return;  // ordered by size: no later micelle is larger
        const int32_t I1 = static_cast<int32_t>(std::nearbyint(col[CENTRE_X]));
        const int32_t J1 = static_cast<int32_t>(std::nearbyint(col[CENTRE_Y]));
        const int32_t K1 = static_cast<int32_t>(std::nearbyint(col[CENTRE_Z]));
        for (int32_t I = I1 - h; I <= I1 + h; ++I)
            for (int32_t J = J1 - h; J <= J1 + h; ++J)
                for (int32_t K = K1 - h; K <= K1 + h; ++K) {
                    const int64_t m =
                        static_cast<int64_t>(I1 - I) * (I1 - I) + (J1 - J) * (J1 - J) + (K1 - K) * (K1 - K);
                    if (m == 0) continue;
                    const int32_t c = rl(I, J, K, edge, L);
                    // Codes above 2 also stay out of the divisor, so the three shares sum to 1.
                    // For m = 2, floor(14.14 + 0.5) gives bin 14, printed as 1.40.
                    if (c <= 2) RADIAL[static_cast<size_t>(distance_bin(m))][static_cast<size_t>(c)] += 1;
                }
        std::string name = "Radial_LocDistr_S=" + fmt_counter(JSTEP) + "_M=" + std::to_string(TT);
        if (WSK != 0) name += "_I=" + fmt_counter(ISTEP);
        name += ".txt";
        OutFile FF(name, OutFile::Create);
        for (int n = 1; n <= 500; ++n) {
            if (RADIAL_N[n] == 0) continue;
            auto& r = RADIAL[static_cast<size_t>(n)];
            const double s = r[0] + r[1] + r[2];
            // A bin without counted sites keeps its zeros and is still written as a row, for
            // instance beyond bin 87 when h = 5.
            if (s != 0)
                for (double& v : r) v /= s;
        }
        for (int n = 1; n <= 200; ++n) {
            if (RADIAL_N[n] == 0) continue;
            const auto& r = RADIAL[static_cast<size_t>(n)];
            FF.line(fmt_fixed(n / 10.0, 8, 2) + fmt_fixed(r[0], 15, 7) + fmt_fixed(r[1], 15, 7) +
                    fmt_fixed(r[2], 15, 7));
        }
        FF.close();
    }
}

}  // namespace qv::micelle
