// The chain size of one chain from its table rows: the squared end-to-end
// distance and N^2 * Rg^2 as exact integers.  Positions are taken relative
// to the first segment, so the sums stay small however far the unwrapped
// chain has travelled.  Rows are added in order, the three axes of a row
// together; chain_size and the aggregate analyzer's pass over the table both
// sum with it, so that they give the same numbers.
#pragma once

#include <cstdint>

namespace quorvex {

class ChainSums {
public:
    explicit ChainSums(const int32_t* first) : ox_(first[0]), oy_(first[1]), oz_(first[2]) {}
    void add(const int32_t* row) {
        lx_ = row[0] - ox_;
        ly_ = row[1] - oy_;
        lz_ = row[2] - oz_;
        sx_ += lx_;
        sy_ += ly_;
        sz_ += lz_;
        sq_ += lx_ * lx_ + ly_ * ly_ + lz_ * lz_;
    }
    int64_t r2() const { return lx_ * lx_ + ly_ * ly_ + lz_ * lz_; }
    // n: the number of rows added.
    int64_t n2_rg2(int64_t n) const { return n * sq_ - (sx_ * sx_ + sy_ * sy_ + sz_ * sz_); }

    // Adds this chain to running sums of R^2 and Rg^2 over the molecules
    // (n segments; each sum divided by the molecules gives the means).
    void add_to(int64_t n, double& r2_sum, double& rg2_sum) const {
        const double nd = static_cast<double>(n);
        r2_sum += static_cast<double>(r2());
        rg2_sum += static_cast<double>(n2_rg2(n)) / (nd * nd);
    }

private:
    int64_t ox_, oy_, oz_;              // the first segment
    int64_t lx_ = 0, ly_ = 0, lz_ = 0;  // the last row added, relative to it
    int64_t sx_ = 0, sy_ = 0, sz_ = 0, sq_ = 0;
};

}  // namespace quorvex
