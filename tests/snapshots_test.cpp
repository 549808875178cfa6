// Snapshot dump and resume: file names and texts, round trips, damaged and
// missing files, failures while dumping, and a resume in a new process.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "snapshots/snapshots.h"
#include "support/world.h"

using qvtest::world;

namespace {

// One source ends with a newline and the other does not. The copy of the first must therefore be
// identical, while the copy of the second gains a final newline.
const std::string INIT_DAT = "run 7\n\n  energies\n-1.5\n0.25\n";
const std::string STRATEGY_DAT = "0.1 0.2\n0.3";

// Writes into the current directory, so a test creates its TempDir first. _Dump stops with a
// runtime error if either file is missing.
void write_sources() {
    qvtest::write_text("_init.dat", INIT_DAT);
    qvtest::write_text("_strategy.dat", STRATEGY_DAT);
}

// Runs fn and returns what it printed. GoogleTest allows one stdout capture at a time, so fn must
// not call captured, dump or resume itself.
std::string captured(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

bool exists(const std::string& name) { return std::filesystem::exists(name); }

// State of the host's arrays that a call may touch: the box with a shell of
// one site around it (where the array has room), and the whole table.
struct Saved {
    // Half-width of the box without the shell; expected_restore needs it to tell the two apart.
    int edge;
    std::vector<uint8_t> sites;
    std::vector<int32_t> table;
};

// The lattice ends at coordinate 300, so a box of edge 300 has no room for a shell and the radius
// is clamped.
Saved save(int edge) { return Saved{edge, world().box_bytes(std::min(edge + 1, 300)), world().table_ints()}; }

// The edge is not compared on its own; boxes of different size already differ in the length of
// sites.
bool same(const Saved& a, const Saved& b) { return a.sites == b.sites && a.table == b.table; }

// Fills the box with codes of every kind (mostly empty, some segments, some
// blocked and some arbitrary bytes) and the table with values of every size.
void fill_random(int edge, int mol, int maxn, uint32_t seed) {
    auto& w = world();
    std::mt19937 g(seed);
    qvtest::for_each_site(edge, [&](int x, int y, int z) {
        // The thresholds give 70 percent empty, 15 percent code 1, 7 percent code 2, 4 percent
        // blocked and 4 percent a random byte. Only the last case draws a second number, but the
        // sequence still depends on the seed alone.
        uint32_t r = g() % 100;
        w.site(x, y, z) = r < 70 ? 0 : r < 85 ? 1 : r < 92 ? 2 : r < 96 ? 255 : static_cast<uint8_t>(g());
    });
    // A quarter of the table values come from this list, a quarter are arbitrary 32-bit numbers
    // and half lie in -300..300. Short fields, fields wider than five characters and both integer
    // limits thus all occur.
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, -12345, 100000, 9999, -9999, 0, -1};
    for (int m = 1; m <= mol; ++m)
        for (int s = 1; s <= maxn; ++s)
            for (int k = 1; k <= 4; ++k) {
                uint32_t r = g() % 4;
                int32_t v = r == 0   ? extremes[g() % 8]
                            : r == 1 ? static_cast<int32_t>(g())
                                     : static_cast<int32_t>(g() % 601) - 300;
                w.c(s, m, k) = v;
            }
}

// Overwrites everything a restore may touch or must leave alone with marker
// values: the box and its shell with 0x5A, the whole table with -7.
void scribble(int edge) {
    auto& w = world();
    const int r = std::min(edge + 1, 300);
    for (int x = -r; x <= r; ++x)
        for (int y = -r; y <= r; ++y)
            for (int z = -r; z <= r; ++z) w.site(x, y, z) = 0x5A;
    // The table is treated as one flat run of 32-bit integers, so entries that no molecule uses
    // are marked too.
    int32_t* t = reinterpret_cast<int32_t*>(w.C);
    std::fill(t, t + sizeof(_COORD) / sizeof(int32_t), -7);
}

// What a restore of `dumped` onto scribbled arrays must give: the box and the
// listed segments from the dump, markers everywhere else.
Saved expected_restore(const Saved& dumped, int mol, int maxn) {
    // Starting from a copy keeps the box bytes of the dump. Only the shell is then replaced by the
    // marker, because a restore must not write outside the box.
    Saved e = dumped;
    const int edge = dumped.edge, r = std::min(edge + 1, 300);
    // The index i advances with every site, inside the box or not. It has to follow the x, y, z
    // order in which box_bytes stored them.
    size_t i = 0;
    for (int x = -r; x <= r; ++x)
        for (int y = -r; y <= r; ++y)
            for (int z = -r; z <= r; ++z, ++i)
                if (std::abs(x) > edge || std::abs(y) > edge || std::abs(z) > edge) e.sites[i] = 0x5A;
    std::vector<int32_t> t(dumped.table.size(), -7);
    for (int s = 1; s <= maxn; ++s)
        for (int m = 1; m <= mol; ++m)
            for (int k = 0; k < 4; ++k) {
                // Each segment number owns a row of 1000 molecules with 4 fields. Segments are not
                // shifted down by one, so row 0 is never listed, whereas molecules are. Segment 2
                // of molecule 3 starts at 2 * 4000 + 2 * 4 = 8008.
                size_t at = static_cast<size_t>(s) * 4000 + static_cast<size_t>(m - 1) * 4 + static_cast<size_t>(k);
                t[at] = dumped.table[at];
            }
    e.table = t;
    return e;
}

// Discards the console text; tests that check it call _Dump directly.
void dump(int mol, int maxn, int edge, double istep, double jstep, int wsk) {
    auto& w = world();
    captured([&] { _Dump(mol, maxn, edge, w.L, w.C, istep, jstep, wsk); });
}

// Returns the console text, the only place where a refused restore is reported, since _Continue
// returns nothing.
std::string resume(int mol, int maxn, int edge, double istep, double jstep) {
    auto& w = world();
    return captured([&] { _Continue(mol, maxn, edge, w.L, w.C, istep, jstep); });
}

std::string to_crlf(const std::string& s) {
    std::string out;
    for (char ch : s) {
        // The carriage return goes in before the newline is copied, so a text without newlines
        // comes back unchanged.
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// ---- The tiny case: EDGE = 1, two molecules of two segments ----

void tiny_state() {
    // Clearing to 2 includes the shell around the box of edge 1. The first segment of each
    // molecule is its head and gets code 2, the second gets code 1.
    auto& w = world();
    w.clear(2);
    w.place(1, {{0, 0, 0}, {0, 0, 1}}, 1, 1);
    w.place(2, {{-1, 1, -1}, {-1, 1, -2}}, 1, 1);  // the second segment wraps to z = 1
    // A blocked site and an arbitrary byte put entries of three and two digits into the file, so
    // the rows are not of equal length.
    w.site(1, -1, 0) = 255;
    w.site(1, 1, 1) = 37;
}

// Planes follow x, rows follow y and entries follow z, each from -1 to 1. Every newline comes
// before its row, so the text opens with two empty lines and ends without a newline. The first
// plane's last row, 2 0 1, is molecule 2 at z = -1 and, after the wrap, at z = 1.
const std::string TINY_LATTICE =
    "\n"
    "\n 0 0 0"
    "\n 0 0 0"
    "\n 2 0 1"
    "\n"
    "\n 0 0 0"
    "\n 0 2 1"
    "\n 0 0 0"
    "\n"
    "\n 0 255 0"
    "\n 0 0 0"
    "\n 0 0 37";

// One line per segment, molecule by molecule: x, y, z and the code. The last line keeps z = -2,
// the stored coordinate, although the lattice shows that segment at z = 1.
const std::string TINY_COORD =
    "    0    0    0    2\n"
    "    0    0    1    1\n"
    "   -1    1   -1    2\n"
    "   -1    1   -2    1\n";

}  // namespace

TEST(SnapshotDump, TinyCaseFileTexts) {
    qvtest::TempDir dir;
    write_sources();
    tiny_state();
    auto& w = world();
    std::string out = captured([&] { _Dump(2, 2, 1, w.L, w.C, 12.0, 800.0, 0); });
    EXPECT_EQ(out, "Dumping...done.\n");
    EXPECT_EQ(qvtest::read_text("Lattice_S=800_.txt"), TINY_LATTICE);
    EXPECT_EQ(qvtest::read_text("Coord_S=800_.txt"), TINY_COORD);
    EXPECT_EQ(qvtest::read_text("_init.txt"), INIT_DAT);
    EXPECT_EQ(qvtest::read_text("_blueprint.txt"), "0.1 0.2\n0.3\n");
    EXPECT_EQ(qvtest::read_text("number.txt"), std::string(28, ' ') + "12");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted first. Comparing the full
    // list also shows that a dump leaves no extra files behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Coord_S=800_.txt", "Lattice_S=800_.txt", "_blueprint.txt", "_init.dat",
                                               "_init.txt", "_strategy.dat", "number.txt"}));
}

