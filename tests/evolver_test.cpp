// Surface Evolver export: datafile, include file, command section, result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evolver/evolver.h"
#include "support/world.h"

using qvtest::lines_of;
using qvtest::world;

namespace {

// One chain: its sites and kinds, rows 1 ... n of molecule mol.
void put_chain(int mol, const std::vector<std::array<int, 4>>& rows) {
    // The row position s and the column k + 1 are both 1-based: columns 1 to 3 take x, y, z and
    // column 4 the kind. Segments past the given rows keep what the table held before, so callers
    // run world().clear() first.
    auto& w = world();
    int s = 1;
    for (const auto& r : rows) {
        for (int k = 0; k < 4; ++k) w.c(s, mol, k + 1) = r[k];
        ++s;
    }
}

// Builds the centre table from a short list. The value-initialisation zeroes the entries that are
// not listed, and R is filled from index 0, so the first item becomes entry 1 of the export. Each
// item gives x, y, z, the aggregation number and a real value, which is 0.0 in these tests.
CTYPE centres(std::initializer_list<CCTYPE> entries) {
    CTYPE ct{};
    int i = 0;
    for (const CCTYPE& e : entries) ct.R[i++] = e;
    return ct;
}

// Lines of the datafile strictly between the section keyword `from` and the
// next keyword `to`.
std::vector<std::string> section(const std::string& text, const std::string& from, const std::string& to) {
    // Lines are compared whole, so a keyword matches only where it stands alone on its line. The
    // checks are EXPECT because gtest's ASSERT macros need a function returning void.
    auto all = lines_of(text);
    auto a = std::find(all.begin(), all.end(), from);
    EXPECT_NE(a, all.end()) << from;
    // A failed EXPECT does not stop the function, and a + 1 below would step past the end when the
    // keyword is missing. A missing `to` is harmless to the iterators: b is then the end and the
    // remaining lines are returned.
    if (a == all.end()) return {};
    // The search starts behind `from`, so an earlier line equal to `to` cannot end the section
    // before it begins.
    auto b = std::find(a + 1, all.end(), to);
    EXPECT_NE(b, all.end()) << to;
    return std::vector<std::string>(a + 1, b);
}

// Whether `lines` (whole lines, each ending in LF) stand in the text one
// after the other.
testing::AssertionResult holds_lines(const std::string& text, const std::string& lines) {
    // The LF put before both strings ties the match to the start of a line, the first line of the
    // file included. Without it "12 ..." would also be found inside "112 ...".
    if (("\n" + text).find("\n" + lines) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the file lacks the lines\n" << lines;
}

// Colour of every segment edge line, by edge number.
std::map<int, std::string> bond_colours(const std::string& text) {
    std::map<int, std::string> out;
    // Segment numbers are padded with blanks on the left, hence the leading " *". Cube edges end
    // after their colour without "bare" and so fail the pattern; the regex is static to be
    // compiled once.
    static const std::regex bond(R"(^ *(\d+) +(\d+) +(\d+) \* \* \* color (\w+) bare$)");
    for (const auto& ln : section(text, "edges", "faces")) {
        std::smatch m;
        // Box edges have the same shape as bonds and are told apart by number: they start at
        // 1000000 or higher. An edge carries the number of its first vertex, (mol - 1) * MAXN + s,
        // so the last segment of a molecule leaves a gap in the map.
        if (std::regex_match(ln, m, bond) && std::stoll(m[1]) < 1000000) out[std::stoi(m[1])] = m[4];
    }
    return out;
}

// The time is written in the system's long time format: HH:MM:SS here, the
// user's format on Windows (for example "4:20:16 AM").
#if defined(_WIN32)
const std::regex HEADER(R"(^// file automatically created by Quorvex\.dll (\d{1,2})/(\d{1,2})/(\d{4}) (\S.*)$)");
#else
// Both forms of the pattern capture day, month and year as groups 1 to 3, which the date test
// reads by number. The time groups differ between them, so shared code must not rely on group 4
// onwards.
const std::regex HEADER(
    R"(^// file automatically created by Quorvex\.dll (\d{1,2})/(\d{1,2})/(\d{4}) (\d\d):(\d\d):(\d\d)$)");
#endif

// Replaces the date and time of the first line with a fixed mark after
// checking its shape.
std::string mask_header(const std::string& text) {
    // A wrong first line is reported here and still replaced, so the comparison that follows shows
    // differences in the rest of the file alone. substr(nl) keeps the LF, and everything behind it
    // is compared byte for byte.
    size_t nl = text.find('\n');
    std::string first = text.substr(0, nl);
    EXPECT_TRUE(std::regex_match(first, HEADER)) << first;
    return "// file automatically created by Quorvex.dll D/M/Y HH:MM:SS" + text.substr(nl);
}

// Result of one export: agg is the return value, the number of member molecules.
struct Outcome {
    int32_t agg;
    std::string out;  // console output
};

// Calls the export in the current temporary directory, capturing the console.
Outcome surev(int32_t maxm, int32_t maxn, int32_t edge, const CTYPE& ct, double istep, double jstep, int32_t wsk,
              int32_t fill, int32_t ijm) {
    // gtest allows one stdout capture at a time, so the capture has to be closed by
    // GetCapturedStdout after the call and before the next surev. The files go to the current
    // directory, so a TempDir must be alive in the caller.
    testing::internal::CaptureStdout();
    int32_t agg = _SurEv(world().C, maxm, maxn, edge, &ct, istep, jstep, wsk, fill, ijm);
    return Outcome{agg, testing::internal::GetCapturedStdout()};
}

// Two molecules of three segments, box half edge 5, one centre on a core
// segment of molecule 1.  Molecule 2 reaches past the low x face.
void put_tiny_pair() {
    // Clearing comes first because it would wipe the chains. With coordinates shifted by the half
    // edge 5, x = -6 of the last segment becomes -1, below the box corner at 0.
    world().clear(5);
    put_chain(1, {{0, 0, 0, 2}, {1, 0, 0, 1}, {1, 1, 0, 1}});
    put_chain(2, {{-4, 3, 2, 2}, {-5, 3, 2, 1}, {-6, 3, 2, 1}});
}

}  // namespace

TEST(SurEv, TinyDatafileIsExact) {
    qvtest::TempDir dir;
    put_tiny_pair();
    // MAXN = 3 gives a reach of 1. The core segment at (1, 0, 0) lies on the centre, at distance
    // 0, so molecule 1 is a member; molecule 2 is far away, which makes the result 1.
    CTYPE ct = centres({{1, 0, 0, 1, 0.0}});
    Outcome r = surev(2, 3, 5, ct, 1000, 2000, 1, 1, 1);
    EXPECT_EQ(r.agg, 1);
    EXPECT_EQ(r.out, "Screen shot has been done\n");
    EXPECT_EQ(mask_header(qvtest::read_text("ScrShot_S=2000_I=1000.fe")), qvtest::data_text("evolver/tiny.fe"));
    EXPECT_EQ(mask_header(qvtest::read_text("_sphere.inc")), qvtest::data_text("evolver/sphere.inc"));
    // Nothing else is written.
    int files = 0;
    // The bool from is_regular_file adds 0 or 1. The two expected files are the datafile and
    // _sphere.inc, which were compared above.
    for (const auto& e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST(SurEv, HeaderCarriesDateWithoutLeadingZerosAndLongTime) {
    // The two arguments differ by a day on purpose: the header must take its date from the first
    // and its time from the second. Fields run year, month, day, hour, minute, second, so 2021, 3,
    // 5 prints as 5/3/2021.
    qv::platform::LocalTime date{2021, 3, 5, 23, 59, 58};
    qv::platform::LocalTime clock{2021, 3, 6, 9, 7, 2};
    qv::platform::LocalTime late{2020, 12, 27, 14, 5, 33};
#if defined(_WIN32)
    EXPECT_EQ(qv::header_line(date, clock),
              "// file automatically created by Quorvex.dll 5/3/2021 " + qv::platform::long_time(clock));
    EXPECT_EQ(qv::header_line(late, late),
              "// file automatically created by Quorvex.dll 27/12/2020 " + qv::platform::long_time(late));
#else
    EXPECT_EQ(qv::header_line(date, clock), "// file automatically created by Quorvex.dll 5/3/2021 09:07:02");
    EXPECT_EQ(qv::header_line(late, late), "// file automatically created by Quorvex.dll 27/12/2020 14:05:33");
#endif
}

TEST(SurEv, HeadersShowTheDateOfTheCall) {
    qvtest::TempDir dir;
    put_tiny_pair();
    CTYPE ct{};
    // The clock is read on both sides of the call, and a header date equal to either reading
    // passes. A run across midnight therefore does not fail.
    auto before = qv::platform::now();
    surev(2, 3, 5, ct, 0, 0, 0, 1, 0);
    auto after = qv::platform::now();
    for (const char* name : {"_sphere.inc", "ScrShot_S=0_.fe"}) {
        std::string text = qvtest::read_text(name);
        std::string first = text.substr(0, text.find('\n'));
        std::smatch m;
        // ASSERT rather than EXPECT, because the groups of m are converted to numbers below and
        // would be empty after a failed match.
        ASSERT_TRUE(std::regex_match(first, m, HEADER)) << first;
        bool today = false;
        for (const auto& t : {before, after})
            today |= std::stoi(m[1]) == t.day && std::stoi(m[2]) == t.month && std::stoi(m[3]) == t.year;
        EXPECT_TRUE(today) << first;
        // Converting to a number and back drops leading zeros: "05" would return as "5" and
        // differ.
        EXPECT_EQ(m[1].str(), std::to_string(std::stoi(m[1])));  // no leading zero
        EXPECT_EQ(m[2].str(), std::to_string(std::stoi(m[2])));
    }
}

TEST(SurEv, DatafileNames) {
    struct Case {
        double istep, jstep;
        int32_t wsk;
        const char* name;
    };
    const Case cases[] = {
        {1000, 2000, 1, "ScrShot_S=2000_I=1000.fe"}, {1000, 2000, 0, "ScrShot_S=2000_.fe"},
        {7, -3, -1, "ScrShot_S=-3_I=7.fe"},          {0, 1e12, 5, "ScrShot_S=1000000000000_I=0.fe"},
        {2.5, 99.5, 1, "ScrShot_S=100_I=3.fe"},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::datafile_name(c.istep, c.jstep, c.wsk), c.name);

    qvtest::TempDir dir;
    put_tiny_pair();
    CTYPE ct{};
    surev(2, 3, 5, ct, 1000, 2000, 0, 1, 0);
    EXPECT_TRUE(std::filesystem::exists("ScrShot_S=2000_.fe"));
    EXPECT_FALSE(std::filesystem::exists("ScrShot_S=2000_I=1000.fe"));
}

TEST(SurEv, NoCentresMeansNoCubesAndNoMembers) {
    qvtest::TempDir dir;
    put_tiny_pair();
    // Entries that would make both molecules members, were they considered.
    CTYPE ct = centres({{1, 0, 0, 5, 0.0}, {-5, 3, 2, 5, 0.0}});
    // The last argument, IJM, is 0, so no entry of ct is considered for membership or cubes.
    Outcome r = surev(2, 3, 5, ct, 1, 2, 0, 1, 0);
    EXPECT_EQ(r.agg, 0);
    std::string text = qvtest::read_text("ScrShot_S=2_.fe");
    EXPECT_TRUE(holds_lines(text, "faces\nbodies\nread\n"));
    EXPECT_EQ(text.find("\n211"), std::string::npos);  // no cube element at all
    auto colours = bond_colours(text);
    // Both molecules have kinds 2, 1, 1. The first bond starts at kind 2 and is red, the second at
    // kind 1 and is blue. Numbers 3 and 6 belong to the last segments, which start no bond.
    EXPECT_EQ(colours, (std::map<int, std::string>{{1, "red"}, {2, "blue"}, {4, "red"}, {5, "blue"}}));
    auto verts = section(text, "vertices", "edges");
    // Six segments plus the eight corners of the box; a cube would add eight more.
    EXPECT_EQ(verts.size(), 6u + 8u);
    // The command section still shows entry 1.
    EXPECT_TRUE(holds_lines(text, "clip_coeff[1][4] := 6;\n"));
    EXPECT_NE(text.find("\"Aggregation number:     5\""), std::string::npos);
}

TEST(SurEv, MembershipByDistanceToEveryConsideredEntry) {
    // MAXN = 4: cube half edge and membership distance 2.  Molecule m holds
    // one core segment (its third) at the given offset from the only centre,
    // (0, 0, 0); its other segments are heads far away, and its first bond
    // (head to head) shows the membership by its colour.
    struct Case {
        std::array<int, 3> at;
        int kind;
        bool member;
        const char* why;
    };
    // The comparison is strict and uses plain distances. sqrt 3 is about 1.73 and below 2, while a
    // segment at exactly 2 stays out. With EDGE 10 the period is 21, so (0, 0, 21) would fold onto
    // the centre, but no folding is done and its distance is 21.
    const Case cases[] = {
        {{2, 0, 0}, 1, false, "exactly the distance"},
        {{0, -2, 0}, 1, false, "exactly the distance, other axis"},
        {{1, 1, 1}, 1, true, "sqrt 3 is inside"},
        {{0, 0, 1}, 1, true, "one step"},
        {{0, 0, 0}, 2, false, "on the centre but not the core kind"},
        {{0, 0, 21}, 1, false, "on the centre only through the periodic image"},
        {{1, 1, -1}, 7, false, "other kind"},
    };
    qvtest::TempDir dir;
    world().clear(10);
    int mol = 0;
    for (const Case& c : cases) {
        ++mol;
        // The heads stand at x = 40, far beyond the reach of 2. The first two are one step apart,
        // so their bond is drawn for each case and always has a colour to check.
        put_chain(mol,
                  {{40, 3 * mol, 0, 2}, {40, 3 * mol, 1, 2}, {c.at[0], c.at[1], c.at[2], c.kind}, {40, 3 * mol, 3, 2}});
    }
    CTYPE ct = centres({{0, 0, 0, 3, 0.0}});
    Outcome r = surev(mol, 4, 10, ct, 1, 1, 0, 1, 1);
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    auto colours = bond_colours(text);
    int members = 0;
    for (int m = 1; m <= mol; ++m) {
        const Case& c = cases[m - 1];
        members += c.member;
        // Four segments per molecule: molecule 3 starts at vertex 9, and its first bond has the
        // same number.
        int first_edge = (m - 1) * 4 + 1;
        // A bond starting at a head is yellow in a member molecule and red in any other. A missing
        // bond would give an empty string and fail as well.
        EXPECT_EQ(colours[first_edge], c.member ? "yellow" : "red") << c.why;
    }
    EXPECT_EQ(r.agg, members);
}

TEST(SurEv, EntriesWithoutAggregationCountButDrawNoCube) {
    qvtest::TempDir dir;
    world().clear(10);
    put_chain(1, {{5, 5, 4, 2}, {5, 5, 5, 1}});
    put_chain(2, {{-5, -5, -4, 2}, {-5, -5, -5, 1}});
    put_chain(3, {{8, 8, 7, 2}, {8, 8, 8, 1}});
    // Entry 1 (no aggregation) sits on molecule 1, entry 2 on molecule 2,
    // entry 3 on molecule 3 but lies beyond IJM.
    CTYPE ct = centres({{5, 5, 5, 0, 0.0}, {-5, -5, -5, 4, 0.0}, {8, 8, 8, 9, 0.0}});
    // MAXN = 2 gives a reach of 1, and IJM = 2 leaves entry 3 out. Molecules 1 and 2 each have a
    // core segment on a considered centre, so the result is 2 although entry 1 has aggregation
    // number 0.
    Outcome r = surev(3, 2, 10, ct, 1, 1, 0, 1, 2);
    EXPECT_EQ(r.agg, 2);
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    // Only entry 2 has a cube: yellow, numbered with k = 12.
    for (const char* absent : {"\n2110", "\n111 ", "\n2130", "\n113 ", "color green"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    auto faces = section(text, "faces", "bodies");
    ASSERT_EQ(faces.size(), 6u);
    // The number of a cube element contains k = 10 + entry. For entry 2 the faces are 112 to 612,
    // and corners and edges count up from 21200000. A minus sign means that the face runs along
    // that edge backwards.
    EXPECT_EQ(faces[2], "312 21200000 21200009 -21200004 -21200008 color yellow");
    auto bodies = section(text, "bodies", "read");
    // MAXN = 2: half edge 1, volume 4.
    EXPECT_EQ(bodies, std::vector<std::string>{"112 -112 212 312 412 512 612 volume  4.00000000000000E+000"});
    auto verts = section(text, "vertices", "edges");
    // Vertices come in the order segments, box corners, cube corners: 3 * 2, then 8, then 8 for
    // the single cube. The index used below relies on this order.
    ASSERT_EQ(verts.size(), 6u + 8u + 8u);
    // Corner 6 of the cube: high on every axis, centre -5 shifted by 10, plus 1.
    EXPECT_EQ(verts[6 + 8 + 6], "21200006   6   6   6");
    auto colours = bond_colours(text);
    // Two segments per molecule make the bonds 1, 3 and 5. Molecule 3 sits on entry 3, which is
    // not considered, so its bond keeps the colour of a non-member.
    EXPECT_EQ(colours, (std::map<int, std::string>{{1, "yellow"}, {3, "yellow"}, {5, "red"}}));
}

TEST(SurEv, TwoMoleculesNearSeveralCentresCountOnceEach) {
    qvtest::TempDir dir;
    world().clear(10);
    // Four core segments each, all of them within reach of both centres.
    put_chain(1, {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}});
    put_chain(2, {{0, 0, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 1}});
    // The farthest pair is sqrt 3 apart, below the reach of 2 for MAXN = 4. That makes 2 * 4 * 2 =
    // 16 hits of a segment on a centre, yet the result must be 2, one for each molecule.
    CTYPE ct = centres({{0, 0, 0, 2, 0.0}, {1, 1, 1, 2, 0.0}});
    Outcome r = surev(2, 4, 10, ct, 1, 1, 0, 1, 2);
    EXPECT_EQ(r.agg, 2);
    auto colours = bond_colours(qvtest::read_text("ScrShot_S=1_.fe"));
    // Black is the member colour of a bond that starts at a core segment, where a non-member shows
    // blue.
    EXPECT_EQ(colours, (std::map<int, std::string>{
                           {1, "black"}, {2, "black"}, {3, "black"}, {5, "black"}, {6, "black"}, {7, "black"}}));
}

TEST(SurEv, BondsAreDrawnOnlyBetweenCloseSegmentsAndColouredByTheFirstKind) {
    qvtest::TempDir dir;
    world().clear(10);
    // Squared lengths 1, 4, 5, 2, 9; kinds 2, 1, 3, 0, 1, 2.
    put_chain(1, {{0, 0, 0, 2}, {1, 0, 0, 1}, {3, 0, 0, 3}, {5, 1, 0, 0}, {6, 2, 0, 1}, {6, 2, 3, 2}});
    CTYPE ct{};
    surev(1, 6, 10, ct, 1, 1, 0, 1, 0);
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    auto colours = bond_colours(text);
    // A bond is drawn up to squared length 4: bond 2 has exactly 4 and stays, bond 3 has 5 and is
    // dropped. Bond 4 starts at kind 0, neither head nor core, and is green.
    EXPECT_EQ(colours, (std::map<int, std::string>{{1, "red"}, {2, "blue"}, {4, "green"}}));
    auto verts = section(text, "vertices", "edges");
    ASSERT_EQ(verts.size(), 6u + 8u);
    // Segment 4 at (5, 1, 0) shifted by EDGE = 10 gives 15, 11, 10; the number after PP is the
    // kind. Dropping bond 3 does not drop its vertices.
    EXPECT_EQ(verts[3], "     4    15    11    10 PP 0");
    EXPECT_EQ(verts[5], "     6    16    12    13 PP 2");  // the last segment: a vertex, no edge
}

TEST(SurEv, SingleSegmentMoleculesHaveNoEdges) {
    qvtest::TempDir dir;
    world().clear(3);
    put_chain(1, {{0, 0, 0, 1}});
    put_chain(2, {{1, 0, 0, 1}});
    put_chain(3, {{0, 1, 0, 2}});
    CTYPE ct = centres({{0, 0, 0, 2, 0.0}});
    Outcome r = surev(3, 1, 3, ct, 1, 1, 0, 1, 1);
    // Molecule 2 has a core segment at distance 1, which the strict comparison leaves out, and
    // molecule 3 is a head.
    EXPECT_EQ(r.agg, 1);  // L = 1: only the segment on the centre
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    auto edges = section(text, "edges", "faces");
    // Twelve edges for the box and twelve for the cube, with no bond before them, so index 0 is
    // already the first box edge.
    ASSERT_EQ(edges.size(), 12u + 12u);
    EXPECT_EQ(edges[0], "1000000  1000000  1000001 * * * color gray bare");
    auto verts = section(text, "vertices", "edges");
    ASSERT_EQ(verts.size(), 3u + 8u + 8u);
    EXPECT_EQ(verts[0], "     1     3     3     3 PP 1");
    // Corner 0 is the low one on each axis: centre 0 shifted by 3, minus the half edge 1, gives 2.
    EXPECT_EQ(verts[3 + 8], "21100000   2   2   2");
    EXPECT_EQ(section(text, "bodies", "read"),
              std::vector<std::string>{"111 -111 211 311 411 511 611 volume  4.00000000000000E+000"});
}

TEST(SurEv, CubeHalfEdgeAndVolumeFollowTheChainLength) {
    struct Case {
        int maxn;
        const char* corner0;
        const char* volume;
    };
    // Centre (0, 0, 0), EDGE 20: corner 0 lies at 20 - L on every axis.
    const Case cases[] = {
        {3, "21100000  19  19  19", " 4.00000000000000E+000"},
        {4, "21100000  18  18  18", " 3.20000000000000E+001"},
        {20, "21100000  16  16  16", " 2.56000000000000E+002"},
        {25, "21100000  15  15  15", " 5.00000000000000E+002"},
        {1000, "21100000 -11 -11 -11", " 1.19164000000000E+005"},
    };
    // The expected half edge L is the whole part of sqrt(MAXN), and the expected volume is 4 *
    // L^3. MAXN = 20 gives L = 4 and 256; MAXN = 1000 gives L = 31 and 4 * 29791 = 119164. In the
    // last case the corner 20 - 31 = -11 lies outside the box and is written as it is.
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        world().clear(20);
        CTYPE ct = centres({{0, 0, 0, 1, 0.0}});
        surev(1, c.maxn, 20, ct, 1, 1, 0, 1, 1);
        std::string text = qvtest::read_text("ScrShot_S=1_.fe");
        auto verts = section(text, "vertices", "edges");
        ASSERT_EQ(verts.size(), static_cast<size_t>(c.maxn) + 16) << c.maxn;
        auto bodies = section(text, "bodies", "read");
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], std::string("111 -111 211 311 411 511 611 volume ") + c.volume) << c.maxn;
        // The cube follows maxn segment vertices (one molecule, cleared to zeros) and eight box
        // corners. The size check above is an ASSERT so that this index exists.
        EXPECT_EQ(verts[c.maxn + 8], c.corner0) << c.maxn;
    }
}

TEST(SurEv, CommandSectionValuesOfTheLargestMicelle) {
    qvtest::TempDir dir;
    world().clear(20);
    put_chain(1, {{0, 0, 0, 2}});
    CTYPE ct = centres({{3, -2, 5, 17, 0.0}});
    // IJM is 0, yet the texts below still describe entry 1 of the table.
    surev(1, 1, 20, ct, 1000000, 5, 0, 1, 0);
    auto lines = lines_of(qvtest::read_text("ScrShot_S=5_.fe"));
    auto read = std::find(lines.begin(), lines.end(), "read");
    ASSERT_NE(read, lines.end());
    // Lines are counted from "read", so cmd[0] is that keyword and the indices do not depend on
    // the length of the geometry sections.
    std::vector<std::string> cmd(read, lines.end());
    ASSERT_EQ(cmd.size(), 72u);
    // The clip plane uses the shifted coordinate: centre x = 3 plus EDGE = 20.
    EXPECT_EQ(cmd[49], "clip_coeff[1][4] := 23;");
    // The displayed centre is not shifted, unlike the clip plane; each coordinate fills four
    // columns.
    const std::string centre = std::string("   3") + "  -2" + "   5";
    EXPECT_EQ(cmd[52], "t1 := DISPLAY_TEXT(0,0.002,0.02,\"Center coordinates:    " + centre + "\");");
    EXPECT_EQ(cmd[53], "t2 := DISPLAY_TEXT(0,0.032,0.02,\"Aggregation number:    17\");");
    // The same step, 1000000, appears twice: as a plain whole number in this on-screen text and in
    // scientific form in the printed line checked below.
    EXPECT_EQ(cmd[54], "t3 := DISPLAY_TEXT(0,0.062,0.02,\"Step no:" + std::string(12 + 3, ' ') + "1000000\");");
    EXPECT_EQ(cmd[56], "print \"Number of molecules " + std::string(15, ' ') + "1\";");
    EXPECT_EQ(cmd[57], "print \"Number of segments  " + std::string(15, ' ') + "1\";");
    // The printed box edge length is the number of sites along an axis, 2 * 20 + 1 = 41, not the
    // half edge.
    EXPECT_EQ(cmd[58], "print \"Box edge length     " + std::string(14, ' ') + "41\";");
    EXPECT_EQ(cmd[59], "print \"Step no             " + std::string(" 1.00000000E+006") + "\";");
    EXPECT_EQ(cmd[61], "print \"Aggregation number  " + std::string(14, ' ') + "17\";");
    EXPECT_EQ(cmd[62], "print \"Aggregate center coordinates" + centre + "\";");
    EXPECT_EQ(cmd[71], "print \"slice:                               L  (irreversible!)\";");
}

TEST(SurEv, PeriodLinesFollowTheBox) {
    struct Case {
        int edge;
        const char* first;
        const char* high;  // the high corner coordinate in its field
    };
    // The period written is 2 * EDGE + 0.001, while the high corner of the box stands at 2 * EDGE:
    // 40.001 against 40. With EDGE 0 the corners coincide and the period is still above zero.
    const Case cases[] = {
        {20, "  40.001    0    0", "  40"}, {0, "   0.001    0    0", "   0"}, {300, " 600.001    0    0", " 600"}};
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        world().clear(c.edge);
        put_chain(1, {{0, 0, 0, 1}});
        CTYPE ct{};
        surev(1, 1, c.edge, ct, 1, 1, 0, 1, 0);
        std::string text = qvtest::read_text("ScrShot_S=1_.fe");
        auto lines = lines_of(text);
        ASSERT_GT(lines.size(), 8u);
        // The first eight characters are the period in its field. It moves along the diagonal of
        // the three period lines, with a zero in five columns at each other place.
        std::string p = std::string(c.first).substr(0, 8);
        EXPECT_EQ(lines[5], c.first);
        EXPECT_EQ(lines[6], "    0" + p + "    0");
        EXPECT_EQ(lines[7], "    0    0" + p);
        auto verts = section(text, "vertices", "edges");
        ASSERT_EQ(verts.size(), 9u);
        EXPECT_EQ(verts[1 + 6], std::string("1000006") + c.high + c.high + c.high);
        EXPECT_EQ(verts[1 + 0], "1000000   0   0   0");
    }
}

