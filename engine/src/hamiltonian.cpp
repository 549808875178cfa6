#include "quorvex/hamiltonian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace quorvex {

namespace {

constexpr double kEnergyLimit = 1e6;

void validate_energy(double v, const char* name) {
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(name) + " must be a finite number");
    if (std::fabs(v) > kEnergyLimit)
        throw std::invalid_argument(std::string(name) + " must lie within -1e6 ... 1e6, not " + std::to_string(v));
}

// Offsets of the six neighbours of a folded site, through the periodic wrap,
// in the census order z+1, z-1, y+1, y-1, x+1, x-1.
std::array<int64_t, 6> neighbour_offsets(int32_t x, int32_t y, int32_t z, int32_t edge) {
    const auto up = [edge](int32_t v) { return v == edge ? -edge : v + 1; };
    const auto down = [edge](int32_t v) { return v == -edge ? edge : v - 1; };
    return {site_offset(x, y, up(z)), site_offset(x, y, down(z)), site_offset(x, up(y), z),
            site_offset(x, down(y), z), site_offset(up(x), y, z), site_offset(down(x), y, z)};
}

// Adds `weight` to the count of the pair's kind when the two codes are a
// tail-tail or a head-head pair.
void add_pair(Contacts& n, uint8_t a, uint8_t b, int64_t weight) {
    if (a != b) return;
    if (a == 1) n.tail_tail += weight;
    if (a == 2) n.head_head += weight;
}

}  // namespace

void Energies::validate() const {
    validate_energy(tail_tail, "the tail-tail contact energy");
    validate_energy(head_head, "the head-head contact energy");
}

Contacts count_contacts(const BoxView& box) {
    const uint8_t* lat = &(*box.lattice)[0][0][0];
    const Sizes& s = box.sizes;
    Contacts twice;  // every non-bonded pair is seen from both sites
    for (int32_t m = 1; m <= s.molecules; ++m)
        for (int32_t i = 1; i <= s.segments; ++i) {
            const uint8_t k = static_cast<uint8_t>(box.kind(m, i));
            const int32_t e = s.edge;
            for (int64_t o : neighbour_offsets(fold(box.x(m, i), e), fold(box.y(m, i), e), fold(box.z(m, i), e), e))
                add_pair(twice, k, lat[o], 1);
            // The bonded neighbours are always among the six sites.
            if (i > 1) add_pair(twice, k, static_cast<uint8_t>(box.kind(m, i - 1)), -1);
            if (i < s.segments) add_pair(twice, k, static_cast<uint8_t>(box.kind(m, i + 1)), -1);
        }
    return Contacts{twice.tail_tail / 2, twice.head_head / 2};
}

double total_energy(const BoxView& box, const Energies& e) { return count_contacts(box).energy(e); }

double library_energy_offset(const BoxView& box, const Energies& e) {
    const Sizes& s = box.sizes;
    double offset = 0.0;
    for (int32_t m = 1; m <= s.molecules; ++m)
        for (int32_t i = 1; i <= s.segments; ++i) {
            const int32_t k = box.kind(m, i);
            const int32_t bonded_like = (i > 1 && box.kind(m, i - 1) == k) + (i < s.segments && box.kind(m, i + 1) == k);
            const double ek = k == 1 ? e.tail_tail : k == 2 ? e.head_head : 0.0;
            offset -= ek * (2 - bonded_like) / 2.0;
        }
    return offset;
}

Contacts contact_change(const BoxView& box, const std::vector<SiteChange>& changes) {
    const uint8_t* lat = &(*box.lattice)[0][0][0];
    auto changed = [&](int64_t o) -> const SiteChange* {
        auto it = std::lower_bound(changes.begin(), changes.end(), o,
                                   [](const SiteChange& c, int64_t v) { return c.offset < v; });
        return it != changes.end() && it->offset == o ? &*it : nullptr;
    };
    // Pairs of two changed sites are seen from both ends, the others from
    // one: count everything twice and halve.
    Contacts twice;
    for (const SiteChange& c : changes) {
        for (int64_t o : neighbour_offsets(c.x, c.y, c.z, box.sizes.edge)) {
            const SiteChange* other = changed(o);
            const int64_t weight = other ? 1 : 2;
            add_pair(twice, c.after, other ? other->after : lat[o], weight);
            add_pair(twice, c.before, other ? other->before : lat[o], -weight);
        }
    }
    return Contacts{twice.tail_tail / 2, twice.head_head / 2};
}

}  // namespace quorvex