TEST(SnapshotDump, EdgeZeroAndEmptyTable) {
    qvtest::TempDir dir;
    write_sources();
    auto& w = world();
    w.clear(1);
    w.site(0, 0, 0) = 2;
    w.c(1, 1, 1) = 5;  // not written: no molecules listed
    dump(0, 3, 0, 0, 1, 0);
    // Two newlines and one entry: the empty first line, the start of the single plane and its only
    // row.
    EXPECT_EQ(qvtest::read_text("Lattice_S=1_.txt"), "\n\n 2");
    EXPECT_EQ(qvtest::read_text("Coord_S=1_.txt"), "");
    // With no segments per molecule the table file is empty as well, though it is still created.
    dump(3, 0, 0, 0, 2, 0);
    EXPECT_EQ(qvtest::read_text("Coord_S=2_.txt"), "");
}

// Values are right-aligned to five characters, but at least one space always precedes them so that
// neighbours cannot run together. -9999 fills five characters by itself and therefore takes six.
// The longest field, INT32_MIN, needs 12 of the 16 bytes in the buffer.
TEST(SnapshotDump, CoordinateFields) {
    struct Case {
        int32_t v;
        const char* text;
    } cases[] = {
        {0, "    0"},
        {12, "   12"},
        {-3, "   -3"},
        {-300, " -300"},
        {9999, " 9999"},
        {-9999, " -9999"},
        {12345, " 12345"},
        {-12345, " -12345"},
        {100000, " 100000"},
        {INT32_MAX, " 2147483647"},
        {INT32_MIN, " -2147483648"},
    };
    for (const auto& c : cases) {
        char buf[16];
        char* end = qv::put_field5(buf, c.v);
        EXPECT_EQ(std::string(buf, end), c.text) << c.v;
    }
}

