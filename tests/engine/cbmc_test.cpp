// The engine's moves by configurational bias against exact enumerations,
// within 5 standard errors (blocking), with fixed seeds: regrowth and partial
// regrowth alone on one chain and in a tiny periodic box (and the same check
// rejecting them without the old molecule's Rosenbluth weight), the
// grand-canonical moves against <M> and <H> from every set of placements,
// Widom insertion against Q_(M+1) / Q_M, and the arrays' consistency under
// every move at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "exact.h"
#include "measure.h"
#include "quorvex/cbmc.h"

using namespace quorvex;

namespace {

// The bound works in two directions: a fair run must stay below it and a deliberately biased run
// must exceed it. Raising it to quiet a fair run also makes the biased runs harder to detect.
constexpr double kTolerance = 5.0;

std::string describe(const check::Outcome& o) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "<H> %.4f +- %.4f (exact %.4f), <R2> %.4f +- %.4f (exact %.4f), <Rg2> %.4f +- %.4f (exact %.4f)",
                  o.energy.mean, o.energy.error, o.exact.energy, o.r2.mean, o.r2.error, o.exact.r2, o.rg2.mean,
                  o.rg2.error, o.exact.rg2);
    return text;
}

std::string describe(const check::OpenOutcome& o) {
    char text[256];
    std::snprintf(text, sizeof text, "<M> %.4f +- %.4f (exact %.4f), <H> %.4f +- %.4f (exact %.4f)", o.molecules.mean,
                  o.molecules.error, o.exact.molecules, o.energy.mean, o.energy.error, o.exact.energy);
    return text;
}

// The listed moves get equal weight. A list with insertion must name deletion too, because the
// sampler refuses a mix in which the two weights differ.
MoveMix only(std::initializer_list<MoveType> types) {
    MoveMix m;
    for (MoveType t : types) m[t] = 1.0;
    return m;
}

}  // namespace

TEST(Regrowth, AloneMatchesTheExactChainAndBoxAndFailsWithoutTheOldWeight) {
    Library lib(QV_LIBRARY_PATH);
    struct Row {
        const char* name;
        MoveType type;
        Sizes sizes;
        int64_t samples;
    };
    // Sizes holds molecules, segments, heads and edge, and a side has 2 * edge + 1 sites. Edge 1
    // gives 3 * 3 * 3 = 27 sites, where chains meet their own images. Edge 15 gives side 31, while
    // a chain of 8 spans at most 7 steps, so it cannot reach its own image and the enumeration of
    // a free chain applies.
    const Row rows[] = {
        {"regrowth, one chain of 8", MoveType::regrowth, Sizes{1, 8, 2, 15}, 60000},
        {"partial regrowth, one chain of 8", MoveType::partial_regrowth, Sizes{1, 8, 2, 15}, 60000},
        {"regrowth, 2 molecules of 3 in 27 sites", MoveType::regrowth, Sizes{2, 3, 1, 1}, 40000},
        {"partial regrowth, 2 molecules of 3 in 27 sites", MoveType::partial_regrowth, Sizes{2, 3, 1, 1}, 40000},
    };
    uint64_t seed = 51;
    for (const Row& r : rows) {
        check::Case c;
        c.sizes = r.sizes;
        c.config.temperature = 1.0;
        c.config.energies = Energies{-1.0, 0.5};
        // One move type per run, so that a fault in it cannot be diluted by other moves that
        // sample correctly.
        c.config.mix = only({r.type});
        c.config.growth.trials = 4;
        c.config.seed = seed++;
        c.warmup = r.samples / 20;
        c.samples = r.samples;
        // chain_states is given no box size, so it fits just the single chain in the wide box. Two
        // molecules need the enumeration that takes the full sizes.
        const exact::DensityOfStates states =
            r.sizes.molecules == 1 ? exact::chain_states(r.sizes.segments, r.sizes.heads) : exact::box_states(r.sizes);
        const check::Outcome fair = check::run_case(lib, c, states);
        EXPECT_LT(fair.worst_sigmas(), kTolerance) << r.name << ": " << describe(fair);
        // With energies near zero the Boltzmann factors would hardly matter, and a run could agree
        // without testing how they enter the weights.
        EXPECT_LT(fair.exact.energy, -0.3) << r.name << ": the case must be far from athermal";
        // The second run reuses the case, seed included, so this flag is the sole change in its
        // settings. The case is built anew for each row, and the flag does not carry over.
        c.config.hastings = false;
        const check::Outcome biased = check::run_case(lib, c, states);
        EXPECT_GT(biased.worst_sigmas(), kTolerance)
            << r.name << ": the check does not see the missing old weight: " << describe(biased);
        std::printf("%s: %.2f sigma at most; without the old weight %.1f sigma\n", r.name, fair.worst_sigmas(),
                    biased.worst_sigmas());
    }
}

