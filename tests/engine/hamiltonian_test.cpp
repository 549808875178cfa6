// The contact Hamiltonian: validation of the energies, the full count on
// hand-laid boxes, and its constant offset from the library's _energy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_fixtures.h"
#include "quorvex/hamiltonian.h"
#include "quorvex/sampler.h"
#include "support/world.h"

using namespace quorvex;
using qvengine::lay;
using qvengine::straight;

// Each set has one bad value, so a check missing for a single field shows up. The limit itself is
// allowed: 1e6 + 1 is refused, while -1e6 and 1e6 pass below.
TEST(Energies, RefusesValuesThatAreNotFiniteOrBeyondAMillion) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const Energies& bad : {Energies{std::nan(""), 0}, Energies{0, inf}, Energies{-inf, 0}, Energies{1e6 + 1, 0},
                                Energies{0, -2e6}, Energies{0, 0, std::nan("")}, Energies{0, 0, -2e6}}) {
        try {
            bad.validate();
            ADD_FAILURE() << "accepted " << bad.tail_tail << ", " << bad.head_head << ", " << bad.head_tail;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("contact energy"), std::string::npos) << e.what();
        }
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_NO_THROW((Energies{-1e6, 1e6}.validate()));
    EXPECT_NO_THROW((Energies{0, 0}.validate()));
}

// The chains of a case must be equally long, since the box takes its segment count from the first
// one. The first `heads` segments of each chain are heads; expected lists tail-tail, head-head,
// then head-tail, which is left out where it is 0.
struct ContactCase {
    const char* name;
    std::vector<std::vector<Site>> chains;
    int32_t heads;
    Contacts expected;
};

TEST(CountContacts, CountsNonBondedLikePairsOfHandLaidBoxes) {
    const int32_t e = 4;  // side 9
    // Bonds do not count: the square has four neighbouring pairs, three of them bonds, which
    // leaves the pair of segments 1 and 4. With chains offset by two, the second chain's heads at
    // x = 2 and 3 lie beside the first one's tails, giving 2 head-tail contacts. Coordinates may
    // run past the edge: x = 4, 5, 6 occupies the sites 4, -4, -3.
    const std::vector<ContactCase> cases = {
        {"a straight tail chain alone", {straight(5, {0, 0, 0})}, 0, {0, 0}},
        {"two tail chains side by side", {straight(4, {0, 0, 0}), straight(4, {0, 1, 0})}, 0, {4, 0}},
        {"the same with two heads each", {straight(4, {0, 0, 0}), straight(4, {0, 1, 0})}, 2, {2, 2}},
        {"a closed square of tails", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, 0, {1, 0}},
        {"a square whose first segment is a head", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, 1, {0, 0, 1}},
        {"chains offset by two: tails beside heads", {straight(4, {0, 0, 0}), straight(4, {2, 1, 0})}, 2, {0, 0, 2}},
        {"chains touching through the boundary", {straight(3, {-1, 0, e}), straight(3, {-1, 0, -e})}, 0, {3, 0}},
        {"a chain across the boundary, unwrapped", {straight(3, {e, 0, 0}), straight(3, {e, 1, 0})}, 0, {3, 0}},
    };
    for (const ContactCase& c : cases) {
        System s(Sizes{static_cast<int32_t>(c.chains.size()), static_cast<int32_t>(c.chains[0].size()), c.heads, e});
        for (std::size_t m = 0; m < c.chains.size(); ++m) lay(s, static_cast<int32_t>(m + 1), c.chains[m], c.heads);
        // Catches a badly laid box before its contacts are counted.
        ASSERT_EQ(s.check(), "") << c.name;
        const Contacts n = count_contacts(s.view());
        EXPECT_EQ(n.tail_tail, c.expected.tail_tail) << c.name;
        EXPECT_EQ(n.head_head, c.expected.head_head) << c.name;
        EXPECT_EQ(n.head_tail, c.expected.head_tail) << c.name;
        // Three different weights make a mix-up of kinds visible: 2 tail-tail and 2 head-head
        // contacts give -2 + 1 = -1.
        EXPECT_DOUBLE_EQ(total_energy(s.view(), Energies{-1.0, 0.5, 0.25}),
                         -1.0 * c.expected.tail_tail + 0.5 * c.expected.head_head + 0.25 * c.expected.head_tail)
            << c.name;
    }
}

// _energy reads the energies from "_init.dat" in the current directory.
void write_init(double e_tt, double e_hh) {
    // Six filler lines put the energies on the seventh and eighth; 17 digits bring each double
    // back exactly.
    char text[256];
    std::snprintf(text, sizeof text, "1 m\n1 n\n1 h\n1 e\n1 s\n1 i\n%.17g tt\n%.17g hh\n", e_tt, e_hh);
    qvtest::write_text("_init.dat", text);
}

TEST(LibraryEnergy, DiffersFromHByAConstantOfTheKindPattern) {
    qvtest::TempDir dir;
    const Energies e{-1.25, 0.75};
    // The file must hold the same energies as the sampler's config, or the two sides would price
    // contacts differently.
    write_init(e.tail_tail, e.head_head);
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{24, 7, 2, 5});
    s.grow(lib);
    SamplerConfig config;
    config.energies = e;
    config.temperature = 1.5;
    Sampler sampler(lib, s, config);
    // Here -24 * (-1.25 + 0.75) = 12, so the library's sum should stay 12 above H however the
    // chains move.
    const double offset = library_energy_offset(s.view(), e);
    // 24 chains with runs of 2 heads and 5 tails: each run adds -E once.
    EXPECT_DOUBLE_EQ(offset, -24 * (e.tail_tail + e.head_head));
    double lowest = 0;
    for (int k = 0; k < 20; ++k) {
        // The sampler moves the chains of s itself, so the table, lattice and view read below show
        // the state that its energy belongs to.
        sampler.run(5);
        double sum = 0;
        for (int32_t m = 1; m <= 24; ++m) {
            // The literals 7 and 5 repeat the segments and edge of Sizes above and must change
            // with them.
            const double library = lib.fn()._energy(m, 7, s.table(), 5, s.lattice());
            // The engine's per-molecule version (quorvex.molecule_energies) is the library's value.
            EXPECT_NEAR(library_molecule_energy(s.view(), e, m), library, 1e-12) << "molecule " << m;
            sum += library;
        }
        // The sum runs over whole molecules, so a contact between two of them must not count
        // twice, or the difference would vary with the contacts.
        EXPECT_NEAR(sum - sampler.energy(), offset, 1e-9) << "after " << 5 * (k + 1) << " sweeps";
        lowest = std::min(lowest, sampler.energy());
    }
    EXPECT_LT(lowest, 0.0) << "the runs never formed a contact; the comparison showed nothing";
}