TEST(SnapshotDump, NameCombinations) {
    struct Case {
        int wsk;
        double istep, jstep;
        const char* suffix;   // after "Lattice_S=" and "Coord_S="
        bool continue_finds;  // _Continue with the same counters reads it back
    } cases[] = {
        {0, 3, 800, "800_.txt", false},  // _Continue with ISTEP = 3 looks for _I=3
        {0, 0, 800, "800_.txt", true},      {1, 3, 800, "800_I=3.txt", true},
        {1, 0, 800, "800_I=0.txt", false},  // _Continue with ISTEP = 0 looks for _.txt
        {5, 12, -40, "-40_I=12.txt", true}, {-1, 7.4, 1e6, "1000000_I=7.txt", true},
        {1, -2, 0, "0_I=-2.txt", true},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        tiny_state();
        Saved dumped = save(1);
        dump(2, 2, 1, c.istep, c.jstep, c.wsk);
        const std::string lat = std::string("Lattice_S=") + c.suffix, crd = std::string("Coord_S=") + c.suffix;
        EXPECT_TRUE(exists(lat)) << lat;
        EXPECT_TRUE(exists(crd)) << crd;
        // The markers replace the dumped state, so a match afterwards can only come from the
        // files. The state saved next is what must remain when nothing is found.
        scribble(1);
        Saved before = save(1);
        std::string out = resume(2, 2, 1, c.istep, c.jstep);
        // These are the names _Continue must ask for, built from ISTEP alone and without looking
        // at wsk.
        const std::string want_lat = qv::snapshot_name("Lattice_S=", c.jstep, c.istep != 0, c.istep);
        const std::string want_crd = qv::snapshot_name("Coord_S=", c.jstep, c.istep != 0, c.istep);
        if (c.continue_finds) {
            EXPECT_EQ(out, "Reading stored data from: " + lat + " " + crd + "\nPrevious steps will be continued...\n");
            EXPECT_TRUE(same(save(1), expected_restore(dumped, 2, 2))) << c.suffix;
        } else {
            EXPECT_EQ(out, "Reading stored data from: " + want_lat + " " + want_crd + "\nFile does not exist.\n");
            // Checks the case table itself: a case marked as not found must really lead to a
            // different name.
            EXPECT_NE(want_lat, lat);
            EXPECT_TRUE(same(save(1), before)) << c.suffix;
        }
    }
}

