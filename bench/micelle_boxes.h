// Hand-built configurations for the micelle search: self-avoiding random
// chains, either anywhere in the box or with their tail ends near a few
// centres (so that tails gather into clusters), and chains carried into other
// periodic images of the box.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lattice/lattice.h"

namespace boxes {

inline void clear(_LLL L, _CCC C, int edge) {
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            std::memset(qv::lattice_bytes(L) + qv::site_offset(x, y, -edge), 0, static_cast<size_t>(2 * edge + 1));
    std::memset(C, 0, sizeof(QV_COORD));
}

struct Options {
    int edge = 20;
    int moln = 100;
    int maxn = 20;
    int headn = 4;
    int clusters = 0;     // 0: chains anywhere; otherwise tail ends near this many centres
    int spread = 3;       // how far from its centre a tail end may start
    double images = 0.0;  // share of molecules moved into another periodic image
    uint32_t seed = 1;
};

// Grows molecules 1 ... moln (as many as fit; returns their number).  Segments
// 1 ... headn are heads (kind 2), the others tails (kind 1); a clustered chain
// is grown from its last (tail) segment outwards.
inline int build(_LLL L, _CCC C, const Options& o) {
    clear(L, C, o.edge);
    std::mt19937 g(o.seed);
    const int B = 2 * o.edge + 1;
    std::uniform_int_distribution<int> any(-o.edge, o.edge), step(0, 5), near(-o.spread, o.spread);
    std::vector<std::array<int, 3>> centres;
    for (int k = 0; k < o.clusters; ++k) centres.push_back({any(g), any(g), any(g)});
    static const int D[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    int placed = 0;
    for (int mol = 1; mol <= o.moln; ++mol) {
        bool ok = false;
        for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
            std::vector<std::array<int, 3>> s;
            std::array<int, 3> p;
            if (centres.empty()) {
                p = {any(g), any(g), any(g)};
            } else {
                const auto& c = centres[static_cast<size_t>(mol) % centres.size()];
                p = {c[0] + near(g), c[1] + near(g), c[2] + near(g)};
            }
            auto free_site = [&](const std::array<int, 3>& q) {
                if (qv::rl(q[0], q[1], q[2], o.edge, L) != 0) return false;
                for (const auto& t : s)
                    if (qv::wrap(t[0], o.edge) == qv::wrap(q[0], o.edge) &&
                        qv::wrap(t[1], o.edge) == qv::wrap(q[1], o.edge) &&
                        qv::wrap(t[2], o.edge) == qv::wrap(q[2], o.edge))
                        return false;
                return true;
            };
            if (!free_site(p)) continue;
            s.push_back(p);
            while (static_cast<int>(s.size()) < o.maxn) {
                bool moved = false;
                for (int tries = 0; tries < 12 && !moved; ++tries) {
                    const int* d = D[step(g)];
                    const std::array<int, 3> q{s.back()[0] + d[0], s.back()[1] + d[1], s.back()[2] + d[2]};
                    if (free_site(q)) {
                        s.push_back(q);
                        moved = true;
                    }
                }
                if (!moved) break;
            }
            if (static_cast<int>(s.size()) < o.maxn) continue;
            if (!centres.empty()) std::reverse(s.begin(), s.end());  // tail end at the centre
            for (int k = 0; k < o.maxn; ++k) {
                const int kind = k < o.headn ? 2 : 1;
                qv::cc(C, k + 1, mol, 1) = s[static_cast<size_t>(k)][0];
                qv::cc(C, k + 1, mol, 2) = s[static_cast<size_t>(k)][1];
                qv::cc(C, k + 1, mol, 3) = s[static_cast<size_t>(k)][2];
                qv::cc(C, k + 1, mol, 4) = kind;
                qv::wl(s[static_cast<size_t>(k)][0], s[static_cast<size_t>(k)][1], s[static_cast<size_t>(k)][2], kind,
                       o.edge, L);
            }
            ok = true;
        }
        if (!ok) break;
        ++placed;
    }
    // Carry some molecules whole box edges away: the lattice stays the same.
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> shift(-2, 2);
    for (int mol = 1; mol <= placed; ++mol) {
        if (!(u(g) < o.images)) continue;
        const int sx = shift(g) * B, sy = shift(g) * B, sz = shift(g) * B;
        for (int k = 1; k <= o.maxn; ++k) {
            qv::cc(C, k, mol, 1) += sx;
            qv::cc(C, k, mol, 2) += sy;
            qv::cc(C, k, mol, 3) += sz;
        }
    }
    return placed;
}

}  // namespace boxes
