// Global radial distribution: pair counts against the direct count, console
// progress, file name, line format and the cases of the probe cube.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/measure.h"
#include "radial_reference.h"
#include "support/world.h"

using qvtest::lines_of;
using qvtest::world;

namespace {

// Fills the box with random codes: shares of 0, 1, 2 and blocked/foreign
// codes (255 and 7, neither of which is ever counted).
void fill_random(int edge, uint32_t seed, double p1, double p2, double p_other) {
    // The codes depend only on the seed, the shares and the visiting order of for_each_site,
    // because each site takes exactly one draw. A failing box can therefore be rebuilt from the
    // edge and seed printed with the failure.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto& w = world();
    qvtest::for_each_site(edge, [&](int x, int y, int z) {
        // The shares are stacked on one draw from [0, 1). With p1 = 0.3, p2 = 0.3 and p_other =
        // 0.1, a draw below 0.3 gives 1, below 0.6 gives 2, below 0.65 gives 255, below 0.7 gives
        // 7, and the rest stays 0.
        const double r = u(gen);
        uint8_t v = 0;
        if (r < p1)
            v = 1;
        else if (r < p1 + p2)
            v = 2;
        else if (r < p1 + p2 + p_other)
            v = (r < p1 + p2 + p_other / 2) ? 255 : 7;
        w.site(x, y, z) = v;
    });
}

void fill_box(int edge, uint8_t v) {
    auto& w = world();
    qvtest::for_each_site(edge, [&](int x, int y, int z) { w.site(x, y, z) = v; });
}

// Sums all bins and the three counted codes in 64 bits. The tests use it to show that a comparison
// was not between two empty tables.
int64_t total(const qv::RadialCounts& c) {
    int64_t s = 0;
    for (const auto& r : c) s += r[0] + r[1] + r[2];
    return s;
}

// Runs _Radial in a child process in the current directory; returns its console output.
qvtest::ChildResult run_radial(int edge, double istep, double jstep) {
    // The normalisation is prepared here, before the child is started, so a test need not call
    // norm_once itself unless it reads the tables in its own process.
    qvtest::norm_once();
    _LLL l = world().L;
    return qvtest::run_child([=] { _Radial(edge, l, istep, jstep); });
}

// Distance bins reached by the nonzero vectors of the cube of half-width 10.
std::set<int> probe_bins() {
    // The set removes duplicates and keeps the bins ascending, which is the order the file lines
    // are checked in. Vector (1, 1, 0) has length 1.414 and falls into bin 14; the longest, (10,
    // 10, 10), has length 17.32 and falls into bin 173.
    std::set<int> bins;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j)
            for (int k = -10; k <= 10; ++k)
                if (i || j || k)
                    bins.insert(
                        static_cast<int>(std::lround(10 * std::sqrt(static_cast<double>(i * i + j * j + k * k)))));
    return bins;
}

}  // namespace

// Boxes narrower than the probe cube make a site meet its own periodic images. With edge 0, all
// 9260 nonzero vectors lead back to the single site, so the total is positive unless that site
// holds an uncounted code. Edge 10 is 21 sites wide, exactly the width of the cube.
TEST(RadialCounts, BitParallelEqualsDirectOnRandomBoxes) {
    struct Case {
        int edge;
        uint32_t seed;
        double p1, p2, p_other;
    };
    std::vector<Case> cases = {
        {0, 1, 0.0, 0.0, 0.0}, {0, 2, 1.0, 0.0, 0.0},    {0, 3, 0.0, 0.0, 1.0},
        {1, 4, 0.3, 0.3, 0.1}, {1, 5, 0.5, 0.5, 0.0},    {3, 6, 0.2, 0.1, 0.05},
        {3, 7, 0.0, 0.0, 0.5}, {10, 8, 0.25, 0.1, 0.02}, {10, 9, 0.0, 0.6, 0.0},
    };
#if !defined(__i386__)
    // The direct count grows with the volume: edge 20 has 41^3 = 68921 sites with 9261 probes
    // each, up to about 638 million reads. The 32-bit x86 build leaves this case out.
    cases.push_back({20, 10, 0.2, 0.08, 0.01});
#endif
    for (const Case& c : cases) {
        world().clear(c.edge);
        fill_random(c.edge, c.seed, c.p1, c.p2, c.p_other);
        qv::RadialCounts fast, direct;
        qv::radial_pair_counts(c.edge, world().L, fast);
        qvtest::direct_radial_counts(c.edge, world().L, direct);
        EXPECT_TRUE(fast == direct) << "edge " << c.edge << " seed " << c.seed;
        // With p_other = 1 every site holds 255 or 7, so nothing may be counted. In the other
        // cases a zero total would make the comparison above meaningless.
        if (c.p_other < 1.0)
            EXPECT_GT(total(direct), 0) << "edge " << c.edge << " seed " << c.seed;
        else
            EXPECT_EQ(total(direct), 0) << "edge " << c.edge << " seed " << c.seed;
    }
}

