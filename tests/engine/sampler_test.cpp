// The thermal engine's bookkeeping: configuration checks, the tracked
// energy against full recomputation, exact restoration of rejected moves,
// the library driver's draws, the generator's state and the counters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "engine_fixtures.h"
#include "quorvex/sampler.h"
#include "support/world.h"

using namespace quorvex;

namespace {

// The default mix with the rotate weight set by hand. The long-run test below demands an
// acceptance of each type the engine draws itself, so rotate must keep a positive weight here.
SamplerConfig all_moves(double t, Energies e, uint64_t seed) {
    SamplerConfig c;
    c.temperature = t;
    c.energies = e;
    c.mix[MoveType::rotate] = 0.5;
    c.seed = seed;
    return c;
}

}  // namespace

TEST(SamplerConfig, RefusesUnusableSettingsWithAMessage) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* says;
        SamplerConfig config;
    };
    std::vector<Case> cases;
    // NaN compares false with everything, so a check written as "refuse when t <= 0" would let it
    // through. It stands here beside both infinities for that reason.
    for (double t : {0.0, -1.0, nan, inf, -inf}) {
        SamplerConfig c;
        c.temperature = t;
        cases.push_back({"temperature", c});
    }
    // 1e7 is finite, so the second energy is refused for its size alone, while the first tests the
    // NaN path.
    for (Energies e : {Energies{nan, 0}, Energies{0, 1e7}}) {
        SamplerConfig c;
        c.energies = e;
        cases.push_back({"contact energy", c});
    }
    // Each of these configs departs from the defaults in one setting, so the text of the exception
    // can be tied to that setting.
    SamplerConfig negative, empty, library, strategy;
    negative.mix[MoveType::pivot] = -1;
    empty.mix = MoveMix{};
    // The library's own move is chosen through the driver setting and not by a weight in the mix,
    // hence the message must point to the driver.
    library.mix[MoveType::library] = 1;
    strategy.strategy[3] = nan;
    cases.push_back({"pivot", negative});
    cases.push_back({"positive weight", empty});
    cases.push_back({"driver", library});
    cases.push_back({"strategy", strategy});
    for (const Case& c : cases) {
        try {
            // A missing exception is recorded without ending the loop, so one run reports all the
            // settings that slip through. An exception of another type leaves the try block
            // uncaught and fails the test.
            c.config.validate();
            ADD_FAILURE() << "accepted a config that should name " << c.says;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The untouched defaults must pass. Otherwise the refusals above could come from a default and
    // not from the changed setting.
    EXPECT_NO_THROW(SamplerConfig{}.validate());
}

TEST(Sampler, SetTemperatureValidatesAndAMixThatCannotActIsRefused) {
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{2, 3, 1, 4});
    qvengine::lay(s, 1, qvengine::straight(3, {0, 0, 0}), 1);
    qvengine::lay(s, 2, qvengine::straight(3, {0, 2, 0}), 1);
    Sampler sampler(lib, s, SamplerConfig{});
    EXPECT_THROW(sampler.set_temperature(0.0), std::invalid_argument);
    EXPECT_THROW(sampler.set_temperature(std::nan("")), std::invalid_argument);
    sampler.set_temperature(2.5);
    EXPECT_EQ(sampler.temperature(), 2.5);
    SamplerConfig crank_only;
    // Clearing the mix first matters: with the default weights left in, other moves could still
    // act on chains of 3 segments.
    crank_only.mix = MoveMix{};
    crank_only.mix[MoveType::crankshaft] = 1;  // needs 4 segments
    // The mix is valid in itself, having one positive weight. Only together with the chain length
    // of this system is it useless, so the constructor has to refuse it and not validate(), which
    // sees no system.
    EXPECT_THROW(Sampler(lib, s, crank_only), std::invalid_argument);
}

