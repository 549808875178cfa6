// Small fixture for the move tests: a cleared box in the shared host arrays,
// chain read-back, and control of the random sequence.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/world.h"

namespace qvtest {

using P = std::array<int, 3>;
using Chain = std::vector<P>;
using MoveFn = int32_t (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*);

// A cleared box of half edge `edge` and a fresh generator (seed 0, no draw yet).
struct Box {
    World& w = world();
    int edge;
    explicit Box(int e = 10) : edge(e) {
        w.clear(e);
        qv::rng() = fresh_rng();
    }
    void place(int mol, const Chain& sites, int headn = 1) { w.place(mol, sites, headn, edge); }
    Chain chain(int mol, int n) const {
        Chain out;
        for (int s = 1; s <= n; ++s) out.push_back({w.c(s, mol, 1), w.c(s, mol, 2), w.c(s, mol, 3)});
        return out;
    }
    std::vector<int> kinds(int mol, int n) const {
        std::vector<int> out;
        for (int s = 1; s <= n; ++s) out.push_back(w.c(s, mol, 4));
        return out;
    }
    // Every byte of the box, x slowest.
    std::vector<uint8_t> bytes() const { return w.box_bytes(edge); }
    int site(const P& p) const { return qv::rl(p[0], p[1], p[2], edge, w.L); }
    void block(const P& p) { qv::wl(p[0], p[1], p[2], 255, edge, w.L); }
    int32_t call(MoveFn f, int32_t n, int32_t maxn, int32_t mol) {
        _CCC C = w.C;
        _LLL L = w.L;
        return f(n, maxn, mol, &C, edge, &L);
    }
};

// Moves the generator to the first position of the seed-0 sequence from which
// the draws that `draws` makes satisfy it, and returns that state: the move
// under test then makes exactly those draws first.
inline qv::RandomSource position_where(const std::function<bool()>& draws) {
    qv::RandomSource r = fresh_rng();
    for (int i = 0; i < 1000000; ++i) {
        qv::rng() = r;
        if (draws()) {
            qv::rng() = r;
            return r;
        }
        r.gen.next();
    }
    ADD_FAILURE() << "no position of the random sequence gives the wanted draws";
    return r;
}

// Number of single draws between `start` and the generator's present state
// (-1 when it is not reached within `limit`).
inline int draws_since(const qv::RandomSource& start, int limit = 200) {
    qv::RandomSource r = start;
    for (int k = 0; k <= limit; ++k) {
        if (r == qv::rng()) return k;
        r = advanced(r, 1);
    }
    return -1;
}

inline Chain translated(const Chain& c, const P& d) {
    Chain out;
    for (const P& p : c) out.push_back({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
    return out;
}

}  // namespace qvtest
