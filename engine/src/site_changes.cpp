#include "site_changes.h"

namespace quorvex {

bool SiteChanges::mark(_LATTICE* lattice, int32_t edge, std::span<const PlacedSegment> left,
                       std::span<const PlacedSegment> taken) {
    if (sites_.size() < left.size() + taken.size()) sites_.resize(left.size() + taken.size());
    uint8_t* const lat = &(*lattice)[0][0][0];
    Site* const out = sites_.data();
    std::size_t n = 0;
    // Every site left first: a taken site not marked then was empty before.
    for (const PlacedSegment& p : left) {
        const int64_t o = site_offset(p.x, p.y, p.z);
        lat[o] = mark(p.kind, lat[o]);
        out[n++] = {o, p.x, p.y, p.z, 0, 0};
    }
    for (const PlacedSegment& p : taken) {
        const int64_t o = site_offset(p.x, p.y, p.z);
        const uint8_t b = lat[o];
        if (marked(b)) continue;  // a site the chain also left: noted already
        lat[o] = mark(0, b);
        out[n++] = {o, p.x, p.y, p.z, 0, 0};
    }
    // Keep the sites whose code changed, noting both codes.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Site s = out[i];
        const uint8_t m = lat[s.offset];
        s.before = static_cast<uint8_t>(before_of(m));
        s.after = static_cast<uint8_t>(after_of(m));
        if (s.before == s.after)
            lat[s.offset] = s.after;
        else
            out[kept++] = s;
    }
    lattice_ = lat;
    edge_ = edge;
    count_ = kept;
    return kept > 0;
}

Contacts SiteChanges::contact_change() const {
    // A pair of two changed sites is seen from both, the others from one:
    // count everything twice and halve.
    int64_t tail_tail = 0, head_head = 0;
    for (const Site& s : std::span(sites_.data(), count_)) {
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
    uint8_t* const lat = lattice_;
    for (const Site& s : std::span(sites_.data(), count_)) lat[s.offset] = after ? s.after : s.before;
}

}  // namespace quorvex