TEST(Sampler, TrackedEnergyEqualsFullRecomputationOverALongRun) {
    // The second case adds a head-tail energy: every move's dH then counts
    // unlike pairs too, and the tracked H must still equal the recount.
    for (const Energies& e : {Energies{-1.0, 0.7}, Energies{-1.0, 0.7, 0.9}}) {
        Library lib(QV_LIBRARY_PATH);
        System s(Sizes{40, 6, 2, 6});
        s.grow(lib);
        Sampler sampler(lib, s, all_moves(1.3, e, 3));
        // Both count sweeps that ended with such a contact. Without them the comparison could pass
        // on a box where tracked and recounted values are all zero.
        int64_t checked = 0, unlike = 0;
        for (int k = 0; k < 300; ++k) {
            sampler.sweep();
            const Contacts full = count_contacts(s.view());
            ASSERT_EQ(sampler.contacts(), full) << "E_HT " << e.head_tail << ", after sweep " << k + 1;
            // Contacts are integers and must match exactly, but the energy is a floating-point
            // value, so its tolerance grows with its size: at H = -100 it is 1e-9 * 101, about
            // 1e-7.
            ASSERT_NEAR(sampler.energy(), total_energy(s.view(), e), 1e-9 * (1 + std::fabs(sampler.energy())));
            checked += full.tail_tail > 0;
            unlike += full.head_tail > 0;
        }
        EXPECT_EQ(s.check(), "");
        EXPECT_GT(checked, 0) << "no tail contact ever formed";
        EXPECT_GT(unlike, 0) << "no head-tail contact ever formed";
        // The bound leaves out the last type, the library's own move, which the mix cannot draw
        // and which therefore has no acceptances under this driver.
        for (std::size_t i = 0; i + 1 < kMoveTypes; ++i)
            EXPECT_GT(sampler.counters().accepted[i], 0) << move_name(static_cast<MoveType>(i)) << " never accepted";
    }
}

TEST(Sampler, ARejectedMoveLeavesTheArraysExactlyAsTheyWere) {
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{30, 5, 1, 5});
    s.grow(lib);
    // Strongly repulsive tails at a low temperature: most moves that the
    // library makes are undone by the engine.
    Sampler sampler(lib, s, all_moves(0.3, Energies{2.0, 1.0}, 5));
    int64_t rejected = 0;
    for (int k = 0; k < 20000; ++k) {
        // The copy is taken before every attempt, because it is not known beforehand which one
        // will be rejected.
        const qvengine::Copy before = qvengine::copy_of(s);
        const int64_t accepted = sampler.counters().total_accepted();
        sampler.attempt();
        // Acceptance is read from the change of the counter. An attempt that proposed nothing
        // usable thus counts as rejected too, and must also leave the arrays untouched.
        const bool was_accepted = sampler.counters().total_accepted() > accepted;
        if (!was_accepted) {
            ++rejected;
            ASSERT_TRUE(qvengine::copy_of(s) == before) << "attempt " << k << " changed the arrays without acceptance";
        }
    }
    // More than half of the 20000 attempts must have been rejected, or the restoration was hardly
    // exercised.
    EXPECT_GT(rejected, 10000);
    // The arrays may be restored while the tracked contacts are not, so these are checked once
    // more after all the undone moves.
    EXPECT_EQ(sampler.contacts(), count_contacts(s.view()));
}