// The number is rounded, 41.6 to 42, and padded on the left to 30 characters without a final
// newline. The 12-digit case would not fit a 32-bit integer.
TEST(SnapshotDump, NumberFile) {
    struct Case {
        double istep;
        std::string text;
    } cases[] = {
        {0, std::string(29, ' ') + "0"},
        {12, std::string(28, ' ') + "12"},
        {-7, std::string(28, ' ') + "-7"},
        {41.6, std::string(28, ' ') + "42"},
        {123456789012.0, std::string(18, ' ') + "123456789012"},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        world().clear(0);
        dump(0, 0, 0, c.istep, 1, 1);
        EXPECT_EQ(qvtest::read_text("number.txt"), c.text) << c.istep;
    }
}

// The copy is made line by line in effect: CR LF becomes LF and an unfinished last line gets a
// newline, while an empty source stays empty. The 200000-character line must come through without
// being cut or split.
TEST(SnapshotDump, CopiesOfTheRunDescription) {
    struct Case {
        std::string source, copy;
    } cases[] = {
        {"", ""},
        {"a", "a\n"},
        {"a\nb", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"\n", "\n"},
        {"\n\n\nx", "\n\n\nx\n"},
        {"x\r\ny\r\n\r\nz", "x\ny\n\nz\n"},
        {std::string(200000, 'q'), std::string(200000, 'q') + "\n"},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        qvtest::write_text("_init.dat", c.source);
        qvtest::write_text("_strategy.dat", c.source);
        world().clear(0);
        dump(0, 0, 0, 0, 1, 0);
        EXPECT_EQ(qvtest::read_text("_init.txt"), c.copy) << c.source.substr(0, 20);
        EXPECT_EQ(qvtest::read_text("_blueprint.txt"), c.copy) << c.source.substr(0, 20);
        EXPECT_EQ(qvtest::read_text("_init.dat"), c.source);  // sources untouched
    }
}

// ---- Round trips ----

TEST(SnapshotRoundTrip, RandomBoxesRestoreExactly) {
    struct Case {
        int edge, mol, maxn;
    } cases[] = {{0, 1, 1}, {1, 2, 3}, {4, 7, 5}, {30, 40, 25}};
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        // Clears the shell along with the box, so no bytes left by an earlier test enter the saved
        // state.
        world().clear(std::min(c.edge + 1, 300));
        fill_random(c.edge, c.mol, c.maxn, 1234u + static_cast<uint32_t>(c.edge));
        Saved dumped = save(c.edge);
        dump(c.mol, c.maxn, c.edge, 0, 77, 0);
        scribble(c.edge);
        std::string out = resume(c.mol, c.maxn, c.edge, 0, 77);
        EXPECT_EQ(out,
                  "Reading stored data from: Lattice_S=77_.txt Coord_S=77_.txt\n"
                  "Previous steps will be continued...\n");
        // The expected state has markers in the shell and in all unlisted table entries, so this
        // also fails if the restore writes too much.
        EXPECT_TRUE(same(save(c.edge), expected_restore(dumped, c.mol, c.maxn))) << "edge " << c.edge;
    }
}

TEST(SnapshotRoundTrip, ChainsCrossingTheFacesKeepTheirCoordinates) {
    qvtest::TempDir dir;
    write_sources();
    const int edge = 12, n = 9, headn = 3, mol = 6;
    auto& w = world();
    w.clear(edge + 1);
    // Chains that run across the faces and far outside the box in stored
    // coordinates, one of them at the coordinates that need wide fields.
    const int starts[mol][3] = {{10, 0, 0},          {-12, 5, 5}, {0, 11, -3},
                                {-12345, 100000, 4}, {3, -3, 9},  {100000, 0, -12345}};
    // Each chain is a staircase in x and y inside its own z layer (the layers
    // stay apart after the wrap), so no two segments share a site.
    for (int m = 0; m < mol; ++m) {
        std::vector<std::array<int, 3>> sites;
        // The added 2 * m keeps the layers apart. After wrapping to the width of 25, the six
        // chains lie at z = 0, 7, 1, 10, -8 and -10.
        int x = starts[m][0], y = starts[m][1], z = starts[m][2] + 2 * m;
        for (int s = 0; s < n; ++s) {
            sites.push_back({x, y, z});
            // Even steps move in x and odd steps in y, so successive segments are always lattice
            // neighbours.
            if (s % 2 == 0)
                ++x;
            else
                ++y;
        }
        w.place(m + 1, sites, headn, edge);
    }
    // The state is checked before the dump as well, so a failure after the resume points to the
    // round trip and not to the setup.
    ASSERT_EQ(qvtest::check_invariant(w, mol, n, headn, edge), "");
    Saved dumped = save(edge);
    dump(mol, n, edge, 4, 900, 1);
    const std::string coord = qvtest::read_text("Coord_S=900_I=4.txt");
    // The start of the fourth chain needs six characters in both fields. The single space between
    // them shows that wide fields stay separate.
    EXPECT_NE(coord.find(" -12345 100000"), std::string::npos) << coord;
    // The arrays are cleared here instead of marked. Everything outside the chains was clear at
    // the dump too, so the result can be compared with the saved state directly.
    w.clear(edge + 1);
    resume(mol, n, edge, 4, 900);
    EXPECT_TRUE(same(save(edge), dumped));
    EXPECT_EQ(qvtest::check_invariant(w, mol, n, headn, edge), "");
}

