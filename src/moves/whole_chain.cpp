// Whole-chain moves: shift, axis permutation, reversal of the numbering and
// the step towards the origin.
#include "moves/chain_rows.h"
#include "moves/moves.h"

namespace qv {

namespace {

// Squared distance of a row from the origin.  Computed exactly in 64 bits, so
// that the comparison holds for every coordinate a chain can reach; only a sum
// beyond 64 bits (coordinates of more than 1.7e9) is an overflow.
int64_t squared_distance(const int32_t* p) {
    int64_t s = static_cast<int64_t>(p[0]) * p[0];
    int64_t r;
    if (__builtin_add_overflow(s, static_cast<int64_t>(p[1]) * p[1], &r) ||
        __builtin_add_overflow(r, static_cast<int64_t>(p[2]) * p[2], &s))
        fatal(ERR_OVERFLOW, "arithmetic overflow in the squared distance of a chain end");
    return s;
}

// Attempts a shift and a rotation may take; each attempt draws anew.
constexpr int32_t SHIFT_ATTEMPTS = 11;
constexpr int32_t ROTATE_ATTEMPTS = 6;

// Source axis (0 = x, 1 = y, 2 = z) of the new x, y and z for DIR = 2 ... 6.
constexpr int32_t AXES[7][3] = {{0, 0, 0}, {0, 0, 0}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// One attempt of a shift: d sites along axis, tried on rows 1 ... formed
// (the last one formed is the one found taken, unless all were free).
struct ShiftTry {
    int32_t axis, d, formed;
};

// TMP[i][1..3] for rows first ... last as an attempt forms them.
void shifted_into_tmp(const ShiftTry& t, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        int32_t* to = &TMP[i][1];
        for (int k = 0; k < 3; ++k) to[k] = ROW_SITES[i].p[k];
        to[t.axis] += t.d;  // formed without overflow by the attempt
    }
}

}  // namespace

bool towards0_refuses(int32_t maxn, int32_t mol, _CCC c) {
    const int32_t* last = row(c, maxn, mol);
    const int32_t* first = row(c, 1, mol);
    return squared_distance(last) < squared_distance(first) && last[2] == 1;
}

int32_t shift(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Rows are gathered as the attempts first reach them.  The new sites are
    // kept as offsets only; TMP receives what the attempts formed at the end.
    ShiftTry tries[SHIFT_ATTEMPTS];
    const WrapTable& wt = WrapTable::of(edge);
    int32_t gathered = 0;
    const std::ptrdiff_t b = 2 * static_cast<std::ptrdiff_t>(edge) + 1;
    for (int32_t attempt = 0; attempt < SHIFT_ATTEMPTS; ++attempt) {
        ShiftTry& t = tries[attempt];
        t.axis = random32(3);
        const int32_t turn = random32(2) * 2 - 1;
        t.d = turn * (random32(3) + 1);
        // The wrap of w + d is the wrap of w + dw, dw the wrapped d; with w and
        // dw within -edge ... edge one correction by a period suffices.
        const int32_t dw = wrap(t.d, edge);
        const std::ptrdiff_t stride = AXIS_STRIDE[t.axis];
        const std::ptrdiff_t step = dw * stride, period = b * stride;
        int32_t i = 1;
        for (; i <= maxn; ++i) {
            RowSite& s = i > gathered ? gather(++gathered, mol, c, wt) : ROW_SITES[i];
            add32(s.p[t.axis], t.d);  // the stored coordinate must fit (error 215)
            const int32_t w = s.w[t.axis] + dw;
            std::ptrdiff_t to = s.at + step;
            to = w > edge ? to - period : to;
            to = w < -edge ? to + period : to;
            s.to = to;
            if (read_at(l, to) != 0) break;
        }
        t.formed = i > maxn ? maxn : i;
        if (i > maxn) {
            shifted_into_tmp(t, 1, maxn);
            return place_gathered(maxn, mol, c, l);
        }
    }
    // Each row of TMP holds what the last attempt to reach it formed.
    int32_t done = 0;
    for (int32_t attempt = SHIFT_ATTEMPTS - 1; attempt >= 0; --attempt) {
        const ShiftTry& t = tries[attempt];
        if (t.formed > done) {
            shifted_into_tmp(t, done + 1, t.formed);
            done = t.formed;
        }
    }
    return 0;
}

int32_t rotate(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Most rotations pass at the first attempt, so the rows are not gathered:
    // each new site is wrapped from TMP as it is formed.
    const WrapTable& wt = WrapTable::of(edge);
    for (int32_t attempt = 1; attempt <= ROTATE_ATTEMPTS; ++attempt) {
        const int32_t* axes = AXES[random32(5) + 2];
        int32_t i = 1;
        for (; i <= maxn; ++i) {
            const int32_t* p = row(c, i, mol);
            int32_t* t = &TMP[i][1];
            t[0] = p[axes[0]];
            t[1] = p[axes[1]];
            t[2] = p[axes[2]];
            ROW_SITES[i].to = wt.offset(t);
            if (read_at(l, ROW_SITES[i].to) != 0) break;
        }
        if (i > maxn) return place_tested(maxn, mol, c, wt, l);
    }
    return 0;
}

int32_t rotate_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (towards0_refuses(maxn, mol, c)) return 0;
    return rotate(maxn, mol, c, edge, l);
}

