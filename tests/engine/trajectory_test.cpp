// The trajectory writer: the exact text of the data and dump files of a
// tiny box, continuity of the unwrapped path across a fold and an inversion,
// a resume that drops an abandoned continuation, and the refusals that leave
// every file as it was.
#include "quorvex/trajectory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/cbmc.h"
#include "quorvex/system.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using quorvex::Shift;
using quorvex::TrajectoryError;
using quorvex::TrajectoryWriter;

// A zero coordinate table; calloc leaves its pages untouched until used.
struct Table {
    // Indexed by segment row, then molecule minus one, then x, y, z and kind. Rows count from 1,
    // so row 0 stays unused. The struct lets a unique_ptr own the array as one object.
    QV_COORD c;
};
// Memory from calloc has to go back through free; the default deleter would call delete on it,
// which is undefined.
struct FreeTable {
    void operator()(Table* t) const { std::free(t); }
};
using TablePtr = std::unique_ptr<Table, FreeTable>;
// A zeroed row has kind 0, which the writer refuses, so each molecule counted in the sizes needs
// its rows filled before a view is handed over.
TablePtr zero_table() { return TablePtr(static_cast<Table*>(std::calloc(1, sizeof(Table)))); }

// Two molecules of three segments (one head) in a box of EDGE 2 (side 5).
struct TinyBox {
    TablePtr t = zero_table();
    // In order: molecules, segments, heads, EDGE. Tests change these without touching the table,
    // to present a box that disagrees with the files or exceeds the limits.
    quorvex::Sizes sizes{2, 3, 1, 2};

    // Each chain leaves the box by one site, so images other than 0 appear from the start:
    // molecule 1 ends at x = 3, which wraps to -2 with image 1, and molecule 2 at y = -3, which
    // wraps to 2 with image -1.
    TinyBox() {
        chain(1, {{{1, 2, 0}, {2, 2, 0}, {3, 2, 0}}});
        chain(2, {{{0, -1, -2}, {0, -2, -2}, {0, -3, -2}}});
    }
    // The owning pointer rules out a default copy. The new box first gets a zeroed table of its
    // own from the member initializer, so later changes to one box do not reach the other; TinyRun
    // relies on this to keep its history.
    TinyBox(const TinyBox& other) { copy_from(other); }
    // Rows 1 ... 3 of both molecules, as a snapshot holds them.
    void copy_from(const TinyBox& other) {
        sizes = other.sizes;
        for (int s = 1; s <= 3; ++s)
            for (int m = 0; m < 2; ++m)
                for (int k = 0; k < 4; ++k) t->c[s][m][k] = other.t->c[s][m][k];
    }
    // Molecules count from 1 here and from 0 in the table. Row 1 becomes the head (kind 2) and the
    // other rows tails (kind 1), matching the one head in the sizes.
    void chain(int m, const std::array<std::array<int32_t, 3>, 3>& sites) {
        for (int s = 1; s <= 3; ++s) {
            for (int k = 0; k < 3; ++k) t->c[s][m - 1][k] = sites[static_cast<size_t>(s - 1)][static_cast<size_t>(k)];
            t->c[s][m - 1][3] = s == 1 ? 2 : 1;
        }
    }
    // What a host's fold does: moves the whole molecule by -by.
    void shift(int m, const Shift& by) {
        // The sign is that of the shifts given to folded: what is subtracted. With by = {5, 0, 0},
        // molecule 1 goes from x = 1, 2, 3 to -4, -3, -2.
        for (int s = 1; s <= 3; ++s)
            for (int k = 0; k < 3; ++k) t->c[s][m - 1][k] -= static_cast<int32_t>(by[static_cast<size_t>(k)]);
    }
    // What an inversion does: rows in reverse order, kinds included.
    void invert(int m) {
        // Swapping rows 1 and 3 reverses a chain of three, as the middle row keeps its place. The
        // head then sits in row 3.
        for (int k = 0; k < 4; ++k) std::swap(t->c[1][m - 1][k], t->c[3][m - 1][k]);
    }
    // The lattice is null, so the writer has to do its work from the table and the sizes. The view
    // points into this box and must not outlive it.
    quorvex::BoxView view() const { return {&t->c, nullptr, sizes}; }
};

