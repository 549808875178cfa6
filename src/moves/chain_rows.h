// Helpers shared by the whole-chain moves, the pivot and cut and paste: a run
// of a molecule's rows taken in a given order, lifted off the lattice, laid
// back, tested and placed from the scratch rows TMP; the site offsets by
// table and the rows gathered into scratch that the whole-chain moves and
// the pivot use; and the argument check and 32-bit narrowing the three
// families share.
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
// coordinates and kind, and the byte offset of its site.
struct RowSite {
    int32_t p[3];
    int32_t kind;
    std::ptrdiff_t at;
};

// Scratch of the whole-chain moves: ROW_SITES[i] is row i of the molecule
// being moved (index 0 unused).  Valid during one call only.
extern RowSite ROW_SITES[MAXROWS + 1];

// The rows of one molecule gathered into ROW_SITES in order, as the attempts
// of a whole-chain move first reach them (most attempts are blocked after a
// few rows, so a call rarely gathers the whole chain before it is needed).
class GatheredRows {
public:
    GatheredRows(int32_t mol, _CCC c, int32_t edge) : mol_(mol), c_(c), sites_(WrapTable::of(edge).sites()) {}
    const Sites& sites() const { return sites_; }
    // Rows 1 ... count() are in ROW_SITES.
    int32_t count() const { return count_; }
    // Gathers row count() + 1 and returns it.
    const RowSite& next() {
        // Read whole before anything is stored (the table and the scratch may
        // alias as far as the compiler knows).
        const int32_t* r = row(c_, ++count_, mol_);
        RowSite s{{r[0], r[1], r[2]}, r[3], 0};
        if (sites_.covers(s.p)) [[likely]] {
            s.at = sites_.offset(s.p);
        } else {
            covered_ = false;
            s.at = wrapped_offset(s.p, sites_.edge);
        }
        return ROW_SITES[count_] = s;
    }
    // True while the table covers every gathered row.
    bool covered() const { return covered_; }

private:
    int32_t mol_;
    _CCC c_;
    Sites sites_;
    int32_t count_ = 0;
    bool covered_ = true;
};

}  // namespace qv