TEST(Sampler, LibraryDriverDrawsAsQuorvexRunDoes) {
    QV_SKIP_WITHOUT_FORK();
    // Both children start from the same state of the library's generator.
    const auto table_text = [](const System& s) {
        std::ostringstream o;
        const BoxView b = s.view();
        // Molecules and segments count from 1. The bounds 12 and 6 repeat the sizes of both boxes
        // below and must change with them.
        for (int32_t m = 1; m <= 12; ++m)
            for (int32_t i = 1; i <= 6; ++i) o << b.x(m, i) << ' ' << b.y(m, i) << ' ' << b.z(m, i) << ';';
        return o.str();
    };
    const std::array<double, 8> strategy{0.5, 0.55, 0.7, 0.75, 1, 1, 1, 1};
    const qvtest::ChildResult engine = qvtest::run_child([&] {
        Library lib(QV_LIBRARY_PATH);
        System s(Sizes{12, 6, 2, 5});
        s.grow(lib);
        SamplerConfig c;
        c.driver = Driver::library;
        c.strategy = strategy;
        c.seed = 77;
        c.seed_sweep = 300;
        Sampler sampler(lib, s, c);
        sampler.run(4);
        std::printf("%s|%lld", table_text(s).c_str(),
                    static_cast<long long>(sampler.counters().accepts(MoveType::library)));
    });
    const qvtest::ChildResult direct = qvtest::run_child([&] {
        Library lib(QV_LIBRARY_PATH);
        System s(Sizes{12, 6, 2, 5});
        s.grow(lib);
        const std::string grown = table_text(s);
        // The first two words are the seed and seed_sweep given to the engine in the other child.
        // The engine's stream can be reproduced here only while they agree.
        std::seed_seq seq{77u, 300u, 0u};
        std::mt19937 gen(seq);
        // Scales one 32-bit output to 1 ... n by taking the high word of the product. For n = 12
        // an output of 2^31 gives 6 + 1 = 7, and the largest output gives 11 + 1 = 12. Each pick
        // uses exactly one output, so the two streams stay in step.
        const auto pick = [&](int32_t n) { return static_cast<int32_t>((uint64_t{gen()} * uint64_t(n)) >> 32) + 1; };
        long long made = 0;
        _CCC c = s.table();
        _LLL l = s.lattice();
        // One sweep is an attempt per segment, 12 * 6 = 72, so this matches the engine's run(4).
        for (int k = 0; k < 4 * 72; ++k) {
            // The molecule is drawn before the segment. Swapping the two would hand the same
            // outputs to the wrong picks.
            const int32_t mol = pick(12), seg = pick(6);
            made += lib.fn()._Move(seg, 6, mol, strategy.data(), &c, 5, &l) > 0;
        }
        // If no move changed the table, the two children would agree trivially. The marker makes
        // the last expectation of this test fail in that case.
        if (table_text(s) == grown) std::printf("nothing moved");
        std::printf("%s|%lld", table_text(s).c_str(), made);
    });
    ASSERT_EQ(engine.status, 0) << engine.err;
    ASSERT_EQ(direct.status, 0) << direct.err;
    // Only the text after the last newline is compared, so earlier lines of output do not matter.
    // With no newline at all, npos + 1 wraps to 0 and the whole output is taken. The results must
    // therefore be printed last and without a trailing newline.
    EXPECT_EQ(engine.out.substr(engine.out.rfind('\n') + 1), direct.out.substr(direct.out.rfind('\n') + 1));
    EXPECT_EQ(direct.out.find("nothing moved"), std::string::npos);
}

TEST(Sampler, ATemperatureSetLaterActsAsOneGivenAtTheStart) {
    QV_SKIP_WITHOUT_FORK();
    // Both children start from the same state of the library's generator;
    // one samples at T = 0.7 from the start, the other is built at T = 5 and
    // set to 0.7 before its first attempt.  Every acceptance must agree.
    const auto run = [](bool set_later) {
        return qvtest::run_child([set_later] {
            Library lib(QV_LIBRARY_PATH);
            System s(Sizes{30, 8, 2, 6});
            s.grow(lib);
            SamplerConfig c = all_moves(set_later ? 5.0 : 0.7, Energies{-1.0, 0.6}, 19);
            Sampler sampler(lib, s, c);
            if (set_later) sampler.set_temperature(0.7);
            sampler.run(40);
            const qvengine::Copy copy = qvengine::copy_of(s);
            long long sum = 0;
            // Weighting by position makes the sum notice values that changed places: 5, 3 gives 5
            // + 6 = 11, but 3, 5 gives 3 + 10 = 13.
            for (std::size_t i = 0; i < copy.rows.size(); ++i) sum += (i % 97 + 1) * copy.rows[i];
            std::printf("%lld %lld %lld", static_cast<long long>(sampler.counters().total_accepted()),
                        static_cast<long long>(sampler.contacts().tail_tail), sum);
        });
    };
    const qvtest::ChildResult from_start = run(false), set_later = run(true);
    ASSERT_EQ(from_start.status, 0) << from_start.err;
    ASSERT_EQ(set_later.status, 0) << set_later.err;
    EXPECT_EQ(from_start.out.substr(from_start.out.rfind('\n') + 1),
              set_later.out.substr(set_later.out.rfind('\n') + 1));
}

