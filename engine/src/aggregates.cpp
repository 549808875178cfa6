#include "quorvex/aggregates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace quorvex {

namespace {

constexpr int32_t kTail = 1;

// Folded coordinates of a site and its index in the box (x slowest).
struct Site {
    int32_t x, y, z;
};

int32_t site_index(const Site& s, int32_t edge, int32_t side) {
    return ((s.x + edge) * side + (s.y + edge)) * side + (s.z + edge);
}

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

    index_tails(box);
    // Each neighbouring pair of tail sites is met once, from the site whose
    // step up the axis (through the wrap) reaches the other; at EDGE = 0 that
    // step returns to the site itself, which joins nothing.  A neighbour of
    // the same molecule (a bond, a fold) joins nothing either.
    const int32_t edge = box.sizes.edge, side = box.sizes.side();
    const int32_t steps[3] = {side * side, side, 1}, across = 2 * edge;  // index steps up x, y, z
    for (const Tail& t : tails_) {
        const int32_t at[3] = {t.x, t.y, t.z};
        for (int axis = 0; axis < 3; ++axis) {
            const int32_t n = t.site + (at[axis] == edge ? -across * steps[axis] : steps[axis]);
            const int32_t other = owner(n);
            if (other != 0 && other != t.molecule) unite(t.molecule - 1, other - 1);
        }
    }
    number_aggregates(molecules);
    return result_;
}

// The tail segments with their folded sites, in segment-major order (the
// table holds a segment of every molecule in a row), then the table of
// site -> molecule.
void AggregateAnalyzer::index_tails(const BoxView& box) {
    const Sizes& z = box.sizes;
    tails_.clear();
    for (int32_t s = 1; s <= z.segments; ++s)
        for (int32_t m = 1; m <= z.molecules; ++m) {
            if (box.kind(m, s) != kTail) continue;
            const Site at{fold(box.x(m, s), z.edge), fold(box.y(m, s), z.edge), fold(box.z(m, s), z.edge)};
            tails_.push_back(Tail{at.x, at.y, at.z, site_index(at, z.edge, z.side()), m});
        }
    // At most half full, so probes stay short.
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

int32_t AggregateAnalyzer::owner(int32_t site) const {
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

void AggregateAnalyzer::unite(int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (tree_size_[static_cast<size_t>(a)] < tree_size_[static_cast<size_t>(b)]) std::swap(a, b);
    parent_[static_cast<size_t>(b)] = a;
    tree_size_[static_cast<size_t>(a)] += tree_size_[static_cast<size_t>(b)];
}

void AggregateAnalyzer::number_aggregates(int32_t molecules) {
    result_ = Aggregates{};
    result_.id.resize(static_cast<size_t>(molecules));
    std::vector<int32_t> label(static_cast<size_t>(molecules), -1);  // root -> aggregate
    for (int32_t m = 0; m < molecules; ++m) {
        int32_t& k = label[static_cast<size_t>(find(m))];
        if (k < 0) {
            k = result_.count();
            result_.sizes.push_back(0);
        }
        result_.id[static_cast<size_t>(m)] = k;
        ++result_.sizes[static_cast<size_t>(k)];
    }
    for (int32_t n : result_.sizes) {
        result_.largest = std::max(result_.largest, n);
        result_.free_chains += n == 1;
    }
}

}  // namespace quorvex