TEST(GrandCanonical, MoleculesAndEnergyMatchTheEnumerationOfEverySetOfPlacements) {
    Library lib(QV_LIBRARY_PATH);
    struct Row {
        Sizes sizes;  // molecules: K
        double temperature, activity;
        Energies energies;
    };
    const Row rows[] = {
        {Sizes{3, 2, 1, 1}, 1.0, 0.01, Energies{-1.0, 0.5}},        // dimers, side 3
        {Sizes{3, 3, 1, 1}, 1.5, 0.002, Energies{-1.0, 0.5}},       // trimers, side 3
        {Sizes{2, 3, 1, 2}, 1.0, 0.0004, Energies{-1.0, 0.5}},      // trimers, side 5
        {Sizes{3, 2, 1, 1}, 1.0, 0.01, Energies{-1.0, 0.5, -0.8}},  // dimers, side 3, head-tail attraction
    };
    uint64_t seed = 61;
    for (const Row& r : rows) {
        const std::vector<exact::DensityOfStates> states = exact::open_box_states(r.sizes);
        check::OpenCase c;
        c.sizes = r.sizes;
        // The run starts with one molecule. The row's count K goes into max_molecules below, so
        // that the simulation stops at the same limit as the enumeration.
        c.sizes.molecules = 1;
        c.config.temperature = r.temperature;
        c.config.energies = r.energies;
        c.config.mix = only({MoveType::insertion, MoveType::deletion, MoveType::regrowth, MoveType::end});
        c.config.growth.trials = 4;
        c.config.growth.activity = r.activity;
        c.config.growth.max_molecules = r.sizes.molecules;
        c.config.seed = seed++;
        c.warmup = 1000;
        c.samples = 40000;
        const check::OpenOutcome o = check::run_open_case(lib, c, states);
        std::printf("K %d of %d, side %d: %s\n", r.sizes.molecules, r.sizes.segments, r.sizes.side(),
                    describe(o).c_str());
        EXPECT_LT(o.worst_sigmas(), kTolerance) << "K " << r.sizes.molecules << " of " << r.sizes.segments << ", side "
                                                << r.sizes.side() << ": " << describe(o);
        // Neither empty nor full most of the time, so that both limits matter.
        EXPECT_GT(o.exact.molecules, 0.3);
        // For K = 3 the exact mean must lie between 0.3 and 2.7.
        EXPECT_LT(o.exact.molecules, r.sizes.molecules - 0.3);
        // r refers into rows, so comparing addresses picks the first row. With a loop by value the
        // addresses would differ and this check would be skipped without notice.
        if (&r == &rows[0]) {
            // Without the counts M + 1 and M the box samples z^M exp(-H/T)
            // without the 1/M!: the check must see it.
            c.config.hastings = false;
            // Lacking 1/M!, states of 2 molecules weigh 2 times too much and states of 3 weigh 6
            // times too much, so <M> comes out too high.
            const check::OpenOutcome biased = check::run_open_case(lib, c, states);
            EXPECT_GT(biased.worst_sigmas(), kTolerance)
                << "the check does not see the missing counts: " << describe(biased);
            std::printf("without the molecule counts: %s\n", describe(biased).c_str());
        }
    }
}

