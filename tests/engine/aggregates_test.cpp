// Aggregates of tail contacts: union-find over the box against a brute-force
// check of every pair of tail segments, on hand-made boxes (edge cases of the
// periodic wrap, tiny boxes) and on boxes grown and moved by the library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/observables.h"
#include "quorvex/timeseries.h"
#include "random_box.h"
#include "support/world.h"

using quorvex::AggregateAnalyzer;
using quorvex::Aggregates;
using quorvex::BoxView;
using quorvex::Sizes;

namespace {

struct TailSite {
    int32_t molecule;
    std::array<int32_t, 3> unwrapped, folded;
};

std::vector<TailSite> tail_sites(const BoxView& box) {
    std::vector<TailSite> out;
    for (int32_t m = 1; m <= box.sizes.molecules; ++m)
        for (int32_t s = 1; s <= box.sizes.segments; ++s) {
            if (box.kind(m, s) != 1) continue;
            const std::array<int32_t, 3> u{box.x(m, s), box.y(m, s), box.z(m, s)};
            const int32_t e = box.sizes.edge;
            out.push_back({m, u, {quorvex::fold(u[0], e), quorvex::fold(u[1], e), quorvex::fold(u[2], e)}});
        }
    return out;
}

// True when b is one of the six neighbour sites of a, through the wrap.
bool neighbours(const TailSite& a, const TailSite& b, int32_t edge) {
    for (int axis = 0; axis < 3; ++axis)
        for (int step : {-1, 1}) {
            std::array<int32_t, 3> n = a.unwrapped;
            n[axis] += step;
            if (quorvex::fold(n[0], edge) == b.folded[0] && quorvex::fold(n[1], edge) == b.folded[1] &&
                quorvex::fold(n[2], edge) == b.folded[2])
                return true;
        }
    return false;
}

// Aggregates from every pair of tail segments and a flood fill over the
// molecules, numbered in the order of their lowest molecule.  `wrapped`
// counts the contacts that exist only through the periodic boundary.
struct BruteForce {
    std::vector<int32_t> id;
    std::vector<int32_t> sizes;
    int64_t wrapped = 0;
};

BruteForce brute_force(const BoxView& box) {
    const int32_t molecules = box.sizes.molecules;
    std::vector<std::vector<bool>> contact(static_cast<size_t>(molecules + 1),
                                           std::vector<bool>(static_cast<size_t>(molecules + 1), false));
    BruteForce out;
    const std::vector<TailSite> tails = tail_sites(box);
    for (size_t i = 0; i < tails.size(); ++i)
        for (size_t j = i + 1; j < tails.size(); ++j) {
            const TailSite &a = tails[i], &b = tails[j];
            if (a.molecule == b.molecule || !neighbours(a, b, box.sizes.edge)) continue;
            contact[a.molecule][b.molecule] = contact[b.molecule][a.molecule] = true;
            int d = 0;
            for (int axis = 0; axis < 3; ++axis) d += std::abs(a.unwrapped[axis] - b.unwrapped[axis]);
            out.wrapped += d != 1;
        }
    out.id.assign(static_cast<size_t>(molecules), -1);
    for (int32_t start = 1; start <= molecules; ++start) {
        if (out.id[start - 1] >= 0) continue;
        const int32_t k = static_cast<int32_t>(out.sizes.size());
        out.sizes.push_back(0);
        std::vector<int32_t> stack{start};
        out.id[start - 1] = k;
        while (!stack.empty()) {
            const int32_t m = stack.back();
            stack.pop_back();
            ++out.sizes[k];
            for (int32_t o = 1; o <= molecules; ++o)
                if (contact[m][o] && out.id[o - 1] < 0) {
                    out.id[o - 1] = k;
                    stack.push_back(o);
                }
        }
    }
    return out;
}

void expect_matches_brute_force(const Aggregates& got, const BruteForce& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.sizes, want.sizes);
    int32_t largest = 0, free_chains = 0, in_micelles = 0, micelles = 0;
    for (int32_t n : want.sizes) {
        largest = std::max(largest, n);
        free_chains += n == 1;
        if (n >= 2) in_micelles += n, ++micelles;
    }
    EXPECT_EQ(got.count(), static_cast<int32_t>(want.sizes.size()));
    EXPECT_EQ(got.largest, largest);
    EXPECT_EQ(got.free_chains, free_chains);
    if (micelles)
        EXPECT_DOUBLE_EQ(got.mean_aggregation(), static_cast<double>(in_micelles) / micelles);
    else
        EXPECT_TRUE(std::isnan(got.mean_aggregation()));
}

using Chain = std::vector<std::array<int, 3>>;

struct HandCase {
    const char* name;
    int edge;
    int heads;
    std::vector<Chain> chains;  // all of one length
    std::vector<int32_t> id;    // expected aggregate of each molecule
    friend void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }
};