TEST(RadialCounts, BitParallelEqualsDirectOnSparseLargeBoxes) {
    // Mostly blocked sites, so that the direct count stays short while rows
    // span several words (2*edge + 1 = 63, 65, 129, 141 bits).
    std::vector<int> edges = {31, 32};
#if !defined(__i386__)
    edges.push_back(64);
    edges.push_back(70);
#endif
    // The seed advances with each edge, so edges 31 and 32 get seeds 100 and 101 whether or not
    // the larger boxes are in the list.
    uint32_t seed = 100;
    for (int edge : edges) {
        world().clear(edge);
        // The three shares add up to about 1, so code 0 comes almost entirely from the corner
        // block below. That block has 5 * 3 * 5 = 75 sites with alternating codes 0 and 1, written
        // through the wrap.
        fill_random(edge, seed++, 0.0015, 0.0015, 0.997);
        // A dense corner across the periodic faces adds pairs through the wrap.
        for (int x = edge - 2; x <= edge + 2; ++x)
            for (int y = -edge - 1; y <= -edge + 1; ++y)
                for (int z = edge - 1; z <= edge + 3; ++z) qv::wl(x, y, z, (x + y + z) & 1, edge, world().L);
        qv::RadialCounts fast, direct;
        qv::radial_pair_counts(edge, world().L, fast);
        qvtest::direct_radial_counts(edge, world().L, direct);
        EXPECT_TRUE(fast == direct) << "edge " << edge;
        EXPECT_GT(total(direct), 0) << "edge " << edge;
    }
}

// Checks the kernel against a popcount per word. The AND of two draws sets about a quarter of the
// bits and the OR about three quarters, so the operands differ in density.
TEST(RadialCounts, PortableKernelCountsCommonBits) {
    std::mt19937_64 gen(77);
    std::vector<uint64_t> a(257), b(257);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = gen() & gen();
        b[i] = gen() | gen();
    }
    // Three fixed words come first, so that the short lengths hit the extremes: 64 common bits,
    // none, then only the top bit. Length 1 must give 64 and length 3 must give 65.
    a[0] = b[0] = ~uint64_t(0);  // all 64 bits
    a[1] = 0, b[1] = ~uint64_t(0);
    a[2] = b[2] = uint64_t(1) << 63;
    // Length 0 must give 0 without reading a word. Length 257 is one more than 256, so a loop
    // working in blocks of a power of two has a remainder to handle.
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(64), size_t(257)}) {
        uint64_t want = 0;
        for (size_t i = 0; i < n; ++i) want += static_cast<uint64_t>(std::popcount(a[i] & b[i]));
        EXPECT_EQ(qv::and_count_portable(a.data(), b.data(), n), want) << n;
    }
}

