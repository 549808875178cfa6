// The host's run description: reading and rewriting its files, the limits it
// checks, the molecule grid it asks growth for and its estimate of growth.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "quorvex/description.h"
#include "quorvex/system.h"

using quorvex::Description;

namespace {

// Starts from a new Description for each text, so no case depends on values read by another.
std::string first_error(const std::string& init) {
    Description d;
    std::string error;
    EXPECT_FALSE(quorvex::parse_init(init, d, error));
    return error;
}

// Runs the check as for a run starting at sweep 0 and drops the notes, so a text that is accepted
// with a remark also returns an empty string.
std::string check_error(Description d) {
    std::vector<std::string> notes;
    return quorvex::check_run(d, 0, notes);
}

}  // namespace

TEST(HostDescription, DefaultFilesReadBackAsTheDefaults) {
    Description d;
    Description back;
    // None of these values is a default, so a field that the parser does not fill shows up in the
    // comparisons below.
    back.molecules = back.segments = back.heads = back.edge = back.sweeps = back.interval = -7;
    back.e_tail = back.e_head = 99;
    back.strategy.fill(0.5);
    std::string error;
    ASSERT_TRUE(quorvex::parse_init(quorvex::default_init_text(d), back, error)) << error;
    ASSERT_TRUE(quorvex::parse_strategy(quorvex::default_strategy_text(d), back, error)) << error;
    EXPECT_EQ(back.molecules, 200);
    EXPECT_EQ(back.segments, 8);
    EXPECT_EQ(back.heads, 4);
    EXPECT_EQ(back.edge, 15);
    EXPECT_EQ(back.sweeps, d.sweeps);
    EXPECT_EQ(back.interval, d.interval);
    EXPECT_EQ(back.e_tail, -1.0);
    EXPECT_EQ(back.e_head, 2.0);
    EXPECT_EQ(back.strategy, d.strategy);
    // A strategy that mixes local, whole-chain and pivot moves and ends at 1.
    EXPECT_GT(d.strategy[0], 0.0);
    // The thresholds are cumulative, so a class gets moves only where its threshold exceeds the
    // one before it. This line gives class 5 a share, as the check on the first threshold does for
    // class 1.
    EXPECT_GT(d.strategy[4], d.strategy[3]);
    EXPECT_EQ(d.strategy[7], 1.0);
    std::vector<std::string> notes;
    EXPECT_EQ(quorvex::check_run(d, 0, notes), "");
    EXPECT_TRUE(notes.empty());
}

