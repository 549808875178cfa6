// A short run through the library that leaves a trajectory and, at the same
// sweeps, the library's own snapshots, for the tests of the trajectory files
// with the tools that read them.
//
//   trajectory_sample RUN_DIR FIRST SWEEPS EVERY
//
// FIRST 0 grows 6 chains of 5 segments (2 heads) in a box of EDGE 4 and
// starts a trajectory; FIRST > 0 reads the snapshot of sweep FIRST back and
// resumes the trajectory there.  Then SWEEPS sweeps of 30 _Move calls; at
// every multiple of EVERY (and at sweep 0) the chains are folded into the
// box, the fold is reported, _Dump writes Lattice_S=<sweep>_.txt and
// Coord_S=<sweep>_.txt, and the frame is recorded.  The strategy uses every
// move class that changes a chain's image or numbering (local moves,
// inversion and rotation, shift, cut and paste, pivot).
//
//   trajectory_sample RUN_DIR grand-canonical
//
// grows 3 chains of 5 segments (2 heads) in a box of EDGE 4 with the
// engine's Rosenbluth growth, then takes molecules out and grows new ones in
// by the engine's grand-canonical moves (at a tiny and at a huge activity),
// so that the frames of sweeps 0, 10, 20, 30 hold 3, 1, 0 and 2 molecules;
// the chains are folded and the fold reported before each frame, and the
// table of each frame is written to Table_S=<sweep>_.txt (one line per
// segment: molecule, row, x, y, z, kind).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/cbmc.h"
#include "quorvex/library.h"
#include "quorvex/system.h"
#include "quorvex/trajectory.h"

