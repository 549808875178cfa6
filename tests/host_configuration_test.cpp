// The host's own view of its arrays and of snapshot files: the consistency
// check it acts on, folding chains into the box's own image, and the checks
// a snapshot passes before the library reads it back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/configuration.h"
#include "support/world.h"

using qvtest::World;

namespace {

const host::Sizes kTwo{2, 4, 1, 3};  // 2 molecules of 4 segments, 1 head, EDGE 3

// Two chains of four segments in a box of EDGE 3; the second one crosses the
// x face (stored unwrapped from x = 2 to x = 5).
void two_chains(World& w) {
    w.clear(3);
    w.place(1, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 1, 3);
    w.place(2, {{2, -2, -2}, {3, -2, -2}, {4, -2, -2}, {5, -2, -2}}, 1, 3);
}

std::vector<uint8_t> box_bytes(World& w, int edge) {
    std::vector<uint8_t> b;
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            for (int z = -edge; z <= edge; ++z) b.push_back(w.site(x, y, z));
    return b;
}

}  // namespace

TEST(HostConfiguration, SoundConfigurationPasses) {
    World& w = qvtest::world();
    two_chains(w);
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");
    // A blocked site counts as no segment.
    w.site(-3, -3, -3) = 255;
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");
}

TEST(HostConfiguration, EachFaultIsNamed) {
    struct Case {
        const char* name;
        void (*spoil)(World&);
        const char* fault;
    };
    const Case cases[] = {
        {"site of a segment emptied", [](World& w) { w.site(0, 1, 1) = 0; },
         "molecule 1, segment 3 of kind 1 at (0, 1, 1) finds site code 0 on the lattice"},
        {"site across the face emptied", [](World& w) { w.site(-2, -2, -2) = 0; },
         "molecule 2, segment 4 of kind 1 at (5, -2, -2) finds site code 0 on the lattice"},
        {"segment off its neighbour",
         [](World& w) {
             w.site(1, 1, 1) = 0;
             w.c(4, 1, 1) = 2;
             w.c(4, 1, 3) = 2;
             w.site(2, 1, 2) = 1;
         },
         "molecule 1, segment 4 is not a lattice neighbour of segment 3"},
        {"kind changed in the table",
         [](World& w) {
             w.c(2, 1, 4) = 2;
             w.site(0, 0, 1) = 2;
         },
         "molecule 1 has 2 head segments, not 1"},
        {"unknown kind", [](World& w) { w.c(1, 2, 4) = 7; }, "molecule 2, segment 1 has kind 7 (1 tail, 2 head)"},
        {"stray segment on the lattice", [](World& w) { w.site(3, 3, 3) = 1; },
         "the box holds 9 segment sites, the table 8"},
    };
    for (const Case& c : cases) {
        World& w = qvtest::world();
        two_chains(w);
        c.spoil(w);
        EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), c.fault) << c.name;
    }
}

TEST(HostConfiguration, FoldingBringsChainsHomeAndLeavesTheLattice) {
    World& w = qvtest::world();
    two_chains(w);
    // Molecule 1 stored two box edges up in x and one down in z.
    for (int s = 1; s <= 4; ++s) {
        w.c(s, 1, 1) += 14;
        w.c(s, 1, 3) -= 7;
    }
    const std::vector<uint8_t> before = box_bytes(w, 3);
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");

    // Molecule 2's middle segment (segment 2, x = 3) is inside already.
    EXPECT_EQ(host::fold_chains(w.C, kTwo), 1);
    const int want1[4][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int s = 1; s <= 4; ++s)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(w.c(s, 1, k), want1[s - 1][k - 1]) << s << " " << k;
    EXPECT_EQ(w.c(4, 2, 1), 5);  // the crossing chain keeps its continuous coordinates
    EXPECT_EQ(box_bytes(w, 3), before);
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");
    EXPECT_EQ(host::fold_chains(w.C, kTwo), 0);

    // A chain whose middle segment lies past the face moves back one edge.
    w.clear(3);
    w.place(1, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 1, 3);
    w.place(2, {{4, -2, -2}, {5, -2, -2}, {6, -2, -2}, {7, -2, -2}}, 1, 3);
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");
    EXPECT_EQ(host::fold_chains(w.C, kTwo), 1);
    EXPECT_EQ(w.c(1, 2, 1), -3);
    EXPECT_EQ(w.c(4, 2, 1), 0);
    EXPECT_EQ(host::check_configuration(w.L, w.C, kTwo), "");
}