TEST(GrandCanonical, AnAthermalDiluteBoxHoldsZTimesThePlacements) {
    // E = 0 and a small activity: <M> = z V c up to the crowding of pairs.
    const Sizes s{2, 3, 1, 2};
    const double vc = exact::placements(s);
    EXPECT_EQ(vc, 125.0 * 30.0);  // 6 * 5 walks of two steps from each site of side 5
    const double z = 1e-6;
    const exact::OpenAverages a = exact::open_averages(exact::open_box_states(s), Energies{}, 1.0, z);
    // Here z V c = 1e-6 * 3750 = 0.00375. The ratio thus falls below 1 by about 0.00375 times the
    // overlapping share, and the bound holds while that share is under about 0.27.
    EXPECT_NEAR(a.molecules / (z * vc), 1.0, 1e-3);  // pairs change it by -(zVc)^2 times their overlapping share
}

TEST(Widom, TestInsertionsMatchTheRatioOfPartitionFunctions) {
    Library lib(QV_LIBRARY_PATH);
    // The enumeration needs two molecules to supply Q_2, while the simulated box below holds one:
    // the test molecule is the second.
    const Sizes k{2, 3, 1, 1};
    const std::vector<exact::DensityOfStates> states = exact::open_box_states(k);
    check::Case c;
    c.sizes = Sizes{1, 3, 1, 1};
    c.config.temperature = 1.0;
    c.config.energies = Energies{-1.0, 0.5};
    c.config.mix = only({MoveType::regrowth});
    c.config.seed = 71;
    c.warmup = 200;
    c.samples = 20000;
    const check::Estimate w = check::widom_weight(lib, c, 4, 4);
    // The variable may share the namespace's name because lookup before :: ignores variables. The
    // temperature and the count, 1.0 and 1, must match the case above.
    const double exact = exact::insertion_ratio(states, c.config.energies, 1.0, 1);
    EXPECT_LT(std::fabs(w.sigmas(exact)), kTolerance) << w.mean << " +- " << w.error << ", exact " << exact;
    // A large error would let the comparison in standard errors pass whatever the mean, so the
    // precision is required separately.
    EXPECT_LT(w.error, 0.01 * exact);
    const ChemicalPotential mu = chemical_potential(w.mean, w.error, 1, 1.0);
    // At T = 1 the expected value is -ln(Q_2 / Q_1).
    EXPECT_NEAR(mu.mu, std::log(1.0 / exact), 5 * mu.error);
}

TEST(ChainMoves, KeepTheTableTheLatticeAndTheTrackedContactsConsistent) {
    for (const Energies& e : {Energies{-1.0, 0.7}, Energies{-1.0, 0.7, -0.6}}) {
        Library lib(QV_LIBRARY_PATH);
        System s(Sizes{40, 6, 2, 6});
        s.grow(lib);
        SamplerConfig c;
        c.temperature = 1.3;
        c.energies = e;
        c.mix[MoveType::rotate] = 0.5;
        for (MoveType t : {MoveType::regrowth, MoveType::partial_regrowth, MoveType::insertion, MoveType::deletion})
            c.mix[t] = 0.5;
        // With side 13, V = 2197, and a self-avoiding walk of 5 steps has 3534 forms, so z V c is
        // about 39 against the 40 molecules at the start. Insertions and deletions then both have
        // a fair chance.
        c.growth.activity = 5e-6;  // z V c of the order of the molecules present
        c.growth.max_molecules = 60;
        c.seed = 5;
        Sampler sampler(lib, s, c);
        for (int k = 0; k < 200; ++k) {
            sampler.sweep();
            // The sampler updates its contacts move by move, and this recounts them from the
            // arrays. Comparing after each sweep stops at the first sweep that leaves them
            // different, before later moves hide the cause.
            ASSERT_EQ(sampler.contacts(), count_contacts(s.view()))
                << "E_HT " << e.head_tail << ", after sweep " << k + 1;
            ASSERT_LE(s.sizes().molecules, 60);
        }
        EXPECT_EQ(s.check(), "");
        // Required in both rounds, including the one that gives no head-tail energy: the contacts
        // are tracked even then.
        EXPECT_GT(sampler.contacts().head_tail, 0) << "no head-tail contact to track";
        // A move that was never accepted would leave the arrays untouched and pass the checks
        // above without being tested.
        for (MoveType t : {MoveType::regrowth, MoveType::partial_regrowth, MoveType::insertion, MoveType::deletion})
            EXPECT_GT(sampler.counters().accepts(t), 0) << move_name(t) << " never accepted";
    }
}

