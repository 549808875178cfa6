// The ensemble's bookkeeping without MPI: the exchange rule, the alternation
// of pairs, the permutation of temperatures, its text form, run identities
// and the merge of independent replicas.
#include "ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "support/world.h"

using qvmpi::Ladder;

namespace {

TEST(Ensemble, ParsesTemperatureLists) {
    EXPECT_EQ(qvmpi::parse_temperatures("0.5,1,2.25"), (std::vector<double>{0.5, 1.0, 2.25}));
    EXPECT_EQ(qvmpi::parse_temperatures("3"), (std::vector<double>{3.0}));
    for (const char* bad : {"", "1,", ",1", "1,,2", "1;2", "one", "1 ,2"})
        EXPECT_THROW(qvmpi::parse_temperatures(bad), std::invalid_argument) << bad;
}

TEST(Ensemble, LadderMustFitTheRanks) {
    struct Case {
        std::vector<double> t;
        int ranks;
        const char* message;  // part of the message; "" for a sound ladder
    };
    const std::vector<Case> cases = {
        {{0.5, 1, 2}, 3, ""},
        {{1}, 1, ""},
        {{0.5, 1}, 3, "2 temperature(s) for 3 rank(s)"},
        {{0.5, 1, 2, 3}, 3, "4 temperature(s) for 3 rank(s)"},
        {{1, 0.5, 2}, 3, "increase strictly: 0.5 follows 1"},
        {{1, 1, 2}, 3, "increase strictly: 1 follows 1"},
        {{0, 1, 2}, 3, "temperature 0 must be finite and greater than 0"},
        {{-1, 1, 2}, 3, "temperature -1 must be"},
        {{1, 2, INFINITY}, 3, "temperature inf must be"},
        {{NAN, 1, 2}, 3, "must be finite"},
        {{4.9e-324, 1e308}, 2, "temperature 5e-324 is so small that 1/T is infinite"},
        {{1e-320, 1}, 2, "is so small that 1/T is infinite"},
    };
    for (const Case& c : cases) {
        const std::string m = qvmpi::check_ladder(c.t, c.ranks);
        if (*c.message == '\0')
            EXPECT_EQ(m, "");
        else
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

TEST(Ensemble, ExchangeProbabilityIsTheMetropolisRuleOfTheSwap) {
    // The low temperature holding the higher energy always gives it up.
    EXPECT_EQ(qvmpi::exchange_probability(1.0, 2.0, -1.0, -5.0), 1.0);
    EXPECT_EQ(qvmpi::exchange_probability(1.0, 2.0, -3.0, -3.0), 1.0);
    // The reverse: exp((1/1 - 1/2) * (-5 - -1)) = exp(-2).
    EXPECT_DOUBLE_EQ(qvmpi::exchange_probability(1.0, 2.0, -5.0, -1.0), std::exp(-2.0));
    // Detailed balance: forward / backward = the ratio of Boltzmann weights.
    const double ti = 0.7, tj = 1.3, hi = -4.0, hj = -1.5;
    const double forward = qvmpi::exchange_probability(ti, tj, hi, hj);
    const double backward = qvmpi::exchange_probability(ti, tj, hj, hi);
    const double weight_ratio = std::exp(-hj / ti - hi / tj) / std::exp(-hi / ti - hj / tj);
    EXPECT_NEAR(forward / backward, weight_ratio, 1e-12 * weight_ratio);
}

TEST(Ensemble, AcceptanceTextGivesAnErrorOrAConfidenceLimit) {
    const struct {
        int64_t accepted, attempted;
        const char* text;
    } cases[] = {
        {12, 48, "0.2500 +- 0.0625 (12 of 48)"},
        {0, 25, "0 (0 of 25; none accepted: below 0.1129 with 95 % confidence)"},
        {25, 25, "1 (25 of 25; all accepted: above 0.8871 with 95 % confidence)"},
        {0, 1, "0 (0 of 1; none accepted: below 0.9500 with 95 % confidence)"},
        {0, 0, "not attempted"},
    };
    for (const auto& c : cases) EXPECT_EQ(qvmpi::acceptance_text(c.accepted, c.attempted), c.text);
    // The limit is where seeing none accepted in 25 has probability 5 %.
    EXPECT_NEAR(std::pow(1 - 0.1129, 25), 0.05, 1e-4);
    // The numbers behind the text: an error or a limit, never both.
    const qvmpi::Acceptance some = qvmpi::acceptance(12, 48), none = qvmpi::acceptance(0, 25);
    EXPECT_DOUBLE_EQ(some.error, 0.0625);
    EXPECT_TRUE(std::isnan(some.limit));
    EXPECT_DOUBLE_EQ(none.ratio, 0.0);
    EXPECT_TRUE(std::isnan(none.error));
    EXPECT_NEAR(none.limit, 0.1129, 1e-4);
    EXPECT_TRUE(std::isnan(qvmpi::acceptance(0, 0).ratio));
}

TEST(Ensemble, PairsAlternateEvenAndOdd) {
    EXPECT_EQ(qvmpi::exchange_pairs(0, 4), (std::vector<int>{0, 2}));
    EXPECT_EQ(qvmpi::exchange_pairs(1, 4), (std::vector<int>{1}));
    EXPECT_EQ(qvmpi::exchange_pairs(2, 4), (std::vector<int>{0, 2}));
    EXPECT_EQ(qvmpi::exchange_pairs(7, 5), (std::vector<int>{1, 3}));
    EXPECT_EQ(qvmpi::exchange_pairs(0, 5), (std::vector<int>{0, 2}));
    EXPECT_TRUE(qvmpi::exchange_pairs(0, 1).empty());
    EXPECT_TRUE(qvmpi::exchange_pairs(1, 2).empty());
}

// Energies that make every exchange certain move the replicas along the
// ladder, even pairs first, and the two maps stay inverse to each other.
TEST(Ensemble, LadderPermutesTemperaturesNotReplicas) {
    Ladder l({1.0, 2.0, 4.0, 8.0});
    std::mt19937_64 gen(3);
    // Replica r has energy -r: the lower temperature holds the higher energy
    // in every pair at the start, so round 0 swaps (0,1) and (2,3).
    const std::vector<double> h = {0.0, -1.0, -2.0, -3.0};
    l.exchange(h, gen);
    EXPECT_EQ(l.replica_at(0), 1);
    EXPECT_EQ(l.replica_at(1), 0);
    EXPECT_EQ(l.replica_at(2), 3);
    EXPECT_EQ(l.replica_at(3), 2);
    // Round 1 tries (1,2): replica 0 (energy 0) at slot 1 against replica 3
    // (energy -3) at slot 2: the swap is certain.
    l.exchange(h, gen);
    EXPECT_EQ(l.replica_at(1), 3);
    EXPECT_EQ(l.replica_at(2), 0);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(l.replica_at(l.slot_of(r)), r);
    EXPECT_DOUBLE_EQ(l.temperature_of(0), 4.0);
    EXPECT_EQ(l.rounds(), 2);
    EXPECT_EQ(l.attempted(0), 1);
    EXPECT_EQ(l.attempted(1), 1);
    EXPECT_EQ(l.attempted(2), 1);
    EXPECT_EQ(l.accepted(1), 1);
    EXPECT_THROW(l.exchange({0.0, 1.0}, gen), std::invalid_argument);
}

// Two replicas of fixed energies: the fraction of rounds in the swapped
// state is p / (p + 1) for a swap probability p < 1 out of the unswapped
// state.  The wrong sign in the rule gives 1 / (p + 1) instead.
TEST(Ensemble, ExchangesSampleTheSwapWithItsBoltzmannWeight) {
    const double t0 = 1.0, t1 = 2.0;
    const std::vector<double> h = {-3.0, -0.5};  // replica 0 low energy at the low temperature
    const double p = qvmpi::exchange_probability(t0, t1, h[0], h[1]);
    ASSERT_LT(p, 0.5);
    Ladder l({t0, t1});
    std::mt19937_64 gen(11);
    std::vector<double> swapped;
    for (int round = 0; round < 400000; ++round) {
        l.exchange(h, gen);
        if (round % 2 == 0) swapped.push_back(l.replica_at(0) == 1 ? 1.0 : 0.0);
    }
    const quorvex::Estimate e = quorvex::estimate(swapped);
    ASSERT_TRUE(e.trustworthy);
    EXPECT_NEAR(e.mean, p / (p + 1), 5 * e.error) << "error " << e.error;
    EXPECT_GT(std::fabs(1 / (p + 1) - p / (p + 1)), 20 * e.error);
}

TEST(Ensemble, LadderTextRoundTripsAndRefusesDamage) {
    Ladder l({0.5, 1.0, 1.5});
    std::mt19937_64 gen(5);
    for (int i = 0; i < 7; ++i) l.exchange({-2.0 + i, -1.0, 0.5 * i}, gen);
    const Ladder back = Ladder::from_text(l.to_text());
    EXPECT_EQ(back.to_text(), l.to_text());
    EXPECT_EQ(back.rounds(), 7);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(back.replica_at(s), l.replica_at(s));
        EXPECT_EQ(back.slot_of(s), l.slot_of(s));
        EXPECT_EQ(back.accepted(s), l.accepted(s));
    }
    for (const char* bad : {"", "ladder", "lad 1 0 1 0 0 0", "ladder 2 0 1 0 0 0 2 0 0 0",  // replica 0 twice
                            "ladder 1 0 1 0 1 2",                                           // accepted > attempted
                            "ladder 1 0 1 0 0 0 extra", "ladder 1 0 x 0 0 0", "ladder 2 0 1 0 0 0"})
        EXPECT_THROW(Ladder::from_text(bad), std::invalid_argument) << bad;
}

// A ladder line announcing more slots than its text can hold is refused at
// once, before anything is allocated for them.
TEST(Ensemble, LadderCountBeyondItsTextIsRefusedAtOnce) {
    for (const char* bad :
         {"ladder 300000000 0", "ladder 2000000000 0", "ladder 2147483647 0 1 0 0 0", "ladder 2 0 1 0 0 0"}) {
        try {
            Ladder::from_text(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("not an ensemble state"), std::string::npos) << e.what();
        }
    }
    // The shortest sound line of one slot still reads.
    EXPECT_EQ(Ladder::from_text("ladder 1 0 1 0 0 0").slots(), 1);
}

TEST(Ensemble, FilesOfTheRunMustBeItsOwn) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        void (*make)();
        const char* message;  // "" for a sound directory
    };
    const Case cases[] = {
        {"sound",
         [] {
             fs::create_directories("run/replica-0");
             qvtest::write_text("run/replica-0/number.txt", "1\n");
         },
         ""},
        {"linked replica directory",
         [] {
             fs::create_directory("run");
             fs::create_directory("elsewhere");
             fs::create_directory_symlink("../elsewhere", "run/replica-1");
         },
         "run/replica-1 is not a directory of this run (a symbolic link)"},
        {"linked snapshot",
         [] {
             fs::create_directories("run/replica-0");
             fs::create_symlink("../../victim", "run/replica-0/Coord_S=10_.txt");
         },
         "Coord_S=10_.txt is a symbolic link"},
        {"second name of the state",
         [] {
             fs::create_directory("run");
             fs::create_hard_link("victim", "run/ensemble.state");
         },
         "ensemble.state has 2 names"},
        {"linked summary",
         [] {
             fs::create_directory("run");
             fs::create_symlink("../victim", "run/summary.json");
         },
         "summary.json is a symbolic link"},
        {"linked temperature file",
         [] {
             fs::create_directories("run/temperature-0");
             fs::create_symlink("../../victim", "run/temperature-0/timeseries.csv");
         },
         "timeseries.csv is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        qvtest::write_text("victim", "PRECIOUS\n");
        c.make();
        const std::string m = qvmpi::foreign_in_ensemble("run");
        if (*c.message == '\0')
            EXPECT_EQ(m, "");
        else
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

TEST(Ensemble, IdentityRoundTripsAndNamesDifferences) {
    const qvmpi::Identity id{"tempering", 3, 42, {0.5, 1.0, 2.0}};
    const qvmpi::Identity back = qvmpi::Identity::from_text(id.to_text());
    EXPECT_EQ(id.difference(back), "");
    qvmpi::Identity other = id;
    other.temperatures[2] = 3.0;
    EXPECT_EQ(id.difference(other), "temperatures 0.5,1,3 instead of 0.5,1,2");
    other = id;
    other.replicas = 4;
    EXPECT_EQ(id.difference(other), "4 replicas instead of 3");
    other = id;
    other.seed = 7;
    EXPECT_EQ(id.difference(other), "seed 7 instead of 42");
    other = id;
    other.mode = "replicas";
    EXPECT_EQ(id.difference(other), "mode replicas instead of tempering");
    for (const char* bad : {"", "ensemble tempering", "ensemble tempering replicas 0 seed 1 temperatures 1",
                            "run tempering replicas 2 seed 1 temperatures 1,2"})
        EXPECT_THROW(qvmpi::Identity::from_text(bad), std::invalid_argument) << bad;
}

TEST(Ensemble, MergeTakesTheErrorFromTheSpread) {
    std::vector<quorvex::Estimate> e(4);
    for (int k = 0; k < 4; ++k) {
        e[static_cast<size_t>(k)].mean = k + 1.0;
        e[static_cast<size_t>(k)].error = 0.1;
    }
    const qvmpi::Merged m = qvmpi::merge_replicas(e);
    EXPECT_EQ(m.replicas, 4);
    EXPECT_DOUBLE_EQ(m.mean, 2.5);
    EXPECT_DOUBLE_EQ(m.spread_error, std::sqrt(5.0 / 3.0) / 2.0);
    EXPECT_DOUBLE_EQ(m.blocking_error, 0.05);
    EXPECT_THROW(qvmpi::merge_replicas({e[0]}), std::invalid_argument);
}

TEST(Ensemble, ReplicaSeedsAreDistinct) {
    std::set<uint64_t> seen;
    for (uint64_t seed = 0; seed < 100; ++seed)
        for (int r = 0; r < 100; ++r) seen.insert(qvmpi::replica_seed(seed, r));
    EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
