// What the micelle search writes: the four property files, the local radial
// distribution files, and the radii they report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "analysis/micelle.h"
#include "support/world.h"

using qv::micelle::Column;
using qvtest::lines_of;
using qvtest::world;

namespace {

// A column of the micelle table: centre, size, sums and radii.
Column col(double x, double y, double z, double n, double s5 = 0, double s6 = 0, double rc = 0, double rm = 0,
           double rc2 = 0, double rm2 = 0) {
    return Column{0, x, y, z, n, s5, s6, rc, rm, rc2, rm2};
}

std::set<std::string> local_files() {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("Radial_LocDistr", 0) == 0) s.insert(e.path().filename().string());
    return s;
}

class MicelleOutput : public ::testing::Test {
protected:
    void SetUp() override { qvtest::norm_once(); }
    qvtest::TempDir dir;
};

}  // namespace

TEST_F(MicelleOutput, PropertyLinesHaveTheirFormats) {
    // 25 members, entropy sum 37.5, energy sum -56.25, Rc 2.5, Rm 3, x-y radii
    // 2 and 2.6; MAXH 16 of 20 segments.
    const std::vector<Column> t{col(3, -7, 12, 25, 37.5, -56.25, 2.5, 3.0, 2.0, 2.6)};
    qv::micelle::write_property_files(t, 16, 20);
    EXPECT_EQ(qvtest::read_text("R_micelle_data.txt"), "    1    3   -7   12   25\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data_E.txt"), "    1   25     1.500    -2.250\n\n");
    // Densities: 8*16/((4/3)*pi*2.5^3) = 1.9557 and 8*4/((4/3)*pi*(27-15.625)) = 0.6716.
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_3D.txt"), "    1   25     2.500     3.000     1.956     0.672\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_2D.txt"), "    1   25     2.000     2.600\n\n");
}

TEST_F(MicelleOutput, EachFileListsTheMicellesOfItsSize) {
    // Sizes 6, 4, 2 and 1: the first two files list ranks 1 ... 3, the radius
    // files rank 1 only; every block ends with an empty line.
    const std::vector<Column> t{col(1, 1, 1, 6, 6, -6, 1, 2, 1, 2), col(2, 2, 2, 4, 8, -4), col(3, 3, 3, 2, 1, 1),
                                col(4, 4, 4, 1, 1, 1)};
    qv::micelle::write_property_files(t, 3, 4);
    EXPECT_EQ(qvtest::read_text("R_micelle_data.txt"),
              "    1    1    1    1    6\n"
              "    2    2    2    2    4\n"
              "    3    3    3    3    2\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data_E.txt"),
              "    1    6     1.000    -1.000\n"
              "    2    4     2.000    -1.000\n"
              "    3    2     0.500     0.500\n\n");
    EXPECT_EQ(lines_of(qvtest::read_text("R_micelle_data_RG_3D.txt")).size(), 2u);
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_2D.txt"), "    1    6     1.000     2.000\n\n");
}

TEST_F(MicelleOutput, DensityWithoutVolumeIsZero) {
    // Rc = 0 (core density) and Rm = Rc (shell density) divide by zero.
    const std::vector<Column> t{col(0, 0, 0, 5, 0, 0, 0.0, 1.5), col(0, 0, 0, 5, 0, 0, 1.5, 1.5)};
    qv::micelle::write_property_files(t, 2, 4);
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_3D.txt"),
              "    1    5     0.000     1.500     0.000     1.132\n"
              "    2    5     1.500     1.500     1.132     0.000\n\n");
}

TEST_F(MicelleOutput, BlocksAreAppendedAndAMissingFileIsCreated) {
    qvtest::write_text("R_micelle_data.txt", "old\n");
    const std::vector<Column> t{col(1, 2, 3, 2)};
    qv::micelle::write_property_files(t, 0, 4);
    qv::micelle::write_property_files({}, 0, 4);
    qv::micelle::write_property_files(t, 0, 4);
    EXPECT_EQ(qvtest::read_text("R_micelle_data.txt"),
              "old\n    1    1    2    3    2\n\n\n    1    1    2    3    2\n\n");
    EXPECT_EQ(qvtest::read_text("R_micelle_data_RG_2D.txt"), "\n\n\n");
}

