#include "site_changes.h"

#include <array>

namespace quorvex {

void SiteChanges::begin(_LATTICE* lattice, int32_t edge) {
    lattice_ = &(*lattice)[0][0][0];
    edge_ = edge;
    sites_.clear();
}

bool SiteChanges::finish_marking() {
    std::size_t kept = 0;
    for (Site s : sites_) {
        const uint8_t m = lattice_[s.offset];
        s.before = static_cast<uint8_t>(before_of(m));
        s.after = static_cast<uint8_t>(after_of(m));
        if (s.before == s.after)
            lattice_[s.offset] = s.after;
        else
            sites_[kept++] = s;
    }
    sites_.resize(kept);
    return kept > 0;
}

Contacts SiteChanges::contact_change() const {
    // A pair of two changed sites is seen from both, the others from one:
    // count everything twice and halve.
    Contacts twice;
    for (const Site& s : sites_) {
        const uint8_t m = mark(s.before, s.after);
        for (int64_t o : neighbour_offsets(s.x, s.y, s.z, edge_)) {
            const uint8_t b = lattice_[o];
            if (marked(b)) {
                twice.add_pair(after_of(m), after_of(b), 1);
                twice.add_pair(before_of(m), before_of(b), -1);
            } else {
                twice.add_pair(after_of(m), b, 2);
                twice.add_pair(before_of(m), b, -2);
            }
        }
    }
    return Contacts{twice.tail_tail / 2, twice.head_head / 2};
}

void SiteChanges::settle(bool after) {
    for (const Site& s : sites_) lattice_[s.offset] = after ? s.after : s.before;
}

}  // namespace quorvex
