// Small fixtures shared by the engine's tests: chains laid by hand into a
// System, and copies of the part of the arrays a box uses.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quorvex/proposals.h"
#include "quorvex/system.h"

namespace qvengine {

// Writes molecule `mol` with the given unwrapped sites into the table
// (kinds 2 for the first `heads` segments) and its kinds into the lattice.
inline void lay(quorvex::System& s, int32_t mol, const std::vector<quorvex::Site>& sites, int32_t heads) {
    QV_COORD& c = *s.table();
    const int32_t e = s.sizes().edge;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const int32_t kind = static_cast<int32_t>(i) < heads ? 2 : 1;
        for (int k = 0; k < 3; ++k) c[i + 1][mol - 1][k] = sites[i][static_cast<std::size_t>(k)];
        c[i + 1][mol - 1][3] = kind;
        (*s.lattice())[quorvex::fold(sites[i][0], e) + QV_LL][quorvex::fold(sites[i][1], e) + QV_LL]
                      [quorvex::fold(sites[i][2], e) + QV_LL] = static_cast<uint8_t>(kind);
    }
}

// A straight chain of n segments from `start` along x.
inline std::vector<quorvex::Site> straight(int32_t n, quorvex::Site start) {
    std::vector<quorvex::Site> sites;
    for (int32_t i = 0; i < n; ++i) sites.push_back({start[0] + i, start[1], start[2]});
    return sites;
}

// The box's lattice bytes and the table rows 0 ... n+1 of every molecule.
struct Copy {
    std::vector<uint8_t> sites;
    std::vector<int32_t> rows;
    bool operator==(const Copy&) const = default;
};

inline Copy copy_of(const quorvex::System& s) {
    Copy c;
    const quorvex::Sizes& z = s.sizes();
    for (int32_t x = -z.edge; x <= z.edge; ++x)
        for (int32_t y = -z.edge; y <= z.edge; ++y)
            for (int32_t w = -z.edge; w <= z.edge; ++w)
                c.sites.push_back((*s.lattice())[x + QV_LL][y + QV_LL][w + QV_LL]);
    for (int32_t m = 1; m <= z.molecules; ++m)
        for (int32_t i = 0; i <= z.segments + 1; ++i)
            for (int k = 0; k < 4; ++k) c.rows.push_back((*s.table())[i][m - 1][k]);
    return c;
}

}  // namespace qvengine
