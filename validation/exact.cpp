/*
 * Counts by exhaustive enumeration the states of short chains on a cubic lattice and derives exact
 * thermal averages from them. There are three enumerations: one chain in open space, a fixed
 * number of labelled chains on a torus, and unordered sets of chains on a torus for each number up
 * to a maximum. Each is a depth-first search that updates a running contact count when it places
 * something and restores it when it backs out. Finished states are gathered into classes of equal
 * contact counts, so energies and temperature enter only afterwards and one enumeration serves
 * many of them.
 */
#include "exact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>

namespace quorvex::exact {

namespace {

constexpr int kSteps[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};

using Key = std::array<int64_t, 3>;

// Groups states by their three contact counts. The energy depends on the state through these
// alone, so a class needs just its number of states and the sums of its sizes, not the states
// themselves.
struct Tally {
    std::map<Key, ContactClass> classes;
    void add(const Contacts& c, double weight, double r2, double rg2) {
        ContactClass& k = classes[{c.tail_tail, c.head_head, c.head_tail}];
        k.contacts = c;
        k.states += weight;
        k.sum_r2 += weight * r2;
        k.sum_rg2 += weight * rg2;
    }
    DensityOfStates result() const {
        DensityOfStates out;
        for (const auto& [key, k] : classes) out.push_back(k);
        return out;
    }
};

// A non-bonded pair of segments of kinds a and b: like or head-tail.
void add_contact(Contacts& c, int a, int b, int sign) { c.add_pair(a, b, sign); }

// End-to-end distance squared and radius of gyration squared of a walk.
std::pair<double, double> sizes_of(const std::vector<std::array<int, 3>>& w) {
    const std::size_t n = w.size();
    double r2 = 0, sum2 = 0;
    std::array<double, 3> sum{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const double d = w[n - 1][static_cast<std::size_t>(k)] - w[0][static_cast<std::size_t>(k)];
        r2 += d * d;
    }
    for (const auto& p : w)
        for (int k = 0; k < 3; ++k) {
            sum[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k)];
            sum2 += double{1} * p[static_cast<std::size_t>(k)] * p[static_cast<std::size_t>(k)];
        }
    double cm2 = 0;
    for (double s : sum) cm2 += (s / n) * (s / n);
    return {r2, sum2 / n - cm2};
}

// Walks on an open grid large enough that no walk reaches its border.
class ChainEnumerator {
public:
    // With the first segment at the origin, coordinates stay within n - 1 and the neighbours
    // looked up within n, so 2n + 1 sites per axis hold every lookup without a bounds check.
    ChainEnumerator(int n, int heads)
        : n_(n), heads_(heads), side_(2 * n + 1), grid_(static_cast<std::size_t>(side_ * side_ * side_), 0) {
        walk_.resize(static_cast<std::size_t>(n));
    }
    // Segments 0 and 1 are never lifted again, so an object serves for one run. For n = 4 the
    // search finds 25 walks, which the factor 6 makes 150; 4 of the 25 close three sides of a
    // square and have one contact, giving 24 states in that class.
    DensityOfStates run() {
        place(0, {0, 0, 0});
        if (n_ == 1) {
            record();
        } else {
            // The first step along +x; the six directions give equal classes.
            place(1, {1, 0, 0});
            extend(2);
        }
        DensityOfStates out = tally_.result();
        const double copies = n_ == 1 ? 1.0 : 6.0;
        // Scales the number of states and the sums alike, so the mean sizes of a class do not
        // change; its contacts belong to a single state and are left alone.
        for (ContactClass& k : out) {
            k.states *= copies;
            k.sum_r2 *= copies;
            k.sum_rg2 *= copies;
        }
        return out;
    }

private:
    int kind(int i) const { return i < heads_ ? 2 : 1; }
    std::size_t index(const std::array<int, 3>& p) const {
        return static_cast<std::size_t>(((p[0] + n_) * side_ + p[1] + n_) * side_ + p[2] + n_);
    }
    // Puts segment i at p and counts its contacts with segments before i - 1.
    void place(int i, const std::array<int, 3>& p) {
        walk_[static_cast<std::size_t>(i)] = p;
        // Stores i + 1 so that 0 can mean an empty site; the lookups subtract 1 again and get -1
        // for empty.
        grid_[index(p)] = i + 1;
        for (const auto& s : kSteps) {
            const int j = grid_[index({p[0] + s[0], p[1] + s[1], p[2] + s[2]})] - 1;
            if (j >= 0 && j != i - 1) add_contact(contacts_, kind(i), kind(j), +1);
        }
    }
    // Undoes place(i). Later segments have already been lifted, so the same neighbours are met and
    // exactly the contacts that place added are taken off. The entry in walk_ may stay, as the
    // next place(i) overwrites it.
    void lift(int i) {
        const auto& p = walk_[static_cast<std::size_t>(i)];
        for (const auto& s : kSteps) {
            const int j = grid_[index({p[0] + s[0], p[1] + s[1], p[2] + s[2]})] - 1;
            if (j >= 0 && j != i - 1 && j < i) add_contact(contacts_, kind(i), kind(j), -1);
        }
        grid_[index(p)] = 0;
    }
    void record() {
        const auto [r2, rg2] = sizes_of(walk_);
        tally_.add(contacts_, 1.0, r2, rg2);
    }
    void extend(int i) {
        if (i == n_) {
            record();
            return;
        }
        // The reference stays good through the recursion: deeper calls write only entries from i
        // on, and walk_ is never resized.
        const auto& q = walk_[static_cast<std::size_t>(i - 1)];
        for (const auto& s : kSteps) {
            const std::array<int, 3> p{q[0] + s[0], q[1] + s[1], q[2] + s[2]};
            if (grid_[index(p)] != 0) continue;
            place(i, p);
            extend(i + 1);
            lift(i);
        }
    }

