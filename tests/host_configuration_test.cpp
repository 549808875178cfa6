// The checks a snapshot passes before the library reads it back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quorvex/configuration.h"
#include "support/world.h"

using qvtest::World;

namespace {}  // namespace

namespace {

// Snapshot files of a box of EDGE 1 holding one chain of two segments.
const char* const kLattice1 = "\n\n 0 0 0\n 0 2 0\n 0 1 0\n\n 0 0 0\n 0 0 0\n 0 0 0\n\n 0 0 0\n 0 0 0\n 0 0 0";
// One molecule of two segments, one of them a head, in a box of 3^3 sites.
const quorvex::Sizes kOne{1, 2, 1, 1};

}  // namespace

TEST(HostConfiguration, SnapshotFilesAreCheckedBeforeReading) {
    struct Case {
        const char* name;
        const char* lattice;  // null: file absent
        const char* coord;
        const char* fault;  // empty: sound
    };
    // The rows with a faulty lattice have an empty coordinate text, yet the lattice fault is
    // expected, which fixes the order of the two checks. In the row with values run together,
    // -1000 fills its five-character column and leaves no blank after the 1 before it, so the line
    // splits into three pieces instead of four.
    const Case cases[] = {
        {"sound snapshot", kLattice1, "   -1    0    0    2\n   -1    1    0    1\n", ""},
        {"CR LF line ends",
         "\r\n\r\n 0 0 0\r\n 0 2 0\r\n 0 1 0\r\n\r\n 0 0 0\r\n 0 0 0\r\n 0 0 0\r\n\r\n 0 0 0\r\n 0 0 0\r\n 0 0 0",
         "   -1    0    0    2\r\n   -1    1    0    1\r\n", ""},
        {"lattice missing", nullptr, "   -1    0    0    2\n   -1    1    0    1\n",
         "the snapshot of sweep 7 is incomplete: Lattice_S=7_.txt is missing"},
        {"row too short", "\n\n 0 0\n", "",
         "Lattice_S=7_.txt does not hold a box of EDGE = 1: line 3 holds 2 site codes, not 3"},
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
        // A new directory for each case keeps the files of the case before out of sight; otherwise
        // the absent lattice would be found.
        qvtest::TempDir tmp;
        if (c.lattice) qvtest::write_text("Lattice_S=7_.txt", c.lattice);
        qvtest::write_text("Coord_S=7_.txt", c.coord);
        EXPECT_EQ(quorvex::check_snapshot(7, kOne), c.fault) << c.name;
    }
}

// Sweep 100 wins because sweeps compare as numbers, where text order would put 20 last. Sweep 300
// has no Coord_S=300_.txt, the files of 400 carry a different ending, and x and -5 are not
// accepted as sweeps.
TEST(HostConfiguration, LatestSnapshotHasBothFiles) {
    qvtest::TempDir tmp;
    EXPECT_FALSE(quorvex::latest_snapshot().has_value());
    for (const char* name : {"Lattice_S=20_.txt", "Coord_S=20_.txt", "Lattice_S=100_.txt", "Coord_S=100_.txt",
                             "Lattice_S=300_.txt", "Coord_S=300_I=1.txt", "Lattice_S=400_I=2.txt",
                             "Coord_S=400_I=2.txt", "Lattice_S=x_.txt", "Lattice_S=-5_.txt", "Coord_S=-5_.txt"})
        qvtest::write_text(name, "");
    ASSERT_TRUE(quorvex::latest_snapshot().has_value());
    EXPECT_EQ(*quorvex::latest_snapshot(), 100);
    EXPECT_EQ(quorvex::lattice_file(100), "Lattice_S=100_.txt");
    EXPECT_EQ(quorvex::coord_file(0), "Coord_S=0_.txt");
}
