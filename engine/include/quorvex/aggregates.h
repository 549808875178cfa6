// Aggregates of a configuration: two molecules belong to one aggregate when a
// tail segment of one is a nearest neighbour of a tail segment of the other,
// through the periodic boundary.  A molecule without tail segments is an
// aggregate of its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvex/box.h"

namespace quorvex {

struct Aggregates {
    // Aggregate of molecule m at id[m - 1]; aggregates are numbered 0, 1, ...
    // in the order of their lowest molecule number.
    std::vector<int32_t> id;
    std::vector<int32_t> sizes;  // molecules in aggregate k at sizes[k]
    int32_t largest = 0;         // largest aggregation number (0 in an empty box)
    int32_t free_chains = 0;     // aggregates of one molecule

    int32_t count() const { return static_cast<int32_t>(sizes.size()); }
    // Mean aggregation number of the aggregates of two or more molecules;
    // NaN when there are none.
    double mean_aggregation() const;
};

// Finds the aggregates with union-find over the molecules.  The tail sites
// (folded into the box) give their molecule through a dense array over the
// box's sites, padded by one layer, when EDGE <= kDenseEdge (2 bytes a site,
// only the tails' entries written and reset in a call), and through an
// open-addressing table of site -> molecule sized by the number of tail
// segments in a larger box, so that time and memory stay linear in the
// segments whatever EDGE is.  The analyzer keeps its buffers between calls.
class AggregateAnalyzer {
public:
    // Boxes up to this half edge take the dense array (8.5 MB at EDGE 80).
    static constexpr int32_t kDenseEdge = 80;

    // The box must satisfy the table/lattice invariant (no two segments on
    // one folded site); only the table is read.
    const Aggregates& analyze(const BoxView& box);
    const Aggregates& result() const { return result_; }
    // <R^2> and <Rg^2> of the box of the last analyze, taken in the same pass
    // over the table: the same numbers as chain_size(box) (observables.h).
    double chain_r2() const { return r2_sum_ / molecules_; }
    double chain_rg2() const { return rg2_sum_ / molecules_; }

private:
    struct Slot {
        int32_t site = -1;  // site index, -1 when the slot is empty
        int32_t molecule = 0;
    };
    struct Tail {
        int32_t site;  // index of the folded site in the padded box (x slowest)
        int32_t molecule;
    };
    void list_tails(const BoxView& box);
    template <class Owner>
    void join_neighbours(const BoxView& box, Owner owner);  // owner(site): molecule on a tail site, 0 when none
    void hash_tails();
    int32_t hashed_owner(int32_t site) const;
    int32_t find(int32_t m);
    int32_t link(int32_t a, int32_t b);  // joins two roots, returns the new root
    void number_aggregates(int32_t molecules);

    std::span<const Tail> tails() const { return {tails_.data(), tail_count_}; }
    std::vector<Tail> tails_;      // every tail segment, molecule by molecule: the first tail_count_
    size_t tail_count_ = 0;
    std::vector<std::array<int64_t, 3>> bases_;  // per molecule, the image of its first segment at the last call
    int32_t bases_edge_ = -1;                    // the EDGE they were taken for
    std::vector<Tail> images_;     // the padding layer's images of the tails on the faces at -EDGE
    std::vector<uint16_t> dense_;  // molecule on each site of a small padded box, 0 between calls
    std::vector<Slot> slots_;      // the table of a large box
    uint32_t mask_ = 0;
    int shift_ = 32;
    std::vector<int32_t> parent_;     // union-find forest over molecules 1 ... M (0: no molecule)
    std::vector<int32_t> tree_size_;  // molecules under each root
    Aggregates result_;
    double r2_sum_ = 0, rg2_sum_ = 0;  // chain size summed over the molecules, in molecule order
    double molecules_ = 0;
};

}  // namespace quorvex