const HandCase kHandCases[] = {
    {"contact across the x face", 2, 0, {{{2, 0, 0}, {2, 1, 0}}, {{-2, 0, 0}, {-2, 1, 1}}}, {0, 0}},
    {"contact across an unwrapped image", 2, 0, {{{7, 0, 0}, {8, 0, 0}}, {{-1, 5, 0}, {-1, 5, 1}}}, {0, 0}},
    {"diagonal sites are no contact", 2, 0, {{{0, 0, 0}, {0, 0, 1}}, {{1, 1, 0}, {1, 1, -1}}}, {0, 1}},
    {"head next to tail is no contact", 3, 1, {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {2, 0, 0}}}, {0, 1}},
    {"heads only never join", 3, 2, {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}}, {0, 1}},
    {"a chain of contacts joins the ends",
     3,
     0,
     {{{-3, 0, 0}, {-3, 1, 0}}, {{-2, 0, 0}, {-2, 0, 1}}, {{3, 3, 3}, {3, 3, 2}}, {{-1, 0, 1}, {0, 0, 1}}},
     {0, 0, 1, 0}},
    {"EDGE 1: both steps of an axis reach the same neighbour pair",
     1,
     0,
     {{{-1, 0, 0}, {-1, -1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 1, 1}, {0, 1, 1 + 3}}},
     {0, 0, 1}},
    // Contacts across the x and z faces and one diagonal pair, in the
    // largest box of the dense site array (EDGE 80), in the smallest box of
    // the site table (EDGE 81) and in a larger one.
    {"EDGE 80: the dense site array, contacts across the faces",
     80,
     0,
     {{{80, 0, 0}, {80, 1, 0}}, {{-80, 0, 0}, {-80, 0, 1}}, {{0, 5, 80}, {1, 5, 80}}, {{0, 5, -80}, {0, 4, -80}},
      {{1, 1, -80}, {2, 1, -80}}},
     {0, 0, 1, 1, 2}},
    {"EDGE 81: the site table, contacts across the faces",
     81,
     0,
     {{{81, 0, 0}, {81, 1, 0}}, {{-81, 0, 0}, {-81, 0, 1}}, {{0, 5, 81}, {1, 5, 81}}, {{0, 5, -81}, {0, 4, -81}},
      {{1, 1, -81}, {2, 1, -81}}},
     {0, 0, 1, 1, 2}},
    {"EDGE 100: contacts through the y face and from an unwrapped image",
     100,
     1,
     {{{0, 98, 0}, {0, 99, 0}, {0, 100, 0}},
      {{1, -99, 0}, {1, -100, 0}, {0, -100, 0}},
      {{5, 5, 5}, {5, 5, 6}, {5, 6, 6}},
      {{202, -99, 1}, {202, -100, 1}, {202, -100, 2}}},
     {0, 0, 1, 0}},
    {"EDGE 0: one site, its own neighbour", 0, 0, {{{0, 0, 0}}}, {0}},
    {"EDGE 0, no tail segment", 0, 1, {{{5, -5, 0}}}, {0}},
};

class HandMade : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandMade, MatchesTheExpectedAggregatesAndTheBruteForce) {
    const HandCase& c = GetParam();
    qvtest::World& w = qvtest::world();
    w.clear(c.edge);
    const Sizes z{static_cast<int32_t>(c.chains.size()), static_cast<int32_t>(c.chains[0].size()), c.heads, c.edge};
    for (size_t m = 0; m < c.chains.size(); ++m) w.place(static_cast<int>(m + 1), c.chains[m], c.heads, c.edge);
    const BoxView box{w.C, w.L, z};
    static AggregateAnalyzer analyzer;  // one analyzer for every case: its buffers are reused
    const Aggregates& got = analyzer.analyze(box);
    EXPECT_EQ(got.id, c.id);
    expect_matches_brute_force(got, brute_force(box));
}

INSTANTIATE_TEST_SUITE_P(Boxes, HandMade, ::testing::ValuesIn(kHandCases));

// A grand-canonical box left without molecules has no aggregate, also for an
// analyzer that has just seen a full box.
TEST(EmptyBox, HasNoAggregates) {
    qvtest::World& w = qvtest::world();
    w.clear(2);
    w.place(1, {{2, 0, 0}, {2, 1, 0}}, 0, 2);
    w.place(2, {{-2, 0, 0}, {-2, 1, 1}}, 0, 2);
    AggregateAnalyzer analyzer;
    ASSERT_EQ(analyzer.analyze(BoxView{w.C, w.L, Sizes{2, 2, 0, 2}}).count(), 1);
    const Aggregates& got = analyzer.analyze(BoxView{w.C, w.L, Sizes{0, 2, 0, 2}});
    EXPECT_TRUE(got.id.empty());
    EXPECT_EQ(got.count(), 0);
    EXPECT_EQ(got.largest, 0);
    EXPECT_EQ(got.free_chains, 0);
    EXPECT_TRUE(std::isnan(got.mean_aggregation()));
    EXPECT_TRUE(std::isnan(analyzer.chain_r2()));
    EXPECT_TRUE(std::isnan(analyzer.chain_rg2()));
}