namespace {

namespace fs = std::filesystem;
using quorvex::Shift;

const quorvex::Sizes kSizes{6, 5, 2, 4};
const double kStrategy[8] = {0.50, 0.65, 0.75, 0.85, 1.00, 1.00, 1.00, 1.00};

// The run description files _Dump copies; their content is not read here.
void write_description() {
    for (const char* name : {"_init.dat", "_strategy.dat"})
        if (!fs::exists(name)) std::ofstream(name) << "trajectory sample run\n";
}

// Moves every chain by whole box sides so that its middle segment lies in
// the box; returns what was subtracted from each molecule.
std::vector<Shift> fold_chains(QV_COORD& c) {
    const int32_t middle = (kSizes.segments + 1) / 2;
    std::vector<Shift> shifts(static_cast<size_t>(kSizes.molecules), Shift{0, 0, 0});
    for (int32_t m = 1; m <= kSizes.molecules; ++m)
        for (int k = 0; k < 3; ++k) {
            const int32_t v = c[middle][m - 1][k];
            const int32_t by = v - quorvex::fold(v, kSizes.edge);
            shifts[static_cast<size_t>(m - 1)][static_cast<size_t>(k)] = by;
            for (int32_t s = 1; s <= kSizes.segments; ++s) c[s][m - 1][k] -= by;
        }
    return shifts;
}

struct Arrays {
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    ~Arrays() {
        std::free(L);
        std::free(C);
    }
};

int run(const fs::path& dir, int64_t first, int64_t sweeps, int64_t every) {
    quorvex::Library lib(QV_LIBRARY_PATH);
    const quorvex::Exports& fn = lib.fn();
    Arrays a;
    if (!a.L || !a.C) throw std::runtime_error("cannot allocate the lattice and the table");
    fs::current_path(dir);
    write_description();
    const quorvex::Sizes& s = kSizes;
    const quorvex::BoxView box{a.C, a.L, s};
    auto save = [&](quorvex::TrajectoryWriter& w, int64_t sweep) {
        w.folded(sweep, fold_chains(*a.C), box);
        const double step = static_cast<double>(sweep);
        fn._Dump(s.molecules, s.segments, s.edge, a.L, a.C, step, step, 0);
        w.record(sweep, box);
    };

    std::optional<quorvex::TrajectoryWriter> writer;
    if (first == 0) {
        for (int32_t m = 1; m <= s.molecules; ++m) fn._SAW(m, 27, s.segments, s.heads, s.edge, 0, a.C, a.L);
        writer.emplace(quorvex::TrajectoryWriter::start(".", every, box, 0));
        save(*writer, 0);
    } else {
        fn._Continue(s.molecules, s.segments, s.edge, a.L, a.C, 0.0, static_cast<double>(first));
        if ((*a.C)[1][0][3] == 0) throw std::runtime_error("no snapshot of sweep " + std::to_string(first));
        writer.emplace(quorvex::TrajectoryWriter::resume(".", every, box, first));
        writer->record(first, box);
    }

    std::mt19937 choose(static_cast<uint32_t>(first) + 12345u);
    std::uniform_int_distribution<int32_t> molecule(1, s.molecules), segment(1, s.segments);
    for (int64_t sweep = first + 1; sweep <= first + sweeps; ++sweep) {
        for (int64_t i = 0; i < s.segment_count(); ++i) {
            const int32_t m = molecule(choose), seg = segment(choose);
            fn._Move(seg, s.segments, m, kStrategy, &a.C, s.edge, &a.L);
        }
        if (writer->due(sweep)) save(*writer, sweep);
    }
    return 0;
}

int grand_canonical(const fs::path& dir) {
    fs::current_path(dir);
    quorvex::System system(quorvex::Sizes{3, 5, 2, 4});
    quorvex::grow_box(system, 11);
    quorvex::Generator g(4242);
    quorvex::ChainMoves deleting(system, quorvex::GrowthConfig{6, 1e-30, 1000}, quorvex::Energies{}, 1.0);
    quorvex::ChainMoves inserting(system, quorvex::GrowthConfig{6, 1e30, 1000}, quorvex::Energies{}, 1.0);
    quorvex::TrajectoryWriter w = quorvex::TrajectoryWriter::start(".", 10, system.view(), 0);
    const int32_t wanted[4] = {3, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        for (int tries = 0; tries < 1000 && system.sizes().molecules != wanted[i]; ++tries) {
            quorvex::Contacts c;
            if (system.sizes().molecules > wanted[i])
                deleting.attempt(quorvex::MoveType::deletion, g, c);
            else
                inserting.attempt(quorvex::MoveType::insertion, g, c);
        }
        if (system.sizes().molecules != wanted[i] || !system.check().empty())
            throw std::runtime_error("the grand-canonical moves did not reach " + std::to_string(wanted[i]) +
                                     " molecules in a sound box");
        const int64_t sweep = 10 * i, side = system.sizes().side();
        std::vector<Shift> shifts;
        for (const quorvex::Image& im : system.fold_chains())
            shifts.push_back(Shift{im[0] * side, im[1] * side, im[2] * side});
        w.folded(sweep, shifts, system.view());
        w.record(sweep, system.view());
        const quorvex::BoxView b = system.view();
        std::ofstream table("Table_S=" + std::to_string(sweep) + "_.txt");
        for (int32_t m = 1; m <= b.sizes.molecules; ++m)
            for (int32_t r = 1; r <= b.sizes.segments; ++r)
                table << m << ' ' << r << ' ' << b.x(m, r) << ' ' << b.y(m, r) << ' ' << b.z(m, r) << ' '
                      << b.kind(m, r) << '\n';
        if (!table) throw std::runtime_error("cannot write the table of sweep " + std::to_string(sweep));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[2]) == "grand-canonical") return grand_canonical(argv[1]);
        if (argc != 5) {
            std::fprintf(stderr,
                         "usage: trajectory_sample RUN_DIR FIRST SWEEPS EVERY\n"
                         "       trajectory_sample RUN_DIR grand-canonical\n");
            return 2;
        }
        return run(argv[1], std::stoll(argv[2]), std::stoll(argv[3]), std::stoll(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trajectory_sample: %s\n", e.what());
        return 1;
    }
}
