// _Find on hand-built boxes: what it finds, in which order, who belongs to a
// micelle, what it prints, and that it equals the direct reference.
//
// Most boxes use molecules of 4 segments, one head and three tails
// (MAXN = 4, HEADN = 1): Gaussian width and scoring half-width 2, merge radius
// 4, numbering radius 6, membership radius 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "../bench/micelle_boxes.h"
#include "../bench/micelle_direct.h"
#include "analysis/micelle.h"
#include "support/world.h"

using qvtest::lines_of;
using qvtest::world;

namespace {

constexpr int kEdge = 10;  // box -10 ... 10, 21 sites per axis
constexpr int kMaxn = 4;
constexpr int kHeadn = 1;

const char* kInit = "1 a\n2 b\n3 c\n4 d\n5 e\n6 f\n-1.5 E_SOL_SOL\n0.25 E_HEAD_SOL\n";

// Molecules are added one after the other; `next` is the next molecule index.
struct Builder {
    int next = 1;
    int edge = kEdge;

    // A molecule standing along z at (x, y): head at z+2, tails at z+1, z, z-1.
    void column(int x, int y, int z) {
        world().place(next++, {{x, y, z + 2}, {x, y, z + 1}, {x, y, z}, {x, y, z - 1}}, kHeadn, edge);
    }
    // Nine columns side by side: a 3 x 3 x 3 block of tails centred at c,
    // heads in the plane above.
    void block9(int x, int y, int z) {
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) column(x + a, y + b, z);
    }
    // Five columns in a plus: a smaller, less dense cluster centred at c.
    void plus5(int x, int y, int z) {
        column(x, y, z);
        column(x + 1, y, z);
        column(x - 1, y, z);
        column(x, y + 1, z);
        column(x, y - 1, z);
    }
    // The 3 x 3 x 3 block with four more columns two sites from its axis:
    // the same nine members, a higher peak.
    void block9_dense(int x, int y, int z) {
        block9(x, y, z);
        column(x + 2, y, z);
        column(x - 2, y, z);
        column(x, y + 2, z);
        column(x, y - 2, z);
    }
    int moln() const { return next - 1; }
};

CTYPE find(int moln, int fill = 1, int step = 0, double istep = 0, double jstep = 100, int wsk = 0) {
    _CCC C = world().C;
    _LLL L = world().L;
    return _Find(kMaxn, moln, step, &C, kEdge, &L, kHeadn, fill, istep, jstep, wsk);
}

// Calls _Find in a child process inside the current directory and returns
// its console text; the result records are written to *res.
std::string console_of(const std::function<CTYPE()>& call, CTYPE* res) {
    auto child = qvtest::run_child([&] {
        const CTYPE r = call();
        std::fflush(stdout);
        qvtest::write_text("result.bin", std::string(reinterpret_cast<const char*>(&r), sizeof r));
    });
    EXPECT_EQ(child.status, 0) << child.err;
    const std::string bin = qvtest::read_text("result.bin");
    if (res && bin.size() == sizeof(CTYPE)) std::memcpy(res, bin.data(), sizeof(CTYPE));
    std::filesystem::remove("result.bin");
    return child.out;
}

struct Rec {
    int x, y, z, n;
};

void expect_records(const CTYPE& r, const std::vector<Rec>& want) {
    for (size_t m = 0; m < 50; ++m) {
        const CCTYPE& c = r.R[m];
        const Rec w = m < want.size() ? want[m] : Rec{0, 0, 0, 0};
        EXPECT_EQ(c.A0, w.x) << "record " << m + 1;
        EXPECT_EQ(c.A1, w.y) << "record " << m + 1;
        EXPECT_EQ(c.A2, w.z) << "record " << m + 1;
        EXPECT_EQ(c.A3, w.n) << "record " << m + 1;
        if (m > 0) EXPECT_EQ(c.A4, 0.0) << "record " << m + 1;
    }
}

class MicelleFind : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::norm_once();
        world().clear(kEdge);
        qvtest::write_text("_init.dat", kInit);
    }
    qvtest::TempDir dir;
};

}  // namespace

