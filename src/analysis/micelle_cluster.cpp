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
    r.LL = static_cast<int32_t>(std::floor(std::sqrt(maxn / 2.0))) + 1;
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
    const int64_t dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y,
                  dz = static_cast<int64_t>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// The double loop: for I, for J: if entries I and J are closer than the
// radius, the one with the lower score (J on equal scores) takes the position
// and score of the other.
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
void merge(std::vector<Candidate>& c, double radius) {
    constexpr size_t CACHE = 256;
    const int32_t n = static_cast<int32_t>(c.size());
    const int64_t t = squared_below(radius);
    if (n == 0 || t == 0) return;
    const std::vector<Candidate> v0 = c;  // the values
    std::vector<int32_t> val(static_cast<size_t>(n));
    std::iota(val.begin(), val.end(), 0);
    std::vector<std::set<int32_t>> holders(static_cast<size_t>(n));
    std::vector<std::array<int32_t, 3>> pts;
    for (int32_t e = 0; e < n; ++e) {
        holders[static_cast<size_t>(e)].insert(e);
        pts.push_back({v0[static_cast<size_t>(e)].x, v0[static_cast<size_t>(e)].y, v0[static_cast<size_t>(e)].z});
    }
    Grid grid(pts, t);
    std::vector<char> dead(static_cast<size_t>(n), 0);  // values that no entry holds any more

    // Live values within the radius of a value, kept for a few recent values.
    struct NearList {
        int32_t of = -1;
        std::vector<int32_t> values;
    };
    std::vector<NearList> cache(CACHE);
    for (int32_t I = 0; I < n; ++I) {
        int32_t cur = val[static_cast<size_t>(I)];
        int32_t j = 0;  // next J of the inner loop
        for (;;) {
            const Candidate& cv = v0[static_cast<size_t>(cur)];
            // Values never come back once no entry holds them, so a list kept
            // from an earlier round of the same value only loses members.
            NearList& slot = cache[static_cast<size_t>(cur) % cache.size()];
            if (slot.of == cur) {
                size_t k = 0;
                for (int32_t v : slot.values)
                    if (!dead[static_cast<size_t>(v)]) slot.values[k++] = v;
                slot.values.resize(k);
            } else {
                slot.of = cur;
                slot.values.clear();
                grid.around(cv.x, cv.y, cv.z, [&](int32_t v, int64_t x, int64_t y, int64_t z) {
                    if (dead[static_cast<size_t>(v)]) return false;  // no entry holds it any more
                    x -= cv.x;
                    y -= cv.y;
                    z -= cv.z;
                    if (x * x + y * y + z * z < t && v != cur) slot.values.push_back(v);
                    return true;
                });
            }
            const std::vector<int32_t>& nearby = slot.values;
            int32_t jsw = n, vsw = -1;  // first entry that makes I take its value
            for (int32_t v : nearby) {
                if (!(v0[static_cast<size_t>(v)].score > cv.score)) continue;
                const std::set<int32_t>& hs = holders[static_cast<size_t>(v)];
                if (*hs.rbegin() < j || *hs.begin() >= jsw) continue;
                const int32_t first = *hs.begin() >= j ? *hs.begin() : *hs.lower_bound(j);
                if (first < jsw) {
                    jsw = first;
                    vsw = v;
                }
            }
            std::set<int32_t>& mine = holders[static_cast<size_t>(cur)];
            for (int32_t v : nearby) {
                if (v0[static_cast<size_t>(v)].score > cv.score) continue;
                std::set<int32_t>& hs = holders[static_cast<size_t>(v)];
                if (*hs.rbegin() < j || *hs.begin() >= jsw) continue;
                for (auto it = *hs.begin() >= j ? hs.begin() : hs.lower_bound(j); it != hs.end() && *it < jsw;) {
                    val[static_cast<size_t>(*it)] = cur;
                    mine.insert(*it);
                    it = hs.erase(it);
                }
                if (hs.empty()) dead[static_cast<size_t>(v)] = 1;
            }
            if (vsw < 0) break;
            mine.erase(I);
            if (mine.empty()) dead[static_cast<size_t>(cur)] = 1;
            val[static_cast<size_t>(I)] = vsw;
            holders[static_cast<size_t>(vsw)].insert(I);
            cur = vsw;
            j = jsw + 1;
        }
    }
    for (int32_t e = 0; e < n; ++e) {
        const Candidate& v = v0[static_cast<size_t>(val[static_cast<size_t>(e)])];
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
            col[1] = a.x;
            col[2] = a.y;
            col[3] = a.z;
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
    std::stable_sort(table.begin(), table.end(), [](const Column& a, const Column& b) { return a[4] > b[4]; });
}

}  // namespace qv::micelle