// Two chains of three give 6 atoms and 2 * 2 = 4 bonds. Sites -2 to 2 span a side of 5, hence
// bounds at 2.5. An atom line holds id, molecule, kind, the wrapped position and the images: atom
// 3 at x = 3 reads -2 with image 1, since -2 + 5 = 3.
const char* const kData =
    "LAMMPS data file of a Quorvex run: 2 molecules of 3 segments, EDGE 2\n"
    "\n"
    "6 atoms\n4 bonds\n2 atom types\n1 bond types\n"
    "\n"
    "-2.5 2.5 xlo xhi\n-2.5 2.5 ylo yhi\n-2.5 2.5 zlo zhi\n"
    "\n"
    "Masses\n\n1 1\n2 1\n"
    "\n"
    "Atoms # molecular\n"
    "\n"
    "1 1 2 1 2 0 0 0 0\n"
    "2 1 1 2 2 0 0 0 0\n"
    "3 1 1 -2 2 0 1 0 0\n"
    "4 2 2 0 -1 -2 0 0 0\n"
    "5 2 1 0 -2 -2 0 0 0\n"
    "6 2 1 0 2 -2 0 -1 0\n"
    "\n"
    "Bonds\n\n1 1 1 2\n2 1 2 3\n3 1 4 5\n4 1 5 6\n";

// The sweep is the one variable part; six atoms and the bounds of EDGE 2 are fixed, so a frame of
// another molecule count has to patch the text.
std::string frame_head(int sweep) {
    return "ITEM: TIMESTEP\n" + std::to_string(sweep) +
           "\nITEM: NUMBER OF ATOMS\n6\nITEM: BOX BOUNDS pp pp pp\n-2.5 2.5\n-2.5 2.5\n-2.5 2.5\n"
           "ITEM: ATOMS id mol type xu yu zu x y z ix iy iz\n";
}

// The unwrapped position comes first, then the wrapped one and the images, tied by xu = x + 5 *
// ix. Atom 6 has yu = 2 - 5 = -3.
const char* const kAtomsAtStart =
    "1 1 2 1 2 0 1 2 0 0 0 0\n"
    "2 1 1 2 2 0 2 2 0 0 0 0\n"
    "3 1 1 3 2 0 -2 2 0 1 0 0\n"
    "4 2 2 0 -1 -2 0 -1 -2 0 0 0\n"
    "5 2 1 0 -2 -2 0 -2 -2 0 0 0\n"
    "6 2 1 0 -3 -2 0 2 -2 0 -1 0\n";

std::string read(const std::string& name) { return qvtest::read_text(name); }

TEST(Trajectory, WritesTheDataFileAndAFrameOfATinyBoxExactly) {
    qvtest::TempDir dir;
    TinyBox box;
    TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
    EXPECT_TRUE(w.record(0, box.view()));
    EXPECT_EQ(read("trajectory.data"), kData);
    EXPECT_EQ(read("trajectory.dump"), frame_head(0) + kAtomsAtStart);
    // The state begins with the sizes, interval and first sweep, against which a resume can
    // compare its own; fold lines are added below them later.
    EXPECT_EQ(read("trajectory.state"), "Quorvex trajectory state\nmolecules 2 segments 3 edge 2 every 10 start 0\n");
}

TEST(Trajectory, WritesOnlyDueSweepsAndEachOnce) {
    qvtest::TempDir dir;
    TinyBox box;
    TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
    EXPECT_TRUE(w.record(0, box.view()));
    // Repeating the last frame or asking at a sweep that is no multiple of the interval is
    // harmless and returns false, so a host may call record at each sweep. Going back in time, as
    // with 9 after 10 below, throws.
    EXPECT_FALSE(w.record(0, box.view()));
    EXPECT_FALSE(w.record(5, box.view()));
    EXPECT_TRUE(w.record(10, box.view()));
    EXPECT_EQ(read("trajectory.dump"), frame_head(0) + kAtomsAtStart + frame_head(10) + kAtomsAtStart);
    EXPECT_THROW(w.record(9, box.view()), TrajectoryError);
}

