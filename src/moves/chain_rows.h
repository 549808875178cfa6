// Helpers shared by the whole-chain moves, the pivot and cut and paste: a run
// of a molecule's rows taken in a given order, lifted off the lattice, laid
// back, tested and placed from the scratch rows TMP, and the argument check
// and 32-bit narrowing the three families share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lattice/lattice.h"
#include "library/quorvex.h"
#include "library/unit_tables.h"

namespace qv {

// An exact 64-bit result stored as a 32-bit coordinate; run-time error 215
// when it does not fit.
int32_t narrow32(int64_t v);

// Arguments common to the chain moves, checked once per exported call.
void check_chain_move(const char* exported, int32_t maxn, int32_t mol, int32_t edge);

// Rows first, first + step, ... (count of them, step +1 or -1) of one molecule.
struct RowRun {
    int32_t first, count, step;
    int32_t mol;
    // Rows from ... to inclusive, in increasing order (none when to < from).
    static RowRun up(int32_t from, int32_t to, int32_t mol) { return {from, to >= from ? to - from + 1 : 0, 1, mol}; }
    // Rows from ... to inclusive, walking from `from` towards `to`.
    static RowRun toward(int32_t from, int32_t to, int32_t mol) {
        return to >= from ? up(from, to, mol) : RowRun{from, from - to + 1, -1, mol};
    }
    template <class F>
    void each(F&& f) const {
        for (int32_t k = 0, i = first; k < count; ++k, i += step) f(i);
    }
    template <class F>
    bool all(F&& f) const {
        for (int32_t k = 0, i = first; k < count; ++k, i += step)
            if (!f(i)) return false;
        return true;
    }
};

// Clears the sites of the run's rows.
inline void lift(const RowRun& run, _CCC c, int32_t edge, _LLL l) {
    const WrapTable& wt = WrapTable::of(edge);
    run.each([&](int32_t i) { write_at(l, wt.offset(row(c, i, run.mol)), 0); });
}

// Writes each row's kind back at its present site.
inline void lay(const RowRun& run, _CCC c, int32_t edge, _LLL l) {
    const WrapTable& wt = WrapTable::of(edge);
    run.each([&](int32_t i) {
        const int32_t* p = row(c, i, run.mol);
        write_at(l, wt.offset(p), static_cast<uint8_t>(p[3]));
    });
}

// True when the sites TMP[i][1..3] of every row i of the run are empty,
// tested in the run's order (stopping at the first taken one).
inline bool tmp_sites_empty(const RowRun& run, int32_t edge, _LLL l) {
    const WrapTable& wt = WrapTable::of(edge);
    return run.all([&](int32_t i) { return read_at(l, wt.offset(&TMP[i][1])) == 0; });
}

// Stores TMP[i][1..3] as the coordinates of every row i of the run and
// writes its kind there.
inline void store_tmp(const RowRun& run, _CCC c, int32_t edge, _LLL l) {
    const WrapTable& wt = WrapTable::of(edge);
    run.each([&](int32_t i) {
        int32_t* p = row(c, i, run.mol);
        p[0] = TMP[i][1];
        p[1] = TMP[i][2];
        p[2] = TMP[i][3];
        write_at(l, wt.offset(p), static_cast<uint8_t>(p[3]));
    });
}

// One row of a molecule as a whole-chain move uses it, gathered from the
// host's table (rows 16 kB apart there) into contiguous scratch: the stored
// coordinates and kind, the wrapped coordinates and the byte offset of the
// site, and the offset of the row's new site in the attempt being tried.
// Wrapping every row once per call, rather than once per pass, is what makes
// the retries of the whole-chain moves cheap: a new site is found from the
// wrapped one (the wrap of p + d is the wrap of wrap(p) + d).
struct RowSite {
    int32_t p[3];
    int32_t kind;
    int32_t w[3];
    std::ptrdiff_t at;  // the site now
    std::ptrdiff_t to;  // the new site being tried
};

// Scratch of the whole-chain moves: ROW_SITES[i] is row i of the molecule
// being moved (index 0 unused).  Valid during one call only.
extern RowSite ROW_SITES[MAXROWS + 1];

// Gathers row i of molecule mol into ROW_SITES[i] and returns it; `to` is
// left as it is.
inline RowSite& gather(int32_t i, int32_t mol, _CCC c, const WrapTable& wt) {
    // Read whole before anything is stored (the table and the scratch may
    // alias as far as the compiler knows).
    const int32_t* r = row(c, i, mol);
    const int32_t p[4] = {r[0], r[1], r[2], r[3]};
    int32_t w[3];
    wt.wrap3(p, w);
    RowSite& s = ROW_SITES[i];
    for (int k = 0; k < 3; ++k) {
        s.p[k] = p[k];
        s.w[k] = w[k];
    }
    s.kind = p[3];
    s.at = site_offset(w[0], w[1], w[2]);
    return s;
}

// Second half of placing a whole chain, once the old sites are cleared:
// each row i takes the coordinates TMP[i][1..3] and its kind is written at
// ROW_SITES[i].to, the new site found empty.  Returns maxn.
inline int32_t store_at_tested(int32_t maxn, int32_t mol, _CCC c, _LLL l) {
    for (int32_t i = 1; i <= maxn; ++i) {
        int32_t* p = row(c, i, mol);
        p[0] = TMP[i][1];
        p[1] = TMP[i][2];
        p[2] = TMP[i][3];
        write_at(l, ROW_SITES[i].to, static_cast<uint8_t>(p[3]));
    }
    return maxn;
}

// Rows 1 ... maxn of ROW_SITES are gathered and every `to` was found empty:
// the chain is lifted (every old site cleared), then placed as
// store_at_tested does.  Returns maxn.
inline int32_t place_gathered(int32_t maxn, int32_t mol, _CCC c, _LLL l) {
    for (int32_t i = 1; i <= maxn; ++i) write_at(l, ROW_SITES[i].at, 0);
    return store_at_tested(maxn, mol, c, l);
}

// The same for rows not gathered: the old sites are found from the rows.
inline int32_t place_tested(int32_t maxn, int32_t mol, _CCC c, const WrapTable& wt, _LLL l) {
    for (int32_t i = 1; i <= maxn; ++i) write_at(l, wt.offset(row(c, i, mol)), 0);
    return store_at_tested(maxn, mol, c, l);
}

}  // namespace qv
