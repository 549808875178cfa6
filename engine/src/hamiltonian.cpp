/*
 * Counts contacts between neighbouring lattice sites that are not bonded along a chain, and turns
 * the counts into energies. molecule_contacts() gathers what one molecule sees; count_contacts()
 * sums that over all molecules and halves it, and total_energy() weighs the result. The library_
 * functions add an offset per segment to reach the library's own energy scale.
 */
#include "quorvex/hamiltonian.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace quorvex {

namespace {

constexpr double kEnergyLimit = 1e6;

void validate_energy(double v, const char* name) {
    // Tested first because a NaN compares false with the limit and would pass the second check.
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(name) + " must be a finite number");
    if (std::fabs(v) > kEnergyLimit)
        throw std::invalid_argument(std::string(name) + " must lie within -1e6 ... 1e6, not " + std::to_string(v));
}

}  // namespace

void Energies::validate() const {
    validate_energy(tail_tail, "the tail-tail contact energy");
    validate_energy(head_head, "the head-head contact energy");
    validate_energy(head_tail, "the head-tail contact energy");
}

// A contact inside the molecule is seen from both of its ends and counts twice; one with another
// molecule counts once. Callers halve accordingly.
Contacts molecule_contacts(const BoxView& box, int32_t m) {
    const uint8_t* lat = &(*box.lattice)[0][0][0];
    const Sizes& s = box.sizes;
    Contacts seen;
    for (int32_t i = 1; i <= s.segments; ++i) {
        const uint8_t k = static_cast<uint8_t>(box.kind(m, i));
        const int32_t e = s.edge;
        // Chain coordinates may lie outside the box, so each is folded back before it serves to
        // index the lattice.
        for (int64_t o : neighbour_offsets(fold(box.x(m, i), e), fold(box.y(m, i), e), fold(box.z(m, i), e), e))
            seen.add_pair(k, lat[o], 1);
        // The bonded neighbours are always among the six sites.
        if (i > 1) seen.add_pair(k, static_cast<uint8_t>(box.kind(m, i - 1)), -1);
        if (i < s.segments) seen.add_pair(k, static_cast<uint8_t>(box.kind(m, i + 1)), -1);
    }
    return seen;
}

Contacts count_contacts(const BoxView& box) {
    Contacts twice;  // every non-bonded pair is seen from both sites
    for (int32_t m = 1; m <= box.sizes.molecules; ++m) twice += molecule_contacts(box, m);
    return Contacts{twice.tail_tail / 2, twice.head_head / 2, twice.head_tail / 2};
}

double total_energy(const BoxView& box, const Energies& e) { return count_contacts(box).energy(e); }

namespace {

// Segment i of molecule m's term of library_energy_offset.
double segment_offset(const BoxView& box, const Energies& e, int32_t m, int32_t i) {
    const int32_t k = box.kind(m, i);
    // Counts the bonded neighbours of the same kind, 0 to 2. A middle segment between two like
    // ones gets no offset, a chain end beside a like one gets -ek / 2, and a segment without like
    // neighbours gets -ek.
    const int32_t bonded_like =
        (i > 1 && box.kind(m, i - 1) == k) + (i < box.sizes.segments && box.kind(m, i + 1) == k);
    const double ek = k == 1 ? e.tail_tail : k == 2 ? e.head_head : 0.0;
    return -(ek * (2 - bonded_like) / 2.0);
}

}  // namespace

double library_energy_offset(const BoxView& box, const Energies& e) {
    const Sizes& s = box.sizes;
    double offset = 0.0;
    for (int32_t m = 1; m <= s.molecules; ++m)
        for (int32_t i = 1; i <= s.segments; ++i) offset += segment_offset(box, e, m, i);
    return offset;
}

double library_molecule_energy(const BoxView& box, const Energies& e, int32_t m) {
    const Contacts c = molecule_contacts(box, m);
    // Half of each contact goes to either molecule, so the sum over molecules counts a pair once.
    // Head-tail contacts do not enter.
    double energy = (e.tail_tail * c.tail_tail + e.head_head * c.head_head) / 2.0;
    for (int32_t i = 1; i <= box.sizes.segments; ++i) energy += segment_offset(box, e, m, i);
    return energy;
}

}  // namespace quorvex