TEST(SnapshotRoundTrip, SmallBuffersCrossEveryBoundary) {
    const int edge = 2, mol = 3, maxn = 4;
    world().clear(edge + 1);
    fill_random(edge, mol, maxn, 99);
    Saved dumped = save(edge);
    // Reference texts written with the default buffer size; every other size has to reproduce them
    // byte for byte.
    std::string lattice_text, coord_text;
    {
        qvtest::TempDir dir;
        write_sources();
        dump(mol, maxn, edge, 0, 5, 0);
        lattice_text = qvtest::read_text("Lattice_S=5_.txt");
        coord_text = qvtest::read_text("Coord_S=5_.txt");
    }
    // A buffer of one byte splits every number and every line end between two fills, while 2, 3
    // and 7 move the split through the fields.
    for (size_t buffer : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(1000)}) {
        qvtest::TempDir dir;
        write_sources();
        auto& w = world();
        captured([&] { qv::dump_snapshot(mol, maxn, edge, w.L, w.C, 0, 5, 0, buffer); });
        EXPECT_EQ(qvtest::read_text("Lattice_S=5_.txt"), lattice_text) << buffer;
        EXPECT_EQ(qvtest::read_text("Coord_S=5_.txt"), coord_text) << buffer;
        // The LF pass has to come first, because the second pass overwrites the files just dumped
        // with their CR LF versions.
        for (bool crlf : {false, true}) {
            if (crlf) {
                qvtest::write_text("Lattice_S=5_.txt", to_crlf(lattice_text));
                qvtest::write_text("Coord_S=5_.txt", to_crlf(coord_text));
            }
            scribble(edge);
            std::string out = captured([&] { qv::continue_snapshot(mol, maxn, edge, w.L, w.C, 0, 5, buffer); });
            EXPECT_EQ(out,
                      "Reading stored data from: Lattice_S=5_.txt Coord_S=5_.txt\n"
                      "Previous steps will be continued...\n");
            EXPECT_TRUE(same(save(edge), expected_restore(dumped, mol, maxn))) << buffer << " crlf " << crlf;
        }
    }
}

// The files are written by hand and nothing is dumped, so this checks the reader alone against the
// state the two texts describe.
TEST(SnapshotRoundTrip, CrLfFilesReadBack) {
    qvtest::TempDir dir;
    write_sources();
    tiny_state();
    Saved dumped = save(1);
    qvtest::write_text("Lattice_S=3_.txt", to_crlf(TINY_LATTICE));
    qvtest::write_text("Coord_S=3_.txt", to_crlf(TINY_COORD));
    scribble(1);
    resume(2, 2, 1, 0, 3);
    EXPECT_TRUE(same(save(1), expected_restore(dumped, 2, 2)));
}

TEST(SnapshotRoundTrip, ReaderAcceptsAnyWhiteSpaceAndKeepsLowBits) {
    qvtest::TempDir dir;
    // Entries of the lattice are unsigned and keep their low eight bits; any
    // white space separates numbers; leading zeros and a plus sign on a
    // coordinate are read as numbers.
    qvtest::write_text("Lattice_S=1_.txt", "junk on the first line\n\n\t258  4294967295\r\n 007\n");
    // The four values of the one segment are spread over two lines, and the text after the fourth
    // must be ignored.
    qvtest::write_text("Coord_S=1_.txt", "+5\t-2147483648 2147483647\n  0002 trailing text\n");
    auto& w = world();
    w.clear(1);
    // Segment 2 is not part of the call with MAXN = 1, so this value has to survive.
    w.c(2, 1, 1) = 99;
    std::string out = resume(1, 1, 0, 0, 1);
    EXPECT_EQ(out, "Reading stored data from: Lattice_S=1_.txt Coord_S=1_.txt\nPrevious steps will be continued...\n");
    // 258 is 256 + 2, so the low eight bits are 2.
    EXPECT_EQ(w.site(0, 0, 0), 2);  // 258: the rest of the line is skipped after the row
    EXPECT_EQ(w.c(1, 1, 1), 5);
    EXPECT_EQ(w.c(1, 1, 2), INT32_MIN);
    EXPECT_EQ(w.c(1, 1, 3), INT32_MAX);
    EXPECT_EQ(w.c(1, 1, 4), 2);  // the fourth number runs on into the next line
    EXPECT_EQ(w.c(2, 1, 1), 99);
}

