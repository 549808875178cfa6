// Short versions of the validation: the thermal engine against exact
// enumerations, within 5 standard errors (blocking), with fixed seeds.  The
// same check must reject the engine with its Hastings factors switched off,
// which shows that it is narrow enough to see the biases of reptation and
// of the shift.
#include <gtest/gtest.h>

#include "exact.h"
#include "measure.h"

using namespace quorvex;

namespace {

constexpr double kTolerance = 5.0;

check::Case one_chain(int n, int heads, SamplerConfig config, int64_t samples) {
    check::Case c;
    c.sizes = Sizes{1, n, heads, 15};
    c.config = config;
    c.warmup = samples / 20;
    c.samples = samples;
    return c;
}

MoveMix local_and_reptation() {
    MoveMix m;
    for (MoveType t : {MoveType::end, MoveType::kink, MoveType::crankshaft, MoveType::reptation}) m[t] = 1.0;
    return m;
}

std::string describe(const check::Outcome& o) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "<H> %.4f +- %.4f (exact %.4f), <R2> %.4f +- %.4f (exact %.4f), <Rg2> %.4f +- %.4f (exact %.4f)",
                  o.energy.mean, o.energy.error, o.exact.energy, o.r2.mean, o.r2.error, o.exact.r2, o.rg2.mean,
                  o.rg2.error, o.exact.rg2);
    return text;
}

}  // namespace

TEST(Balance, OneAthermalChainMatchesSelfAvoidingWalksAndTheBiasedEngineDoesNot) {
    Library lib(QV_LIBRARY_PATH);
    const exact::DensityOfStates walks = exact::chain_states(8, 0);
    SamplerConfig config;
    config.energies = Energies{0, 0};
    config.mix = local_and_reptation();
    config.seed = 21;
    const check::Outcome fair = check::run_case(lib, one_chain(8, 0, config, 150000), walks);
    EXPECT_LT(fair.worst_sigmas(), kTolerance) << describe(fair);
    config.hastings = false;
    const check::Outcome biased = check::run_case(lib, one_chain(8, 0, config, 150000), walks);
    EXPECT_GT(biased.worst_sigmas(), kTolerance) << "the check does not see the reptation bias: " << describe(biased);
}

TEST(Balance, OneChainWithAttractiveTailsMatchesItsExactDensityOfStates) {
    Library lib(QV_LIBRARY_PATH);
    // The last case adds a head-tail repulsion (E_HT != 0) on the chain with heads.
    const std::pair<int, Energies> cases[] = {
        {0, Energies{-1.0, 0.5}}, {2, Energies{-1.0, 0.5}}, {2, Energies{-1.0, 0.5, 0.8}}};
    for (const auto& [heads, energies] : cases) {
        SamplerConfig config;
        config.temperature = 1.0;
        config.energies = energies;
        config.mix[MoveType::rotate] = 0.5;
        config.seed = 31 + static_cast<uint64_t>(heads) + (energies.head_tail != 0 ? 10 : 0);
        const check::Outcome o =
            check::run_case(lib, one_chain(8, heads, config, 100000), exact::chain_states(8, heads));
        EXPECT_LT(o.worst_sigmas(), kTolerance)
            << heads << " heads, E_HT " << energies.head_tail << ": " << describe(o);
        EXPECT_LT(o.exact.energy, -0.5) << "the case must be far from athermal to test anything";
    }
}

// Molecules in the 27 sites of a box of EDGE 1 at T = 1, E_TT = -1, E_HH = 0.5.
static check::Case tiny_box(Sizes sizes, MoveMix mix, uint64_t seed, Energies energies = Energies{-1.0, 0.5}) {
    check::Case c;
    c.sizes = sizes;
    c.config.temperature = 1.0;
    c.config.energies = energies;
    c.config.mix = mix;
    c.config.seed = seed;
    c.warmup = 2000;
    c.samples = 60000;
    return c;
}

TEST(Balance, MoleculesInATinyPeriodicBoxMatchTheEnumerationOfAllPlacements) {
    Library lib(QV_LIBRARY_PATH);
    MoveMix mix = MoveMix::standard();
    mix[MoveType::rotate] = 0.5;
    // The second case: three dimers with a head-tail attraction, so that
    // head-tail contacts between molecules weigh.
    for (const check::Case& c :
         {tiny_box(Sizes{2, 3, 1, 1}, mix, 41), tiny_box(Sizes{3, 2, 1, 1}, mix, 47, Energies{-1.0, 0.5, -0.8})}) {
        const check::Outcome o = check::run_case(lib, c, exact::box_states(c.sizes));
        EXPECT_LT(o.worst_sigmas(), kTolerance) << "E_HT " << c.config.energies.head_tail << ": " << describe(o);
    }
}

TEST(Balance, ShiftedDimersNeedTheRetryFactorOfTheShift) {
    // Three head-tail dimers moved by end moves and shifts: whether a shift
    // is blocked depends on the other molecules, so the shift's retries make
    // its proposals asymmetric.
    Library lib(QV_LIBRARY_PATH);
    MoveMix mix;
    mix[MoveType::end] = 1.0;
    mix[MoveType::shift] = 1.0;
    check::Case c = tiny_box(Sizes{3, 2, 1, 1}, mix, 43);
    const exact::DensityOfStates states = exact::box_states(c.sizes);
    const check::Outcome fair = check::run_case(lib, c, states);
    EXPECT_LT(fair.worst_sigmas(), kTolerance) << describe(fair);
    c.config.hastings = false;
    const check::Outcome biased = check::run_case(lib, c, states);
    EXPECT_GT(biased.worst_sigmas(), kTolerance) << "the check does not see the shift's bias: " << describe(biased);
}