    int n_, heads_, side_;
    std::vector<int> grid_;
    std::vector<std::array<int, 3>> walk_;
    Contacts contacts_;
    Tally tally_;
};

// Labelled chains on a torus, molecule after molecule.
class BoxEnumerator {
public:
    explicit BoxEnumerator(const Sizes& s)
        : s_(s), side_(s.side()), grid_(static_cast<std::size_t>(side_ * side_ * side_), Cell{}) {
        walks_.assign(static_cast<std::size_t>(s.molecules),
                      std::vector<std::array<int, 3>>(static_cast<std::size_t>(s.segments)));
    }
    DensityOfStates run() {
        start(0);
        return tally_.result();
    }

private:
    struct Cell {
        int mol = -1;
        int seg = -1;
    };
    int kind(int seg) const { return seg < s_.heads ? 2 : 1; }
    // The remainder of a negative number is negative in C++, hence the second step: with side 3,
    // -1 gives -1, then 2.
    int wrap(int v) const { return ((v % side_) + side_) % side_; }
    std::size_t index(const std::array<int, 3>& p) const {
        return static_cast<std::size_t>((wrap(p[0]) * side_ + wrap(p[1])) * side_ + wrap(p[2]));
    }
    bool free(const std::array<int, 3>& p) const { return grid_[index(p)].mol < 0; }
    // Contacts of segment i of molecule m at p with everything placed before
    // it, its bonded predecessor excluded.
    Contacts contacts_at(int m, int i, const std::array<int, 3>& p) const {
        Contacts c;
        for (const auto& s : kSteps) {
            const Cell& o = grid_[index({p[0] + s[0], p[1] + s[1], p[2] + s[2]})];
            if (o.mol < 0 || (o.mol == m && o.seg == i - 1)) continue;
            add_contact(c, kind(i), kind(o.seg), +1);
        }
        return c;
    }
    void put(int m, int i, const std::array<int, 3>& p) {
        walks_[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)] = p;
        const Contacts c = contacts_at(m, i, p);
        contacts_ += c;
        grid_[index(p)] = {m, i};
        stack_.push_back(c);
    }
    // Only the latest put can be undone, because the contacts to subtract come from the top of
    // stack_. The search keeps this order by pairing each put with a take after the recursion
    // returns.
    void take(const std::array<int, 3>& p) {
        grid_[index(p)] = Cell{};
        contacts_ = contacts_ - stack_.back();
        stack_.pop_back();
    }
    // Tries each free site of the box for the first segment of molecule m. The whole remainder of
    // the search, later molecules included, runs inside extend, so after take the grid is as it
    // was before.
    void start(int m) {
        if (m == s_.molecules) {
            record();
            return;
        }
        const int e = s_.edge;
        for (int x = -e; x <= e; ++x)
            for (int y = -e; y <= e; ++y)
                for (int z = -e; z <= e; ++z) {
                    const std::array<int, 3> p{x, y, z};
                    if (!free(p)) continue;
                    put(m, 0, p);
                    extend(m, 1);
                    take(p);
                }
    }
    void extend(int m, int i) {
        if (i == s_.segments) {
            // A finished chain does not end the branch: the next molecule is started with this one
            // still in place, and a state is recorded when none is left.
            start(m + 1);
            return;
        }
        const auto& q = walks_[static_cast<std::size_t>(m)][static_cast<std::size_t>(i - 1)];
        for (const auto& s : kSteps) {
            const std::array<int, 3> p{q[0] + s[0], q[1] + s[1], q[2] + s[2]};
            if (!free(p)) continue;
            put(m, i, p);
            extend(m, i + 1);
            take(p);
        }
    }
    void record() {
        double r2 = 0, rg2 = 0;
        for (const auto& w : walks_) {
            const auto [a, b] = sizes_of(w);
            r2 += a;
            rg2 += b;
        }
        // The sizes are means over the chains of the state, so that they compare with those of a
        // single chain.
        tally_.add(contacts_, 1.0, r2 / s_.molecules, rg2 / s_.molecules);
    }

