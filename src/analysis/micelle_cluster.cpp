// Clustering of the candidate list into micelles: merge, duplicates,
// numbering, best site per micelle and the two orderings.
//
// The merge and numbering steps are double loops over the candidate list whose
// outcome depends on the exact order of the updates.  They are computed here
// with the same outcome but without visiting every pair: only entries near the
// current position can change, and those are found through a grid of cells at
// least one radius wide.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <unordered_map>

#include "analysis/micelle.h"
#include "analysis/micelle_grid.h"

namespace qv::micelle {

Lengths lengths(int32_t maxn) {
    Lengths r;
    r.width = static_cast<int32_t>(std::floor(std::sqrt(maxn / 2.0))) + 1;
    r.merge_radius = 2 * std::sqrt(static_cast<double>(maxn));
    r.number_radius = 3 * std::sqrt(static_cast<double>(maxn));
    r.LE = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(maxn))));
    return r;
}

int64_t squared_below(double r) {
    if (!(r > 0)) return 0;  // sqrt(m) < r holds for no m
    auto below = [r](int64_t m) { return std::sqrt(static_cast<double>(m)) < r; };
    int64_t m = std::max<int64_t>(0, static_cast<int64_t>(r * r) - 4);
    while (m > 0 && !below(m)) --m;
    while (below(m)) ++m;
    return m;
}

namespace {

int64_t squared_distance(const Candidate& a, const Candidate& b) {
    return squared_length(int64_t{a.x} - b.x, int64_t{a.y} - b.y, int64_t{a.z} - b.z);
}

// The merge step's double loop: for I, for J: if entries I and J are closer
// than the radius, the one with the lower score (J on equal scores) takes the
// position and score of the other.
//
// Every entry always carries the (position, score) of some original entry,
// its value; values are only copied, so each entry is described by the index
// of the original entry whose value it holds.  While I runs through its inner
// loop, only entries whose value lies within the radius of I's current value
// do anything: an entry with a better value makes I take it, any other takes
// I's value.  So the inner loop jumps, for the current value of I, to the
// first entry (from the current J on) holding a nearby better value, hands
// I's value to every entry before it that holds a nearby value, lets I take
// the better value there and goes on from the next J.
//
// Most values are held by their own entry alone ("single" values).  For them
// the holder is the value's index, so the nearby single values, sorted by
// index, are visited from J on only until the first better one; the worse
// ones passed on the way lose their only entry for good.  The few values
// that have ever had another holder are kept apart in a grid of their own
// and looked at in full.
//
// Values and entries share their indices: value v is the (position, score)
// entry v had before the loop.
class MergeByValues {
public:
    MergeByValues(const std::vector<Candidate>& entries, int64_t t);

    // One iteration of the outer loop: entry I runs through its inner loop.
    void run_outer(int32_t I);

    // The value entry e holds.
    const Candidate& value_of(int32_t e) const { return values_[at(held_[at(e)])]; }

private:
    static constexpr size_t CACHE = 4096;  // values whose nearby single values are kept

    // Where I's inner loop leaves its current value: at `entry` (the first J
    // from the current one on that holds a nearby better value), for `value`.
    // entry n and value -1: no such J.
    struct Switch {
        int32_t entry;
        int32_t value;
    };

    // Per value: whether any entry still holds it, whether another entry has
    // ever held it (it is then "multi": its holders are listed), and its first
    // and last holder.
    struct Holding {
        int32_t first, last;
        bool dead = false;
        bool multi = false;
    };

    // The nearby single values of one value, sorted by index.  They only ever
    // leave the list, so a left one is skipped through `next` for good.
    struct NearSingles {
        int32_t of = -1;
        std::vector<int32_t> values;
        std::vector<int32_t> next;  // next[i]: a position >= i that may still be in the list
        size_t live(size_t i);      // first position >= i still in the list
        void drop(size_t i) { next[i] = static_cast<int32_t>(i + 1); }
    };

    static size_t at(int32_t i) { return static_cast<size_t>(i); }
    double score(int32_t v) const { return values_[at(v)].score; }
    bool near(int32_t v, int32_t w) const { return squared_distance(values_[at(v)], values_[at(w)]) < t_; }

    NearSingles& singles_near(int32_t cur);
    Switch first_better_multi(int32_t cur, int32_t j);
    void first_better_single(int32_t cur, int32_t j, Switch& sw);
    void hand_over(int32_t cur, int32_t j, int32_t until);
    void take(int32_t cur, int32_t e);
    void make_multi(int32_t v);
    void refresh(int32_t v);