TEST(ChainMoves, RefuseUnusableSettings) {
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{4, 5, 1, 4});
    s.grow(lib);
    auto config = [](double z, int32_t k, double deletion) {
        SamplerConfig c;
        // Clears the default weights, leaving insertion and deletion as the moves set here.
        c.mix = MoveMix{};
        c.mix[MoveType::insertion] = 1.0;
        c.mix[MoveType::deletion] = deletion;
        c.growth.activity = z;
        c.growth.max_molecules = k;
        return c;
    };
    // A limit equal to the 4 molecules present is accepted; 3 is refused below.
    EXPECT_NO_THROW(Sampler(lib, s, config(0.1, 4, 1.0)));
    EXPECT_THROW(Sampler(lib, s, config(0.0, 10, 1.0)), std::invalid_argument);
    // NaN needs its own case because comparisons such as z <= 0 are false for it.
    EXPECT_THROW(Sampler(lib, s, config(NAN, 10, 1.0)), std::invalid_argument);
    EXPECT_THROW(Sampler(lib, s, config(0.1, 3, 1.0)), std::invalid_argument);  // below the molecules present
    // The table has room for 1000 molecules, so a limit of 1001 could run past its end.
    EXPECT_THROW(Sampler(lib, s, config(0.1, 1001, 1.0)), std::invalid_argument);
    EXPECT_THROW(Sampler(lib, s, config(0.1, 10, 0.5)), std::invalid_argument);  // unbalanced
    // A fresh configuration without insertion or deletion, so that the refusal comes from the
    // trial count.
    SamplerConfig trials;
    trials.mix[MoveType::regrowth] = 1.0;
    trials.growth.trials = 0;
    EXPECT_THROW(Sampler(lib, s, trials), std::invalid_argument);
    EXPECT_EQ(move_from_name("partial_regrowth"), MoveType::partial_regrowth);
}

TEST(GrowBox, TwoSeedsGrowTwoDifferentSoundBoxesAndOneSeedTheSameBox) {
    const Sizes sizes{100, 20, 4, 20};
    System a(sizes), b(sizes), again(sizes);
    grow_box(a, 1);
    grow_box(b, 2);
    // Seed 1 is used again after seed 2 has grown a box, so a generator carried over from one call
    // to the next would show as a difference.
    grow_box(again, 1);
    EXPECT_EQ(a.check(), "");
    EXPECT_EQ(b.check(), "");
    // Bytes of one segment's row: x, y, z and kind for 1000 molecule slots, 16000 in total. The
    // box fills 100 slots, so the equality below also needs the unused ones to match.
    const std::size_t rows = sizeof(int32_t) * 4 * 1000;
    bool differ = false;
    // Segments count from 1 in the table. One differing row is enough to tell the seeds apart, but
    // the repeated seed must match in every row.
    for (int32_t i = 1; i <= sizes.segments; ++i) {
        differ = differ || std::memcmp((*a.table())[i], (*b.table())[i], rows) != 0;
        EXPECT_EQ(std::memcmp((*a.table())[i], (*again.table())[i], rows), 0) << "segment " << i;
    }
    EXPECT_TRUE(differ);
}
