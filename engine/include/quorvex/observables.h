// Observables of a configuration and of a run: chain size over molecules and
// the aggregation-number distribution accumulated over samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/box.h"

namespace quorvex {

// Mean squared end-to-end distance <R^2> and mean squared radius of gyration
// <Rg^2> over the molecules, from the unwrapped coordinates (exact integer
// sums; 0 for chains of one segment, NaN in a box without molecules).
struct ChainSize {
    double r2 = 0;
    double rg2 = 0;
};
ChainSize chain_size(const BoxView& box);

// The time-series columns that describe a configuration, in this order:
// aggregates, largest, free_chains, mean_aggregation, R2, Rg2.
const std::vector<std::string>& configuration_columns();
std::vector<double> configuration_values(const Aggregates& a, const ChainSize& size);

// Aggregation-number distribution: how many aggregates of each size were
// seen, summed over the samples added.  The samples are also kept in blocks
// of consecutive samples (block sums of the counts, the aggregates and the
// molecules): at most kMaxBlocks blocks, pairs merged and the block length
// doubled when full, so the per-bin errors come from blocking the
// production samples in memory bounded by kMaxBlocks times the sizes seen.
class AggregationHistogram {
public:
    void add(const Aggregates& a);
    // Merges another histogram (e.g. of another replica) into this one.
    AggregationHistogram& operator+=(const AggregationHistogram& other);
    void reset();
    // The counts as one line of text, and back (std::invalid_argument on
    // text that is not such a line), for a run's saved state.
    std::string state() const;
    void set_state(const std::string& text);

    int64_t samples() const { return samples_; }
    int32_t max_size() const { return static_cast<int32_t>(counts_.size()) - 1; }  // -1 when empty
    int64_t count(int32_t n) const;  // aggregates of n molecules over all samples
    // Fraction of aggregates that have n molecules, and fraction of molecules
    // that sit in aggregates of n molecules; NaN before any sample.
    double number_fraction(int32_t n) const;
    double weight_fraction(int32_t n) const;
    // Standard errors of the two fractions by blocking (estimate() over the
    // block sums of the linearised ratio c_n - f_n A, divided by the mean
    // block sum of the denominator A: aggregates, or molecules).  NaN when
    // the blocks do not cover every sample (a state restored from a run
    // before the blocks were kept) or fewer than two blocks are complete.
    double number_fraction_error(int32_t n) const;
    double weight_fraction_error(int32_t n) const;

    static constexpr std::size_t kMaxBlocks = 512;

private:
    struct Block {
        std::vector<int64_t> counts;  // counts[n]: aggregates of n molecules in the block's samples
        int64_t aggregates = 0, molecules = 0, samples = 0;
        void add(const Block& o);
    };
    void push(Block b);  // a complete block
    double ratio_error(int32_t n, bool weight) const;

    std::vector<int64_t> counts_;  // counts_[n]: aggregates of n molecules
    int64_t aggregates_ = 0;
    int64_t molecules_ = 0;
    int64_t samples_ = 0;
    std::vector<Block> blocks_;  // complete blocks of block_size_ samples
    Block current_;              // the samples after the last complete block
    int64_t block_size_ = 1;
    bool blocks_cover_ = true;  // every sample is in the blocks
};

// Writes the distribution as CSV with the header
// "aggregation_number,count,number_fraction,weight_fraction,
// number_fraction_error,weight_fraction_error", one row per size seen at
// least once; the errors are the histogram's blocking errors ("nan" when it
// has none).  Throws std::runtime_error naming the file when it
// cannot be written.
void write_aggregates_csv(const std::string& path, const AggregationHistogram& h);

}  // namespace quorvex