TEST_F(MicelleFind, OneCompactClusterIsOneMicelleWithAllItsMolecules) {
    Builder b;
    b.block9(2, -3, 1);
    CTYPE r;
    const std::string out = console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{2, -3, 1, 9}});
    // A4 of record 1: the box's peak score per core segment.
    const double peak = direct::score(2, -3, 1, kEdge, world().L, 1, 2);
    EXPECT_EQ(r.R[0].A4, peak / 3);
    EXPECT_EQ(out, qvtest::data_text("micelle/one_cluster_console.txt"));
}

TEST_F(MicelleFind, LargerMicelleComesFirstWhereverItLies) {
    for (bool block_first : {true, false}) {
        world().clear(kEdge);
        Builder b;
        const int xb = block_first ? -6 : 6;
        b.block9(xb, 0, 0);
        b.plus5(-xb, 1, -2);
        CTYPE r;
        console_of([&] { return find(b.moln()); }, &r);
        expect_records(r, {{xb, 0, 0, 9}, {-xb, 1, -2, 5}});
    }
}

TEST_F(MicelleFind, EqualSizesGoByPeakScore) {
    for (bool dense_first : {true, false}) {
        world().clear(kEdge);
        Builder b;
        const int xd = dense_first ? -6 : 6;
        b.block9_dense(xd, 0, 0);
        b.block9(-xd, 0, 0);
        CTYPE r;
        console_of([&] { return find(b.moln()); }, &r);
        expect_records(r, {{xd, 0, 0, 9}, {-xd, 0, 0, 9}});
    }
}

TEST_F(MicelleFind, TwinClusterWithTheSamePeakScoreIsDropped) {
    // Two copies of one cluster score alike to the last bit; after the merge
    // the later copy's candidates all carry the earlier copy's score and are
    // dropped, so only the first copy becomes a micelle.
    Builder b;
    b.block9(-6, 0, 0);
    b.block9(6, 0, 0);
    CTYPE r;
    console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{-6, 0, 0, 9}});
}

TEST_F(MicelleFind, MoleculeInAnotherPeriodicImageIsNoMember) {
    Builder b;
    b.block9(0, 0, 0);
    // Molecule 5 (the middle column) moved one box edge along x in its stored
    // coordinates: the lattice is unchanged, so is the centre.
    for (int s = 1; s <= kMaxn; ++s) world().c(s, 5, 1) += 2 * kEdge + 1;
    CTYPE r;
    console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{0, 0, 0, 8}});
}

TEST_F(MicelleFind, ClusterAcrossTheBoundaryKeepsItsMembers) {
    // Columns at x = 9, 10, 11: the last one folds onto x = -10.  Positions
    // are compared without periodic images, so the candidates on the far
    // side (x = -10) form a micelle of their own; its centre has no molecule
    // near it in stored coordinates.
    Builder b;
    b.block9(10, 0, 0);
    CTYPE r;
    console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{10, 0, 0, 9}, {-10, 0, 0, 0}});
}

TEST_F(MicelleFind, MicelleWithoutMembersGoesLast) {
    // The dense block lies wholly in another image: it has the higher peak,
    // but no member, so it follows the plus.
    Builder b;
    b.block9(-5, 0, 0);
    for (int m = 1; m <= 9; ++m)
        for (int s = 1; s <= kMaxn; ++s) world().c(s, m, 2) -= 2 * (2 * kEdge + 1);
    b.plus5(5, 0, 0);
    CTYPE r;
    console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{5, 0, 0, 5}, {-5, 0, 0, 0}});
}

