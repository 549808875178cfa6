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

// The moves of the whole chain as transforms of gathered rows, as drawn.  A
// transform T provides
//   check(s)    run-time error 215 when s's new coordinates do not fit,
//   form(s, n)  s's new coordinates into n[0..2] (after check(s) passed),
//   to(s)       the byte offset of s's new site, for s covered by the site
//               table,
//   key()       an index below T::KEYS, equal for attempts that form the
//               same sites.
// The axes are data, not code: an attempt's axis is random, and a branch on
// it would be mispredicted at most attempts.

// Shift by d (+-1 ... 3) along axis: the new site is the old one with the
// offset along the axis exchanged.
class Shifted {
public:
    static constexpr int KEYS = 3 * 7;
    Shifted() = default;
    Shifted(int32_t axis, int32_t d, const Sites& sites) : axis_(axis), d_(d), along_(sites.along[axis]) {}
    int key() const { return axis_ * 7 + d_ + 3; }
    void check(const RowSite& s) const { add32(s.p[axis_], d_); }
    void form(const RowSite& s, int32_t* t) const {
        for (int k = 0; k < 3; ++k) t[k] = s.p[k];
        t[axis_] += d_;
    }
    std::ptrdiff_t to(const RowSite& s) const {
        const int32_t v = s.p[axis_];
        return s.at + (along_[v + d_] - along_[v]);
    }

private:
    int32_t axis_ = 0, d_ = 0;
    const int32_t* along_ = nullptr;
};

// Permutation of the axes DIR = 2 ... 6 (see AXES).
class Permuted {
public:
    static constexpr int KEYS = 7;
    Permuted() = default;
    Permuted(int32_t dir, const Sites& sites)
        : dir_(dir),
          from_{AXES[dir][0], AXES[dir][1], AXES[dir][2]},
          along_{sites.along[0], sites.along[1], sites.along[2]} {}
    int key() const { return dir_; }
    void check(const RowSite&) const {}
    void form(const RowSite& s, int32_t* t) const {
        for (int k = 0; k < 3; ++k) t[k] = s.p[from_[k]];
    }
    std::ptrdiff_t to(const RowSite& s) const {
        return std::ptrdiff_t{along_[0][s.p[from_[0]]]} + along_[1][s.p[from_[1]]] + along_[2][s.p[from_[2]]];
    }

private:
    int32_t dir_ = 0;
    int32_t from_[3] = {};
    const int32_t* along_[3] = {};
};

// The byte offset of the new site of row s under t, its new coordinates n
// formed: by the site table while it covers every gathered row, else
// coordinate by coordinate.
template <class T>
[[gnu::always_inline]] inline std::ptrdiff_t new_site(const T& t, const RowSite& s, const int32_t* n,
                                                      const GatheredRows& rows) {
    if (rows.covered()) [[likely]]
        return t.to(s);
    return wrapped_offset(n, rows.sites().edge);
}

// True when the new site of row s under t is taken; s's new coordinates are
// checked first (only a row beyond the site table can overflow).
template <class T>
[[gnu::always_inline]] inline bool taken(const T& t, const RowSite& s, const GatheredRows& rows, _LLL l) {
    if (rows.covered()) [[likely]]
        return read_at(l, t.to(s)) != 0;
    t.check(s);
    int32_t n[3];
    t.form(s, n);
    return read_at(l, wrapped_offset(n, rows.sites().edge)) != 0;
}

// Tests rows first ... last, all gathered, in order: the first whose new
// site is taken, or last + 1.
template <class T>
int32_t first_taken_of_gathered(const T& t, int32_t first, int32_t last, const GatheredRows& rows, _LLL l) {
    if (rows.covered()) [[likely]] {
        for (int32_t i = first; i <= last; ++i)
            if (read_at(l, t.to(ROW_SITES[i])) != 0) return i;
        return last + 1;
    }
    for (int32_t i = first; i <= last; ++i)
        if (taken(t, ROW_SITES[i], rows, l)) return i;
    return last + 1;
}

// One attempt: the first row 1 ... maxn whose new site is taken, or maxn + 1
// when all are empty, gathering rows as it first reaches them.
template <class T>
int32_t first_taken(const T& t, int32_t maxn, GatheredRows& rows, _LLL l) {
    const int32_t known = rows.count() < maxn ? rows.count() : maxn;
    int32_t i = first_taken_of_gathered(t, 1, known, rows, l);
    if (i <= known) return i;
    for (; i <= maxn; ++i)
        if (taken(t, rows.next(), rows, l)) return i;
    return maxn + 1;
}