TEST(Trajectory, UnwrappedPathsStayContinuousAcrossAFoldAndAnInversion) {
    qvtest::TempDir dir;
    TinyBox box;
    TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
    w.record(0, box.view());
    // The host folds molecule 1 by +5 in x and molecule 2 by -5 in y; an
    // inversion renumbers molecule 2's rows.  No bead has moved.
    box.shift(1, {5, 0, 0});
    // Subtracting -5 takes molecule 2 from y = -1, -2, -3 to 4, 3, 2.
    box.shift(2, {0, -5, 0});
    // The rows now read tail, tail, head. The dump must still give atom 4 as the head, so atom ids
    // follow the chain and not the row numbers.
    box.invert(2);
    const std::vector<Shift> shifts{{5, 0, 0}, {0, -5, 0}};
    // The fold has to be reported before the frame is recorded, with the table already shifted.
    // The writer then adds the offset back: molecule 1's first bead is at -4 in the table and at
    // -4 + 5 = 1 in the dump.
    w.folded(10, shifts, box.view());
    w.record(10, box.view());
    EXPECT_EQ(read("trajectory.dump"), frame_head(0) + kAtomsAtStart + frame_head(10) + kAtomsAtStart);
    EXPECT_EQ(w.offsets(), shifts);
    EXPECT_EQ(read("trajectory.state"),
              "Quorvex trajectory state\nmolecules 2 segments 3 edge 2 every 10 start 0\n"
              "fold 10 1 5 0 0\nfold 10 2 0 -5 0\n");
}

TEST(Trajectory, RefusesBadFoldsAndSweepsLeavingTheOffsets) {
    qvtest::TempDir dir;
    TinyBox box;
    TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
    w.record(10, box.view());
    // The side is 5, so 3 is no whole number of box sides. Molecule 1's shift is valid on purpose:
    // the offsets checked below must not have taken it while molecule 2's was refused.
    const std::vector<Shift> not_a_fold{{5, 0, 0}, {0, 3, 0}};
    const std::vector<Shift> too_few{{5, 0, 0}};
    const std::vector<Shift> fine{{5, 0, 0}, {0, 0, 0}};
    TinyBox other;
    other.sizes.edge = 3;
    EXPECT_THROW(w.folded(10, not_a_fold, box.view()), TrajectoryError);
    EXPECT_THROW(w.folded(10, too_few, box.view()), TrajectoryError);
    EXPECT_THROW(w.folded(9, fine, box.view()), TrajectoryError);  // before the last frame
    EXPECT_THROW(w.folded(10, fine, other.view()), TrajectoryError);
    EXPECT_EQ(w.offsets(), (std::vector<Shift>{{0, 0, 0}, {0, 0, 0}}));
    // A fold may come at a sweep that is not due for a frame, here 15 with an interval of 10. From
    // then on the earliest sweep accepted for a frame is bounded by the fold as well.
    w.folded(15, fine, box.view());
    EXPECT_THROW(w.record(14, box.view()), TrajectoryError);  // before the last fold
    EXPECT_THROW(w.record(20, other.view()), TrajectoryError);
    box.t->c[2][0][3] = 2;  // molecule 1 now reads head, head, tail: neither way round
    EXPECT_THROW(w.record(20, box.view()), TrajectoryError);
}

TEST(Trajectory, RefusesWhatItCannotWriteBeforeWritingAnything) {
    struct Case {
        const char* name;
        int64_t every;
        int64_t sweep;
        std::function<void(TinyBox&)> change;
    };
    const auto same = [](TinyBox&) {};
    // 1001 molecules and EDGE 301 are each one past the largest box that fits. The last case
    // clears the kind of a single bead, row 3 of molecule 2, so the whole table has to be looked
    // at before the first write.
    const std::vector<Case> cases{
        {"interval 0", 0, 0, same},
        {"negative interval", -3, 0, same},
        {"negative sweep", 10, -1, same},
        {"more molecules than the table", 10, 0, [](TinyBox& b) { b.sizes.molecules = 1001; }},
        {"no segments", 10, 0, [](TinyBox& b) { b.sizes.segments = 0; }},
        {"box beyond the lattice", 10, 0, [](TinyBox& b) { b.sizes.edge = 301; }},
        {"kind 0", 10, 0, [](TinyBox& b) { b.t->c[3][1][3] = 0; }},
    };
    // All cases share one directory, which works because none may leave a file; a leftover would
    // also make the later cases fail.
    qvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyBox box;
        c.change(box);
        EXPECT_THROW(TrajectoryWriter::start(".", c.every, box.view(), c.sweep), TrajectoryError);
        // In a directory without a trajectory a valid resume begins a new one, so the arguments
        // must be checked before that choice is made.
        EXPECT_THROW(TrajectoryWriter::resume(".", c.every, box.view(), c.sweep), TrajectoryError);
        EXPECT_FALSE(fs::exists("trajectory.data"));
    }
}