TEST(SurEv, WideCoordinatesKeepASpaceBeforeThem) {
    qvtest::TempDir dir;
    world().clear(5);
    // Shifted by 5: 99999 (fits), 100000 and -100000 (fill the field),
    // 2147483652 (beyond 32 bits after the shift).
    put_chain(1, {{99994, -99999, 99995, 1}, {-100005, 2147483647, 0, 1}});
    CTYPE ct{};
    surev(1, 2, 5, ct, 1, 1, 0, 1, 0);
    // The numbers are shifted but neither folded into the box nor cut to their field. The sum
    // 2147483647 + 5 no longer fits in 32 bits, so it has to be formed in a wider type.
    auto verts = section(qvtest::read_text("ScrShot_S=1_.fe"), "vertices", "edges");
    ASSERT_EQ(verts.size(), 2u + 8u);
    EXPECT_EQ(verts[0], "     1 99999 -99994 100000 PP 1");
    EXPECT_EQ(verts[1], "     2 -100000 2147483652     5 PP 1");
    // sfield pads to the width but keeps at least one blank in front. 12345 fits in six columns
    // with its blank; 123456 fills them, so the result grows to seven characters. Without that
    // blank neighbouring numbers would run together.
    EXPECT_EQ(qv::sfield(12345, 6), " 12345");
    EXPECT_EQ(qv::sfield(123456, 6), " 123456");
    EXPECT_EQ(qv::sfield(-12345, 6), " -12345");
    EXPECT_EQ(qv::sfield(-1234, 6), " -1234");
    EXPECT_EQ(qv::sfield(999, 4), " 999");
    EXPECT_EQ(qv::sfield(1000, 4), " 1000");
}

