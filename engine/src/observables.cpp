#include "quorvex/observables.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "number_text.h"

namespace quorvex {

namespace {

// Squared end-to-end distance and N^2 * Rg^2 of one chain, as exact integers.
// Positions are taken relative to the first segment, so the sums stay small
// however far the unwrapped chain has travelled.
struct ChainSums {
    int64_t r2 = 0;
    int64_t n2_rg2 = 0;
};

ChainSums chain_sums(const BoxView& box, int32_t m) {
    const int32_t n = box.sizes.segments;
    const int64_t origin[3] = {box.x(m, 1), box.y(m, 1), box.z(m, 1)};
    ChainSums out;
    for (int axis = 0; axis < 3; ++axis) {
        int64_t sum = 0, sum2 = 0, last = 0;
        for (int32_t s = 1; s <= n; ++s) {
            last = int64_t{(*box.table)[s][m - 1][axis]} - origin[axis];
            sum += last;
            sum2 += last * last;
        }
        out.r2 += last * last;
        out.n2_rg2 += n * sum2 - sum * sum;
    }
    return out;
}

}  // namespace

ChainSize chain_size(const BoxView& box) {
    const int32_t molecules = box.sizes.molecules;
    const double n = box.sizes.segments;
    double r2 = 0, rg2 = 0;
    for (int32_t m = 1; m <= molecules; ++m) {
        const ChainSums c = chain_sums(box, m);
        r2 += static_cast<double>(c.r2);
        rg2 += static_cast<double>(c.n2_rg2) / (n * n);
    }
    return {r2 / molecules, rg2 / molecules};
}

const std::vector<std::string>& configuration_columns() {
    static const std::vector<std::string> names{"aggregates",       "largest", "free_chains",
                                                "mean_aggregation", "R2",      "Rg2"};
    return names;
}

std::vector<double> configuration_values(const Aggregates& a, const ChainSize& size) {
    return {static_cast<double>(a.count()),
            static_cast<double>(a.largest),
            static_cast<double>(a.free_chains),
            a.mean_aggregation(),
            size.r2,
            size.rg2};
}

void AggregationHistogram::add(const Aggregates& a) {
    for (int32_t n : a.sizes) {
        if (n >= static_cast<int32_t>(counts_.size())) counts_.resize(static_cast<size_t>(n) + 1, 0);
        ++counts_[static_cast<size_t>(n)];
        ++aggregates_;
        molecules_ += n;
    }
    ++samples_;
}

AggregationHistogram& AggregationHistogram::operator+=(const AggregationHistogram& other) {
    if (other.counts_.size() > counts_.size()) counts_.resize(other.counts_.size(), 0);
    for (size_t n = 0; n < other.counts_.size(); ++n) counts_[n] += other.counts_[n];
    aggregates_ += other.aggregates_;
    molecules_ += other.molecules_;
    samples_ += other.samples_;
    return *this;
}

void AggregationHistogram::reset() { *this = AggregationHistogram{}; }

std::string AggregationHistogram::state() const {
    std::ostringstream s;
    s << samples_ << ' ' << aggregates_ << ' ' << molecules_ << ' ' << counts_.size();
    for (int64_t c : counts_) s << ' ' << c;
    return s.str();
}

void AggregationHistogram::set_state(const std::string& text) {
    std::istringstream in(text);
    AggregationHistogram h;
    int64_t n = -1;
    in >> h.samples_ >> h.aggregates_ >> h.molecules_ >> n;
    if (!in || n < 0 || n > 100000 || h.samples_ < 0 || h.aggregates_ < 0 || h.molecules_ < 0)
        throw std::invalid_argument("not a state of an aggregation histogram");
    h.counts_.resize(static_cast<size_t>(n));
    for (int64_t& c : h.counts_)
        if (!(in >> c) || c < 0) throw std::invalid_argument("not a state of an aggregation histogram");
    std::string rest;
    if (in >> rest) throw std::invalid_argument("not a state of an aggregation histogram");
    *this = std::move(h);
}

int64_t AggregationHistogram::count(int32_t n) const {
    return n >= 0 && n <= max_size() ? counts_[static_cast<size_t>(n)] : 0;
}

double AggregationHistogram::number_fraction(int32_t n) const {
    return aggregates_ ? static_cast<double>(count(n)) / static_cast<double>(aggregates_) : std::nan("");
}

double AggregationHistogram::weight_fraction(int32_t n) const {
    return molecules_ ? static_cast<double>(n * count(n)) / static_cast<double>(molecules_) : std::nan("");
}

void write_aggregates_csv(const std::string& path, const AggregationHistogram& h) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "aggregation_number,count,number_fraction,weight_fraction\n";
    for (int32_t n = 1; n <= h.max_size(); ++n) {
        if (h.count(n) == 0) continue;
        out << n << ',' << h.count(n) << ',' << number_text(h.number_fraction(n)) << ','
            << number_text(h.weight_fraction(n)) << '\n';
    }
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quorvex