// A pair is counted once from each of its sites, so two neighbours give 2 in bin 10. The box is 31
// sites wide and the probe reaches only 10, so no periodic image adds to this.
TEST(RadialCounts, EveryOrderedPairFromBothSites) {
    auto& w = world();
    w.clear(15);
    fill_box(15, 255);
    w.site(0, 0, 0) = 1;
    w.site(1, 0, 0) = 1;
    qv::RadialCounts c;
    std::vector<int32_t> planes;
    // The callback must receive every plane once, in ascending order from -15 to 15; the console
    // dots of _Radial are tested separately.
    qv::radial_pair_counts(15, w.L, c, [&](int32_t i) { planes.push_back(i); });
    EXPECT_EQ(c[10][1], 2);
    EXPECT_EQ(total(c), 2);
    std::vector<int32_t> want;
    for (int i = -15; i <= 15; ++i) want.push_back(i);
    EXPECT_EQ(planes, want);
    // A negative edge: nothing counted, no plane.
    planes.clear();
    // The counts still hold the 2 from the call above. A total of 0 shows that the table is
    // cleared even when there is no plane to visit.
    qv::radial_pair_counts(-1, w.L, c, [&](int32_t i) { planes.push_back(i); });
    EXPECT_EQ(total(c), 0);
    EXPECT_TRUE(planes.empty());
}

TEST(Radial, EmptyBoxGivesOneLinePerReachedBin) {
    qvtest::TempDir dir;
    world().clear(10);
    qvtest::ChildResult r = run_radial(10, 0.0, 800.0);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(qvtest::read_text("Radial_GlobDist_S=800_.txt"));
    const std::set<int> bins = probe_bins();
    ASSERT_EQ(lines.size(), bins.size());
    // These are the rounded tenfold lengths of 1, sqrt 2, sqrt 3, 2, sqrt 5, sqrt 6, sqrt 8 and 3.
    // Bin 26 is absent because 7 is not a sum of three squares.
    const int first[] = {10, 14, 17, 20, 22, 24, 28, 30};
    auto it = bins.begin();
    for (int b : first) EXPECT_EQ(*it++, b);
    EXPECT_EQ(*bins.rbegin(), 173);
    it = bins.begin();
    for (const std::string& line : lines) {
        // The first field is the bin divided by 10, not the exact distance: the sqrt 2 bin prints
        // 1.400, not 1.414.
        EXPECT_EQ(line, qv::fmt_fixed(*it / 10.0, 8, 3) + "      1.0000000      0.0000000      0.0000000");
        ++it;
    }
    EXPECT_EQ(lines.front(), "   1.000      1.0000000      0.0000000      0.0000000");
    EXPECT_EQ(lines.back(), "  17.300      1.0000000      0.0000000      0.0000000");
}

TEST(Radial, SharesAndLineFormat) {
    // Clusters at corners of {0, 15}^3 in a box of edge 15 lie 11 or more
    // sites apart on some axis, so no pair between clusters is counted.
    auto& w = world();
    // Every site is blocked first, so only the sites placed below can form counted pairs.
    w.clear(15);
    fill_box(15, 255);
    auto put = [&](int x, int y, int z, uint8_t v) { qv::wl(x, y, z, v, 15, w.L); };
    put(0, 0, 0, 1), put(1, 0, 0, 1);        // distance 1: kind-1 only
    put(15, 0, 0, 2), put(15, 1, 1, 2);      // sqrt 2: kind-2 only
    put(0, 15, 0, 0), put(0, 15, 2, 0);      // 2: empty ...
    put(15, 15, 0, 2), put(15, 15, 2, 2);    //    ... kind-2 ...
    put(15, 0, 15, 1), put(15, 0, 13, 1);    //    ... and kind-1
    put(0, 0, 15, 0), put(0, 3, 15, 0);      // 3: empty and ...
    put(15, 15, 15, 1), put(15, 12, 15, 1);  //    ... kind-1
    qv::RadialCounts fast, direct;
    qv::radial_pair_counts(15, w.L, fast);
    qvtest::direct_radial_counts(15, w.L, direct);
    EXPECT_TRUE(fast == direct);
    // Seven clusters of two equal sites, each pair counted from both ends, give 14.
    EXPECT_EQ(total(fast), 14);

    qvtest::TempDir dir;
    qvtest::ChildResult r = run_radial(15, 3.0, 800.0);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so a bin without pairs must produce no line. At distance 2 each
    // code has 2 of the 6 counts and so a share of 1/3; at distance 3 codes 0 and 1 have 2 of 4
    // each.
    EXPECT_EQ(qvtest::read_text("Radial_GlobDist_S=800_I=3.txt"),
              "   1.000      0.0000000      1.0000000      0.0000000\n"
              "   1.400      0.0000000      0.0000000      1.0000000\n"
              "   2.000      0.3333333      0.3333333      0.3333333\n"
              "   3.000      0.5000000      0.5000000      0.0000000\n");
}