TEST(SurEv, ManyVerticesKeepTheirFieldsApart) {
    qvtest::TempDir dir;
    world().clear(10);
    // 1000 molecules of 100 segments: vertex numbers reach 100000.  Each
    // molecule is a straight head-to-tail line along x.
    for (int m = 1; m <= 1000; ++m)
        for (int s = 1; s <= 100; ++s) {
            // Coordinates run up to 1000 in a box of half edge 10, so the output also shows that
            // they are shifted without being folded.
            world().c(s, m, 1) = s;
            world().c(s, m, 2) = m;
            world().c(s, m, 3) = 0;
            world().c(s, m, 4) = 1;
        }
    CTYPE ct{};
    surev(1000, 100, 10, ct, 1, 1, 0, 1, 0);
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    // Molecule 1000, segments 99 and 100 (vertices 99999 and 100000).
    EXPECT_TRUE(
        holds_lines(text, " 99999   109  1010    10 PP 1\n100000   110  1010    10 PP 1\n1000000   0   0   0\n"));
    // Vertex 100000 ends the last molecule, so bond 99999 is the last one and the box edges follow
    // at once. Number 100000 uses all six columns of its field.
    EXPECT_TRUE(holds_lines(text,
                            " 99998 99998 99999 * * * color blue bare\n 99999 99999 100000 * * * color blue bare\n"
                            "1000000  1000000  1000001 * * * color gray bare\n"));
}