TEST_F(MicelleFind, MoleculeNearTwoCentresCountsInBoth) {
    // Molecules of 9 segments, 2 heads and 7 tails: membership radius 3,
    // numbering radius 9.  Two blocks of nine tail columns (z = -3 ... 3)
    // centred 10 apart, and one molecule lying between them whose tails
    // reach within 3 of both centres.  The left block has two more columns
    // three sites off its axis (no members, but a higher peak), so that the
    // two peak scores differ.
    const int edge = 12, maxn = 9, headn = 2;
    world().clear(edge);
    int mol = 1;
    auto column = [&](int x, int y) {
        std::vector<std::array<int, 3>> s;
        for (int z = 5; z >= -3; --z) s.push_back({x, y, z});
        world().place(mol++, s, headn, edge);
    };
    for (int cx : {-5, 5})
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) column(cx + a, b);
    column(-5, 3);
    column(-5, -3);
    std::vector<std::array<int, 3>> bridge;
    for (int x = 5; x >= -3; --x) bridge.push_back({x, 2, 0});
    world().place(mol, bridge, headn, edge);
    ASSERT_EQ(qvtest::check_invariant(world(), mol, maxn, headn, edge), "");
    CTYPE r;
    console_of(
        [&] {
            _CCC C = world().C;
            _LLL L = world().L;
            return _Find(maxn, mol, 0, &C, edge, &L, headn, 1, 0, 1, 0);
        },
        &r);
    expect_records(r, {{-5, 0, 0, 10}, {5, 0, 0, 10}});
}

TEST_F(MicelleFind, HeadSegmentsAreSearchedWithFillTwo) {
    Builder b;
    b.block9(2, -3, 1);  // heads form the 3 x 3 plane z = 3
    CTYPE r;
    const std::string out = console_of([&] { return find(b.moln(), 2); }, &r);
    expect_records(r, {{2, -3, 3, 9}});
    EXPECT_NE(out.find("Seeking for monomers labelled with \"2\":\n"), std::string::npos) << out;
}

TEST_F(MicelleFind, EmptyBoxFindsNothing) {
    CTYPE r;
    std::memset(&r, 0x55, sizeof r);
    const std::string out = console_of([&] { return find(0); }, &r);
    expect_records(r, {});
    EXPECT_EQ(r.R[0].A4, 0.0);
    EXPECT_EQ(out, qvtest::data_text("micelle/empty_box_console.txt"));
    // Each property file gets an empty block; no local distribution file.
    for (const char* f :
         {"R_micelle_data.txt", "R_micelle_data_E.txt", "R_micelle_data_RG_3D.txt", "R_micelle_data_RG_2D.txt"})
        EXPECT_EQ(qvtest::read_text(f), "\n") << f;
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().rfind("Radial_LocDistr", 0), std::string::npos) << e.path();
}

TEST_F(MicelleFind, PropertyFilesOfACompactCluster) {
    // The 3 x 3 x 3 block of tails with its heads in the plane above, centred
    // at the origin; two calls append two blocks.
    //   core pair sum 3 * 972 over 27 tails: Rc = sqrt(2916)/28/sqrt(2) = 1.364
    //   all 36 segments: 1728 + 1728 + 3240: Rm = sqrt(6696)/37/sqrt(2) = 1.564
    //   x-y only: sqrt(1944)/28/sqrt(2) = 1.113, sqrt(3456)/37/sqrt(2) = 1.123
    //   MAXH = 3: core density 8*3/((4/3)*pi*Rc^3) = 2.259,
    //   shell density 8*1/((4/3)*pi*(Rm^3 - Rc^3)) = 1.482
    Builder b;
    b.block9(0, 0, 0);
    CTYPE r;
    const std::string out = console_of(
        [&] {
            find(b.moln());
            return find(b.moln());
        },
        &r);
    expect_records(r, {{0, 0, 0, 9}});
    EXPECT_EQ(qvtest::read_text("R_micelle_data.txt"), "    1    0    0    0    9\n\n    1    0    0    0    9\n\n");
    const std::string rg3 = "    1    9     1.364     1.564     2.259     1.482\n\n";
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_3D.txt"), rg3 + rg3);
    const std::string rg2 = "    1    9     1.113     1.123\n\n";
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_2D.txt"), rg2 + rg2);
    EXPECT_EQ(lines_of(qvtest::read_text("R_micelle_data_E.txt")).size(), 4u);
    // The local distribution around the centre: the six nearest sites are tails.
    const auto loc = lines_of(qvtest::read_text("Radial_LocDistr_S=100_M=1.txt"));
    ASSERT_FALSE(loc.empty());
    EXPECT_EQ(loc[0], "    1.00      0.0000000      1.0000000      0.0000000");
    EXPECT_EQ(out.find("Inconsistency"), std::string::npos);
}