TEST(Sampler, TimedAttemptsMakeTheSameMovesAndLapEveryStepTheyReach) {
    QV_SKIP_WITHOUT_FORK();
    // Both children start from the same state of the library's generator.
    const auto run = [](bool timed) {
        return qvtest::run_child([timed] {
            Library lib(QV_LIBRARY_PATH);
            System s(Sizes{20, 8, 2, 6});
            s.grow(lib);
            Sampler sampler(lib, s, all_moves(1.0, Energies{-1.0, 0.5}, 23));
            AttemptClock clock;
            clock.start();
            for (int k = 0; k < 3000; ++k) timed ? sampler.attempt_timed(clock) : sampler.attempt();
            const qvengine::Copy copy = qvengine::copy_of(s);
            long long sum = 0;
            for (std::size_t i = 0; i < copy.rows.size(); ++i) sum += (i % 89 + 1) * copy.rows[i];
            const auto laps = [&](AttemptStep st) { return static_cast<long long>(clock.laps[std::size_t(st)]); };
            // The newline ends the laps line, which keeps it out of the last-line comparison with
            // the untimed child.
            if (timed)
                std::printf("laps %lld %lld %lld %lld %lld\n", static_cast<long long>(clock.attempts),
                            laps(AttemptStep::draws), laps(AttemptStep::proposal), laps(AttemptStep::detect),
                            laps(AttemptStep::energy));
            std::printf("%lld %lld", static_cast<long long>(sampler.counters().total_accepted()), sum);
        });
    };
    const qvtest::ChildResult plain = run(false), timed = run(true);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(plain.out.substr(plain.out.rfind('\n') + 1), timed.out.substr(timed.out.rfind('\n') + 1));
    // Every attempt laps its draws, proposal and detection; only those that
    // changed rows go on to dH.
    long long attempts = 0, draws = 0, proposals = 0, detections = 0, energies = 0;
    ASSERT_EQ(std::sscanf(timed.out.c_str() + timed.out.find("laps"), "laps %lld %lld %lld %lld %lld", &attempts,
                          &draws, &proposals, &detections, &energies),
              5);
    EXPECT_EQ(attempts, 3000);
    EXPECT_EQ(draws, 3000);
    EXPECT_EQ(proposals, 3000);
    EXPECT_EQ(detections, 3000);
    // Strictly between the bounds: some attempts changed rows and went on to dH, others stopped
    // before it.
    EXPECT_GT(energies, 0);
    EXPECT_LT(energies, 3000);

    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{4, 4, 1, 4});
    s.grow(lib);
    SamplerConfig library_driver;
    library_driver.driver = Driver::library;
    Sampler sampler(lib, s, library_driver);
    AttemptClock clock;
    EXPECT_THROW(sampler.attempt_timed(clock), std::logic_error);
}

TEST(Sampler, StateCarriesTheEnginesStreamAcrossARestart) {
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{8, 4, 1, 5});
    s.grow(lib);
    SamplerConfig c;
    c.driver = Driver::library;  // its draws do not depend on the library's
    Sampler sampler(lib, s, c);
    sampler.run(1);
    const std::string saved = sampler.state();
    sampler.run(2);
    const std::string later = sampler.state();
    EXPECT_NE(saved, later);
    // The box has moved on since the state was saved, which does no harm: with this driver each
    // attempt draws a molecule and a segment whatever becomes of the move, so the stream does not
    // depend on the chains.
    Sampler resumed(lib, s, c);
    resumed.set_state(saved);
    resumed.run(2);
    EXPECT_EQ(resumed.state(), later);
    EXPECT_THROW(resumed.set_state("not a generator"), std::invalid_argument);
}

TEST(MoveCounters, SubtractResetAndSumLikeArrays) {
    MoveCounters a, b;
    a.count(MoveType::pivot, true);
    a.count(MoveType::pivot, false);
    a.count(MoveType::shift, false);
    b = a;
    b.count(MoveType::pivot, true);
    // a holds 2 pivot attempts with 1 accepted and 1 refused shift; b has one more accepted pivot.
    // The difference is that one attempt, and the sum has 3 + 4 = 7 attempts with 1 + 2 = 3
    // accepted.
    const MoveCounters d = b - a;
    EXPECT_EQ(d.attempts(MoveType::pivot), 1);
    EXPECT_EQ(d.accepts(MoveType::pivot), 1);
    EXPECT_EQ(d.total_attempted(), 1);
    EXPECT_DOUBLE_EQ(b.acceptance(MoveType::pivot), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ((a + b).acceptance(), 3.0 / 7.0);
    // A type never attempted has acceptance 0, not the NaN of 0 / 0.
    EXPECT_DOUBLE_EQ(d.acceptance(MoveType::end), 0.0);
    b.reset();
    EXPECT_EQ(b, MoveCounters{});
}

TEST(MoveNames, RoundTripAndUnknownNamesAreRefused) {
    for (std::size_t i = 0; i < kMoveTypes; ++i) {
        const MoveType t = static_cast<MoveType>(i);
        EXPECT_EQ(move_from_name(move_name(t)), t);
    }
    // The round trip would still hold if a name changed in both directions at once, so one
    // spelling is fixed literally.
    EXPECT_STREQ(move_name(MoveType::reptation), "reptation");
    EXPECT_THROW(move_from_name("cut_and_paste"), std::invalid_argument);
}