TEST(SurEv, FullTableMovesTheBoxNumbers) {
    // Box elements start at 1000000 while MAXM * MAXN stays below that. At 1000 * 1000 the last
    // segment is itself vertex 1000000, so the base moves to 10000000 to keep the numbers unique;
    // 999 * 1000 = 999000 does not need it.
    EXPECT_EQ(qv::box_base(999, 1000), 1000000);
    EXPECT_EQ(qv::box_base(1000, 999), 1000000);
    EXPECT_EQ(qv::box_base(1000, 1000), 10000000);
    EXPECT_EQ(qv::box_base(0, 0), 1000000);

    qvtest::TempDir dir;
    world().clear(2);  // every segment at (0, 0, 0), kind 0
    CTYPE ct = centres({{0, 0, 0, 1, 0.0}});
    surev(1000, 1000, 2, ct, 1, 1, 0, 1, 1);
    std::string text = qvtest::read_text("ScrShot_S=1_.fe");
    EXPECT_TRUE(holds_lines(text, "1000000     2     2     2 PP 0\n10000000   0   0   0\n10000001   4   0   0\n"));
    // Every bond has length 0 here and is drawn: the last one leads into
    // vertex 1000000, a segment, not a box corner.
    EXPECT_TRUE(holds_lines(text,
                            "999999 999999 1000000 * * * color green bare\n"
                            "10000000  10000000  10000001 * * * color gray bare\n"));
    // The box has twelve edges, offsets 0 to 11, and the numbers of the first cube follow
    // directly. They are above the moved base too, so both ranges stay apart.
    EXPECT_TRUE(holds_lines(text,
                            "10000011  10000003  10000007 * * * color gray bare\n"
                            "21100000  21100000  21100001 * * * color green\n"));
    // The last segment is number 1000000, so a line starting with 1000001 could only come from box
    // elements left at the lower base.
    EXPECT_EQ(text.find("\n1000001 "), std::string::npos);
}

