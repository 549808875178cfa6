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
//
// Most values are held by their own entry alone ("single" values).  For them
// the holder is the value's index, so the nearby single values, sorted by
// index, are visited from J on only until the first better one; the worse
// ones passed on the way lose their only entry for good.  The few values
// that have ever had another holder are kept apart in a grid of their own
// and looked at in full.
void merge(std::vector<Candidate>& c, double radius) {
    constexpr size_t CACHE = 4096;
    const int32_t n = static_cast<int32_t>(c.size());
    const int64_t t = squared_below(radius);
    if (n == 0 || t == 0) return;
    const std::vector<Candidate> v0 = c;  // the values
    auto sqdist = [&](int32_t a, int32_t b) {
        const Candidate &p = v0[static_cast<size_t>(a)], &q = v0[static_cast<size_t>(b)];
        const int64_t dx = static_cast<int64_t>(p.x) - q.x, dy = static_cast<int64_t>(p.y) - q.y,
                      dz = static_cast<int64_t>(p.z) - q.z;
        return dx * dx + dy * dy + dz * dz;
    };

    std::vector<int32_t> val(static_cast<size_t>(n));  // the value each entry holds
    std::iota(val.begin(), val.end(), 0);
    std::vector<std::set<int32_t>> holders(static_cast<size_t>(n));  // filled once a value is multi
    std::vector<double> score(static_cast<size_t>(n));
    std::vector<int32_t> hmin(static_cast<size_t>(n)), hmax(static_cast<size_t>(n));  // first and last holder
    std::vector<char> dead(static_cast<size_t>(n), 0);   // no entry holds it any more
    std::vector<char> multi(static_cast<size_t>(n), 0);  // has had a holder other than itself
    std::vector<std::array<int32_t, 3>> pts(static_cast<size_t>(n));
    for (int32_t e = 0; e < n; ++e) {
        const Candidate& v = v0[static_cast<size_t>(e)];
        score[static_cast<size_t>(e)] = v.score;
        hmin[static_cast<size_t>(e)] = hmax[static_cast<size_t>(e)] = e;
        pts[static_cast<size_t>(e)] = {v.x, v.y, v.z};
    }
    Grid grid(pts, t);  // the single values
    DynamicGrid multis(pts, t);  // the multi values

    // A single value turns multi when it gains a holder; its own entry is
    // then listed among its holders.
    int32_t carried = -1;  // the entry I of the outer loop, kept out of the holder sets
    auto make_multi = [&](int32_t v) {
        const size_t u = static_cast<size_t>(v);
        if (multi[u]) return;
        multi[u] = 1;
        if (!dead[u] && v != carried) holders[u].insert(v);
        multis.add(v, v0[u].x, v0[u].y, v0[u].z);
    };
    auto refresh = [&](int32_t v) {  // after the holders of a multi value other than cur changed
        const size_t u = static_cast<size_t>(v);
        if (holders[u].empty()) {
            dead[u] = 1;
        } else {
            hmin[u] = *holders[u].begin();
            hmax[u] = *holders[u].rbegin();
        }
    };
    // Nearby single values of a value, sorted by index, kept for a few
    // recent values; they only lose members over time.
    struct NearList {
        int32_t of = -1;
        std::vector<int32_t> singles;
        std::vector<int32_t> next;  // next[i]: a position >= i that may still be live (skips dropped ones)
        size_t live(size_t i) {      // first position >= i not yet dropped
            size_t r = i;
            while (r < next.size() && static_cast<size_t>(next[r]) != r) r = static_cast<size_t>(next[r]);
            while (i < r) {  // shorten the path
                const size_t k = static_cast<size_t>(next[i]);
                next[i] = static_cast<int32_t>(r);
                i = k;
            }
            return r;
        }
        void drop(size_t i) { next[i] = static_cast<int32_t>(i + 1); }
    };
    std::vector<NearList> cache(std::min<size_t>(CACHE, static_cast<size_t>(n)));
    std::vector<int32_t> near_multi, lower_multi, lower_single;

    for (int32_t I = 0; I < n; ++I) {
        // While I runs through its inner loop, the value it holds (cur) is
        // left out of every comparison, so I is taken out of its holders and
        // put back into those of its final value at the end.
        int32_t cur = val[static_cast<size_t>(I)];
        carried = I;
        if (multi[static_cast<size_t>(cur)]) holders[static_cast<size_t>(cur)].erase(I);
        int32_t j = 0;  // next J of the inner loop
        for (;;) {
            const size_t uc = static_cast<size_t>(cur);
            const double cs = score[uc];
            const Candidate& cv = v0[uc];

            NearList& slot = cache[uc % cache.size()];
            if (slot.of != cur) {
                slot.of = cur;
                slot.singles.clear();
                grid.around(cv.x, cv.y, cv.z, [&](int32_t v, int64_t x, int64_t y, int64_t z) {
                    // Dead and multi values stay so: out of this grid for good.
                    if (dead[static_cast<size_t>(v)] || multi[static_cast<size_t>(v)]) return false;
                    x -= cv.x;
                    y -= cv.y;
                    z -= cv.z;
                    if (x * x + y * y + z * z < t && v != cur) slot.singles.push_back(v);
                    return true;
                });
                std::sort(slot.singles.begin(), slot.singles.end());
                slot.next.resize(slot.singles.size());
                std::iota(slot.next.begin(), slot.next.end(), 0);
            }

            // Multi values nearby: the first holder from j on of each better
            // one, and the worse ones that hold an entry from j on.
            int32_t jsw = n, vsw = -1;  // first entry that makes I take its value
            lower_multi.clear();
            near_multi.clear();
            multis.around(cv.x, cv.y, cv.z, [&](int32_t v) {
                if (dead[static_cast<size_t>(v)]) return false;
                if (v != cur && sqdist(v, cur) < t) near_multi.push_back(v);
                return true;
            });
            for (int32_t v : near_multi) {
                const size_t u = static_cast<size_t>(v);
                if (hmax[u] < j) continue;
                if (score[u] > cs) {
                    if (hmin[u] >= jsw) continue;
                    const int32_t first = hmin[u] >= j ? hmin[u] : *holders[u].lower_bound(j);
                    if (first < jsw) {
                        jsw = first;
                        vsw = v;
                    }
                } else {
                    lower_multi.push_back(v);
                }
            }

            // Single values nearby, held by their own entry: from j on, up to
            // the first better one.
            lower_single.clear();
            const std::vector<int32_t>& L = slot.singles;
            const size_t from = static_cast<size_t>(std::lower_bound(L.begin(), L.end(), j) - L.begin());
            for (size_t i = slot.live(from); i < L.size() && L[i] < jsw; i = slot.live(i + 1)) {
                const size_t u = static_cast<size_t>(L[i]);
                if (dead[u] || multi[u]) {  // no longer a single value: for good
                    slot.drop(i);
                    continue;
                }
                if (score[u] > cs) {
                    jsw = L[i];
                    vsw = L[i];
                    break;
                }
                lower_single.push_back(L[i]);
                slot.drop(i);  // it takes cur's value below
            }
            // Every worse value's entries from j to jsw take cur's value.
            bool took = false;
            auto take = [&](int32_t e) {
                if (!took) {
                    make_multi(cur);
                    took = true;
                }
                val[static_cast<size_t>(e)] = cur;
                holders[uc].insert(e);
            };
            for (int32_t v : lower_single) {
                dead[static_cast<size_t>(v)] = 1;  // its only entry leaves it
                take(v);
            }
            for (int32_t v : lower_multi) {
                const size_t u = static_cast<size_t>(v);
                if (hmin[u] >= jsw) continue;
                std::set<int32_t>& hs = holders[u];
                for (auto it = hmin[u] >= j ? hs.begin() : hs.lower_bound(j); it != hs.end() && *it < jsw;) {
                    take(*it);
                    it = hs.erase(it);
                }
                refresh(v);
            }
            if (took) {
                hmin[uc] = *holders[uc].begin();
                hmax[uc] = *holders[uc].rbegin();
            }
            if (vsw < 0) break;

            // I takes the better value: it leaves cur and joins vsw.
            if (multi[uc])
                refresh(cur);
            else if (cur == I)
                dead[uc] = 1;  // held by I alone
            cur = vsw;
            j = jsw + 1;
        }
        val[static_cast<size_t>(I)] = cur;
        if (cur != I || multi[static_cast<size_t>(cur)]) {
            make_multi(cur);
            holders[static_cast<size_t>(cur)].insert(I);
            refresh(cur);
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
