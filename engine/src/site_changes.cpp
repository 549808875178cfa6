#include "site_changes.h"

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
    int64_t tail_tail = 0, head_head = 0;
    for (const Site& s : sites_) {
        int tails = 0, heads = 0;  // unchanged neighbours of each kind
        for (int64_t o : neighbour_offsets(s.x, s.y, s.z, edge_)) {
            const uint8_t b = lattice_[o];
            if (marked(b)) {
                tail_tail += (s.after == 1 && after_of(b) == 1) - (s.before == 1 && before_of(b) == 1);
                head_head += (s.after == 2 && after_of(b) == 2) - (s.before == 2 && before_of(b) == 2);
            } else {
                tails += b == 1;
                heads += b == 2;
            }
        }
        tail_tail += 2 * tails * ((s.after == 1) - (s.before == 1));
        head_head += 2 * heads * ((s.after == 2) - (s.before == 2));
    }
    return Contacts{tail_tail / 2, head_head / 2};
}

void SiteChanges::settle(bool after) {
    for (const Site& s : sites_) lattice_[s.offset] = after ? s.after : s.before;
}

}  // namespace quorvex