int32_t inverse(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    // Rows i and maxn + 1 - i swap whole (coordinates and kind); no site is
    // cleared, every site gets the kind of its new row.
    for (int32_t i = 1, j = maxn; i < j; ++i, --j) {
        int32_t* a = row(c, i, mol);
        int32_t* b = row(c, j, mol);
        for (int k = 0; k < 4; ++k) {
            const int32_t t = a[k];
            a[k] = b[k];
            b[k] = t;
        }
    }
    // Every row's kind at its site, in increasing row order.
    const WrapTable& wt = WrapTable::of(edge);
    for (int32_t i = 1; i <= maxn; ++i) {
        const int32_t* p = row(c, i, mol);
        write_at(l, wt.offset(p), static_cast<uint8_t>(p[3]));
    }
    return maxn;
}

int32_t inverse_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (towards0_refuses(maxn, mol, c)) return 0;
    return inverse(maxn, mol, c, edge, l);
}

int32_t to_center(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    const int32_t STEPX = random32(5) + 1;
    const int32_t STEPY = random32(5) + 1;
    const int32_t STEPZ = random32(5) + 1;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        X += p[0];
        Y += p[1];
        Z += p[2];
    }
    auto sign = [](double v) -> int32_t { return v < 0.0 ? -1 : (v > 0.0 ? 1 : 0); };
    // The same vector for every segment: towards the origin on each axis whose
    // coordinate sum is not zero.
    const int32_t dx = sign(X) * STEPX, dy = sign(Y) * STEPY, dz = sign(Z) * STEPZ;
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        TMP[I][1] = sub32(p[0], dx);
        TMP[I][2] = sub32(p[1], dy);
        TMP[I][3] = sub32(p[2], dz);
    }
    // Most of these moves are blocked after a few rows, so the sites are
    // wrapped as the test reaches them; the whole chain only once it passed.
    const WrapTable& wt = WrapTable::of(edge);
    for (int32_t I = 1; I <= maxn; ++I) {
        RowSite& s = ROW_SITES[I];
        s.to = wt.offset(&TMP[I][1]);
        if (read_at(l, s.to) != 0) return 0;
    }
    return place_tested(maxn, mol, c, wt, l);
}

}  // namespace qv

extern "C" QV_API int32_t _Shift(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Shift", MAXN, MOL, EDGE);
    return qv::shift(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _Rotate(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Rotate", MAXN, MOL, EDGE);
    return qv::rotate(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _RotateTowards0(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_RotateTowards0", MAXN, MOL, EDGE);
    return qv::rotate_towards0(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _Inverse(int32_t /*N*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_Inverse", MAXN, MOL, EDGE);
    return qv::inverse(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _InverseTowards0(int32_t /*N*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_InverseTowards0", MAXN, MOL, EDGE);
    return qv::inverse_towards0(MAXN, MOL, *C, EDGE, *L);
}

extern "C" QV_API int32_t _ToCenter(int32_t /*DROP*/, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L) {
    qv::check_chain_move("_ToCenter", MAXN, MOL, EDGE);
    return qv::to_center(MAXN, MOL, *C, EDGE, *L);
}