TEST(HostDescription, LinesStartWithANumberFollowedByALabel) {
    // Covers what is allowed around the number: leading blanks, a tab, a plus sign, no label at
    // all, an exponent in either case and a further line at the end.
    const std::string good =
        "  12\tmolecules\n30 segments\n+3\n10  edge\n0 sweeps\n0 interval\n-1.5e0 a\n2.25E-1 b\nextra line\n";
    Description d;
    std::string error;
    ASSERT_TRUE(quorvex::parse_init(good, d, error)) << error;
    EXPECT_EQ(d.molecules, 12);
    EXPECT_EQ(d.segments, 30);
    EXPECT_EQ(d.heads, 3);
    EXPECT_EQ(d.e_tail, -1.5);
    EXPECT_EQ(d.e_head, 0.225);
    // CR LF line ends read alike.
    Description crlf;
    std::string text = good;
    // After the insertion the line feed stands at p + 1, so the search goes on at p + 2. Starting
    // at p + 1 would find the same line feed again without end.
    for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 2)) text.insert(p, "\r");
    ASSERT_TRUE(quorvex::parse_init(text, crlf, error)) << error;
    EXPECT_EQ(crlf.e_head, 0.225);

    const std::string base = "1 a\n2 b\n1 c\n5 d\n1 e\n1 f\n-1.0 g\n0.5 h\n";
    struct Case {
        std::string text;
        const char* error;
    };
    // After the two short texts, each row spoils one line of base. The twenty nines exceed a
    // 64-bit integer and 1e999 exceeds a double, and both are refused instead of being clipped.
    // 1e3 is refused where a whole number is expected, and .5 because no digit stands before the
    // point.
    const Case cases[] = {
        {"", "_init.dat has 0 lines; line 1 (number of molecules) is missing"},
        {"1 a\n2 b\n", "_init.dat has 2 lines; line 3 (head segments per molecule) is missing"},
        {"1a\n2 b\n1 c\n5 d\n1 e\n1 f\n-1.0 g\n0.5 h\n",
         "_init.dat, line 1 (number of molecules): \"1a\" is not a whole number"},
        {"1 a\n2 b\n1 c\n5 d\n1e3 e\n1 f\n-1.0 g\n0.5 h\n",
         "_init.dat, line 5 (Monte Carlo sweeps): \"1e3\" is not a whole number"},
        {"1 a\n2 b\n1 c\n5 d\n1 e\n99999999999999999999 f\n-1.0 g\n0.5 h\n",
         "_init.dat, line 6 (analysis interval in sweeps): \"99999999999999999999\" is not a whole number"},
        {"1 a\n2 b\n1 c\n5 d\n1 e\n1 f\n.5 g\n0.5 h\n",
         "_init.dat, line 7 (contact energy of two tail segments): \".5\" is not a real number"},
        {"1 a\n2 b\n1 c\n5 d\n1 e\n1 f\n-1.0 g\n1e999 h\n",
         "_init.dat, line 8 (contact energy of two head segments): \"1e999\" is not a real number"},
        {"1 a\n2 b\n   \n5 d\n1 e\n1 f\n-1.0 g\n0.5 h\n",
         "_init.dat, line 3 (head segments per molecule): the line is empty; it must start with a number"},
    };
    // Shows that base itself is accepted, so the errors below come from the one line that was
    // altered.
    Description ok;
    ASSERT_TRUE(quorvex::parse_init(base, ok, error)) << error;
    for (const Case& c : cases) EXPECT_EQ(first_error(c.text), c.error) << c.text;
}

TEST(HostDescription, RewritingChangesOnlyTheNumbersThatDiffer) {
    const std::string text =
        "100   my molecules\r\n20    my segments\r\n4     heads\r\n20    edge\r\n200   sweeps\r\n100   interval\r\n"
        "-1.0  tail energy\r\n0.5   head energy\r\nnotes of my own\r\n";
    Description d;
    std::string error;
    ASSERT_TRUE(quorvex::parse_init(text, d, error));
    // Unchanged values keep their own spelling: -1.0 is not rewritten as -1, and the CR LF ends
    // and the added note stay.
    EXPECT_EQ(quorvex::rewrite_init(text, d), text);
    d.molecules = 8;
    d.sweeps = 12345678;
    d.e_head = 0.25;
    // A new number uses the blanks after the old one, so the label keeps its column: 100 and three
    // blanks become 8 and five. 12345678 is wider than the six columns available, so its label
    // moves right and one blank remains.
    EXPECT_EQ(quorvex::rewrite_init(text, d),
              "8     my molecules\r\n20    my segments\r\n4     heads\r\n20    edge\r\n12345678 sweeps\r\n"
              "100   interval\r\n-1.0  tail energy\r\n0.25  head energy\r\nnotes of my own\r\n");

    const std::string strategy = "0.5 a\n0.5 b\n0.5 c\n0.5 d\n1 e\n1 f\n1 g\n1 h";
    ASSERT_TRUE(quorvex::parse_strategy(strategy, d, error));
    d.strategy[1] = 0.75;
    // With a single blank there is no room to use, so the label shifts by one. The last line still
    // has no line end.
    EXPECT_EQ(quorvex::rewrite_strategy(strategy, d), "0.5 a\n0.75 b\n0.5 c\n0.5 d\n1 e\n1 f\n1 g\n1 h");
}