// ---- Damaged and missing files ----

TEST(SnapshotContinue, DamagedFilesLeaveTheArraysUntouched) {
    struct Case {
        bool lattice;          // which file is damaged
        std::string from, to;  // first occurrence replaced
        std::string message;
    } cases[] = {
        {true, " 0 0 37", " 0 0", "Lattice_S=8_.txt, line 13: it ends before all values are read."},
        {true, "\n 0 0 37", "", "Lattice_S=8_.txt, line 12: it ends before all values are read."},
        {true, " 2 0 1", " 2 x 1", "Lattice_S=8_.txt, line 5: \"x\" is not a number."},
        {true, " 0 255 0", " 0 -1 0", "Lattice_S=8_.txt, line 11: \"-1\" is not a number."},
        {true, " 0 255 0", " 0 2.5 0", "Lattice_S=8_.txt, line 11: \"2.5\" is not a number."},
        {true, " 0 255 0", " 0 4294967296 0", "Lattice_S=8_.txt, line 11: 4294967296 does not fit a 32-bit integer."},
        {true, " 0 255 0", " 0 99999999999999999999999999999 0",
         "Lattice_S=8_.txt, line 11: " + std::string(24, '9') + "... does not fit a 32-bit integer."},
        {true, " 0 2 1", std::string(" 0 2") + '\0' + " 1", "Lattice_S=8_.txt, line 8: \"2?\" is not a number."},
        {false, "   -1    1   -2    1\n", "", "Coord_S=8_.txt, line 4: it ends before all values are read."},
        {false, "   -1    1   -2    1\n", "   -1    1   -2\n",
         "Coord_S=8_.txt, line 5: it ends before all values are read."},
        {false, "    0    0    1    1", "12345-1234    1    1",
         "Coord_S=8_.txt, line 2: \"12345-1234\" is not a number."},
        {false, "   -1    1   -1    2", "   -1    1   -1  2.0", "Coord_S=8_.txt, line 3: \"2.0\" is not a number."},
        {false, "   -1    1   -1    2", "   -1    - 1    2", "Coord_S=8_.txt, line 3: \"-\" is not a number."},
        {false, "    0    0    0    2", "    0 2147483648    0    2",
         "Coord_S=8_.txt, line 1: 2147483648 does not fit a 32-bit integer."},
        {false, "    0    0    0    2", "    0 -2147483649    0    2",
         "Coord_S=8_.txt, line 1: -2147483649 does not fit a 32-bit integer."},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        tiny_state();
        dump(2, 2, 1, 0, 8, 0);
        const std::string name = c.lattice ? "Lattice_S=8_.txt" : "Coord_S=8_.txt";
        std::string text = qvtest::read_text(name);
        size_t at = text.find(c.from);
        // Without this check a mistyped pattern would leave the file undamaged, and the case would
        // fail later for a misleading reason.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        qvtest::write_text(name, text);
        // Small buffers split the damaged token itself, and the message must still quote it whole
        // with the right line.
        for (size_t buffer : {size_t(1), size_t(5), qv::SnapshotReader::DEFAULT_BUFFER}) {
            scribble(1);
            Saved before = save(1);
            auto& w = world();
            std::string out = captured([&] { qv::continue_snapshot(2, 2, 1, w.L, w.C, 0, 8, buffer); });
            EXPECT_EQ(out,
                      "Reading stored data from: Lattice_S=8_.txt Coord_S=8_.txt\nDamaged file " + c.message + "\n")
                << "buffer " << buffer;
            // This holds for a damaged table file too, so the lattice must not be written until
            // both files have been read completely.
            EXPECT_TRUE(same(save(1), before)) << c.message;
        }
    }
}

