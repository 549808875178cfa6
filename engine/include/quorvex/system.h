// The host's two arrays and what the engine does with them as a whole: growth
// of the chains, reading a snapshot back, the consistency check and bringing
// chains into the box's own image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/box.h"
#include "quorvex/library.h"

namespace quorvex {

// The number of molecules the library's growth must be told (its MAXM) so
// that its grid of floor(MAXM^(1/3))^3 start points holds `molecules`: the
// smallest such value, computed with the library's own floating-point cube
// root (which falls just below the integer for 8, 27 and 64).
int32_t grid_maxm(int32_t molecules);

// Points per axis of the library's growth grid for a MAXM:
// floor(MAXM^(1/3)) as the library computes it.
int32_t grid_points_per_axis(int32_t maxm);

// Whole box edges subtracted from one molecule's coordinates on each axis by
// System::fold_chains: its new coordinates are old - image * side().
using Image = std::array<int32_t, 3>;

class System {
public:
    // Allocates the lattice (601^3 bytes) and the table (QV_COORD), both
    // cleared.  Throws std::invalid_argument unless 1 <= molecules <= 1000,
    // 1 <= segments <= 999 (reptation needs the row after the last segment),
    // 0 <= heads <= segments, 1 <= edge <= 300 and segments <= side (a longer
    // chain could meet itself through the periodic boundary unseen);
    // std::bad_alloc when memory is short.
    explicit System(const Sizes& sizes);
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    const Sizes& sizes() const { return sizes_; }
    // The number of molecules in the configuration, 0 ... 1000, for the
    // grand-canonical moves (quorvex/cbmc.h): molecules 1 ... m are the
    // configuration, rows beyond them are not.  Throws std::invalid_argument
    // outside that range.
    void set_molecules(int32_t m);
    _LATTICE* lattice() { return lattice_.get(); }
    const _LATTICE* lattice() const { return lattice_.get(); }
    QV_COORD* table() { return table_.get(); }
    const QV_COORD* table() const { return table_.get(); }
    BoxView view() const { return BoxView{table_.get(), lattice_.get(), sizes_}; }

    // Clears the box's sites (-edge ... edge; the library never reads
    // beyond them) and grows molecules 1 ... M with _SAW (the library's
    // generator decides the walks; segments 1 ... heads are heads).  The
    // library ends the process when a chain finds no room after its attempt
    // bound: a crowded box must be refused before.
    void grow(Library& lib);

    // Reads the snapshot of `sweep` from the current directory with
    // _Continue (ISTEP 0, JSTEP sweep: the files "Lattice_S=<sweep>_.txt" and
    // "Coord_S=<sweep>_.txt").  Throws std::runtime_error naming the fault
    // when the configuration read back is not consistent (for example when
    // the files are missing and the library left the arrays as they were).
    void load_snapshot(Library& lib, int64_t sweep);

    // Empty when the configuration is sound: every segment's site holds its
    // kind, consecutive segments are lattice neighbours, every molecule has
    // `heads` head segments and the box holds exactly the table's segments.
    // Otherwise the first fault found, as a sentence fragment.
    std::string check() const;

    // Brings every chain into the box's own image: a chain whose middle
    // segment lies outside -edge ... edge on an axis is moved by whole box
    // edges along it.  The lattice is unchanged.  Returns, per molecule
    // (index m - 1), the box edges subtracted on each axis, so that a writer
    // of unwrapped trajectories can keep coordinates continuous.
    std::vector<Image> fold_chains();

private:
    void clear_box();
    struct Free {
        void operator()(void* p) const;
    };
    Sizes sizes_;
    std::unique_ptr<_LATTICE, Free> lattice_;
    std::unique_ptr<QV_COORD, Free> table_;
};

}  // namespace quorvex