TEST_F(MicelleFind, MeanEntropyAndEnergyOfTheMembers) {
    // Two straight molecules on the x axis, tails innermost, two sites apart:
    // no contact but their bonds, so each has energy -E_HEAD_SOL - E_SOL_SOL
    // = -0.25 + 1.5 and entropy ln 6 + 3 ln 5 = 6.620.
    Builder b;
    world().place(b.next++, {{4, 0, 0}, {3, 0, 0}, {2, 0, 0}, {1, 0, 0}}, kHeadn, kEdge);
    world().place(b.next++, {{-4, 0, 0}, {-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}}, kHeadn, kEdge);
    CTYPE r;
    console_of([&] { return find(b.moln()); }, &r);
    expect_records(r, {{0, 0, 0, 2}});
    EXPECT_EQ(qvtest::read_text("R_micelle_data_E.txt"), "    1    2     6.620     1.250\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data.txt"), "    1    0    0    0    2\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_3D.txt"), "\n");
    // Two members: no local distribution.
    EXPECT_FALSE(std::filesystem::exists("Radial_LocDistr_S=100_M=1.txt"));
}

TEST_F(MicelleFind, MissingRunDescriptionGivesZeroEnergies) {
    std::filesystem::remove("_init.dat");
    Builder b;
    world().place(b.next++, {{4, 0, 0}, {3, 0, 0}, {2, 0, 0}, {1, 0, 0}}, kHeadn, kEdge);
    world().place(b.next++, {{-4, 0, 0}, {-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}}, kHeadn, kEdge);
    CTYPE r;
    const std::string out = console_of([&] { return find(b.moln()); }, &r);
    EXPECT_EQ(qvtest::read_text("R_micelle_data_E.txt"), "    1    2     6.620     0.000\n\n");
    EXPECT_NE(out.find("Collecting of micelle properties\nInconsistency in _init.dat\nInconsistency in _init.dat\n\n"),
              std::string::npos)
        << out;
}

TEST_F(MicelleFind, LatticeAndTableAreLeftAsTheyWere) {
    // The entropy estimate lifts every member off the lattice and lays it back.
    Builder b;
    b.block9(-6, 0, 0);
    b.plus5(6, 1, -2);
    auto snapshot = [] {
        const std::vector<uint8_t> box = world().box_bytes(kEdge);
        std::string s(box.begin(), box.end());
        for (int m = 1; m <= 20; ++m)
            for (int seg = 0; seg <= kMaxn + 1; ++seg)
                for (int k = 1; k <= 4; ++k) s += std::to_string(world().c(seg, m, k)) + ",";
        return s;
    };
    const std::string before = snapshot();
    CTYPE r;
    console_of(
        [&] {
            const CTYPE res = find(b.moln());
            qvtest::write_text("same.txt", snapshot() == before ? "same" : "changed");
            return res;
        },
        &r);
    expect_records(r, {{-6, 0, 0, 9}, {6, 1, -2, 5}});
    EXPECT_EQ(qvtest::read_text("same.txt"), "same");
}

TEST_F(MicelleFind, StepArgumentChangesNothing) {
    Builder b;
    b.block9(-6, 0, 0);
    b.plus5(6, 1, -2);
    CTYPE r0, r1;
    const std::string out0 = console_of([&] { return find(b.moln(), 1, 0); }, &r0);
    const std::string out1 = console_of([&] { return find(b.moln(), 1, -77777); }, &r1);
    EXPECT_EQ(out0, out1);
    EXPECT_EQ(std::memcmp(&r0, &r1, sizeof r0), 0);
}