TEST(HostDescription, LimitsOfTheRun) {
    struct Case {
        const char* name;
        int64_t molecules, segments, heads, edge;
        const char* error;  // empty: accepted
    };
    // Most limits are tried on both sides. A chain may have as many segments as the box edge has
    // sites: 2 * 5 + 1 = 11 passes and 12 does not. The row with 1001 segments would also exceed
    // the 601 sites of EDGE 300, but the count is reported first. One segment in the single-site
    // box fills it completely and is accepted.
    const Case cases[] = {
        {"largest box", 1, 20, 4, 300, ""},
        {"EDGE above 300", 1, 20, 4, 301, "EDGE = 301 is larger than 300, the largest half edge the lattice holds"},
        {"no molecule", 0, 20, 4, 20, "the number of molecules is 0; it must lie in 1 ... 1000"},
        {"1000 molecules", 1000, 20, 4, 60, ""},
        {"1001 molecules", 1001, 20, 4, 60, "the number of molecules is 1001; it must lie in 1 ... 1000"},
        {"1001 segments", 1, 1001, 4, 300, "the number of segments per molecule is 1001; it must lie in 1 ... 1000"},
        {"HEADN one below the segments", 10, 20, 19, 20, ""},
        {"HEADN equal to the segments", 10, 20, 20, 20,
         "HEADN = 20 head segments leave no tail segment in chains of 20 segments; HEADN must be below the number "
         "of segments"},
        {"chain as long as the box edge", 1, 11, 0, 5, ""},
        {"chain longer than the box edge", 1, 12, 0, 5,
         "chains of 12 segments are longer than the box edge of 11 sites (2*EDGE + 1 with EDGE = 5); a chain could "
         "meet itself through the periodic boundary"},
        {"single site box", 1, 1, 0, 0, ""},
        {"box that cannot hold the chains", 2, 1, 0, 0, "the box of 1^3 = 1 sites cannot hold 2 chains of 1 segments"},
    };
    for (const Case& c : cases) {
        Description d;
        d.molecules = c.molecules;
        d.segments = c.segments;
        d.heads = c.heads;
        d.edge = c.edge;
        EXPECT_EQ(check_error(d), c.error) << c.name;
    }

    Description d;
    d.sweeps = 100;
    std::vector<std::string> notes;
    // The second argument is the sweep the run continues from: 2147483547 + 100 is exactly
    // 2147483647 and passes, while one sweep more does not.
    EXPECT_EQ(quorvex::check_run(d, 2147483547, notes), "");
    EXPECT_EQ(quorvex::check_run(d, 2147483548, notes),
              "the run would end at sweep 2147483648, beyond the largest step counter 2147483647");

    d = Description{};
    d.library_driver = true;  // the thresholds are the library driver's
    // Ending below 1 is accepted with a note rather than refused. The uncovered 0.1 of the moves
    // goes to class 1.
    d.strategy = {0, 0, 0, 0, 0, 0, 0, 0.9};
    notes.clear();
    EXPECT_EQ(quorvex::check_run(d, 0, notes), "");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the strategy thresholds end at 0.9, not 1: the remaining moves fall to class 1 (local moves)");
    // The message counts thresholds from 1, so index 1 is reported as threshold 2.
    d.strategy = {0.2, 0.1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(check_error(d),
              "strategy threshold 2 (0.1) is below threshold 1 (0.2); the thresholds are cumulative and must not "
              "decrease");
    d.strategy = {-0.1, 0.1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(check_error(d), "strategy threshold 1 is -0.1; the thresholds are cumulative shares in 0 ... 1");
}

TEST(HostDescription, GrowthGridHoldsEveryMolecule) {
    // The library's grid: floor(exp(ln(MAXM) / 3)); the perfect cubes 8, 27
    // and 64 fall just below the integer, 125 and 216 do not.
    const std::pair<int, int> known[] = {{1, 1},  {7, 1},  {8, 1},   {9, 2},   {27, 2}, {28, 3},
                                         {64, 3}, {65, 4}, {100, 4}, {125, 5}, {216, 6}};
    for (auto [maxm, tn1] : known) EXPECT_EQ(quorvex::grid_points_per_axis(maxm), tn1) << maxm;
    // The engine's MAXM for growth is the smallest whose grid, counted here, holds them all.
    for (int m = 1; m <= 1000; ++m) {
        // For 8 molecules this is 9, because MAXM 8 gives only one point per axis while 9 gives
        // two, and 2^3 = 8. For 100 molecules it is 125, as 124 still gives 4^3 = 64 points.
        const int32_t maxm = quorvex::grid_maxm(m);
        const int64_t t = quorvex::grid_points_per_axis(maxm);
        ASSERT_GE(t * t * t, m) << m;
        ASSERT_GE(maxm, m);
        // Proves that no smaller MAXM would do; the grid does not shrink as MAXM grows, so looking
        // one below is enough. When maxm equals m there is nothing to prove, since it may not be
        // less than m.
        if (maxm > m) {
            const int64_t below = quorvex::grid_points_per_axis(maxm - 1);
            ASSERT_LT(below * below * below, m) << m;
        }
    }
}

// The share of growth walks that avoid themselves, against walks drawn here
// by the same rule: a reversal at the third segment starts again, a later one
// is drawn again, any other self-contact starts again.
TEST(HostDescription, SelfAvoidingShareMatchesSimulatedWalks) {
    // A fixed seed makes the measured shares the same on each run, so the tolerance below cannot
    // fail by chance now and then.
    std::mt19937 gen(12345);
#if defined(__i386__)
    const int samples = 4000;
#else
    const int samples = 20000;
#endif
    for (int n : {3, 10, 20, 40}) {
        int ok = 0;
        for (int t = 0; t < samples; ++t) {
            // Segments are numbered from 1 and element 0 stays unused. The elements start as
            // zeros, which puts segment 1 at the origin.
            std::vector<std::array<int, 3>> c(static_cast<size_t>(n) + 1);
            bool failed = false;
            for (int i = 2; i <= n && !failed; ++i) {
                std::array<int, 3> ct;
                do {
                    ct = c[static_cast<size_t>(i) - 1];
                    ct[gen() % 3] += (gen() % 2) ? 1 : -1;
                } while (i > 3 && ct == c[static_cast<size_t>(i) - 2]);
                // A reversal at segment 3 is not drawn again and is counted here as a failure. It
                // happens once in six steps, so the share for n = 3 is 5/6.
                for (int j = 1; j < i; ++j) failed = failed || c[static_cast<size_t>(j)] == ct;
                c[static_cast<size_t>(i)] = ct;
            }
            ok += !failed;
        }
        const double measured = static_cast<double>(ok) / samples;
        // The relative part allows 10% of the measured share; the fixed 0.01 keeps the test
        // meaningful for long chains, where few walks succeed and the count itself scatters.
        EXPECT_NEAR(quorvex::self_avoiding_share(n), measured, 0.1 * measured + 0.01) << n;
    }
    // One or two segments cannot meet themselves, so the share is exactly 1 and is compared
    // without a tolerance.
    EXPECT_EQ(quorvex::self_avoiding_share(1), 1.0);
    EXPECT_EQ(quorvex::self_avoiding_share(2), 1.0);
}

TEST(HostDescription, GrowthEstimatesRiseWithFillingAndChainLength) {
    // Growth work of the default box is small; it rises steeply as the box
    // fills and as the chains grow, and a full box is infinite.
    const double defaults = quorvex::growth_work(100, 20, 20);
    EXPECT_LT(defaults, 1e7);
    EXPECT_GT(defaults, 100 * 136.0);  // at least one walk per molecule
    EXPECT_LT(quorvex::growth_work(500, 20, 20), quorvex::growth_work(1000, 20, 20));
    EXPECT_LT(quorvex::last_growth_attempts(100, 20, 20), 10.0);
    // 120 chains of 10 segments take 1200 of the 1331 sites of EDGE 5, about 90%, so the last
    // chain would exceed the attempt bound. The 30 chains on the next line take only about 23%.
    EXPECT_GT(quorvex::last_growth_attempts(120, 10, 5), quorvex::MAX_GROWTH_ATTEMPTS);
    EXPECT_LT(quorvex::last_growth_attempts(30, 10, 5), quorvex::MAX_GROWTH_ATTEMPTS);
    // Long chains: a walk of 400 segments avoids itself about once in 10^11
    // attempts, one of 100 segments about once in 400.
    EXPECT_GT(quorvex::last_growth_attempts(1, 400, 250), quorvex::MAX_GROWTH_ATTEMPTS);
    EXPECT_LT(quorvex::last_growth_attempts(1, 100, 250), 1000.0);
    // Two segments cannot share the single site of EDGE 0, and the estimate must come out as
    // infinity rather than as a large finite number.
    EXPECT_TRUE(std::isinf(quorvex::growth_work(2, 1, 0)));
    EXPECT_TRUE(std::isinf(quorvex::last_growth_attempts(2, 1, 0)));
}

TEST(HostDescription, StartSitesFollowTheGrowthGrid) {
    struct Case {
        int64_t molecules, edge, sites;
        const char* why;
    };
    // The grid is the one that holds all the molecules: for 8 of them MAXM is 9, which gives two
    // points per axis, spacing 2 div 2 = 1 and the coordinates 0 and 1. Sites reached from several
    // grid points count once, so the last row cannot exceed the 68921 sites of the box.
    const Case cases[] = {
        {1, 1, 1, "EDGE 1: RAD 0, the start is the grid point itself"},
        {8, 1, 8, "a grid of 2^3 points with spacing 1: eight distinct starts"},
        {27, 1, 1, "a grid of 3^3 points with spacing 2 div 3 = 0: all at one point"},
        {1, 2, 8, "EDGE 2: RAD 1, a start cube of 2^3 sites"},
        {1, 4, 64, "EDGE 4: RAD 2, a start cube of 4^3 sites"},
        {1000, 20, 41 * 41 * 41, "RAD 10: start cubes of 20^3 sites reach the whole box"},
    };
    for (const Case& c : cases) EXPECT_EQ(quorvex::start_sites(c.molecules, c.edge), c.sites) << c.why;
    // More molecules on a finer grid reach more of the box, never fewer sites.
    for (int64_t m = 2; m <= 100; ++m) ASSERT_GE(quorvex::start_sites(m, 6), quorvex::start_sites(1, 6)) << m;

    // A box that is not full as a whole can still be too crowded at the
    // starts of _SAW's growth; the engine's growth starts anywhere.
    Description d;
    // 42 chains of 2 segments are 84 of 343 sites, or 24.5%. The grid has 4 points per axis with
    // spacing 6 div 4 = 1, at -2 ... 1, and RAD is 1. Starts therefore fall on -4 ... 0, where -4
    // folds to 3: five values per axis, at most 125 sites.
    d.molecules = 42;
    d.segments = 2;
    d.heads = 1;
    d.edge = 3;
    d.start_saw = true;
    const std::string e = check_error(d);
    EXPECT_NE(e.find("the box is too full to grow the chains in: 42 chains of 2 segments fill 24.5% of its 343 "
                     "sites, but every chain starts near its molecule's grid point, and those starts reach only "),
              std::string::npos)
        << e;
    // The same box passes once the starts are no longer tied to the grid points, which shows that
    // the refusal came from them and not from the filling.
    d.start_saw = false;
    EXPECT_EQ(check_error(d), "");
    d.start_saw = true;
    // RAD is 0 here, so both starts are fixed: molecule 1 at (0, 0, 0) and molecule 2 at (0, 0,
    // 1). They differ, so both chains fit.
    d.molecules = 2;
    d.edge = 1;
    d.segments = 1;
    d.heads = 0;
    EXPECT_EQ(check_error(d), "");  // two molecules on a grid of two distinct points
}