TEST_F(MicelleOutput, RadiusOfFivePoints) {
    // (0,0,0), (+-1,0,0), (0,+-1,0): pair sum 40, radius sqrt(40)/6/sqrt(2) = sqrt(20)/6.
    auto& w = world();
    w.clear(5);
    const int pts[5][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int s = 1; s <= 5; ++s) {
        for (int k = 1; k <= 3; ++k) w.c(s, 1, k) = pts[s - 1][k - 1] + (k == 3 ? 7 : 0);
        w.c(s, 1, 4) = s <= 2 ? 2 : 1;  // two heads, three tails
    }
    const std::vector<int32_t> TGG{1};
    const double r3 = qv::micelle::RG_MICELLE(TGG, 5, w.C, 1, 1, 1);
    EXPECT_EQ(r3, std::sqrt(40.0) / 6 / 1.4142135623730951);
    EXPECT_NEAR(r3, std::sqrt(20.0) / 6, 1e-15);
    // All points in one plane z = 7: the x-y radius is the same.
    EXPECT_EQ(qv::micelle::RG_MICELLE(TGG, 5, w.C, 1, 1, 0), r3);
    // The core: (-1,0), (0,1), (0,-1): pair sum 2*(2+2+4) = 16, three points.
    int32_t MAXH = 0;
    EXPECT_EQ(qv::micelle::RG_CORE(TGG, 5, w.C, 1, 1, 1, 1, &MAXH), std::sqrt(16.0) / 4 / 1.4142135623730951);
    EXPECT_EQ(MAXH, 3);
    // Two members with the same kinds: MAXH stays the count per member.
    for (int s = 1; s <= 5; ++s)
        for (int k = 1; k <= 4; ++k) w.c(s, 2, k) = w.c(s, 1, k) + (k == 1 ? 10 : 0);
    qv::micelle::RG_CORE({1, 2}, 5, w.C, 2, 1, 1, 1, &MAXH);
    EXPECT_EQ(MAXH, 2);
}

TEST_F(MicelleOutput, LocalDistributionsForMicellesOfThreeOrMore) {
    world().clear(10);
    struct Case {
        std::vector<double> sizes;
        std::string dots;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {{10, 5, 2}, "...", {"Radial_LocDistr_S=800_M=1.txt", "Radial_LocDistr_S=800_M=2.txt"}},
        {{10, 10, 10, 10, 10, 10},
         ".....",
         {"Radial_LocDistr_S=800_M=1.txt", "Radial_LocDistr_S=800_M=2.txt", "Radial_LocDistr_S=800_M=3.txt",
          "Radial_LocDistr_S=800_M=4.txt", "Radial_LocDistr_S=800_M=5.txt"}},
        {{3, 3}, "...", {"Radial_LocDistr_S=800_M=1.txt", "Radial_LocDistr_S=800_M=2.txt"}},
        {{2}, ".", {}},
        {{}, ".", {}},
        {{0, 0}, ".", {}},
    };
    for (const Case& c : cases) {
        for (const auto& f : local_files()) std::filesystem::remove(f);
        std::vector<Column> t;
        for (size_t i = 0; i < c.sizes.size(); ++i) t.push_back(col(static_cast<double>(i), -1, 2, c.sizes[i]));
        auto child = qvtest::run_child([&] { qv::micelle::RADIAL_P(t, 8, 10, world().L, 0, 800, 0); });
        EXPECT_EQ(child.out, c.dots);
        EXPECT_EQ(local_files(), c.files);
    }
}