// One missing file is enough to refuse the resume, and the message is the same whichever one it
// is. The existing file must not be restored alone, since the lattice and the table describe the
// same chains.
TEST(SnapshotContinue, MissingFilesLeaveTheArraysUntouched) {
    struct Case {
        bool lattice, coord;
    } cases[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        tiny_state();
        dump(2, 2, 1, 6, 8, 1);
        if (!c.lattice) std::filesystem::remove("Lattice_S=8_I=6.txt");
        if (!c.coord) std::filesystem::remove("Coord_S=8_I=6.txt");
        scribble(1);
        Saved before = save(1);
        std::string out = resume(2, 2, 1, 6, 8);
        EXPECT_EQ(out, "Reading stored data from: Lattice_S=8_I=6.txt Coord_S=8_I=6.txt\nFile does not exist.\n");
        EXPECT_TRUE(same(save(1), before));
    }
}

TEST(SnapshotContinue, RefusedCallsLeaveNoFileOpen) {
    qvtest::TempDir dir;
    write_sources();
    tiny_state();
    dump(2, 2, 1, 0, 8, 0);
    std::filesystem::remove("Coord_S=8_.txt");
    auto open_files = [] {
        size_t n = 0;
        // Listing the directory opens a descriptor of its own, but it does so in both counts and
        // so cancels out. The path makes this test depend on Linux.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const size_t before = open_files();
    // Three kinds of refusal are repeated 50 times each: a missing table file, a damaged one, and
    // a missing lattice file. One descriptor left open per call would raise the final count
    // clearly.
    for (int i = 0; i < 50; ++i) resume(2, 2, 1, 0, 8);
    qvtest::write_text("Coord_S=8_.txt", "1 2 x");
    for (int i = 0; i < 50; ++i) resume(2, 2, 1, 0, 8);
    std::filesystem::remove("Lattice_S=8_.txt");
    for (int i = 0; i < 50; ++i) resume(2, 2, 1, 0, 8);
    EXPECT_EQ(open_files(), before);
}

// ---- Failures while dumping ----

TEST(SnapshotDumpFailure, MissingRunDescriptionIsARunTimeError) {
    // The two lists show the order of the dump: lattice, table, _init.txt, _blueprint.txt,
    // number.txt. What comes before the failing step must exist and what comes after must not.
    struct Case {
        const char* missing;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"_init.dat", {"Lattice_S=8_.txt", "Coord_S=8_.txt"}, {"_init.txt", "_blueprint.txt", "number.txt"}},
        {"_strategy.dat", {"Lattice_S=8_.txt", "Coord_S=8_.txt", "_init.txt"}, {"_blueprint.txt", "number.txt"}},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        std::filesystem::remove(c.missing);
        tiny_state();
        // The runtime error ends the process, so the dump runs in a child. The child works in the
        // same directory, where its files can be inspected afterwards.
        auto r = qvtest::run_child([] {
            auto& w = world();
            _Dump(2, 2, 1, w.L, w.C, 0, 8, 0);
        });
        EXPECT_EQ(r.status, 2) << c.missing;
        // The closing word is missing because it is printed only after the last file.
        EXPECT_EQ(r.out, "Dumping...");
        EXPECT_NE(r.err.find(std::string("Runtime error 2: cannot open file \"") + c.missing + "\""), std::string::npos)
            << r.err;
        for (const auto& p : c.present) EXPECT_TRUE(exists(p)) << p;
        for (const auto& a : c.absent) EXPECT_FALSE(exists(a)) << a;
        EXPECT_EQ(qvtest::read_text("Lattice_S=8_.txt"), TINY_LATTICE);
        EXPECT_EQ(qvtest::read_text("Coord_S=8_.txt"), TINY_COORD);
    }
}