    const std::vector<Candidate> values_;
    const int32_t n_;
    const int64_t t_;                         // closer than the radius: squared distance below t_
    std::vector<int32_t> held_;               // the value each entry holds
    std::vector<Holding> holding_;            // per value
    std::vector<std::set<int32_t>> holders_;  // per multi value: its holders other than the running I
    Grid singles_;                            // single values (dead and multi ones leave it when met)
    DynamicGrid multis_;                      // multi values
    std::vector<NearSingles> cache_;          // slot v % size: the list of the last value v looked up there
    int32_t running_ = -1;                    // entry I of the outer loop, kept out of the holder lists
    // Scratch of one step of the inner loop: worse nearby values whose
    // holders take I's value.
    std::vector<int32_t> worse_singles_, worse_multis_, near_multis_;
    bool took_ = false;  // the current value gained a holder in this step
};

std::vector<std::array<int32_t, 3>> positions(const std::vector<Candidate>& c) {
    std::vector<std::array<int32_t, 3>> p;
    p.reserve(c.size());
    for (const Candidate& a : c) p.push_back({a.x, a.y, a.z});
    return p;
}

MergeByValues::MergeByValues(const std::vector<Candidate>& entries, int64_t t)
    : values_(entries),
      n_(static_cast<int32_t>(entries.size())),
      t_(t),
      held_(entries.size()),
      holding_(entries.size()),
      holders_(entries.size()),
      singles_(positions(entries), t),
      multis_(positions(entries), t),
      cache_(std::min(CACHE, entries.size())) {
    std::iota(held_.begin(), held_.end(), 0);
    for (int32_t v = 0; v < n_; ++v) holding_[at(v)].first = holding_[at(v)].last = v;
}

size_t MergeByValues::NearSingles::live(size_t i) {
    size_t r = i;
    while (r < next.size() && at(next[r]) != r) r = at(next[r]);
    while (i < r) {  // shorten the path
        const size_t k = at(next[i]);
        next[i] = static_cast<int32_t>(r);
        i = k;
    }
    return r;
}

// A single value turns multi when it gains a holder; its own entry is then
// listed among its holders (unless it is the running I).
void MergeByValues::make_multi(int32_t v) {
    Holding& h = holding_[at(v)];
    if (h.multi) return;
    h.multi = true;
    if (!h.dead && v != running_) holders_[at(v)].insert(v);
    const Candidate& p = values_[at(v)];
    multis_.add(v, p.x, p.y, p.z);
}

// After the holder list of a multi value changed.
void MergeByValues::refresh(int32_t v) {
    Holding& h = holding_[at(v)];
    const std::set<int32_t>& hs = holders_[at(v)];
    if (hs.empty()) {
        h.dead = true;
    } else {
        h.first = *hs.begin();
        h.last = *hs.rbegin();
    }
}

MergeByValues::NearSingles& MergeByValues::singles_near(int32_t cur) {
    NearSingles& slot = cache_[at(cur) % cache_.size()];
    if (slot.of == cur) return slot;
    slot.of = cur;
    slot.values.clear();
    const Candidate& c = values_[at(cur)];
    singles_.around(c.x, c.y, c.z, [&](int32_t v, int64_t x, int64_t y, int64_t z) {
        const Holding& h = holding_[at(v)];
        if (h.dead || h.multi) return false;  // neither ever becomes single again
        if (squared_length(x - c.x, y - c.y, z - c.z) < t_ && v != cur) slot.values.push_back(v);
        return true;
    });
    std::sort(slot.values.begin(), slot.values.end());
    slot.next.resize(slot.values.size());
    std::iota(slot.next.begin(), slot.next.end(), 0);
    return slot;
}

// Nearby multi values: the first holder from j on of each better one; the
// worse ones holding an entry from j on are kept in worse_multis_.
MergeByValues::Switch MergeByValues::first_better_multi(int32_t cur, int32_t j) {
    Switch sw{n_, -1};
    worse_multis_.clear();
    near_multis_.clear();
    const Candidate& c = values_[at(cur)];
    multis_.around(c.x, c.y, c.z, [&](int32_t v) {
        if (holding_[at(v)].dead) return false;
        if (v != cur && near(v, cur)) near_multis_.push_back(v);
        return true;
    });
    for (int32_t v : near_multis_) {
        const Holding& h = holding_[at(v)];
        if (h.last < j) continue;
        if (score(v) > c.score) {
            if (h.first >= sw.entry) continue;
            const int32_t first = h.first >= j ? h.first : *holders_[at(v)].lower_bound(j);
            if (first < sw.entry) sw = {first, v};
        } else {
            worse_multis_.push_back(v);
        }
    }
    return sw;
}

// Nearby single values, each held by its own entry: from j on, up to the
// first better one or the switch found so far.  The worse ones passed are
// kept in worse_singles_ and leave the list.
void MergeByValues::first_better_single(int32_t cur, int32_t j, Switch& sw) {
    worse_singles_.clear();
    NearSingles& list = singles_near(cur);
    const std::vector<int32_t>& L = list.values;
    const size_t from = static_cast<size_t>(std::lower_bound(L.begin(), L.end(), j) - L.begin());
    for (size_t i = list.live(from); i < L.size() && L[i] < sw.entry; i = list.live(i + 1)) {
        const int32_t v = L[i];
        const Holding& h = holding_[at(v)];
        if (h.dead || h.multi) {  // no longer a single value: for good
            list.drop(i);
            continue;
        }
        if (score(v) > score(cur)) {
            sw = {v, v};
            return;
        }
        worse_singles_.push_back(v);
        list.drop(i);  // it takes cur's value in hand_over
    }
}

void MergeByValues::take(int32_t cur, int32_t e) {
    if (!took_) {
        make_multi(cur);
        took_ = true;
    }
    held_[at(e)] = cur;
    holders_[at(cur)].insert(e);
}

// Every entry from j to `until` (exclusive) holding a worse nearby value
// takes cur.
void MergeByValues::hand_over(int32_t cur, int32_t j, int32_t until) {
    took_ = false;
    for (int32_t v : worse_singles_) {
        holding_[at(v)].dead = true;  // its only entry leaves it
        take(cur, v);
    }
    for (int32_t v : worse_multis_) {
        if (holding_[at(v)].first >= until) continue;
        std::set<int32_t>& hs = holders_[at(v)];
        for (auto it = holding_[at(v)].first >= j ? hs.begin() : hs.lower_bound(j); it != hs.end() && *it < until;) {
            take(cur, *it);
            it = hs.erase(it);
        }
        refresh(v);
    }
    if (took_) {
        holding_[at(cur)].first = *holders_[at(cur)].begin();
        holding_[at(cur)].last = *holders_[at(cur)].rbegin();
    }
}

void MergeByValues::run_outer(int32_t I) {
    // While I runs through its inner loop, the value it holds (cur) is left
    // out of every comparison, so I is taken out of its holders and put back
    // into those of its final value at the end.
    int32_t cur = held_[at(I)];
    running_ = I;
    if (holding_[at(cur)].multi) holders_[at(cur)].erase(I);
    int32_t j = 0;  // next J of the inner loop
    for (;;) {
        Switch sw = first_better_multi(cur, j);
        first_better_single(cur, j, sw);
        hand_over(cur, j, sw.entry);
        if (sw.value < 0) break;
        // I takes the better value: it leaves cur and joins sw.value.
        if (holding_[at(cur)].multi)
            refresh(cur);
        else if (cur == I)
            holding_[at(cur)].dead = true;  // held by I alone
        cur = sw.value;
        j = sw.entry + 1;
    }
    held_[at(I)] = cur;
    if (cur != I || holding_[at(cur)].multi) {
        make_multi(cur);
        holders_[at(cur)].insert(I);
        refresh(cur);
    }
}

}  // namespace

