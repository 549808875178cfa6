/*
 * Reduces analysed configurations of the box to numbers for output: mean chain sizes, one row of
 * observables per configuration, and a histogram of aggregate sizes gathered over the run. The
 * histogram books each configuration twice, in running totals and in blocks of consecutive
 * configurations. The fractions are read from the totals, their error estimates from the scatter
 * between complete blocks. The flag blocks_cover_ tells whether the blocks can be used for errors;
 * merging histograms or restoring an older state can clear it. The text written by state() is what
 * set_state() reads back, and the CSV writer uses only the public queries.
 */
#include "quorvex/observables.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "chain_sums.h"
#include "number_text.h"
#include "quorvex/statistics.h"

namespace quorvex {

// The table is indexed by segment first, from 1, and by molecule second, from 0. The first
// segment's site both starts the sums and is added as s = 1. A box without molecules gives 0/0, so
// both means are NaN.
ChainSize chain_size(const BoxView& box) {
    const int32_t molecules = box.sizes.molecules, n = box.sizes.segments;
    double r2 = 0, rg2 = 0;
    for (int32_t m = 1; m <= molecules; ++m) {
        ChainSums c((*box.table)[1][m - 1]);
        for (int32_t s = 1; s <= n; ++s) c.add((*box.table)[s][m - 1]);
        c.add_to(n, r2, rg2);
    }
    return {r2 / molecules, rg2 / molecules};
}

const std::vector<std::string>& configuration_columns() {
    static const std::vector<std::string> names{"aggregates",       "largest", "free_chains",
                                                "mean_aggregation", "R2",      "Rg2"};
    return names;
}

// The order must match configuration_columns() entry by entry; nothing checks it, so a new
// observable has to go to the same place in both lists.
std::vector<double> configuration_values(const Aggregates& a, const ChainSize& size) {
    return {static_cast<double>(a.count()),
            static_cast<double>(a.largest),
            static_cast<double>(a.free_chains),
            a.mean_aggregation(),
            size.r2,
            size.rg2};
}

// Takes one configuration. Sizes {1, 1, 3} add 2 to the count of size 1 and 1 to that of size 3,
// so 3 aggregates, 5 molecules and 1 sample, in the totals and in the open block alike. Sizes must
// not be negative, as they index the counts.
void AggregationHistogram::add(const Aggregates& a) {
    for (int32_t n : a.sizes) {
        if (n >= static_cast<int32_t>(counts_.size())) counts_.resize(static_cast<size_t>(n) + 1, 0);
        ++counts_[static_cast<size_t>(n)];
        ++aggregates_;
        molecules_ += n;
        if (n >= static_cast<int32_t>(current_.counts.size())) current_.counts.resize(static_cast<size_t>(n) + 1, 0);
        ++current_.counts[static_cast<size_t>(n)];
        ++current_.aggregates;
        current_.molecules += n;
    }
    ++samples_;
    // The block closes on its last sample and a fresh one must replace it: the moved-from block
    // would keep its old sample count and never meet the block length again. push() may double
    // block_size_, which then holds for the fresh, still empty block.
    if (++current_.samples == block_size_) {
        push(std::move(current_));
        current_ = Block{};
    }
}

void AggregationHistogram::Block::add(const Block& o) {
    if (o.counts.size() > counts.size()) counts.resize(o.counts.size(), 0);
    for (size_t n = 0; n < o.counts.size(); ++n) counts[n] += o.counts[n];
    aggregates += o.aggregates;
    molecules += o.molecules;
    samples += o.samples;
}

// Keeps the number of blocks below kMaxBlocks however long the run is. With a limit of 8, the
// eighth block of 10 samples would turn the list into four blocks of 20.
void AggregationHistogram::push(Block b) {
    blocks_.push_back(std::move(b));
    if (blocks_.size() < kMaxBlocks) return;
    // Full: merge pairs, doubling the block length (an even count here).
    for (size_t k = 0; k < blocks_.size() / 2; ++k) {
        // Slot k is never ahead of slot 2k, so what it overwrites has already been merged and the
        // merge needs no second list.
        Block merged = std::move(blocks_[2 * k]);
        merged.add(blocks_[2 * k + 1]);
        blocks_[k] = std::move(merged);
    }
    blocks_.resize(blocks_.size() / 2);
    block_size_ *= 2;
}

AggregationHistogram& AggregationHistogram::operator+=(const AggregationHistogram& other) {
    if (other.counts_.size() > counts_.size()) counts_.resize(other.counts_.size(), 0);
    for (size_t n = 0; n < other.counts_.size(); ++n) counts_[n] += other.counts_[n];
    aggregates_ += other.aggregates_;
    molecules_ += other.molecules_;
    samples_ += other.samples_;
    // The other's complete blocks follow this one's, at the longer of the two
    // block lengths; the samples of partial blocks are not covered.
    blocks_cover_ = blocks_cover_ && other.blocks_cover_ && current_.samples == 0 && other.current_.samples == 0;
    // A copy, since the other histogram is const and its blocks may have to be merged in pairs
    // first.
    std::vector<Block> theirs = other.blocks_;
    int64_t their_size = other.block_size_;
    // Five blocks become three: two merged pairs and the odd one at its old length.
    const auto halve = [](std::vector<Block>& v) {
        std::vector<Block> out;
        for (size_t k = 0; k + 1 < v.size(); k += 2) {
            out.push_back(v[k]);
            out.back().add(v[k + 1]);
        }
        if (v.size() % 2) out.push_back(v.back());  // a shorter last block
        v = std::move(out);
    };
    while (their_size < block_size_) halve(theirs), their_size *= 2;
    while (block_size_ < their_size) halve(blocks_), block_size_ *= 2;
    for (Block& b : theirs) push(std::move(b));
    return *this;
}

// Assigning a new object also restores the block length, the open block and blocks_cover_, which
// clearing the counts alone would miss.
void AggregationHistogram::reset() { *this = AggregationHistogram{}; }

namespace {
// Writes the number of pairs, then size and count of each: counts {0, 2, 0, 1} give " 2 1 2 3 1".
void write_block_counts(std::ostringstream& s, const std::vector<int64_t>& counts) {
    size_t nonzero = 0;
    for (int64_t c : counts) nonzero += c != 0;
    s << ' ' << nonzero;
    for (size_t n = 0; n < counts.size(); ++n)
        if (counts[n]) s << ' ' << n << ' ' << counts[n];
}
}  // namespace

// The totals come first. One configuration with sizes {1, 1, 3} starts the text with "1 3 5 4 0 2
// 0 1": samples, aggregates, molecules, the length of the counts and the counts from size 0 on.
std::string AggregationHistogram::state() const {
    std::ostringstream s;
    s << samples_ << ' ' << aggregates_ << ' ' << molecules_ << ' ' << counts_.size();
    for (int64_t c : counts_) s << ' ' << c;
    // The blocks follow: "blocks" (or "noblocks"), the block length and
    // count, then per block (the partial one last) its samples, aggregates,
    // molecules and its nonzero counts as pairs.
    if (!blocks_cover_) return s.str() + " noblocks";
    // The number written leaves out the partial block, so one block more than it says follows.
    s << " blocks " << block_size_ << ' ' << blocks_.size();
    for (const Block* b = blocks_.data(); b != blocks_.data() + blocks_.size() + 1; ++b) {
        const Block& k = b == blocks_.data() + blocks_.size() ? current_ : *b;
        s << ' ' << k.samples << ' ' << k.aggregates << ' ' << k.molecules;
        write_block_counts(s, k.counts);
    }
    return s.str();
}

// Fills a separate histogram and assigns it at the very end, so a text that is refused leaves this
// one as it was.
void AggregationHistogram::set_state(const std::string& text) {
    std::istringstream in(text);
    AggregationHistogram h;
    int64_t n = -1;
    in >> h.samples_ >> h.aggregates_ >> h.molecules_ >> n;
    // The length is bounded before the resize, so a damaged number cannot ask for a huge
    // allocation.
    if (!in || n < 0 || n > 100000 || h.samples_ < 0 || h.aggregates_ < 0 || h.molecules_ < 0)
        throw std::invalid_argument("not a state of an aggregation histogram");
    h.counts_.resize(static_cast<size_t>(n));
    for (int64_t& c : h.counts_)
        if (!(in >> c) || c < 0) throw std::invalid_argument("not a state of an aggregation histogram");
    const auto bad = [] { throw std::invalid_argument("not a state of an aggregation histogram"); };
    std::string word;
    // A state written before the blocks were kept ends here: its samples are
    // in no block.
    h.blocks_cover_ = false;
    if (in >> word) {
        if (word == "blocks") {
            int64_t size = 0, count = -1;
            // The count stays below kMaxBlocks because push() merges as soon as the limit is
            // reached.
            if (!(in >> size >> count) || size < 1 || count < 0 || count >= static_cast<int64_t>(kMaxBlocks)) bad();
            h.block_size_ = size;
            for (int64_t b = 0; b <= count; ++b) {
                Block k;
                int64_t pairs = -1;
                if (!(in >> k.samples >> k.aggregates >> k.molecules >> pairs) || pairs < 0 || pairs > n) bad();
                for (int64_t p = 0; p < pairs; ++p) {
                    int64_t size_n = -1, c = -1;
                    // Sizes must lie inside the total counts, and a count of 0 is refused because
                    // the writer leaves zeros out.
                    if (!(in >> size_n >> c) || size_n < 0 || size_n >= n || c < 1) bad();
                    if (size_n >= static_cast<int64_t>(k.counts.size()))
                        k.counts.resize(static_cast<size_t>(size_n) + 1, 0);
                    k.counts[static_cast<size_t>(size_n)] = c;
                }
                (b == count ? h.current_ : h.blocks_.emplace_back()) = std::move(k);
            }
            h.blocks_cover_ = true;
        } else if (word != "noblocks") {
            bad();
        }
        if (in >> word) bad();
    }
    *this = std::move(h);
}

int64_t AggregationHistogram::count(int32_t n) const {
    return n >= 0 && n <= max_size() ? counts_[static_cast<size_t>(n)] : 0;
}

// For sizes {1, 1, 3}, size 1 has the number fraction 2/3 and the weight fraction 2/5. Without
// aggregates the result is NaN.
double AggregationHistogram::number_fraction(int32_t n) const {
    return aggregates_ ? static_cast<double>(count(n)) / static_cast<double>(aggregates_) : std::nan("");
}

double AggregationHistogram::weight_fraction(int32_t n) const {
    return molecules_ ? static_cast<double>(n * count(n)) / static_cast<double>(molecules_) : std::nan("");
}

// The fraction is a ratio of sums, F = sum c / sum A; its error to first
// order is that of the mean of y_b = c_b - F A_b over the blocks, divided by
// the mean of A_b.
double AggregationHistogram::ratio_error(int32_t n, bool weight) const {
    // One block shows no scatter, so at least two are needed.
    if (!blocks_cover_ || blocks_.size() < 2) return std::nan("");
    const double f = weight ? weight_fraction(n) : number_fraction(n);
    std::vector<double> y;
    double denominator = 0;
    y.reserve(blocks_.size());
    for (const Block& b : blocks_) {
        // A block's counts end at its own largest size; a larger n was not seen in it and counts
        // as 0.
        const double c = n >= 0 && static_cast<size_t>(n) < b.counts.size()
                             ? static_cast<double>(b.counts[static_cast<size_t>(n)])
                             : 0.0;
        const double a = static_cast<double>(weight ? b.molecules : b.aggregates);
        // With A = 4 and 6, c = 2 and 4 and no partial block, F is 0.6, y is -0.4 and 0.4, and the
        // error of their mean is divided by 5.
        y.push_back((weight ? n * c : c) - f * a);
        denominator += a;
    }
    denominator /= static_cast<double>(blocks_.size());
    if (!(denominator > 0)) return std::nan("");
    return estimate(y).error / denominator;
}

double AggregationHistogram::number_fraction_error(int32_t n) const { return ratio_error(n, false); }
double AggregationHistogram::weight_fraction_error(int32_t n) const { return ratio_error(n, true); }

void write_aggregates_csv(const std::string& path, const AggregationHistogram& h) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "aggregation_number,count,number_fraction,weight_fraction,number_fraction_error,weight_fraction_error\n";
    for (int32_t n = 1; n <= h.max_size(); ++n) {
        if (h.count(n) == 0) continue;
        out << n << ',' << h.count(n) << ',' << number_text(h.number_fraction(n)) << ','
            << number_text(h.weight_fraction(n)) << ',' << number_text(h.number_fraction_error(n)) << ','
            << number_text(h.weight_fraction_error(n)) << '\n';
    }
    // Flushing before the test brings out write errors, such as a full disk, that the destructor
    // would swallow.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quorvex
