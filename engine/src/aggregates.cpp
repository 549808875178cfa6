#include "quorvex/aggregates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace quorvex {

namespace {

constexpr int32_t kTail = 1;

// Fibonacci hashing: the high bits of the product pick the slot.
uint32_t hash_slot(int32_t site, int shift) { return static_cast<uint32_t>(site) * 0x9E3779B1u >> shift; }

}  // namespace

double Aggregates::mean_aggregation() const {
    int64_t molecules = 0, aggregates = 0;
    for (int32_t n : sizes)
        if (n >= 2) {
            molecules += n;
            ++aggregates;
        }
    return aggregates ? static_cast<double>(molecules) / static_cast<double>(aggregates) : std::nan("");
}

const Aggregates& AggregateAnalyzer::analyze(const BoxView& box) {
    const int32_t molecules = box.sizes.molecules;
    parent_.resize(static_cast<size_t>(molecules));
    tree_size_.assign(static_cast<size_t>(molecules), 1);
    for (int32_t m = 0; m < molecules; ++m) parent_[static_cast<size_t>(m)] = m;

    list_tails(box);
    const int64_t side = box.sizes.side();
    if (side * side * side <= kDenseSites) {
        // Every site of the box has its entry; the entries of the tails are
        // set here and reset afterwards, so that all are 0 between calls.
        if (dense_.size() < static_cast<size_t>(side * side * side))
            dense_.resize(static_cast<size_t>(side * side * side), 0);
        for (const Tail& t : tails_) dense_[static_cast<size_t>(t.site)] = static_cast<uint16_t>(t.molecule);
        join_neighbours(box, [this](int32_t site) { return int32_t{dense_[static_cast<size_t>(site)]}; });
        for (const Tail& t : tails_) dense_[static_cast<size_t>(t.site)] = 0;
    } else {
        hash_tails();
        join_neighbours(box, [this](int32_t site) { return hashed_owner(site); });
    }
    number_aggregates(molecules);
    return result_;
}

// The tail segments with their folded sites, molecule by molecule.
void AggregateAnalyzer::list_tails(const BoxView& box) {
    const Sizes& z = box.sizes;
    const int32_t edge = z.edge, side = z.side();
    tails_.clear();
    for (int32_t m = 1; m <= z.molecules; ++m)
        for (int32_t s = 1; s <= z.segments; ++s) {
            const int32_t* row = (*box.table)[s][m - 1];
            if (row[3] != kTail) continue;
            const int32_t x = fold(row[0], edge), y = fold(row[1], edge), zz = fold(row[2], edge);
            tails_.push_back(Tail{x, y, zz, ((x + edge) * side + (y + edge)) * side + (zz + edge), m});
        }
}

// Each neighbouring pair of tail sites is met once, from the site whose step
// up the axis (through the wrap) reaches the other; at EDGE = 0 that step
// returns to the site itself, which joins nothing.  A neighbour of the same
// molecule (a bond, a fold) joins nothing either.  The tails come molecule by
// molecule, so the root of the molecule at hand is kept between its
// neighbours rather than searched again.
template <class Owner>
void AggregateAnalyzer::join_neighbours(const BoxView& box, Owner owner) {
    const int32_t edge = box.sizes.edge, side = box.sizes.side();
    const int32_t steps[3] = {side * side, side, 1}, across = 2 * edge;  // index steps up x, y, z
    int32_t molecule = 0, root = -1;
    for (const Tail& t : tails_) {
        if (t.molecule != molecule) {
            molecule = t.molecule;
            root = find(molecule - 1);
        }
        const int32_t at[3] = {t.x, t.y, t.z};
        for (int axis = 0; axis < 3; ++axis) {
            const int32_t other = owner(t.site + (at[axis] == edge ? -across * steps[axis] : steps[axis]));
            if (other == 0 || other == molecule) continue;
            const int32_t other_root = find(other - 1);
            if (other_root != root) root = link(root, other_root);
        }
    }
}

// The table of site -> molecule for a box too large for a dense one: open
// addressing, at most half full, so probes stay short.
void AggregateAnalyzer::hash_tails() {
    const uint32_t capacity =
        std::bit_ceil(static_cast<uint32_t>(std::max<int64_t>(16, 2 * static_cast<int64_t>(tails_.size()))));
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    slots_.assign(capacity, Slot{});
    for (const Tail& t : tails_) {
        uint32_t i = hash_slot(t.site, shift_);
        while (slots_[i].site >= 0) i = (i + 1) & mask_;
        slots_[i] = Slot{t.site, t.molecule};
    }
}

int32_t AggregateAnalyzer::hashed_owner(int32_t site) const {
    for (uint32_t i = hash_slot(site, shift_);; i = (i + 1) & mask_) {
        if (slots_[i].site == site) return slots_[i].molecule;
        if (slots_[i].site < 0) return 0;
    }
}

int32_t AggregateAnalyzer::find(int32_t m) {
    while (parent_[static_cast<size_t>(m)] != m) {
        int32_t& p = parent_[static_cast<size_t>(m)];
        p = parent_[static_cast<size_t>(p)];  // path halving
        m = p;
    }
    return m;
}

int32_t AggregateAnalyzer::link(int32_t a, int32_t b) {
    if (tree_size_[static_cast<size_t>(a)] < tree_size_[static_cast<size_t>(b)]) std::swap(a, b);
    parent_[static_cast<size_t>(b)] = a;
    tree_size_[static_cast<size_t>(a)] += tree_size_[static_cast<size_t>(b)];
    return a;
}

void AggregateAnalyzer::number_aggregates(int32_t molecules) {
    result_.id.resize(static_cast<size_t>(molecules));
    result_.sizes.clear();
    result_.largest = 0;
    result_.free_chains = 0;
    // A root's aggregate, kept in its tree_size_ entry (no longer needed) as
    // -1 - k.
    for (int32_t m = 0; m < molecules; ++m) {
        const int32_t r = find(m);
        int32_t& k = tree_size_[static_cast<size_t>(r)];
        if (k > 0) {
            k = -1 - result_.count();
            result_.sizes.push_back(0);
        }
        const int32_t aggregate = -1 - k;
        result_.id[static_cast<size_t>(m)] = aggregate;
        ++result_.sizes[static_cast<size_t>(aggregate)];
    }
    for (int32_t n : result_.sizes) {
        result_.largest = std::max(result_.largest, n);
        result_.free_chains += n == 1;
    }
}

}  // namespace quorvex