    Sizes s_;
    int side_;
    std::vector<Cell> grid_;
    std::vector<std::vector<std::array<int, 3>>> walks_;
    std::vector<Contacts> stack_;
    Contacts contacts_;
    Tally tally_;
};

// Sets of placements on a torus, in increasing order of placement, for
// every number of molecules up to K.
class OpenBoxEnumerator {
public:
    explicit OpenBoxEnumerator(const Sizes& s) : s_(s), side_(s.side()) {
        const int v = side_ * side_ * side_;
        neighbours_.resize(static_cast<std::size_t>(v));
        for (int x = 0; x < side_; ++x)
            for (int y = 0; y < side_; ++y)
                for (int z = 0; z < side_; ++z)
                    for (int d = 0; d < 6; ++d)
                        neighbours_[static_cast<std::size_t>(index(x, y, z))][static_cast<std::size_t>(d)] =
                            index(x + kSteps[d][0], y + kSteps[d][1], z + kSteps[d][2]);
        grid_.assign(static_cast<std::size_t>(v), Cell{});
        std::vector<int> walk;
        // The list needs only the neighbour table; it is complete before choose() starts and does
        // not change after that, so its indices and references hold for the whole search.
        for (int site = 0; site < v; ++site) {
            walk.assign(1, site);
            walks(walk);
        }
        tallies_.resize(static_cast<std::size_t>(s.molecules) + 1);
    }
    std::vector<DensityOfStates> run() {
        // The empty box is one state without contacts, the M = 0 term of the open sums. Sizes are
        // not followed in this enumeration, hence the zeros.
        tallies_[0].add(Contacts{}, 1.0, 0, 0);
        choose(0, 1);
        std::vector<DensityOfStates> out;
        for (const Tally& t : tallies_) out.push_back(t.result());
        return out;
    }
    std::size_t placements() const { return placements_.size(); }

private:
    struct Cell {
        int mol = -1;
        int seg = -1;
    };
    int index(int x, int y, int z) const {
        auto w = [this](int v) { return ((v % side_) + side_) % side_; };
        return (w(x) * side_ + w(y)) * side_ + w(z);
    }
    int kind(int seg) const { return seg < s_.heads ? 2 : 1; }
    // Extends the walk by each neighbour not yet in it. The linear search is enough for such short
    // chains, and it works on wrapped site numbers, so a walk cannot meet itself across the border
    // either.
    void walks(std::vector<int>& walk) {
        if (static_cast<int>(walk.size()) == s_.segments) {
            placements_.push_back(walk);
            return;
        }
        for (int d = 0; d < 6; ++d) {
            const int next = neighbours_[static_cast<std::size_t>(walk.back())][static_cast<std::size_t>(d)];
            if (std::find(walk.begin(), walk.end(), next) != walk.end()) continue;
            walk.push_back(next);
            walks(walk);
            walk.pop_back();
        }
    }
    // Only other molecules need a check here, as a placement never visits a site twice.
    bool fits(const std::vector<int>& p) const {
        for (int site : p)
            if (grid_[static_cast<std::size_t>(site)].mol >= 0) return false;
        return true;
    }
    // Lays placement p as molecule m, counting its contacts with everything
    // laid before each segment (its bonded predecessor excluded).
    Contacts put(int m, const std::vector<int>& p) {
        Contacts c;
        for (int i = 0; i < s_.segments; ++i) {
            const int site = p[static_cast<std::size_t>(i)];
            for (int o : neighbours_[static_cast<std::size_t>(site)]) {
                const Cell& n = grid_[static_cast<std::size_t>(o)];
                if (n.mol < 0 || (n.mol == m && n.seg == i - 1)) continue;
                add_contact(c, kind(i), kind(n.seg), +1);
            }
            grid_[static_cast<std::size_t>(site)] = {m, i};
        }
        return c;
    }
    void take(const std::vector<int>& p) {
        for (int site : p) grid_[static_cast<std::size_t>(site)] = Cell{};
    }
    // Lays one more placement, from index `first` on, as molecule m, and records the set at once,
    // so a single search fills the tallies of every molecule count. Passing k + 1 down keeps the
    // indices increasing and a placement from being used twice.
    void choose(std::size_t first, int m) {
        for (std::size_t k = first; k < placements_.size(); ++k) {
            const std::vector<int>& p = placements_[k];
            if (!fits(p)) continue;
            const Contacts c = put(m, p);
            contacts_ += c;
            tallies_[static_cast<std::size_t>(m)].add(contacts_, 1.0, 0, 0);
            if (m < s_.molecules) choose(k + 1, m + 1);
            contacts_ = contacts_ - c;
            take(p);
        }
    }