// A run of the tiny box: frames 0 ... 30, folds at 10 and 20, a bead moved at
// 30.  The table at each sweep is kept, as the snapshots of the run would be.
struct TinyRun {
    TinyBox box;
    // Full copies, since box goes on changing after each frame.
    std::vector<TinyBox> tables;  // after the fold of sweeps 0, 10, 20, 30
    std::string dump_after[4];    // the dump text after each frame

    // Each sweep folds first, then records, then keeps the table, so a kept table agrees with its
    // frame. The writer ends with the constructor, and the tests resume from files that no other
    // writer holds open.
    TinyRun() {
        TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
        for (int i = 0; i <= 3; ++i) {
            const int sweep = 10 * i;
            if (i == 1) fold(w, sweep, {{5, 0, 0}, {0, 0, 0}});
            if (i == 2) fold(w, sweep, {{0, 0, 0}, {0, -5, 5}});
            // Makes frame 30 differ from frame 20 by more than its sweep, so a resume that took
            // the wrong frame or table would show in the text.
            if (i == 3) box.t->c[3][0][1] += 1;  // the end of molecule 1 moves by one site
            w.record(sweep, box.view());
            tables.push_back(box);
            dump_after[i] = read("trajectory.dump");
        }
    }
    // The table is shifted before the writer hears of it, because folded takes the box as it is
    // after the fold.
    void fold(TrajectoryWriter& w, int sweep, const std::vector<Shift>& by) {
        for (int m = 1; m <= 2; ++m) box.shift(m, by[static_cast<size_t>(m - 1)]);
        w.folded(sweep, by, box.view());
    }
    // The table as the snapshot of frame i reads it back.
    quorvex::BoxView snapshot(int i) const { return tables[static_cast<size_t>(i)].view(); }
};

TEST(Trajectory, ResumeDropsTheAbandonedContinuationAndGoesOn) {
    qvtest::TempDir dir;
    TinyRun run;
    const std::string state_before = read("trajectory.state");
    // Frames 20 and 30 go, and so does the fold of sweep 20. The fold of sweep 10 stays: it
    // belongs to the snapshot's table and is needed to unwrap it.
    TrajectoryWriter w = TrajectoryWriter::resume(".", 10, run.snapshot(1), 10);
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[1]);
    EXPECT_EQ(w.last_frame(), 10);
    EXPECT_EQ(w.offsets(), (std::vector<Shift>{{5, 0, 0}, {0, 0, 0}}));
    // The folds of sweep 20 are the last lines of the state, so everything before them is what a
    // resume at 10 should leave.
    EXPECT_EQ(read("trajectory.state"), state_before.substr(0, state_before.find("fold 20")));
    EXPECT_FALSE(w.record(10, run.snapshot(1)));  // already there
    // The same continuation again gives the same files.
    TinyBox& box = run.box;
    // The live box is still at sweep 30. It goes back to the table of sweep 10 before the fold of
    // sweep 20 is repeated, or the shift would be applied twice.
    box.copy_from(run.tables[1]);
    box.shift(2, {0, -5, 5});
    w.folded(20, std::vector<Shift>{{0, 0, 0}, {0, -5, 5}}, box.view());
    w.record(20, box.view());
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[2]);
    EXPECT_EQ(read("trajectory.state"), state_before);
}

TEST(Trajectory, ResumeBetweenFramesKeepsTheFoldsUpToTheResumeSweep) {
    qvtest::TempDir dir;
    TinyRun run;
    // Sweep 25 has no frame. The cut falls after frame 20, and both folds happened by then, so
    // both offsets stay: 5 in x for molecule 1, -5 in y and 5 in z for molecule 2.
    TrajectoryWriter w = TrajectoryWriter::resume(".", 10, run.snapshot(2), 25);
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[2]);
    EXPECT_EQ(w.offsets(), (std::vector<Shift>{{5, 0, 0}, {0, -5, 5}}));
    EXPECT_EQ(w.last_frame(), 20);
    EXPECT_FALSE(w.record(25, run.snapshot(2)));
    EXPECT_TRUE(w.record(30, run.snapshot(3)));
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[3]);
}

