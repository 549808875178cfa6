// Trajectories that standard tools open: a LAMMPS data file (topology and
// first configuration, atom style "molecular" with image flags) written
// once, and a LAMMPS dump file with a frame every K sweeps, in a run
// directory.
//
// Atoms.  Every segment is an atom: atom id (m-1)*segments + a for atom a of
// molecule m, molecule id m, type 1 (tail) or 2 (head).  Atom a of a molecule
// is table row a while the molecule's segment kinds read as in the topology,
// and row segments+1-a while they read reversed: an inversion renumbers the
// rows without moving a site, and the atoms follow the beads, so that every
// atom keeps its type and its path.
//
// Coordinates.  Unwrapped = stored + the molecule's image offset.  The host
// moves whole chains by multiples of the box side (folding) and reports each
// fold with folded(); the offset takes the shift up, so the unwrapped path
// of a molecule stays continuous whatever the stored coordinates did.
// Wrapped coordinates lie in -EDGE ... EDGE; image flags are
// (unwrapped - wrapped) / (2*EDGE+1).  The box runs from -EDGE-0.5 to
// EDGE+0.5 on each axis.
//
// A varying number of molecules.  A grand-canonical run changes the count M
// between frames; every frame holds molecules 1 ... M of its sweep ("ITEM:
// NUMBER OF ATOMS" M*segments, atom ids 1 ... M*segments).  The data file is
// the topology of the first frame only.  Molecule m of a frame is table row
// m at that sweep: a deletion fills the deleted molecule's rows with the
// last molecule's, which then carries the deleted one's id, so that an id is
// a row (a slot), not a molecule's identity across frames, once the count
// has changed.  Offsets go with the rows as well (a row no fold has reached
// has none): unwrapped coordinates of a frame are always a continuous image
// of each chain, and continuous in time for a molecule while it keeps its
// row.  Atom types of rows beyond the data file's molecules are the growth
// pattern, heads first.
//
// State.  A small text file records the sizes (with the data file's molecule
// count), K, the first sweep and every fold (sweep, row, shift).  A resumed run at sweep S takes the offsets
// of the folds made up to S (a fold reported for sweep S belongs to the
// snapshot of sweep S: the host folds before it saves), drops the frames
// after S, which belong to an abandoned continuation, and goes on appending.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/box.h"

namespace quorvex {

// A request the writer refuses: an interval below 1, a trajectory in the run
// directory that belongs to another run, a shift that is no fold, a sweep
// that goes back in time.  Nothing on disk has changed when it is thrown.
struct TrajectoryError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The vector a fold subtracted from every stored coordinate of one molecule
// (x, y, z; each a multiple of the box side).
using Shift = std::array<int64_t, 3>;

class TrajectoryWriter {
public:
    static constexpr const char* kDataName = "trajectory.data";
    static constexpr const char* kDumpName = "trajectory.dump";
    static constexpr const char* kStateName = "trajectory.state";

    // A new trajectory of the run in `run_dir` from `sweep` on: writes the
    // data file from the configuration in `box`, an empty dump and the
    // state, replacing the trajectory files of an earlier run there.  The
    // frame of `sweep` itself is written by record().
    // Throws TrajectoryError for every < 1, sweep < 0, sizes outside the
    // table (0 ... 1000 molecules, 1 ... 1000 segments, EDGE 0 ... 300) or a segment
    // kind other than 1 and 2; std::runtime_error when a file cannot be
    // written.
    static TrajectoryWriter start(const std::filesystem::path& run_dir, int64_t every, const BoxView& box,
                                  int64_t sweep);

    // The trajectory of the run in `run_dir`, resumed at `sweep` with the
    // table in `box` read back from that sweep's snapshot.  Checks that the
    // three files belong to this run (segments, box, K, atom types, frames
    // without gaps up to `sweep`, the frame of `sweep` equal to the table
    // plus the offsets) before it truncates the dump after `sweep` and
    // rewrites the state without later folds.  Without any trajectory file,
    // or when `sweep` lies before the trajectory's first sweep, it starts a
    // new one as start() does.  Throws TrajectoryError (nothing changed) when
    // a check fails or only some of the files exist.
    static TrajectoryWriter resume(const std::filesystem::path& run_dir, int64_t every, const BoxView& box,
                                   int64_t sweep);

    TrajectoryWriter(TrajectoryWriter&&) = default;
    TrajectoryWriter& operator=(TrajectoryWriter&&) = default;

    // Whether a frame belongs to `sweep` (a multiple of K).
    bool due(int64_t sweep) const { return sweep % every_ == 0; }

    // Appends the frame of `sweep` when it is due and not yet in the dump
    // (after a resume at a frame sweep, that frame is already there); returns
    // whether it wrote one.  Call it at the first sweep and after every
    // sweep: a resume refuses a dump that misses a due frame.  Throws TrajectoryError for a sweep before the
    // last frame or the last fold, a box of other segments or edge, or a
    // molecule whose kinds read neither as its atom types nor reversed.  The
    // box may hold any number of molecules, 0 ... 1000.
    bool record(int64_t sweep, const BoxView& box);

    // Reports that the host has folded the chains of `box` at `sweep`:
    // shifts[m-1] is what was subtracted from molecule m's stored
    // coordinates.  Takes the offsets up and appends the non-zero shifts to
    // the state file.  Throws TrajectoryError (offsets unchanged) for a box
    // of other segments or edge, a shift count other than its number of
    // molecules, a component that is not a multiple of the box side, or a
    // sweep before the last frame or the last fold.
    void folded(int64_t sweep, std::span<const Shift> shifts, const BoxView& box);

    int64_t every() const { return every_; }
    int64_t first_sweep() const { return first_; }
    std::optional<int64_t> last_frame() const { return last_frame_; }
    // Per row (index m-1): unwrapped minus stored coordinates; rows beyond
    // the vector have none.
    const std::vector<Shift>& offsets() const { return offsets_; }

private:
    TrajectoryWriter(std::filesystem::path dir, Sizes sizes, int64_t every, int64_t first);
    void open_dump();
    void check_sizes(const BoxView& box) const;
    void check_not_before(int64_t sweep, const char* what) const;

    std::filesystem::path dir_;
    Sizes sizes_;
    int64_t every_ = 1;
    int64_t first_ = 0;
    std::optional<int64_t> last_frame_;
    int64_t last_fold_ = -1;
    std::vector<Shift> offsets_;
    std::vector<int32_t> types_;  // type of every atom, in atom id order
    std::ofstream dump_;
};

}  // namespace quorvex