// Status 5 means the file could not be created and 101 that writing it failed. The message must
// name the file concerned, whichever step of the dump it belongs to.
TEST(SnapshotDumpFailure, UnwritableTargetsNameTheFile) {
    struct Case {
        const char* target;
        bool full_device;  // a link to /dev/full (writes fail) instead of a directory (create fails)
        int status;
        const char* message;
    } cases[] = {
        {"Lattice_S=8_.txt", false, 5, "Runtime error 5: cannot create file \"Lattice_S=8_.txt\""},
        {"Coord_S=8_.txt", false, 5, "Runtime error 5: cannot create file \"Coord_S=8_.txt\""},
        {"_blueprint.txt", false, 5, "Runtime error 5: cannot create file \"_blueprint.txt\""},
        {"number.txt", false, 5, "Runtime error 5: cannot create file \"number.txt\""},
        {"Lattice_S=8_.txt", true, 101, "Runtime error 101: cannot write file \"Lattice_S=8_.txt\""},
        {"Coord_S=8_.txt", true, 101, "Runtime error 101: cannot write file \"Coord_S=8_.txt\""},
        {"_init.txt", true, 101, "Runtime error 101: cannot write file \"_init.txt\""},
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        write_sources();
        tiny_state();
        // Opening /dev/full succeeds but every write reports a full device, which reaches the
        // write error. A directory of the same name already fails at creation.
        if (c.full_device)
            std::filesystem::create_symlink("/dev/full", c.target);
        else
            std::filesystem::create_directory(c.target);
        auto r = qvtest::run_child([] {
            auto& w = world();
            _Dump(2, 2, 1, w.L, w.C, 0, 8, 0);
        });
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.out, "Dumping...") << c.target;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The accepted ranges end at 300 for EDGE and 1000 for MOL, and negative values are refused. No
// source files are prepared, so the expected error 201 has to come before any file is opened.
// Unlike _Radial, _Continue does not accept a negative edge.
TEST(SnapshotArguments, OutOfRangeIsARangeError) {
    auto& w = world();
    EXPECT_EXIT(_Dump(0, 0, 301, w.L, w.C, 0, 1, 0), testing::ExitedWithCode(201),
                "Runtime error 201: _Dump: argument EDGE = 301");
    EXPECT_EXIT(_Dump(1001, 0, 1, w.L, w.C, 0, 1, 0), testing::ExitedWithCode(201),
                "Runtime error 201: _Dump: argument MOL = 1001");
    EXPECT_EXIT(_Continue(0, -1, 1, w.L, w.C, 0, 1), testing::ExitedWithCode(201),
                "Runtime error 201: _Continue: argument MAXN = -1");
    EXPECT_EXIT(_Continue(0, 0, -1, w.L, w.C, 0, 1), testing::ExitedWithCode(201),
                "Runtime error 201: _Continue: argument EDGE = -1");
}

// ---- Resume in a new process through the shared library ----

TEST(SnapshotLibrary, DumpResumesExactlyInANewProcess) {
    qvtest::TempDir dir;
    write_sources();
    const int edge = 6, mol = 12, maxn = 10;
    // Both children build the same state from the same seed; the first dumps
    // it, the second restores into fresh arrays and compares.
    auto r1 = qvtest::run_child([&] {
        world().clear(edge + 1);
        fill_random(edge, mol, maxn, 4242);
        using DumpFn = void (*)(int32_t, int32_t, int32_t, _LLL, _CCC, double, double, int32_t);
        // The function is looked up by name in the shared library instead of being called as
        // linked into the test.
        auto d = qvtest::symbol<DumpFn>("_Dump");
        d(mol, maxn, edge, world().L, world().C, 31, 2500, 1);
    });
    ASSERT_EQ(r1.status, 0) << r1.err;
    EXPECT_NE(r1.out.find("Dumping...done.\n"), std::string::npos);
    auto r2 = qvtest::run_child([&] {
        // Size, seed and call order must match those of the first child exactly, because the
        // expected state is generated again and not passed between the processes.
        world().clear(edge + 1);
        fill_random(edge, mol, maxn, 4242);
        Saved want = save(edge);
        // These arrays are separate from those of world and start as zeros, so their contents
        // after the call come from the files alone.
        auto* L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
        auto* C = static_cast<_CCC>(std::calloc(1, sizeof(_COORD)));
        using ContinueFn = void (*)(int32_t, int32_t, int32_t, _LLL, _CCC, double, double);
        auto f = qvtest::symbol<ContinueFn>("_Continue");
        f(mol, maxn, edge, L, C, 31, 2500);
        // Compare the box and the table of the fresh arrays with the state dumped.
        std::memcpy(world().C, C, sizeof(_COORD));
        // Only the box is copied back. The shell in world is still as it was when the expected
        // state was saved, so it cannot cause a difference.
        for (int x = -edge; x <= edge; ++x)
            for (int y = -edge; y <= edge; ++y)
                for (int z = -edge; z <= edge; ++z)
                    world().site(x, y, z) = qv::lattice_bytes(L)[qv::site_offset(x, y, z)];
        // The comparison reaches the parent only through the exit status: 0 for equal, 1 for
        // different. _Exit skips the exit handlers and static destructors of the test program.
        std::_Exit(same(save(edge), want) ? 0 : 1);
    });
    EXPECT_EQ(r2.status, 0) << r2.out << r2.err;
    EXPECT_NE(r2.out.find("Reading stored data from: Lattice_S=2500_I=31.txt Coord_S=2500_I=31.txt\n"
                          "Previous steps will be continued...\n"),
              std::string::npos)
        << r2.out;
}
