#include "site_changes.h"

#include <array>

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
    if (edge != edge_ || steps_.empty()) set_edge(edge);
    count_ = kept;
    return kept > 0;
}

namespace {

// Twice the change of the contacts between a changed site, whose codes
// before and after are the row index before * 3 + after, and a neighbour
// whose byte is the column: a marked neighbour (a changed site too, seen
// from both sides) counts its own codes once; any other neighbour keeps its
// code and counts twice.  The three changes, each in -2 ... 2, are packed
// as change + 2 in fields of kPairBits bits (tail-tail, head-head,
// head-tail from the lowest), so that one addition per neighbour sums all
// three; a field holds 4 * 6 per site, which for the 2000 sites a chain of
// the largest table can change fits in 21 bits.
constexpr int kPairBits = 21;
constexpr uint64_t kPairField = (uint64_t{1} << kPairBits) - 1;
// The sites of one move: at most every site of a chain before and after,
// for the table's 1001 rows.
static_assert(4 * 6 * 2 * 1001 <= kPairField, "a field of the packed sum can overflow");
using PairTable = std::array<std::array<uint64_t, 256>, 9>;

PairTable make_pair_table() {
    PairTable t{};
    for (int before = 0; before < 3; ++before)
        for (int after = 0; after < 3; ++after)
            for (int b = 0; b < 256; ++b) {
                const bool marked = (b & 0xF0) == 0x40;
                const int nb = marked ? (b >> 2) & 3 : b, na = marked ? b & 3 : b, weight = marked ? 1 : 2;
                const auto change = [&](int kind) {
                    return weight * ((after == kind && na == kind) - (before == kind && nb == kind));
                };
                const auto unlike = [](int u, int v) { return u + v == 3 && u * v == 2; };  // a head and a tail
                const int change_ht = weight * (unlike(after, na) - unlike(before, nb));
                const auto field = [](int c, int f) { return static_cast<uint64_t>(c + 2) << (kPairBits * f); };
                t[static_cast<std::size_t>(before * 3 + after)][static_cast<std::size_t>(b)] =
                    field(change(1), 0) | field(change(2), 1) | field(change_ht, 2);
            }
    return t;
}

const PairTable kPairChanges = make_pair_table();

}  // namespace

void SiteChanges::set_edge(int32_t edge) {
    edge_ = edge;
    const int32_t side = 2 * edge + 1;
    steps_.assign(2 * static_cast<std::size_t>(side), 0);
    for (int32_t v = -edge; v <= edge; ++v) {  // steps along z; y and x scale them by their strides
        steps_[2 * static_cast<std::size_t>(v + edge)] = v == edge ? -2 * edge : 1;
        steps_[2 * static_cast<std::size_t>(v + edge) + 1] = v == -edge ? 2 * edge : -1;
    }
}

Contacts SiteChanges::contact_change() const {
    // A pair of two changed sites is seen from both, the others from one:
    // count everything twice and halve.  The six neighbours of a site are
    // its offset plus the steps up and down each axis, through the wrap,
    // from a table per coordinate.
    constexpr int64_t kX = int64_t{QV_SIDE} * QV_SIDE, kY = QV_SIDE;
    const int32_t* const steps = steps_.data() + 2 * static_cast<std::ptrdiff_t>(edge_);  // indexed by 2 v
    uint64_t sum = 0;
    for (const Site& s : std::span(sites_.data(), count_)) {
        const auto& pairs = kPairChanges[static_cast<std::size_t>(s.before * 3 + s.after)];
        const int32_t* const sx = steps + 2 * s.x;
        const int32_t* const sy = steps + 2 * s.y;
        const int32_t* const sz = steps + 2 * s.z;
        const int64_t offsets[6] = {s.offset + sz[0],      s.offset + sz[1],      s.offset + sy[0] * kY,
                                    s.offset + sy[1] * kY, s.offset + sx[0] * kX, s.offset + sx[1] * kX};
        for (int64_t o : offsets) sum += pairs[lattice_[o]];
    }
    // Each of the 6 * count_ terms added 2 to every field.
    const auto twice = [&](int f) {
        return static_cast<int64_t>((sum >> (kPairBits * f)) & kPairField) - 12 * static_cast<int64_t>(count_);
    };
    return Contacts{twice(0) / 2, twice(1) / 2, twice(2) / 2};
}

void SiteChanges::settle(bool after) {
    uint8_t* const lat = lattice_;
    for (const Site& s : std::span(sites_.data(), count_)) lat[s.offset] = after ? s.after : s.before;
}

}  // namespace quorvex