TEST_F(MicelleFind, ArgumentsOutsideTheirRangeEndTheProcess) {
    struct Case {
        int maxn, moln, edge, headn;
        const char* arg;
    };
    const Case cases[] = {
        {4, 1, 10, 4, "HEADN"}, {4, 1, 10, 5, "HEADN"},   {4, 1, 10, -1, "HEADN"},
        {0, 1, 10, 0, "MAXN"},  {1001, 1, 10, 1, "MAXN"}, {4, 1001, 10, 1, "MOLN"},
        {4, -1, 10, 1, "MOLN"}, {4, 1, 301, 1, "EDGE"},   {4, 1, -1, 1, "EDGE"},
    };
    for (const Case& c : cases) {
        auto child = qvtest::run_child([&] {
            _CCC C = world().C;
            _LLL L = world().L;
            _Find(c.maxn, c.moln, 0, &C, c.edge, &L, c.headn, 1, 0, 0, 0);
        });
        EXPECT_EQ(child.status, 201) << c.arg;
        EXPECT_NE(child.err.find(std::string("_Find: argument ") + c.arg), std::string::npos) << child.err;
        EXPECT_EQ(child.out, "") << c.arg;
    }
}

TEST_F(MicelleFind, ResultReachesAHostThroughTheSharedLibrary) {
    Builder b;
    b.block9(-6, 0, 0);
    b.plus5(6, 1, -2);
    const int moln = b.moln();
    CTYPE r;
    std::memset(&r, 0x55, sizeof r);
    console_of(
        [&] {
            using FindFn =
                CTYPE (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*, int32_t, int32_t, double, double, int32_t);
            auto f = qvtest::symbol<FindFn>("_Find");
            _CCC C = world().C;
            _LLL L = world().L;
            return f(kMaxn, moln, 0, &C, kEdge, &L, kHeadn, 1, 0, 100, 0);
        },
        &r);
    expect_records(r, {{-6, 0, 0, 9}, {6, 1, -2, 5}});
}

namespace {

// Console text, result record and files of one call run in a child process
// inside directory dir.
struct Run {
    int status = -1;
    std::string out;
    std::string result;
    std::map<std::string, std::string> files;
};

Run run_in(const std::string& dir, const std::function<CTYPE()>& call) {
    std::filesystem::create_directory(dir);
    qvtest::write_text(dir + "/_init.dat", kInit);
    Run r;
    auto child = qvtest::run_child([&] {
        if (chdir(dir.c_str()) != 0) std::_Exit(3);
        const CTYPE res = call();
        std::fflush(stdout);
        qvtest::write_text("result.bin", std::string(reinterpret_cast<const char*>(&res), sizeof res));
    });
    r.status = child.status;
    r.out = child.out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        r.files[e.path().filename().string()] = qvtest::read_text(e.path().string());
    r.result = r.files["result.bin"];
    return r;
}

// Compares _Find with the direct reference on the configuration now in the
// world: console text, result records and every file, over two calls.
void expect_same_call_on_world(const boxes::Options& o, int moln, int fill, double istep, double jstep, int wsk);

void expect_same_call(const boxes::Options& o, int fill, double istep, double jstep, int wsk) {
    const int moln = boxes::build(world().L, world().C, o);
    ASSERT_GT(moln, 0);
    expect_same_call_on_world(o, moln, fill, istep, jstep, wsk);
}

void expect_same_call_on_world(const boxes::Options& o, int moln, int fill, double istep, double jstep, int wsk) {
    const std::string what = "edge " + std::to_string(o.edge) + " seed " + std::to_string(o.seed);
    ASSERT_EQ(qvtest::check_invariant(world(), moln, o.maxn, o.headn, o.edge), "") << what;
    // Twice each, so that the property files show appending.
    const Run fast = run_in("fast", [&] {
        _CCC C = world().C;
        _LLL L = world().L;
        _Find(o.maxn, moln, 0, &C, o.edge, &L, o.headn, fill, istep, jstep, wsk);
        return _Find(o.maxn, moln, 0, &C, o.edge, &L, o.headn, fill, istep, jstep, wsk);
    });
    const Run slow = run_in("direct", [&] {
        direct::find(o.maxn, moln, world().C, o.edge, world().L, o.headn, fill, istep, jstep, wsk);
        return direct::find(o.maxn, moln, world().C, o.edge, world().L, o.headn, fill, istep, jstep, wsk);
    });
    EXPECT_EQ(fast.status, 0) << what;
    EXPECT_EQ(slow.status, 0) << what;
    EXPECT_EQ(fast.out, slow.out) << what;
    ASSERT_EQ(fast.result.size(), sizeof(CTYPE)) << what;
    EXPECT_TRUE(fast.result == slow.result) << what;
    EXPECT_EQ(fast.files, slow.files) << what;
    // The configuration must have given micelles to compare.
    CTYPE res;
    std::memcpy(&res, fast.result.data(), sizeof res);
    EXPECT_GT(res.R[0].A3, 0) << what;
    std::filesystem::remove_all("fast");
    std::filesystem::remove_all("direct");
}

}  // namespace

