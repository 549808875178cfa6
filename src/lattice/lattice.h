// Lattice and coordinate table access used by every subsystem.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "library/quorvex.h"

namespace qv {

constexpr int32_t LL = 300;               // largest half edge
constexpr int32_t SIDE = 601;             // sites per axis of the array
constexpr std::ptrdiff_t PLANE = 361201;  // 601 * 601
constexpr int32_t MAXROWS = 1000;         // molecules and segments per molecule

// Periodic wrap: the one value in -edge ... edge congruent to v modulo 2*edge+1.
// Callers guarantee edge >= 0.  Coordinates within one period of the box (the
// usual case, one predictable test) are corrected by selection rather than by
// branches on where the coordinate lies; anything farther falls back to an
// exact remainder.
inline int32_t wrap(int32_t v, int32_t edge) {
    const int32_t b = 2 * edge + 1;
    // v in -edge - b ... edge + b, tested in unsigned arithmetic (no overflow).
    if (static_cast<uint32_t>(v) + static_cast<uint32_t>(edge + b) <= static_cast<uint32_t>(2 * (edge + b))) {
        int32_t r = v > edge ? v - b : v;
        r = r < -edge ? r + b : r;
        return r;
    }
    int64_t r = (static_cast<int64_t>(v) + edge) % b;
    if (r < 0) r += b;
    return static_cast<int32_t>(r - edge);
}

// Byte offset of site (x, y, z), each in -300 ... 300.
inline std::ptrdiff_t site_offset(int32_t x, int32_t y, int32_t z) {
    return (static_cast<std::ptrdiff_t>(x) + LL) * PLANE + (static_cast<std::ptrdiff_t>(y) + LL) * SIDE +
           (static_cast<std::ptrdiff_t>(z) + LL);
}

// Byte step of one site along x, y and z.
constexpr std::ptrdiff_t AXIS_STRIDE[3] = {PLANE, SIDE, 1};

inline uint8_t* lattice_bytes(_LLL l) { return reinterpret_cast<uint8_t*>(l); }

#if defined(QV_TRACE_ACCESS)
// Access tracing for the floor benchmark only (never in the shipped library):
// the program that compiles the sources with QV_TRACE_ACCESS defines these
// hooks and is told of every site read and write and every generator output.
void trace_read(std::ptrdiff_t offset);
void trace_write(std::ptrdiff_t offset, uint8_t value);
void trace_draw();
#endif

// The moves' only ways to the lattice bytes: one site by byte offset.
inline uint8_t read_at(_LLL l, std::ptrdiff_t offset) {
#if defined(QV_TRACE_ACCESS)
    trace_read(offset);
#endif
    return lattice_bytes(l)[offset];
}
inline void write_at(_LLL l, std::ptrdiff_t offset, uint8_t value) {
#if defined(QV_TRACE_ACCESS)
    trace_write(offset, value);
#endif
    lattice_bytes(l)[offset] = value;
}

// Read the site at the wrapped coordinates.
inline int32_t rl(int32_t x, int32_t y, int32_t z, int32_t edge, _LLL l) {
    return read_at(l, site_offset(wrap(x, edge), wrap(y, edge), wrap(z, edge)));
}
inline int32_t rl(const int32_t* p, int32_t edge, _LLL l) { return rl(p[0], p[1], p[2], edge, l); }

// Write the low eight bits of p at the wrapped coordinates.
inline void wl(int32_t x, int32_t y, int32_t z, int32_t p, int32_t edge, _LLL l) {
    write_at(l, site_offset(wrap(x, edge), wrap(y, edge), wrap(z, edge)), static_cast<uint8_t>(p));
}
inline void wl(const int32_t* p, int32_t value, int32_t edge, _LLL l) { wl(p[0], p[1], p[2], value, edge, l); }

// True when a coordinate of p (x, y, z) is INT32_MAX or INT32_MIN, so that
// forming a neighbour p +- 1 by checked arithmetic would be error 215.
inline bool on_int32_limit(const int32_t* p) {
    auto at_limit = [](int32_t v) { return v == INT32_MAX || v == INT32_MIN; };
    return at_limit(p[0]) || at_limit(p[1]) || at_limit(p[2]);
}

// Byte offset of the site at the wrapped coordinates of p (x, y, z).
inline std::ptrdiff_t wrapped_offset(const int32_t* p, int32_t edge) {
    return site_offset(wrap(p[0], edge), wrap(p[1], edge), wrap(p[2], edge));
}

// Byte offsets of wrapped sites along each axis, (wrap(v) + LL) * stride,
// for every coordinate v within one period of the box and WrapTable::MARGIN
// sites beyond: the site of a row, or of a row moved by a whole-chain move,
// is the sum of three loads.  A view of the WrapTable, held by value so that
// it stays in registers across the moves' lattice writes (a byte store may
// alias any object as far as the compiler knows).
struct Sites {
    uint32_t reach;  // covered coordinates -reach ... reach
    int32_t edge;
    const int32_t* along[3];  // offsets along each axis, indexed by the coordinate
    // True when every coordinate of p lies within one period of the box
    // (|v| <= 3 * edge + 1): p moved by up to WrapTable::MARGIN sites along
    // the axes is in the table, and such a move cannot leave 32 bits.
    bool covers(const int32_t* p) const {
        return (static_cast<uint32_t>(p[0]) + reach <= 2 * reach) & (static_cast<uint32_t>(p[1]) + reach <= 2 * reach) &
               (static_cast<uint32_t>(p[2]) + reach <= 2 * reach);
    }
    // Byte offset of the site of p, covered.
    std::ptrdiff_t offset(const int32_t* p) const {
        return std::ptrdiff_t{along[0][p[0]]} + along[1][p[1]] + along[2][p[2]];
    }
    // Byte offset of the site of any p.
    std::ptrdiff_t site(const int32_t* p) const {
        if (covers(p)) [[likely]]
            return offset(p);
        return wrapped_offset(p, edge);
    }
};

// The move path's wrap by table: wrap(v, edge) stored for every v within one
// period of the box (-edge - b ... edge + b, b = 2*edge + 1) and MARGIN sites
// beyond, so that a site costs three loads and one test instead of three
// wraps.  Beside it, each axis's share of the byte offset of the wrapped
// value (the Sites view), so that a site's offset is three loads and two
// additions.  Built for one half edge at a time and rebuilt when a call uses
// another: unit-level state like the generator, so not for concurrent use
// (only the moves use it).
class WrapTable {
public:
    static constexpr int32_t MARGIN = 5;  // the longest step of a whole-chain move
    // The table for edge (0 ... LL).
    static const WrapTable& of(int32_t edge) {
        if (current_.edge_ != edge) [[unlikely]]
            current_.build(edge);
        return current_;
    }
    // The wrapped coordinates of p (x, y, z) into w, as wrap() gives them.
    void wrap3(const int32_t* p, int32_t* w) const {
        const uint32_t i = static_cast<uint32_t>(p[0]) + bias_, j = static_cast<uint32_t>(p[1]) + bias_,
                       k = static_cast<uint32_t>(p[2]) + bias_;
        if ((i <= last_) & (j <= last_) & (k <= last_)) [[likely]] {
            w[0] = w_[i];
            w[1] = w_[j];
            w[2] = w_[k];
        } else {
            for (int a = 0; a < 3; ++a) w[a] = wrap(p[a], edge_);
        }
    }
    // Byte offset of the site at the wrapped coordinates of p (x, y, z).
    std::ptrdiff_t offset(const int32_t* p) const {
        const uint32_t i = static_cast<uint32_t>(p[0]) + bias_, j = static_cast<uint32_t>(p[1]) + bias_,
                       k = static_cast<uint32_t>(p[2]) + bias_;
        if ((i <= last_) & (j <= last_) & (k <= last_)) [[likely]]
            return std::ptrdiff_t{at_[0][i]} + at_[1][j] + at_[2][k];
        return wrapped_offset(p, edge_);
    }
    // The per-axis offsets as a view for the moves.
    Sites sites() const { return {bias_ - MARGIN, edge_, {&at_[0][bias_], &at_[1][bias_], &at_[2][bias_]}}; }

private:
    void build(int32_t edge);
    static WrapTable current_;
    int32_t edge_ = -1;
    uint32_t bias_ = 0, last_ = 0;  // index of v is v + bias_, up to last_
    static constexpr int32_t SIZE = 2 * (3 * LL + 1 + MARGIN) + 1;
    int32_t w_[SIZE] = {};
    // at_[a][v + bias_]: the share of axis a in site_offset of wrap(v, edge)
    // (the offset is at most SIDE^3 - 1, so each share fits 32 bits).
    int32_t at_[3][SIZE] = {};
};

// Coordinate table element (s, m, k): segment s 0..1000, molecule m 1..1000,
// component k 1..4 (x, y, z, kind).
inline int32_t& cc(_CCC c, int32_t s, int32_t m, int32_t k) {
    return reinterpret_cast<int32_t*>(c)[static_cast<std::ptrdiff_t>(s) * 4000 + (m - 1) * 4 + (k - 1)];
}

// Pointer to row (x, y, z, kind) of segment s of molecule m.
inline int32_t* row(_CCC c, int32_t s, int32_t m) { return &cc(c, s, m, 1); }

}  // namespace qv