TEST_F(MicelleOutput, LocalDistributionLines) {
    // Around (1, 2, -10): the six nearest sites hold tails, the twelve next
    // ones heads, the rest is empty.  The centre lies on a face of the box,
    // so the probe reaches through the boundary.
    const int edge = 10;
    world().clear(edge);
    _LLL L = world().L;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                const int m = a * a + b * b + c * c;
                if (m == 1 || m == 2) qv::wl(1 + a, 2 + b, -10 + c, m, edge, L);
            }
    qv::micelle::RADIAL_P({col(1, 2, -10, 7)}, 8, edge, L, 0, 800, 0);
    const auto lines = lines_of(qvtest::read_text("Radial_LocDistr_S=800_M=1.txt"));
    size_t want = 0;
    for (int n = 1; n <= 200; ++n) want += qv::RADIAL_N[n] != 0;
    ASSERT_EQ(lines.size(), want);
    EXPECT_EQ(lines[0], "    1.00      0.0000000      1.0000000      0.0000000");
    EXPECT_EQ(lines[1], "    1.40      0.0000000      0.0000000      1.0000000");
    EXPECT_EQ(lines[2], "    1.70      1.0000000      0.0000000      0.0000000");
    // Distance 2: six sites, (+-2,0,0) ... all empty.
    EXPECT_EQ(lines[3], "    2.00      1.0000000      0.0000000      0.0000000");
    // The last bins the cube of half-width 8 reaches and the first beyond it.
    std::string l139, l140, l200;
    for (const auto& l : lines) {
        if (l.rfind("   13.90", 0) == 0) l139 = l;
        if (l.rfind("   14.00", 0) == 0) l140 = l;
        if (l.rfind("   20.00", 0) == 0) l200 = l;
    }
    EXPECT_EQ(l139, "   13.90      1.0000000      0.0000000      0.0000000");
    EXPECT_EQ(l140, "   14.00      0.0000000      0.0000000      0.0000000");
    EXPECT_EQ(l200, "   20.00      0.0000000      0.0000000      0.0000000");
    EXPECT_EQ(lines.back(), l200);
}

TEST_F(MicelleOutput, LocalDistributionShares) {
    // At distance 1: two empty sites, one tail, two heads and a blocked site,
    // which is not counted.
    const int edge = 10;
    world().clear(edge);
    _LLL L = world().L;
    qv::wl(1, 0, 0, 1, edge, L);
    qv::wl(0, 1, 0, 2, edge, L);
    qv::wl(0, -1, 0, 2, edge, L);
    qv::wl(0, 0, 1, 255, edge, L);  // blocked: not counted
    qv::micelle::RADIAL_P({col(0, 0, 0, 3)}, 8, edge, L, 0, 1, 0);
    const auto lines = lines_of(qvtest::read_text("Radial_LocDistr_S=1_M=1.txt"));
    EXPECT_EQ(lines[0], "    1.00      0.4000000      0.2000000      0.4000000");
}

TEST_F(MicelleOutput, LocalDistributionFileNames) {
    world().clear(4);
    struct Case {
        double istep, jstep;
        int wsk;
        const char* name;
    };
    const Case cases[] = {
        {0, 800, 0, "Radial_LocDistr_S=800_M=1.txt"},       {3, 800, 1, "Radial_LocDistr_S=800_M=1_I=3.txt"},
        {0, 800, 1, "Radial_LocDistr_S=800_M=1_I=0.txt"},   {3, 800, 0, "Radial_LocDistr_S=800_M=1.txt"},
        {-2.4, -5, 1, "Radial_LocDistr_S=-5_M=1_I=-2.txt"}, {0, 1234567.5, 0, "Radial_LocDistr_S=1234568_M=1.txt"},
    };
    for (const Case& c : cases) {
        for (const auto& f : local_files()) std::filesystem::remove(f);
        qv::micelle::RADIAL_P({col(0, 0, 0, 4)}, 5, 4, world().L, c.istep, c.jstep, c.wsk);
        EXPECT_EQ(local_files(), std::set<std::string>{c.name});
    }
}

TEST_F(MicelleOutput, OldLocalDistributionFileIsReplacedUnread) {
    world().clear(4);
    // A damaged old file, far longer than the table it once filled.
    std::string junk = "not numbers at all\n";
    for (int i = 0; i < 3000; ++i) junk += "1.0 2.0\n";
    qvtest::write_text("Radial_LocDistr_S=9_M=1.txt", junk);
    auto child = qvtest::run_child([&] { qv::micelle::RADIAL_P({col(0, 0, 0, 4)}, 5, 4, world().L, 0, 9, 0); });
    EXPECT_EQ(child.status, 0) << child.err;
    const auto lines = lines_of(qvtest::read_text("Radial_LocDistr_S=9_M=1.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "    1.00      1.0000000      0.0000000      0.0000000");
}