TEST(Trajectory, ResumeCompletesAnUnfinishedFrameOfTheResumeSweep) {
    qvtest::TempDir dir;
    TinyRun run;
    // Forty bytes hold the two timestep lines (15 + 3) and the line announcing the atom count
    // (22), so the frame breaks off just before the count itself.
    fs::resize_file("trajectory.dump", run.dump_after[2].size() + 40);  // frame 30 cut short
    TrajectoryWriter w = TrajectoryWriter::resume(".", 10, run.snapshot(3), 30);
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[2]);
    // Returns true because the broken frame was dropped. Where the frame of the resume sweep is
    // whole, as in the resume at 10 above, the same call returns false.
    EXPECT_TRUE(w.record(30, run.snapshot(3)));
    EXPECT_EQ(read("trajectory.dump"), run.dump_after[3]);
}

TEST(Trajectory, ResumeWithoutTrajectoryOrBeforeItsStartBeginsANewOne) {
    qvtest::TempDir dir;
    TinyBox box;
    {
        TrajectoryWriter w = TrajectoryWriter::resume(".", 10, box.view(), 40);
        EXPECT_EQ(w.first_sweep(), 40);
        w.record(40, box.view());
    }
    // Sweep 20 lies before the first sweep of the files on disk, 40, so none of their frames can
    // be kept. The dump is empty until the first record, while the data file is written at once.
    TrajectoryWriter w = TrajectoryWriter::resume(".", 10, box.view(), 20);
    EXPECT_EQ(w.first_sweep(), 20);
    EXPECT_EQ(read("trajectory.dump"), "");
    EXPECT_EQ(read("trajectory.data"), kData);
}