    Sizes s_;
    int side_;
    std::vector<std::array<int, 6>> neighbours_;
    std::vector<std::vector<int>> placements_;
    std::vector<Cell> grid_;
    std::vector<Tally> tallies_;
    Contacts contacts_;
};

// ln of the sum over the classes of M molecules of z^M exp(-H/t) times
// `f`(M, H), relative to `shift`.
template <class F>
double open_sum(const std::vector<DensityOfStates>& states, const Energies& e, double t, double z, double shift, F f) {
    double sum = 0;
    for (std::size_t m = 0; m < states.size(); ++m)
        for (const ContactClass& k : states[m]) {
            const double h = k.contacts.energy(e);
            // The power of z is taken into the exponent as M ln z, so that the shift can cancel
            // its size together with the energy's. This needs z > 0, as with z = 0 the term for M
            // = 0 would be 0 * ln 0, not a number.
            sum += k.states * std::exp(static_cast<double>(m) * std::log(z) - h / t - shift) *
                   f(static_cast<double>(m), h);
        }
    return sum;
}

// The largest exponent over all classes. Used as the shift, it makes each exponential at most 1
// and the largest equal to 1, so the sums neither overflow nor vanish together.
double log_weight_bound(const std::vector<DensityOfStates>& states, const Energies& e, double t, double z) {
    double bound = -INFINITY;
    for (std::size_t m = 0; m < states.size(); ++m)
        for (const ContactClass& k : states[m])
            bound = std::max(bound, static_cast<double>(m) * std::log(z) - k.contacts.energy(e) / t);
    return bound;
}

}  // namespace

