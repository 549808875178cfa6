#include "quorvex/aggregates.h"

#include "chain_sums.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace quorvex {

namespace {

constexpr int32_t kTail = 1;

// Fibonacci hashing: the high bits of the product pick the slot.
uint32_t hash_slot(int32_t site, int shift) { return static_cast<uint32_t>(site) * 0x9E3779B1u >> shift; }

// Folds a coordinate of a chain into -edge ... edge given the image of the
// chain's first segment (`base`, a multiple of the side: that coordinate less
// its folded value), with one correction made without a branch: the segments
// of a chain lie within a box side of its first one unless the box is
// smaller than the chain, and only those further out take the loop.
inline int32_t fold_near(int64_t v, int64_t base, int64_t edge, int64_t side) {
    int64_t w = v - base;
    w -= w > edge ? side : 0;
    w += w < -edge ? side : 0;
    if (static_cast<uint64_t>(w + edge) >= static_cast<uint64_t>(side)) [[unlikely]] {
        while (w > edge) w -= side;
        while (w < -edge) w += side;
    }
    return static_cast<int32_t>(w);
}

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
    parent_.resize(static_cast<size_t>(molecules) + 1);
    tree_size_.assign(static_cast<size_t>(molecules) + 1, 1);
    for (int32_t m = 0; m <= molecules; ++m) parent_[static_cast<size_t>(m)] = m;

    list_tails(box);
    if (box.sizes.edge <= kDenseEdge) {
        // Every site of the padded box has its entry; those of the tails and
        // their images are set here and reset afterwards, so that all are 0
        // between calls.
        const int64_t p = box.sizes.side() + 1;
        if (dense_.size() < static_cast<size_t>(p * p * p)) dense_.resize(static_cast<size_t>(p * p * p), 0);
        const auto set = [this](int32_t value) {
            for (const Tail& t : tails())
                dense_[static_cast<size_t>(t.site)] = static_cast<uint16_t>(value * t.molecule);
            for (const Tail& t : images_)
                dense_[static_cast<size_t>(t.site)] = static_cast<uint16_t>(value * t.molecule);
        };
        set(1);
        join_neighbours(box, [this](int32_t site) { return int32_t{dense_[static_cast<size_t>(site)]}; });
        set(0);
    } else {
        hash_tails();
        join_neighbours(box, [this](int32_t site) { return hashed_owner(site); });
    }
    number_aggregates(molecules);
    return result_;
}

// The tail segments with their folded sites, molecule by molecule, indexed in
// the box padded by one layer of sites beyond +EDGE on each axis; a tail on a
// face at -EDGE also goes to the padding layer opposite (its image), so that
// the step up an axis from any site of the box reaches its neighbour through
// the wrap without a test.  A chain is folded from its first segment's image
// (fold_near), so a coordinate takes comparisons, not a division, however far
// the unwrapped chain has travelled; that image is kept from the last call
// while the first segment still lies in it, since the fold of a coordinate
// far out takes a division.
void AggregateAnalyzer::list_tails(const BoxView& box) {
    const Sizes& z = box.sizes;
    const QV_COORD& table = *box.table;
    const int32_t edge = z.edge, side = z.side(), p = side + 1;
    const int32_t steps[3] = {p * p, p, 1};
    // Room for every segment, filled through a local pointer (push_back
    // would keep the vector's end in memory across the loop).
    const size_t room = static_cast<size_t>(z.segment_count());
    if (tails_.size() < room) tails_.resize(room);
    Tail* out = tails_.data();
    images_.clear();
    if (bases_edge_ != edge) {
        bases_.clear();
        bases_edge_ = edge;
    }
    // A new molecule starts from the image 0, tested like any other.
    if (bases_.size() < static_cast<size_t>(z.molecules)) bases_.resize(static_cast<size_t>(z.molecules), {0, 0, 0});
    // The chain size takes the same rows (ChainSums, as chain_size).
    double r2_sum = 0, rg2_sum = 0;
    for (int32_t m = 1; m <= z.molecules; ++m) {
        const int32_t* first = table[1][m - 1];
        std::array<int64_t, 3>& b = bases_[static_cast<size_t>(m) - 1];
        for (int axis = 0; axis < 3; ++axis)
            if (static_cast<uint64_t>(first[axis] - b[axis] + edge) >= static_cast<uint64_t>(side)) [[unlikely]]
                b[axis] = int64_t{first[axis]} - fold(first[axis], edge);
        const int64_t bx = b[0], by = b[1], bz = b[2];
        ChainSums size(first);
        for (int32_t s = 1; s <= z.segments; ++s) {
            const int32_t* row = table[s][m - 1];
            size.add(row);
            if (row[3] != kTail) continue;
            const int32_t at[3] = {fold_near(row[0], bx, edge, side) + edge, fold_near(row[1], by, edge, side) + edge,
                                   fold_near(row[2], bz, edge, side) + edge};
            const int32_t site = (at[0] * p + at[1]) * p + at[2];
            *out++ = Tail{site, m};
            if (at[0] == 0 || at[1] == 0 || at[2] == 0) [[unlikely]]
                for (int axis = 0; axis < 3; ++axis)
                    if (at[axis] == 0) images_.push_back(Tail{site + side * steps[axis], m});
        }
        size.add_to(z.segments, r2_sum, rg2_sum);
    }
    r2_sum_ = r2_sum;
    rg2_sum_ = rg2_sum;
    molecules_ = z.molecules;
    tail_count_ = static_cast<size_t>(out - tails_.data());
}