const quorvex::Library& library() {
    static quorvex::Library lib(QV_LIBRARY_PATH);
    return lib;
}

struct RandomCase {
    Sizes sizes;
    int64_t moves;
};

// From the default box down to dense little boxes where most chains cross
// the boundary.
const RandomCase kRandomCases[] = {
    {{100, 20, 4, 20}, 200000},
    {{60, 8, 2, 6}, 100000},
    {{40, 5, 1, 4}, 50000},
    {{5, 2, 0, 2}, 20000},
};

TEST(RandomBoxes, MatchTheBruteForceIncludingContactsThroughTheBoundary) {
    AggregateAnalyzer analyzer;
    uint32_t seed = 1;
    for (const RandomCase& c : kRandomCases) {
        qvtest::World& w = qvtest::world();
        const BoxView box = qvtest::random_box(library(), c.sizes, c.moves, seed++, w.C, w.L);
        ASSERT_EQ(qvtest::check_invariant(w, c.sizes.molecules, c.sizes.segments, c.sizes.heads, c.sizes.edge), "");
        const BruteForce want = brute_force(box);
        SCOPED_TRACE("EDGE " + std::to_string(c.sizes.edge));
        EXPECT_GT(want.wrapped, 0) << "the box exercises no contact through the boundary";
        EXPECT_GT(want.sizes.size(), 1u);
        EXPECT_LT(want.sizes.size(), static_cast<size_t>(c.sizes.molecules));
        expect_matches_brute_force(analyzer.analyze(box), want);
        // The chain size taken in the same pass is chain_size's.
        const quorvex::ChainSize size = quorvex::chain_size(box);
        EXPECT_DOUBLE_EQ(analyzer.chain_r2(), size.r2);
        EXPECT_DOUBLE_EQ(analyzer.chain_rg2(), size.rg2);
    }
}

// A row written to the time series and read back carries the aggregates and
// chain sizes of the configuration it was taken from.
TEST(RandomBoxes, TimeSeriesRowEqualsIndependentRecomputation) {
    qvtest::TempDir dir;
    const Sizes z{100, 20, 4, 20};
    qvtest::World& w = qvtest::world();
    const BoxView box = qvtest::random_box(library(), z, 50000, 11, w.C, w.L);
    AggregateAnalyzer analyzer;
    const Aggregates& a = analyzer.analyze(box);
    const quorvex::ChainSize size = quorvex::chain_size(box);
    {
        std::vector<std::string> columns{"sweep"};
        for (const std::string& c : quorvex::configuration_columns()) columns.push_back(c);
        quorvex::TimeSeriesWriter out("timeseries.csv", columns);
        std::vector<double> row{25};
        for (double v : quorvex::configuration_values(a, size)) row.push_back(v);
        out.append(row);
    }
    const quorvex::TimeSeries back = quorvex::read_timeseries("timeseries.csv");
    const BruteForce want = brute_force(box);
    int32_t largest = 0, free_chains = 0;
    for (int32_t n : want.sizes) largest = std::max(largest, n), free_chains += n == 1;
    EXPECT_EQ(back.column("aggregates").at(0), static_cast<double>(want.sizes.size()));
    EXPECT_EQ(back.column("largest").at(0), largest);
    EXPECT_EQ(back.column("free_chains").at(0), free_chains);
    int64_t in_micelles = 0, micelles = 0;
    for (int32_t n : want.sizes)
        if (n >= 2) in_micelles += n, ++micelles;
    EXPECT_DOUBLE_EQ(back.column("mean_aggregation").at(0), static_cast<double>(in_micelles) / micelles);
    // Chain sizes from the centre of mass in doubles.
    double r2 = 0, rg2 = 0;
    for (int m = 1; m <= z.molecules; ++m) {
        double centre[3] = {0, 0, 0};
        for (int s = 1; s <= z.segments; ++s)
            for (int k = 0; k < 3; ++k) centre[k] += (*box.table)[s][m - 1][k] / double(z.segments);
        for (int k = 0; k < 3; ++k) {
            const double end = (*box.table)[z.segments][m - 1][k] - (*box.table)[1][m - 1][k];
            r2 += end * end;
            for (int s = 1; s <= z.segments; ++s) {
                const double d = (*box.table)[s][m - 1][k] - centre[k];
                rg2 += d * d / z.segments;
            }
        }
    }
    EXPECT_NEAR(back.column("R2").at(0), r2 / z.molecules, 1e-12 * r2);
    EXPECT_NEAR(back.column("Rg2").at(0), rg2 / z.molecules, 1e-12 * rg2);
    EXPECT_EQ(back.column("Rg2").at(0), size.rg2);  // exact round trip of the text
}

}  // namespace