TEST(SurEv, ThroughTheSharedLibrary) {
    qvtest::TempDir dir;
    put_tiny_pair();
    // The library is called in a child process, and the exit status carries the aggregation number
    // back. The files stay in the shared current directory, where the parent reads them.
    auto r = qvtest::run_child([] {
        auto fn = qvtest::symbol<decltype(&_SurEv)>("_SurEv");
        CTYPE ct = centres({{1, 0, 0, 1, 0.0}, {-5, 3, 2, 1, 0.0}});
        const CTYPE copy = ct;
        int32_t agg = fn(world().C, 2, 3, 5, &ct, 1000, 2000, 1, 1, 2);
        // The table is passed by pointer and must come back unchanged. Status 90 marks a change
        // and cannot be mistaken for the expected 2.
        if (std::memcmp(&ct, &copy, sizeof ct) != 0) std::_Exit(90);
        std::_Exit(agg);
    });
    EXPECT_EQ(r.status, 2) << r.err;
    // After the library's load lines, the only console line of the call.
    const std::string done = "Screen shot has been done\n";
    ASSERT_GE(r.out.size(), done.size());
    // Two checks together: the output ends with the line, and its first occurrence is that very
    // one, so it is printed once.
    EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
    EXPECT_EQ(r.out.find("Screen shot"), r.out.size() - done.size());
    EXPECT_EQ(r.err, "");
    std::string text = qvtest::read_text("ScrShot_S=2000_I=1000.fe");
    EXPECT_TRUE(holds_lines(text, "112 -112 212 312 412 512 612 volume  4.00000000000000E+000\nread\n"));
}