// Every refusal leaves the three files byte for byte as they were.
TEST(Trajectory, ResumeRefusesATrajectoryOfAnotherRunAndChangesNothing) {
    // A case alters one side of the comparison: change works on the sizes, table and interval
    // given to resume, damage on the files the run left.
    struct Case {
        const char* name;
        std::function<void(quorvex::Sizes&, QV_COORD&, int64_t& every)> change;
        std::function<void(TinyRun&)> damage;
    };
    const auto none = [](TinyRun&) {};
    const auto same = [](quorvex::Sizes&, QV_COORD&, int64_t&) {};
    const std::vector<Case> cases{
        {"other molecules", [](quorvex::Sizes& s, QV_COORD&, int64_t&) { s.molecules = 3; }, none},
        {"other segments", [](quorvex::Sizes& s, QV_COORD&, int64_t&) { s.segments = 2; }, none},
        {"other box", [](quorvex::Sizes& s, QV_COORD&, int64_t&) { s.edge = 3; }, none},
        {"other interval", [](quorvex::Sizes&, QV_COORD&, int64_t& every) { every = 5; }, none},
        {"other heads", [](quorvex::Sizes&, QV_COORD& c, int64_t&) { c[2][0][3] = 2; }, none},
        {"frame differs from the snapshot", [](quorvex::Sizes&, QV_COORD& c, int64_t&) { c[2][1][0] += 1; }, none},
        {"missing frame", same,
         [](TinyRun& r) {
             // Joins frame 0 to what follows frame 10, leaving frames 0, 20 and 30. The frame of
             // the resume sweep is present and correct, so the refusal has to come from the gap
             // before it.
             const std::string& d = r.dump_after[3];
             qvtest::write_text("trajectory.dump", r.dump_after[0] + d.substr(r.dump_after[1].size()));
         }},
        {"data file of another box", same,
         [](TinyRun&) {
             // Changes the title line alone; the bounds, atoms and bonds below still describe EDGE
             // 2.
             std::string d = read("trajectory.data");
             d.replace(d.find("EDGE 2"), 6, "EDGE 4");
             qvtest::write_text("trajectory.data", d);
         }},
        {"missing state", same, [](TinyRun&) { fs::remove("trajectory.state"); }},
        {"damaged state", same, [](TinyRun&) { qvtest::write_text("trajectory.state", "Quorvex trajectory state\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, as the damage of one would spoil the files of the next.
        qvtest::TempDir dir;
        TinyRun run;
        c.damage(run);
        // Taken after the damage, so the comparison is with what resume finds. The text "(none)"
        // stands for an absent file, which also catches a refusal that creates the missing state.
        std::vector<std::string> before;
        for (const char* f : {"trajectory.data", "trajectory.dump", "trajectory.state"})
            before.push_back(fs::exists(f) ? read(f) : "(none)");
        quorvex::Sizes sizes = run.box.sizes;
        // A copy of the table of sweep 20, the resume sweep: without the change or the damage it
        // would match its frame.
        TinyBox table(run.tables[2]);
        int64_t every = 10;
        c.change(sizes, table.t->c, every);
        try {
            TrajectoryWriter::resume(".", every, {&table.t->c, nullptr, sizes}, 20);
            ADD_FAILURE() << "accepted";
        } catch (const TrajectoryError& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
        size_t i = 0;
        for (const char* f : {"trajectory.data", "trajectory.dump", "trajectory.state"})
            EXPECT_EQ(fs::exists(f) ? read(f) : "(none)", before[i++]) << f;
    }
}

// A frame of a dump as a reader sees it: the sweep, the announced atom
// count and the twelve numbers of every atom line.
struct ParsedFrame {
    int64_t sweep = -1;
    int64_t atoms = -1;
    std::vector<std::array<int64_t, 12>> rows;
};

// Reads nine head lines and then as many atom lines as the head announces. If the text ends early
// the frame has fewer rows than atoms, so a caller should compare the two before indexing by the
// count.
std::vector<ParsedFrame> parse_dump(const std::string& text) {
    std::istringstream in(text);
    std::vector<ParsedFrame> frames;
    std::string head[9];
    for (;;) {
        int i = 0;
        while (i < 9 && std::getline(in, head[i])) ++i;
        // No line at all means the text ended on a frame boundary; ending after one to eight head
        // lines is a failure.
        if (i == 0) return frames;
        EXPECT_EQ(i, 9);
        if (i < 9) return frames;
        EXPECT_EQ(head[0], "ITEM: TIMESTEP");
        EXPECT_EQ(head[2], "ITEM: NUMBER OF ATOMS");
        EXPECT_EQ(head[4], "ITEM: BOX BOUNDS pp pp pp");
        EXPECT_EQ(head[8], "ITEM: ATOMS id mol type xu yu zu x y z ix iy iz");
        ParsedFrame f;
        f.sweep = std::stoll(head[1]);
        f.atoms = std::stoll(head[3]);
        std::string line;
        for (int64_t a = 0; a < f.atoms && std::getline(in, line); ++a) {
            std::istringstream words(line);
            std::array<int64_t, 12> r{};
            // A failed read leaves the stream in its failed state for the reads after it, so one
            // check behind the loop covers all twelve numbers.
            for (int64_t& v : r) words >> v;
            EXPECT_TRUE(words) << line;
            f.rows.push_back(r);
        }
        frames.push_back(f);
    }
}

// A grand-canonical box through the engine's own moves: 3 molecules of 4
// segments (1 head) grown in EDGE 3, then deletions at a tiny activity and
// insertions at a huge one, so that frames 0, 10, 20, 30 hold 3, 1, 0 and 2
// molecules.  The chains are folded before each frame, as the engine does.
struct GrandCanonicalRun {
    static constexpr int32_t kSegments = 4, kEdge = 3;
    quorvex::System system{quorvex::Sizes{3, kSegments, 1, kEdge}};
    quorvex::Generator g{2026};
    std::vector<int32_t> counts;          // molecules of each frame
    std::vector<TablePtr> tables;         // the table of each frame, after its fold
    std::vector<std::string> dump_after;  // the dump after each frame

    // Grows the box and writes all four frames at once. The seeds are fixed, so repeated runs take
    // the same moves. As in TinyRun, the writer is gone when the constructor returns.
    GrandCanonicalRun() {
        quorvex::grow_box(system, 7);
        quorvex::GrowthConfig closed{6, 1e-30, 1000}, open{6, 1e30, 1000};
        quorvex::ChainMoves deleting(system, closed, quorvex::Energies{}, 1.0);
        quorvex::ChainMoves inserting(system, open, quorvex::Energies{}, 1.0);
        TrajectoryWriter w = TrajectoryWriter::start(".", 10, system.view(), 0);
        const std::vector<int32_t> wanted{3, 1, 0, 2};
        for (size_t i = 0; i < wanted.size(); ++i) {
            // An attempt may be refused, so each count gets up to 100 tries. Frame 0 needs none,
            // as the box starts with 3 molecules; going from 3 to 1 takes two accepted deletions.
            for (int tries = 0; tries < 100 && system.sizes().molecules != wanted[i]; ++tries) {
                quorvex::Contacts c;
                const bool fewer = system.sizes().molecules > wanted[i];
                (fewer ? deleting : inserting)
                    .attempt(fewer ? quorvex::MoveType::deletion : quorvex::MoveType::insertion, g, c);
            }
            EXPECT_EQ(system.sizes().molecules, wanted[i]);
            EXPECT_EQ(system.check(), "");
            const int64_t sweep = 10 * static_cast<int64_t>(i);
            const int64_t side = system.sizes().side();
            std::vector<Shift> shifts;
            // fold_chains counts whole box edges, while the writer wants lattice units. With side
            // 7 an image of {1, 0, -1} becomes {7, 0, -7}. There is one shift for each molecule
            // now in the box, so the empty box gives an empty list.
            for (const quorvex::Image& im : system.fold_chains())
                shifts.push_back(Shift{im[0] * side, im[1] * side, im[2] * side});
            w.folded(sweep, shifts, system.view());
            EXPECT_TRUE(w.record(sweep, system.view()));
            counts.push_back(system.sizes().molecules);
            tables.push_back(zero_table());
            // The whole array is copied whatever the count; snapshot pairs it with counts[i],
            // which says how many molecules of it are valid.
            std::memcpy(&tables.back()->c, system.table(), sizeof(QV_COORD));
            dump_after.push_back(read("trajectory.dump"));
        }
    }
    quorvex::BoxView snapshot(size_t i) const {
        return {&tables[i]->c, nullptr, quorvex::Sizes{counts[i], kSegments, 1, kEdge}};
    }
};

TEST(Trajectory, FramesHoldTheMoleculesOfTheirSweepWhenACountChanges) {
    qvtest::TempDir dir;
    GrandCanonicalRun run;
    const int32_t n = GrandCanonicalRun::kSegments, side = 2 * GrandCanonicalRun::kEdge + 1;
    const std::vector<ParsedFrame> frames = parse_dump(read("trajectory.dump"));
    ASSERT_EQ(frames.size(), 4u);
    // The counts 3, 1, 0 and 2 times 4 segments.
    const std::vector<int64_t> atoms{12, 4, 0, 8};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ParsedFrame& f = frames[i];
        EXPECT_EQ(f.sweep, 10 * static_cast<int64_t>(i));
        EXPECT_EQ(f.atoms, atoms[i]);
        ASSERT_EQ(static_cast<int64_t>(f.rows.size()), atoms[i]);
        const quorvex::BoxView table = run.snapshot(i);
        for (int64_t a = 0; a < f.atoms; ++a) {
            const std::array<int64_t, 12>& r = f.rows[static_cast<size_t>(a)];
            // Atoms run through the segments of one molecule before the next: with n = 4, a = 5 is
            // molecule 2, segment 2.
            const int32_t m = static_cast<int32_t>(a / n) + 1, seg = static_cast<int32_t>(a % n) + 1;
            EXPECT_EQ(r[0], a + 1);
            EXPECT_EQ(r[1], m);
            EXPECT_EQ(r[2], seg == 1 ? 2 : 1);  // heads first: every molecule is grown so
            // Grown chains read as in the topology: atom a is row a, in the box's own image.
            EXPECT_EQ(r[6], quorvex::fold(table.x(m, seg), GrandCanonicalRun::kEdge));
            EXPECT_EQ(r[7], quorvex::fold(table.y(m, seg), GrandCanonicalRun::kEdge));
            EXPECT_EQ(r[8], quorvex::fold(table.z(m, seg), GrandCanonicalRun::kEdge));
            // Columns 3 to 5 are unwrapped, 6 to 8 wrapped and 9 to 11 images, so each unwrapped
            // coordinate is the wrapped one plus 7 times its image.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r[3 + k], r[6 + k] + side * r[9 + k]);
            if (seg > 1) {
                const std::array<int64_t, 12>& p = f.rows[static_cast<size_t>(a - 1)];
                // Bonded beads lie one lattice step apart. Taken on unwrapped positions, this
                // fails if a bond across the boundary gets the wrong image, which would put its
                // ends about a side apart.
                EXPECT_EQ(std::abs(r[3] - p[3]) + std::abs(r[4] - p[4]) + std::abs(r[5] - p[5]), 1);
            }
        }
    }
    // The data file holds the first frame's molecules; the state says so.
    EXPECT_NE(read("trajectory.data").find("12 atoms\n9 bonds\n"), std::string::npos);
    // The first two lines are 25 + 47 = 72 characters. Fold lines may follow, and they depend on
    // how the chains grew, so they are left out.
    EXPECT_EQ(read("trajectory.state").substr(0, 72),
              "Quorvex trajectory state\nmolecules 3 segments 4 edge 3 every 10 start 0\n");
}

TEST(Trajectory, ResumeAtAFrameOfAnotherMoleculeCountKeepsTheFramesUpToIt) {
    // Frames 1 and 2 hold 1 and 0 molecules while the data file describes 3, so the resume has to
    // take the count from the frame and not from the data file.
    for (size_t at : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE("resume at frame " + std::to_string(at));
        qvtest::TempDir dir;
        GrandCanonicalRun run;
        TrajectoryWriter w = TrajectoryWriter::resume(".", 10, run.snapshot(at), 10 * static_cast<int64_t>(at));
        EXPECT_EQ(read("trajectory.dump"), run.dump_after[at]);
        for (size_t j = at + 1; j < 4; ++j) EXPECT_TRUE(w.record(10 * static_cast<int64_t>(j), run.snapshot(j)));
        EXPECT_EQ(read("trajectory.dump"), run.dump_after[3]);
        // A table of another count at that frame is not its snapshot.
        TrajectoryWriter::resume(".", 10, run.snapshot(at), 10 * static_cast<int64_t>(at));
        // The next snapshot has another count: 0 molecules against the 1 of frame 1, or 2 against
        // the 0 of frame 2.
        EXPECT_THROW(TrajectoryWriter::resume(".", 10, run.snapshot(at + 1), 10 * static_cast<int64_t>(at)),
                     TrajectoryError);
    }
}

TEST(Trajectory, StartsFromAnEmptyBox) {
    qvtest::TempDir dir;
    TinyBox box;
    // The table keeps both molecules; the count alone makes the box empty.
    box.sizes.molecules = 0;
    TrajectoryWriter w = TrajectoryWriter::start(".", 10, box.view(), 0);
    EXPECT_TRUE(w.record(0, box.view()));
    box.sizes.molecules = 2;
    // The shifts are reported without moving the table, so the 5 shows as a change: atom 1 goes
    // from xu = 1 to 6 with image 1, while its wrapped x stays 1.
    w.folded(10, std::vector<Shift>{{5, 0, 0}, {0, 0, 0}}, box.view());
    EXPECT_TRUE(w.record(10, box.view()));
    const std::string data = read("trajectory.data");
    EXPECT_NE(data.find("\n0 atoms\n0 bonds\n"), std::string::npos);
    EXPECT_EQ(data.find("Bonds\n"), std::string::npos);
    // frame_head announces six atoms, so the count is patched to 0. Frame 0 is then a bare head,
    // with frame 10 following directly.
    EXPECT_EQ(read("trajectory.dump"), frame_head(0).replace(frame_head(0).find("\n6\n"), 3, "\n0\n") + frame_head(10) +
                                           // molecule 1's unwrapped x is 5 on: the fold's offset
                                           "1 1 2 6 2 0 1 2 0 1 0 0\n"
                                           "2 1 1 7 2 0 2 2 0 1 0 0\n"
                                           "3 1 1 8 2 0 -2 2 0 2 0 0\n"
                                           "4 2 2 0 -1 -2 0 -1 -2 0 0 0\n"
                                           "5 2 1 0 -2 -2 0 -2 -2 0 0 0\n"
                                           "6 2 1 0 -3 -2 0 2 -2 0 -1 0\n");
    // The resume at the empty frame reads the data file of no molecules back.
    box.sizes.molecules = 0;
    // Sweep 0 is a real frame even without atoms, so it counts as the last one once frame 10 is
    // dropped.
    TrajectoryWriter r = TrajectoryWriter::resume(".", 10, box.view(), 0);
    EXPECT_EQ(r.last_frame(), 0);
}

}  // namespace