std::vector<DensityOfStates> open_box_states(const Sizes& sizes) {
    // A chain no longer than the side ends at most side - 1 steps from its start, so it cannot
    // reach a periodic image of one of its own sites.
    if (sizes.molecules < 1 || sizes.segments < 1 || sizes.edge < 1 || sizes.segments > sizes.side())
        throw std::invalid_argument("open_box_states: K >= 1, at least one segment, edge >= 1, segments <= side");
    return OpenBoxEnumerator(sizes).run();
}

// The constructor already lists the placements, so no search over sets is run; the molecule count
// of 1 only keeps the tallies small. Two segments at edge 1 give 27 * 6 = 162.
double placements(const Sizes& sizes) {
    Sizes one = sizes;
    one.molecules = 1;
    return static_cast<double>(OpenBoxEnumerator(one).placements());
}

OpenAverages open_averages(const std::vector<DensityOfStates>& states, const Energies& e, double t, double z) {
    const double shift = log_weight_bound(states, e, t, z);
    // The shift is a common factor of this sum and the ones below, so it drops out of each
    // quotient. With one-segment chains, K = 1, edge 1 and z = 1/27, the empty box and the 27
    // placements weigh 1 each: mean 0.5, variance 0.5 - 0.25 = 0.25.
    const double xi = open_sum(states, e, t, z, shift, [](double, double) { return 1.0; });
    OpenAverages a;
    a.molecules = open_sum(states, e, t, z, shift, [](double m, double) { return m; }) / xi;
    a.molecules_variance =
        open_sum(states, e, t, z, shift, [](double m, double) { return m * m; }) / xi - a.molecules * a.molecules;
    a.energy = open_sum(states, e, t, z, shift, [](double, double h) { return h; }) / xi;
    return a;
}

double insertion_ratio(const std::vector<DensityOfStates>& states, const Energies& e, double t, int m) {
    if (m < 0 || m + 1 >= static_cast<int>(states.size())) throw std::invalid_argument("insertion_ratio: 0 <= M < K");
    auto q = [&](int count) {
        double sum = 0;
        for (const ContactClass& k : states[static_cast<std::size_t>(count)])
            sum += k.states * std::exp(-k.contacts.energy(e) / t);
        return sum;
    };
    // Q_M = M! times the sets of M placements.
    return q(m + 1) * (m + 1) / q(m);
}

DensityOfStates chain_states(int n, int heads) {
    if (n < 1 || n > 16 || heads < 0 || heads > n)
        throw std::invalid_argument("chain_states: 1 <= n <= 16, 0 <= heads <= n");
    return ChainEnumerator(n, heads).run();
}

DensityOfStates box_states(const Sizes& sizes) {
    if (sizes.molecules < 1 || sizes.segments < 1 || sizes.edge < 1 || sizes.segments > sizes.side())
        throw std::invalid_argument("box_states: at least one molecule of one segment, edge >= 1, segments <= side");
    return BoxEnumerator(sizes).run();
}

Averages averages(const DensityOfStates& states, const Energies& e, double t) {
    // Weights relative to the lowest energy, so that nothing overflows.
    double lowest = INFINITY;
    for (const ContactClass& k : states) lowest = std::min(lowest, k.contacts.energy(e));
    double z = 0, h = 0, h2 = 0, r2 = 0, rg2 = 0;
    for (const ContactClass& k : states) {
        const double energy = k.contacts.energy(e);
        const double w = std::exp(-(energy - lowest) / t);
        z += w * k.states;
        h += w * k.states * energy;
        h2 += w * k.states * energy * energy;
        // The class sums already run over all its states, so unlike the energy terms they are not
        // multiplied by k.states.
        r2 += w * k.sum_r2;
        rg2 += w * k.sum_rg2;
    }
    Averages a;
    a.energy = h / z;
    // Mean square less squared mean; the weights' common factor has already dropped out through
    // the division by z.
    a.energy_variance = h2 / z - a.energy * a.energy;
    a.r2 = r2 / z;
    a.rg2 = rg2 / z;
    return a;
}

}  // namespace quorvex::exact