TEST(SurEvDeath, ArgumentsOutsideTheirRangeEndTheProcess) {
    struct Case {
        int32_t maxm, maxn, edge, ijm;
        const char* arg;
    };
    // The values lie just outside the accepted ranges or below zero: IJM goes up to 50, MAXM and
    // MAXN up to 1000, EDGE up to 300. The message must name the argument at fault.
    const Case cases[] = {
        {2, 3, 5, 51, "IJM"},    {2, 3, 5, -1, "IJM"},  {1001, 3, 5, 1, "MAXM"}, {-1, 3, 5, 1, "MAXM"},
        {2, 1001, 5, 1, "MAXN"}, {2, -3, 5, 1, "MAXN"}, {2, 3, 301, 1, "EDGE"},  {2, 3, -1, 1, "EDGE"},
    };
    put_tiny_pair();
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        CTYPE ct{};
        // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. A
        // file written by the child would still appear in this directory, which the next check
        // relies on.
        EXPECT_EXIT(_SurEv(world().C, c.maxm, c.maxn, c.edge, &ct, 1, 1, 0, 1, c.ijm), testing::ExitedWithCode(201),
                    std::string("_SurEv.*") + c.arg)
            << c.arg;
        EXPECT_FALSE(std::filesystem::exists("_sphere.inc"));  // checked before anything is written
    }
    qvtest::TempDir dir;
    CTYPE ct{};
    // All 50 entries are zero and count as centres at (0, 0, 0). MAXN = 3 gives a reach of 1; the
    // segment there is a head and the core segment at (1, 0, 0) is exactly 1 away, so no molecule
    // is a member.
    EXPECT_EQ(surev(2, 3, 5, ct, 1, 1, 0, 1, 50).agg, 0);  // the last entry is in range
}

TEST(SurEvDeath, AFileThatCannotBeCreatedEndsTheProcess) {
    QV_SKIP_WITHOUT_FORK();
    put_tiny_pair();
    CTYPE ct{};
    {
        qvtest::TempDir dir;
        // A directory of the same name makes creating the file fail. _sphere.inc is opened first,
        // so its failure must leave no datafile behind.
        std::filesystem::create_directory("_sphere.inc");
        EXPECT_EXIT(_SurEv(world().C, 2, 3, 5, &ct, 1, 1, 0, 1, 0), testing::ExitedWithCode(qv::ERR_ACCESS_DENIED),
                    "_sphere\\.inc");
        EXPECT_FALSE(std::filesystem::exists("ScrShot_S=1_.fe"));
    }
    {
        qvtest::TempDir dir;
        std::filesystem::create_directory("ScrShot_S=1_.fe");
        EXPECT_EXIT(_SurEv(world().C, 2, 3, 5, &ct, 1, 1, 0, 1, 0), testing::ExitedWithCode(qv::ERR_ACCESS_DENIED),
                    "ScrShot_S=1_\\.fe");
        // The include file written before stays.
        EXPECT_NE(qvtest::read_text("_sphere.inc").find("volume 5\n"), std::string::npos);
    }
}