// Moves the whole chain (all rows gathered, every new site found empty and
// every new coordinate checked): every old site is cleared, then each row
// takes its new coordinates, in the table and in TMP, and its kind is
// written at its new site.  Returns maxn.
template <class T>
int32_t place(const T& t, int32_t maxn, int32_t mol, _CCC c, _LLL l, const GatheredRows& rows) {
    for (int32_t i = 1; i <= maxn; ++i) write_at(l, ROW_SITES[i].at, 0);
    for (int32_t i = 1; i <= maxn; ++i) {
        const RowSite s = ROW_SITES[i];  // a copy: the stores below cannot change it
        int32_t n[3];
        t.form(s, n);
        int32_t* tmp = &TMP[i][1];
        int32_t* p = row(c, i, mol);
        for (int k = 0; k < 3; ++k) {
            tmp[k] = n[k];
            p[k] = n[k];
        }
        write_at(l, new_site(t, s, n, rows), static_cast<uint8_t>(s.kind));
    }
    return maxn;
}

// An attempt that was blocked: its transform and the row found taken.
template <class T>
struct Blocked {
    T t;
    int32_t row;
};

// Up to N attempts, each drawn by draw(sites), until one finds every new site
// empty; the chain is moved there and maxn returned, else 0.  Every attempt
// forms the new coordinates of rows 1 ... up to the row it finds taken into
// TMP, so TMP ends as if each attempt had written them: each row holds what
// the last attempt to reach it formed.  An attempt repeating an earlier
// transform finds the same row taken (nothing moves in between) and is not
// tested again.
template <class T, int N, class Draw>
int32_t attempt_whole_chain(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l, Draw&& draw) {
    GatheredRows rows(mol, c, edge);
    int32_t taken[T::KEYS] = {};  // row found taken per key; 0 while untried
    Blocked<T> blocked[N];
    for (int a = 0; a < N; ++a) {
        const T t = draw(rows.sites());
        int32_t& first = taken[t.key()];
        if (first == 0) first = first_taken(t, maxn, rows, l);
        if (first > maxn) return place(t, maxn, mol, c, l, rows);
        blocked[a] = {t, first};
    }
    int32_t done = 0;
    for (int a = N - 1; a >= 0; --a) {
        const Blocked<T>& b = blocked[a];
        for (; done < b.row; ++done) b.t.form(ROW_SITES[done + 1], &TMP[done + 1][1]);
    }
    return 0;
}

}  // namespace

bool towards0_refuses(int32_t maxn, int32_t mol, _CCC c) {
    const int32_t* last = row(c, maxn, mol);
    const int32_t* first = row(c, 1, mol);
    return squared_distance(last) < squared_distance(first) && last[2] == 1;
}

int32_t shift(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    return attempt_whole_chain<Shifted, SHIFT_ATTEMPTS>(maxn, mol, c, edge, l, [](const Sites& sites) {
        const int32_t axis = random32(3);
        const int32_t turn = random32(2) * 2 - 1;
        return Shifted(axis, turn * (random32(3) + 1), sites);
    });
}

int32_t rotate(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    return attempt_whole_chain<Permuted, ROTATE_ATTEMPTS>(
        maxn, mol, c, edge, l, [](const Sites& sites) { return Permuted(random32(5) + 2, sites); });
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
    const Sites sites = WrapTable::of(edge).sites();
    for (int32_t i = 1; i <= maxn; ++i) {
        const int32_t* p = row(c, i, mol);
        write_at(l, sites.site(p), static_cast<uint8_t>(p[3]));
    }
    return maxn;
}

int32_t inverse_towards0(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    if (towards0_refuses(maxn, mol, c)) return 0;
    return inverse(maxn, mol, c, edge, l);
}

int32_t to_center(int32_t maxn, int32_t mol, _CCC c, int32_t edge, _LLL l) {
    const int32_t step[3] = {random32(5) + 1, random32(5) + 1, random32(5) + 1};
    // The coordinate sums, exact in 64 bits as in a double (at most 1000
    // coordinates of 32 bits), so their signs are the same.
    int64_t sum[3] = {0, 0, 0};
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
    }
    // The same vector for every segment: towards the origin on each axis whose
    // coordinate sum is not zero.
    int32_t d[3];
    for (int k = 0; k < 3; ++k) d[k] = (sum[k] < 0 ? -1 : (sum[k] > 0 ? 1 : 0)) * step[k];
    for (int32_t I = 1; I <= maxn; ++I) {
        const int32_t* p = row(c, I, mol);
        for (int k = 0; k < 3; ++k) TMP[I][1 + k] = sub32(p[k], d[k]);
    }
    // Most of these moves are blocked after a few rows, so the new sites are
    // found as the test reaches them, and again once it passed.
    const Sites sites = WrapTable::of(edge).sites();
    for (int32_t I = 1; I <= maxn; ++I)
        if (read_at(l, sites.site(&TMP[I][1])) != 0) return 0;
    for (int32_t I = 1; I <= maxn; ++I) write_at(l, sites.site(row(c, I, mol)), 0);
    for (int32_t I = 1; I <= maxn; ++I) {
        int32_t* p = row(c, I, mol);
        for (int k = 0; k < 3; ++k) p[k] = TMP[I][1 + k];
        write_at(l, sites.site(p), static_cast<uint8_t>(p[3]));
    }
    return maxn;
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