// Entries closer than the radius: the one with the lower score (J on equal
// scores) takes the position and score of the other, in the double loop's
// order.
void merge(std::vector<Candidate>& c, double radius) {
    const int64_t t = squared_below(radius);
    if (c.empty() || t == 0) return;
    MergeByValues loop(c, t);
    const int32_t n = static_cast<int32_t>(c.size());
    for (int32_t I = 0; I < n; ++I) loop.run_outer(I);
    for (int32_t e = 0; e < n; ++e) {
        const Candidate& v = loop.value_of(e);
        Candidate& d = c[static_cast<size_t>(e)];
        d.x = v.x;
        d.y = v.y;
        d.z = v.z;
        d.score = v.score;
    }
}

// For I, for J > I: a score equal to entry I's becomes 0.  Only the first
// entry of each non-zero score keeps it.
void drop_duplicates(std::vector<Candidate>& c) {
    std::vector<int32_t> idx(c.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) {
        return c[static_cast<size_t>(a)].score < c[static_cast<size_t>(b)].score;
    });
    for (size_t i = 0; i < idx.size();) {
        const double s = c[static_cast<size_t>(idx[i])].score;
        size_t k = i + 1;
        while (k < idx.size() && c[static_cast<size_t>(idx[k])].score == s) ++k;
        if (s != 0)
            for (size_t q = i + 1; q < k; ++q) c[static_cast<size_t>(idx[q])].score = 0;
        i = k;
    }
}