TEST(Radial, FileOfARandomBoxFollowsTheDirectCounts) {
    // RADIAL_N is read in this process further down, so norm_once has to run here and not just
    // inside run_radial.
    qvtest::norm_once();
    world().clear(3);
    fill_random(3, 21, 0.3, 0.15, 0.05);
    qv::RadialCounts direct;
    qvtest::direct_radial_counts(3, world().L, direct);
    std::string want;
    int fractional = 0;
    for (int n = 1; n <= 1000; ++n) {
        double r[3] = {double(direct[n][0]), double(direct[n][1]), double(direct[n][2])};
        const double s = r[0] + r[1] + r[2];
        if (s == 0) continue;
        // A bin that received pairs must have a nonzero normalisation entry. The expected shares
        // do not use its value, since a factor common to the three counts of a bin cancels in
        // them.
        ASSERT_NE(qv::RADIAL_N[n], 0) << n;
        for (double& v : r) v = v / s;
        if (r[0] != 0 && r[0] != 1) ++fractional;
        want += qv::fmt_fixed(n / 10.0, 8, 3) + qv::fmt_fixed(r[0], 15, 7) + qv::fmt_fixed(r[1], 15, 7) +
                qv::fmt_fixed(r[2], 15, 7) + "\n";
    }
    // Requires more than ten bins with a share of code 0 strictly between 0 and 1. Otherwise the
    // text could match without testing real fractions.
    EXPECT_GT(fractional, 10);
    qvtest::TempDir dir;
    ASSERT_EQ(run_radial(3, 0.0, 42.0).status, 0);
    EXPECT_EQ(qvtest::read_text("Radial_GlobDist_S=42_.txt"), want);
}

// With edge 0 every probe wraps back to the one site, so each reachable bin holds a single code
// with share 1. A null shares field marks the blocked site, for which the file exists but has no
// lines.
TEST(Radial, SingleSiteBox) {
    struct Case {
        uint8_t code;
        const char* shares;  // expected fields 2 to 4 of every line
    };
    const Case cases[] = {
        {0, "      1.0000000      0.0000000      0.0000000"},
        {1, "      0.0000000      1.0000000      0.0000000"},
        {2, "      0.0000000      0.0000000      1.0000000"},
        {255, nullptr},
    };
    const std::set<int> bins = probe_bins();
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        world().clear(1);
        world().site(0, 0, 0) = c.code;
        qvtest::ChildResult r = run_radial(0, 0.0, 1.0);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Collecting radial distribution.done.\n");
        const std::vector<std::string> lines = lines_of(qvtest::read_text("Radial_GlobDist_S=1_.txt"));
        if (!c.shares) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), bins.size()) << int(c.code);
        auto it = bins.begin();
        for (const std::string& line : lines)
            EXPECT_EQ(line, qv::fmt_fixed(*it++ / 10.0, 8, 3) + c.shares) << int(c.code);
    }
}