TEST_F(MicelleFind, EqualsTheDirectCallOnHandBuiltBoxes) {
    struct Case {
        boxes::Options o;
        int fill;
        double istep, jstep;
        int wsk;
    };
    const Case cases[] = {
        {{.edge = 10, .moln = 60, .maxn = 20, .headn = 4, .clusters = 3, .spread = 2, .images = 0.2, .seed = 1},
         1,
         0,
         800,
         0},
        {{.edge = 12, .moln = 120, .maxn = 20, .headn = 4, .clusters = 0, .spread = 0, .images = 0.1, .seed = 2},
         1,
         3,
         5,
         1},
        {{.edge = 8, .moln = 40, .maxn = 12, .headn = 3, .clusters = 2, .spread = 1, .images = 0.0, .seed = 3},
         2,
         0,
         1,
         1},
        {{.edge = 9, .moln = 50, .maxn = 30, .headn = 6, .clusters = 5, .spread = 3, .images = 0.3, .seed = 4},
         1,
         7,
         -2,
         0},
        {{.edge = 5, .moln = 30, .maxn = 8, .headn = 2, .clusters = 0, .spread = 0, .images = 0.5, .seed = 5},
         1,
         0,
         0,
         0},
    };
#if defined(__i386__)
    const size_t ncases = 3;  // the i386 build runs under emulation
#else
    const size_t ncases = std::size(cases);
#endif
    for (size_t i = 0; i < ncases; ++i)
        expect_same_call(cases[i].o, cases[i].fill, cases[i].istep, cases[i].jstep, cases[i].wsk);
}

TEST_F(MicelleFind, EqualsTheDirectCallOnGrownAndMovedBoxes) {
    // Chains grown by _SAW, then moved by the move driver with every move
    // class in use (local moves, whole-chain moves, pivots, cut and paste).
    const double strategy[8] = {0.55, 0.62, 0.70, 0.78, 0.86, 0.90, 0.95, 1.0};
#if defined(__i386__)
    const int attempts = 20000;  // the i386 build runs under emulation
#else
    const int attempts = 100000;
#endif
    struct Case {
        int edge, moln, maxn, headn;
        uint32_t seed;
    };
    const Case cases[] = {{10, 100, 20, 4, 1}, {12, 60, 16, 3, 2}, {8, 40, 10, 2, 3}};
    for (const Case& c : cases) {
        world().clear(c.edge);
        for (int mol = 1; mol <= c.moln; ++mol) _SAW(mol, c.moln, c.maxn, c.headn, c.edge, 0, world().C, world().L);
        std::mt19937 g(c.seed);
        std::uniform_int_distribution<int> pick_mol(1, c.moln), pick_seg(1, c.maxn);
        _CCC C = world().C;
        _LLL L = world().L;
        int made = 0;
        for (int i = 0; i < attempts; ++i)
            made += _Move(pick_seg(g), c.maxn, pick_mol(g), strategy, &C, c.edge, &L) > 0;
        ASSERT_GT(made, attempts / 10);
        ASSERT_EQ(qvtest::check_invariant(world(), c.moln, c.maxn, c.headn, c.edge), "");
        boxes::Options o;
        o.edge = c.edge;
        o.maxn = c.maxn;
        o.headn = c.headn;
        o.seed = c.seed;
        expect_same_call_on_world(o, c.moln, 1, 0, 10, 1);
        expect_same_call_on_world(o, c.moln, 2, 4, 10, 0);
    }
}
