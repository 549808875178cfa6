// The sizes of a simulated box and a read-only view of the host's two arrays
// (the lattice and the coordinate table the library works on).
#pragma once

#include <cstdint>

#include "quorvex.h"

namespace quorvex {

struct Sizes {
    int32_t molecules = 0;  // molecules 1 ... molecules
    int32_t segments = 0;   // segments per molecule, 1 ... segments
    int32_t heads = 0;      // head segments per molecule
    int32_t edge = 0;       // half edge: sites -edge ... edge on each axis

    int32_t side() const { return 2 * edge + 1; }
    int64_t segment_count() const { return int64_t{molecules} * segments; }
};

// Folds a coordinate into -edge ... edge (periodic box of side 2*edge+1).
// A coordinate at most one side out, the common case of a chain that
// crossed a face, is folded without a division.
inline int32_t fold(int64_t v, int32_t edge) {
    if (v >= -edge && v <= edge) return static_cast<int32_t>(v);
    const int64_t side = 2 * int64_t{edge} + 1;
    if (v > edge && v - side <= edge) return static_cast<int32_t>(v - side);
    if (v < -edge && v + side >= -edge) return static_cast<int32_t>(v + side);
    int64_t r = (v + edge) % side;
    if (r < 0) r += side;
    return static_cast<int32_t>(r - edge);
}

// Folds the coordinates of one chain along one axis: one division for a
// reference coordinate of the chain, then only comparisons for coordinates
// a few box sides from it at most.
class ChainFold {
public:
    ChainFold(int64_t reference, int32_t edge)
        : edge_(edge), side_(2 * int64_t{edge} + 1), base_(reference - fold(reference, edge)) {}
    int32_t operator()(int64_t v) const {
        int64_t w = v - base_;
        while (w > edge_) w -= side_;
        while (w < -edge_) w += side_;
        return static_cast<int32_t>(w);
    }

private:
    int64_t edge_, side_, base_;
};

// What the engine's analyses read: the table (segment s of molecule m at
// (*table)[s][m-1][0..3] = x, y, z unwrapped as stored, and kind 1 tail /
// 2 head) and the lattice (site codes, x slowest, offset 300 on each axis).
struct BoxView {
    const QV_COORD* table = nullptr;
    const _LATTICE* lattice = nullptr;
    Sizes sizes;

    int32_t x(int32_t mol, int32_t seg) const { return (*table)[seg][mol - 1][0]; }
    int32_t y(int32_t mol, int32_t seg) const { return (*table)[seg][mol - 1][1]; }
    int32_t z(int32_t mol, int32_t seg) const { return (*table)[seg][mol - 1][2]; }
    int32_t kind(int32_t mol, int32_t seg) const { return (*table)[seg][mol - 1][3]; }
    // Site code at a coordinate, through the periodic wrap.
    uint8_t site(int64_t x, int64_t y, int64_t z) const {
        const int32_t e = sizes.edge;
        return (*lattice)[fold(x, e) + QV_LL][fold(y, e) + QV_LL][fold(z, e) + QV_LL];
    }
};

}  // namespace quorvex