// Only even plane numbers print a dot: edge 3 runs through -2, 0 and 2 for three dots, and edge 1
// has only plane 0. Edge -1 has no plane, yet the closing word and the file still appear.
TEST(Radial, ConsoleShowsOneDotPerEvenPlane) {
    struct Case {
        int edge;
        const char* out;
    };
    const Case cases[] = {
        {-1, "Collecting radial distributiondone.\n"},   {0, "Collecting radial distribution.done.\n"},
        {1, "Collecting radial distribution.done.\n"},   {2, "Collecting radial distribution...done.\n"},
        {3, "Collecting radial distribution...done.\n"}, {4, "Collecting radial distribution.....done.\n"},
    };
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        world().clear(4);
        qvtest::ChildResult r = run_radial(c.edge, 0.0, 5.0);
        EXPECT_EQ(r.status, 0) << c.edge;
        EXPECT_EQ(r.out, c.out) << c.edge;
        EXPECT_TRUE(std::filesystem::exists("Radial_GlobDist_S=5_.txt")) << c.edge;
    }
    // A negative edge writes a file without lines.
    qvtest::TempDir dir;
    run_radial(-3, 0.0, 5.0);
    EXPECT_EQ(qvtest::read_text("Radial_GlobDist_S=5_.txt"), "");
}

TEST(Radial, FileNames) {
    struct Case {
        double istep, jstep;
        const char* name;
    };
    const Case cases[] = {
        {0.0, 800.0, "Radial_GlobDist_S=800_.txt"},
        {3.0, 800.0, "Radial_GlobDist_S=800_I=3.txt"},
        {-2.0, 800.0, "Radial_GlobDist_S=800_I=-2.txt"},
        {-0.0, 12.0, "Radial_GlobDist_S=12_.txt"},
        {0.4, 1234.5, "Radial_GlobDist_S=1235_I=0.txt"},
        {-0.4, -7.0, "Radial_GlobDist_S=-7_I=0.txt"},
        {0.0, 0.0, "Radial_GlobDist_S=0_.txt"},
        {2.0e9, 1.0e12, "Radial_GlobDist_S=1000000000000_I=2000000000.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::radial_file_name(c.istep, c.jstep), c.name) << c.name;

    qvtest::TempDir dir;
    world().clear(2);
    ASSERT_EQ(run_radial(2, -2.0, 800.0).status, 0);
    EXPECT_TRUE(std::filesystem::exists("Radial_GlobDist_S=800_I=-2.txt"));
}

TEST(Radial, SecondCallReplacesTheFile) {
    qvtest::TempDir dir;
    world().clear(2);
    ASSERT_EQ(run_radial(2, 0.0, 9.0).status, 0);
    const std::string empty_box = qvtest::read_text("Radial_GlobDist_S=9_.txt");
    fill_box(2, 1);
    ASSERT_EQ(run_radial(2, 0.0, 9.0).status, 0);
    const std::string full_box = qvtest::read_text("Radial_GlobDist_S=9_.txt");
    EXPECT_NE(full_box, empty_box);
    // A uniform box fills every reachable bin whatever its code, so both files have the same
    // number of lines. Appending to the old file would double it.
    EXPECT_EQ(lines_of(full_box).size(), lines_of(empty_box).size());
    EXPECT_EQ(lines_of(full_box).front(), "   1.000      0.0000000      1.0000000      0.0000000");
}

TEST(Radial, UnwritableFileIsARunTimeErrorAfterDone) {
    qvtest::TempDir dir;
    // A directory with the file's name makes creating the file fail. The expected output shows
    // that counting and the final console message come before that failure.
    std::filesystem::create_directory("Radial_GlobDist_S=4_.txt");
    world().clear(1);
    qvtest::ChildResult r = run_radial(1, 0.0, 4.0);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "Collecting radial distribution.done.\n");
    EXPECT_NE(r.err.find("Radial_GlobDist_S=4_.txt"), std::string::npos) << r.err;
}

// The largest accepted edge is 300. EXPECT_EXIT runs the call in its own process, so the exit with
// code 201 does not end the test program.
TEST(Radial, EdgeAboveTheLatticeIsARangeError) {
    EXPECT_EXIT(_Radial(301, world().L, 0.0, 1.0), testing::ExitedWithCode(201), "_Radial: argument EDGE = 301");
}
