// Random configurations for the engine's tests and benchmarks: chains grown
// by the library's _SAW and moved about by its _Move, in host arrays the
// caller owns.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "quorvex/box.h"
#include "quorvex/library.h"

namespace qvtest {

// Empties the box -edge ... edge of the lattice and the table rows of
// molecules 1 ... molecules.
inline void clear_box(const quorvex::Sizes& z, QV_COORD* table, _LATTICE* lattice) {
    for (int x = -z.edge; x <= z.edge; ++x)
        for (int y = -z.edge; y <= z.edge; ++y)
            std::memset(&(*lattice)[x + QV_LL][y + QV_LL][-z.edge + QV_LL], 0, static_cast<size_t>(z.side()));
    for (int s = 0; s <= z.segments + 1; ++s)
        std::memset(&(*table)[s][0][0], 0, sizeof(int32_t) * 4 * static_cast<size_t>(z.molecules));
}

// Grows every molecule of `z` into an emptied box with _SAW, then makes
// `moves` calls of _Move (local moves 60 %, then 10 % each for inverse or
// rotate, shift, cut and paste and pivot; none of the moves toward the
// centre, so chains spread over the whole box), the molecule and the segment
// drawn from a generator seeded with `seed`.  Chains end up crossing the
// periodic boundary with unwrapped coordinates.
inline quorvex::BoxView random_box(const quorvex::Library& lib, const quorvex::Sizes& z, int64_t moves, uint32_t seed,
                                   QV_COORD* table, _LATTICE* lattice) {
    clear_box(z, table, lattice);
    for (int m = 1; m <= z.molecules; ++m)
        lib.fn()._SAW(m, z.molecules, z.segments, z.heads, z.edge, 0, table, lattice);
    const double strategy[8] = {0.6, 0.7, 0.8, 0.9, 1.0, 1.0, 1.0, 1.0};
    std::mt19937 host(seed);
    std::uniform_int_distribution<int> molecule(1, z.molecules), segment(1, z.segments);
    _CCC c = table;
    _LLL l = lattice;
    for (int64_t i = 0; i < moves; ++i) {
        const int m = molecule(host);
        lib.fn()._Move(segment(host), z.segments, m, strategy, &c, z.edge, &l);
    }
    return quorvex::BoxView{table, lattice, z};
}

}  // namespace qvtest