namespace {

// Snapshot files of a box of EDGE 1 holding one chain of two segments.
const char* const kLattice1 =
    "\n\n 0 0 0\n 0 2 0\n 0 1 0\n\n 0 0 0\n 0 0 0\n 0 0 0\n\n 0 0 0\n 0 0 0\n 0 0 0";
const host::Sizes kOne{1, 2, 1, 1};

}  // namespace

TEST(HostConfiguration, SnapshotFilesAreCheckedBeforeReading) {
    struct Case {
        const char* name;
        const char* lattice;  // null: file absent
        const char* coord;
        const char* fault;  // empty: sound
    };
    const Case cases[] = {
        {"sound snapshot", kLattice1, "   -1    0    0    2\n   -1    1    0    1\n", ""},
        {"CR LF line ends", "\r\n\r\n 0 0 0\r\n 0 2 0\r\n 0 1 0\r\n\r\n 0 0 0\r\n 0 0 0\r\n 0 0 0\r\n\r\n 0 0 0\r\n 0 0 0\r\n 0 0 0",
         "   -1    0    0    2\r\n   -1    1    0    1\r\n", ""},
        {"lattice missing", nullptr, "   -1    0    0    2\n   -1    1    0    1\n",
         "the snapshot of sweep 7 is incomplete: Lattice_S=7_.txt is missing"},
        {"row too short", "\n\n 0 0\n", "", "Lattice_S=7_.txt does not hold a box of EDGE = 1: line 3 holds 2 site codes, not 3"},
        {"rows missing", "\n\n 0 0 0\n 0 2 0\n 0 1 0\n", "",
         "Lattice_S=7_.txt does not hold a box of EDGE = 1: it holds 3 rows of site codes, not 9"},
        {"code above 255", "\n\n 0 0 0\n 0 256 0\n", "",
         "Lattice_S=7_.txt does not hold a box of EDGE = 1: line 4 holds the site code 256"},
        {"text in the lattice", "\n\n 0 x 0\n", "",
         "Lattice_S=7_.txt does not hold a box of EDGE = 1: line 3 holds text that is not a row of site codes"},
        {"values run together", kLattice1, "-1000    0    0    2\n   -1    1-1000    1\n",
         "Coord_S=7_.txt does not hold 1 molecules of 2 segments with 1 heads: line 2 does not hold four numbers x, "
         "y, z, kind (values of five or more characters run together)"},
        {"a segment missing", kLattice1, "   -1    0    0    2\n",
         "Coord_S=7_.txt does not hold 1 molecules of 2 segments with 1 heads: it has 1 lines, not 2"},
        {"a segment too many", kLattice1, "   -1    0    0    2\n   -1    1    0    1\n   -1    1    1    1\n",
         "Coord_S=7_.txt does not hold 1 molecules of 2 segments with 1 heads: it has more than 2 lines"},
        {"other head count", kLattice1, "   -1    0    0    1\n   -1    1    0    1\n",
         "Coord_S=7_.txt does not hold 1 molecules of 2 segments with 1 heads: molecule 1 has 0 head segments, not 1"},
        {"unknown kind", kLattice1, "   -1    0    0    3\n   -1    1    0    1\n",
         "Coord_S=7_.txt does not hold 1 molecules of 2 segments with 1 heads: line 1 gives the kind 3"},
    };
    for (const Case& c : cases) {
        qvtest::TempDir tmp;
        if (c.lattice) qvtest::write_text("Lattice_S=7_.txt", c.lattice);
        qvtest::write_text("Coord_S=7_.txt", c.coord);
        EXPECT_EQ(host::check_snapshot(7, kOne), c.fault) << c.name;
    }
}

TEST(HostConfiguration, LatestSnapshotHasBothFiles) {
    qvtest::TempDir tmp;
    EXPECT_FALSE(host::latest_snapshot().has_value());
    for (const char* name : {"Lattice_S=20_.txt", "Coord_S=20_.txt", "Lattice_S=100_.txt", "Coord_S=100_.txt",
                             "Lattice_S=300_.txt", "Coord_S=300_I=1.txt", "Lattice_S=400_I=2.txt",
                             "Coord_S=400_I=2.txt", "Lattice_S=x_.txt", "Lattice_S=-5_.txt", "Coord_S=-5_.txt"})
        qvtest::write_text(name, "");
    ASSERT_TRUE(host::latest_snapshot().has_value());
    EXPECT_EQ(*host::latest_snapshot(), 100);
    EXPECT_EQ(host::lattice_file(100), "Lattice_S=100_.txt");
    EXPECT_EQ(host::coord_file(0), "Coord_S=0_.txt");
}