// For I: an unnumbered entry with a non-zero score opens micelle MN+1; then
// every unnumbered entry J >= I closer than the radius to the entry at list
// position MN joins micelle MN.
//
// Between two openings the reference and the list are unchanged, and the
// opening iteration has already numbered every nearby entry from I on, so
// only the opening iterations number anything.  Entries are grouped by
// position; once a group near the reference has been numbered from I on, no
// later opening (at a larger I) can number any of its entries again.
int32_t number(std::vector<Candidate>& c, double radius) {
    const int32_t n = static_cast<int32_t>(c.size());
    const int64_t t = squared_below(radius);
    struct PosKey {
        int32_t x, y, z;
        bool operator==(const PosKey&) const = default;
    };
    struct PosHash {
        size_t operator()(const PosKey& k) const {
            uint64_t h = static_cast<uint32_t>(k.x) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint32_t>(k.y) * 0xC2B2AE3D27D4EB4FULL + (h >> 31);
            h ^= static_cast<uint32_t>(k.z) * 0x165667B19E3779F9ULL + (h >> 29);
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    std::unordered_map<PosKey, int32_t, PosHash> group_of;
    std::vector<std::vector<int32_t>> groups;  // entries of each position, increasing
    std::vector<Candidate> where;              // one entry per group, for its position
    std::vector<std::array<int32_t, 3>> pts;
    for (int32_t e = 0; e < n; ++e) {
        const Candidate& a = c[static_cast<size_t>(e)];
        auto [it, fresh] = group_of.try_emplace(PosKey{a.x, a.y, a.z}, static_cast<int32_t>(groups.size()));
        if (fresh) {
            groups.emplace_back();
            where.push_back(a);
            pts.push_back({a.x, a.y, a.z});
        }
        groups[static_cast<size_t>(it->second)].push_back(e);
    }
    Grid grid(pts, t);
    std::vector<char> spent(groups.size(), 0);

    int32_t MN = 0;
    for (int32_t I = 0; I < n; ++I) {
        Candidate& a = c[static_cast<size_t>(I)];
        if (a.number != 0 || a.score == 0) continue;
        a.number = ++MN;
        const Candidate ref = c[static_cast<size_t>(MN - 1)];
        grid.around(ref.x, ref.y, ref.z, [&](int32_t g, int32_t, int32_t, int32_t) {
            if (spent[static_cast<size_t>(g)]) return false;
            if (!(squared_distance(where[static_cast<size_t>(g)], ref) < t)) return true;
            const std::vector<int32_t>& es = groups[static_cast<size_t>(g)];
            for (auto it = std::lower_bound(es.begin(), es.end(), I); it != es.end(); ++it)
                if (c[static_cast<size_t>(*it)].number == 0) c[static_cast<size_t>(*it)].number = MN;
            spent[static_cast<size_t>(g)] = 1;
            return false;
        });
    }
    return MN;
}

std::vector<Column> centres_by_peak(const std::vector<Candidate>& c, int32_t MN) {
    // MICELLE1: the peak score of each micelle, and its best site.
    std::vector<double> MICELLE1(static_cast<size_t>(MN) + 1, 0.0);
    std::vector<Column> MICELLE(static_cast<size_t>(MN) + 1, Column{});
    for (const Candidate& a : c) {
        if (a.number < 1 || a.number > MN) continue;
        if (a.score > MICELLE1[static_cast<size_t>(a.number)]) {
            MICELLE1[static_cast<size_t>(a.number)] = a.score;
            Column& col = MICELLE[static_cast<size_t>(a.number)];
            col[CENTRE_X] = a.x;
            col[CENTRE_Y] = a.y;
            col[CENTRE_Z] = a.z;
        }
    }
    std::vector<int32_t> order(static_cast<size_t>(MN));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return MICELLE1[static_cast<size_t>(a)] > MICELLE1[static_cast<size_t>(b)];
    });
    std::vector<Column> AMICELLE;
    AMICELLE.reserve(order.size());
    for (int32_t m : order) AMICELLE.push_back(MICELLE[static_cast<size_t>(m)]);
    return AMICELLE;
}

void order_by_size(std::vector<Column>& table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const Column& a, const Column& b) { return a[AGGREGATION] > b[AGGREGATION]; });
}

}  // namespace qv::micelle
