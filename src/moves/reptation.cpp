// Reptation (slithering snake): the chain leaves one end site and grows by
// one step at the other end, every segment taking its neighbour's site.
// Only x, y, z travel along the rows; the kind stays with the row index, so
// every site of the chain is written again with the kind of its new row.
#include <cstddef>

#include "moves/moves.h"

namespace qv {

namespace {

inline void copy_xyz(int32_t* to, const int32_t* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Moves the x, y, z of rows 1 ... maxn to the next row (toward_last) or the
// previous one, in the order that reads each row before it is overwritten,
// and keeps the byte offsets of their sites (found before the rows move) in
// at[1 ... maxn]: after the move each segment's new site is one of these (or
// the drawn one), so no site is wrapped twice.
inline void shift_rows(int32_t maxn, int32_t mol, _CCC c, int32_t edge, bool toward_last, std::ptrdiff_t* at) {
    const WrapTable& wt = WrapTable::of(edge);
    const int32_t first = toward_last ? maxn : 1, step = toward_last ? -1 : 1;
    for (int32_t k = 0, i = first; k < maxn; ++k, i += step) {
        const int32_t* r = row(c, i, mol);
        at[i] = wt.offset(r);
        copy_xyz(row(c, i - step, mol), r);
    }
}

// Vacates the site of segment maxn and grows at segment 1.  Row maxn + 1
// keeps the vacated site; its kind column is left alone.  The lattice is
// written as the move defines it: 0 at the vacated site, then every segment's
// kind at its new site in increasing segment order.
bool grow_at_first(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    _COORDM cm;
    const int32_t mov = FREE(1, mol, cm, c, edge, l);
    if (mov == 0) return false;
    const int32_t* to = cm[random32(mov)];  // empty by the census
    std::ptrdiff_t at[MAXROWS + 1];
    // Row 1 would take row 0 here and is overwritten at once, so the shift
    // ends with row 1 moved to row 2.
    shift_rows(maxn, mol, c, edge, true, at);
    copy_xyz(row(c, 1, mol), to);
    write_at(l, at[maxn], 0);
    write_at(l, WrapTable::of(edge).offset(to), static_cast<uint8_t>(row(c, 1, mol)[3]));
    for (int32_t i = 2; i <= maxn; ++i) write_at(l, at[i - 1], static_cast<uint8_t>(row(c, i, mol)[3]));
    return true;
}

// Vacates the site of segment 1 and grows at segment maxn.  Row 0 keeps the
// vacated site; its kind column is left alone.  Written in the same order as
// grow_at_first.
bool grow_at_last(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    _COORDM cm;
    const int32_t mov = FREE(maxn, mol, cm, c, edge, l);
    if (mov == 0) return false;
    const int32_t* to = cm[random32(mov)];  // empty by the census
    std::ptrdiff_t at[MAXROWS + 1];
    shift_rows(maxn, mol, c, edge, false, at);
    copy_xyz(row(c, maxn, mol), to);
    write_at(l, at[1], 0);
    for (int32_t i = 1; i <= maxn - 1; ++i) write_at(l, at[i + 1], static_cast<uint8_t>(row(c, i, mol)[3]));
    write_at(l, WrapTable::of(edge).offset(to), static_cast<uint8_t>(row(c, maxn, mol)[3]));
    return true;
}

}  // namespace

int32_t reptation(int32_t n, int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // The table has rows 0 ... MAXROWS: a chain that fills them leaves no
    // spare row maxn + 1 for the vacated site, so the move is refused.
    if (maxn >= MAXROWS) return 0;
    // A one-segment chain (n = 1 = maxn) runs both branches; the segment may
    // step twice, and a step once made is reported as made.
    bool moved = false;
    if (n == maxn) {
        if (!grow_at_first(maxn, mol, c, edge, l)) return 0;
        moved = true;
    }
    if (n == 1) {
        if (!grow_at_last(maxn, mol, c, edge, l)) return moved ? 2 : 0;
    }
    // Also reached for a segment that is neither end: nothing was done.
    return 2;
}

}  // namespace qv

extern "C" QV_API int32_t _Reptation(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_arg("_Reptation", "N", N, 1, qv::MAXROWS);
    qv::check_arg("_Reptation", "MAXN", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Reptation", "MOL", MOL, 1, qv::MAXROWS);
    qv::check_arg("_Reptation", "EDGE", EDGE, 0, qv::LL);
    return qv::reptation(N, MAXN, MOL, *C, EDGE, *L);
}