// Each neighbouring pair of tail sites is met once, from the site whose step
// up the axis (through the wrap) reaches the other; at EDGE = 0 that step
// reaches the site's own image, which joins nothing.  A neighbour of the same
// molecule (a bond, a fold) joins nothing either.  The tails come molecule by
// molecule, so the root of the molecule at hand is kept between its
// neighbours rather than searched again.
template <class Owner>
void AggregateAnalyzer::join_neighbours(const BoxView& box, Owner owner) {
    const int32_t p = box.sizes.side() + 1;
    const int32_t steps[3] = {p * p, p, 1};
    int32_t molecule = 0, root = 0;
    for (const Tail& t : tails()) {
        if (t.molecule != molecule) {
            molecule = t.molecule;
            root = find(molecule);
        }
        for (int32_t step : steps) {
            const int32_t other = owner(t.site + step);
            const bool nothing = (other == 0) | (other == molecule) | (parent_[static_cast<size_t>(other)] == root);
            if (nothing) continue;
            const int32_t other_root = find(other);
            if (other_root != root) root = link(root, other_root);
        }
    }
}

// The table of site -> molecule for a box too large for the dense array:
// open addressing, at most half full, so probes stay short.
void AggregateAnalyzer::hash_tails() {
    const int64_t entries = static_cast<int64_t>(tail_count_ + images_.size());
    const uint32_t capacity = std::bit_ceil(static_cast<uint32_t>(std::max<int64_t>(16, 2 * entries)));
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    slots_.assign(capacity, Slot{});
    const auto insert = [this](const Tail& t) {
        uint32_t i = hash_slot(t.site, shift_);
        while (slots_[i].site >= 0) i = (i + 1) & mask_;
        slots_[i] = Slot{t.site, t.molecule};
    };
    for (const Tail& t : tails()) insert(t);
    for (const Tail& t : images_) insert(t);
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
    for (int32_t m = 1; m <= molecules; ++m) {
        const int32_t r = find(m);
        int32_t& k = tree_size_[static_cast<size_t>(r)];
        if (k > 0) {
            k = -1 - result_.count();
            result_.sizes.push_back(0);
        }
        const int32_t aggregate = -1 - k;
        result_.id[static_cast<size_t>(m) - 1] = aggregate;
        ++result_.sizes[static_cast<size_t>(aggregate)];
    }
    for (int32_t n : result_.sizes) {
        result_.largest = std::max(result_.largest, n);
        result_.free_chains += n == 1;
    }
}

}  // namespace quorvex
