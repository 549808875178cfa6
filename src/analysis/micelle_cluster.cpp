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

// Ids placed at integer points, found again by neighbourhood: the points are
// sorted into cubic cells, and a query visits only the cells that can hold a
// point at squared distance below t from it.  An id for which the visitor
// returns false is dropped from its cell for good.
class Grid {
public:
    Grid(const std::vector<std::array<int32_t, 3>>& pts, int64_t t) {
        const size_t n = pts.size();
        int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < 3; ++k) {
                lo[k] = i ? std::min<int64_t>(lo[k], pts[i][k]) : pts[i][k];
                hi[k] = i ? std::max<int64_t>(hi[k], pts[i][k]) : pts[i][k];
            }
        // Cells of about half the radius, enlarged while there would be far
        // more cells than points.
        int64_t r = 1;
        while (r * r < t) ++r;
        side_ = std::max<int64_t>(1, (r + 1) / 3);
        auto cells = [&](int64_t s) {
            double c = 1;
            for (size_t k = 0; k < 3; ++k) c *= static_cast<double>((hi[k] - lo[k]) / s + 1);
            return c;
        };
        while (cells(side_) > 8.0 * static_cast<double>(n) + 4096) side_ *= 2;
        for (size_t k = 0; k < 3; ++k) {
            lo_[k] = lo[k];
            dim_[k] = (hi[k] - lo[k]) / side_ + 1;
        }
        const size_t ncell = static_cast<size_t>(dim_[0] * dim_[1] * dim_[2]);
        start_.assign(ncell + 1, 0);
        count_.assign(ncell, 0);
        for (const auto& p : pts) ++start_[cell(p[0], p[1], p[2]) + 1];
        for (size_t c = 0; c < ncell; ++c) start_[c + 1] += start_[c];
        ids_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t c = cell(pts[i][0], pts[i][1], pts[i][2]);
            ids_[static_cast<size_t>(start_[c] + count_[c]++)] = {pts[i][0], pts[i][1], pts[i][2], static_cast<int32_t>(i)};
        }
        // Cell offsets whose cells can hold a point closer than the radius
        // to some point of the query's cell.
        const int64_t reach = r / side_ + 1;
        auto gap = [&](int64_t a) { return std::max<int64_t>(0, std::llabs(a) * side_ - (side_ - 1)); };
        for (int64_t a = -reach; a <= reach; ++a)
            for (int64_t b = -reach; b <= reach; ++b)
                for (int64_t c = -reach; c <= reach; ++c)
                    if (gap(a) * gap(a) + gap(b) * gap(b) + gap(c) * gap(c) < t) offsets_.push_back({a, b, c});
    }

    // Calls f(id, x, y, z) for the points of every cell near (x, y, z), a
    // point inside the grid's bounds.
    template <class F>
    void around(int32_t x, int32_t y, int32_t z, F&& f) {
        const int64_t q[3] = {(x - lo_[0]) / side_, (y - lo_[1]) / side_, (z - lo_[2]) / side_};
        for (const auto& o : offsets_) {
            const int64_t cx = q[0] + o[0], cy = q[1] + o[1], cz = q[2] + o[2];
            if (cx < 0 || cy < 0 || cz < 0 || cx >= dim_[0] || cy >= dim_[1] || cz >= dim_[2]) continue;
            const size_t c = static_cast<size_t>((cx * dim_[1] + cy) * dim_[2] + cz);
            Point* v = ids_.data() + start_[c];
            int32_t kept = 0;
            for (int32_t a = 0; a < count_[c]; ++a)
                if (f(v[a].id, v[a].x, v[a].y, v[a].z)) v[kept++] = v[a];
            count_[c] = kept;
        }
    }

private:
    struct Point {
        int32_t x, y, z, id;
    };
    size_t cell(int64_t x, int64_t y, int64_t z) const {
        return static_cast<size_t>((((x - lo_[0]) / side_) * dim_[1] + (y - lo_[1]) / side_) * dim_[2] +
                                   (z - lo_[2]) / side_);
    }
    int64_t side_ = 1;
    int64_t lo_[3] = {0, 0, 0};
    int64_t dim_[3] = {1, 1, 1};
    std::vector<int64_t> start_;
    std::vector<int32_t> count_;
    std::vector<Point> ids_;
    std::vector<std::array<int64_t, 3>> offsets_;
};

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

    std::vector<int32_t> nearby;
    for (int32_t I = 0; I < n; ++I) {
        int32_t cur = val[static_cast<size_t>(I)];
        int32_t j = 0;  // next J of the inner loop
        for (;;) {
            const Candidate& cv = v0[static_cast<size_t>(cur)];
            nearby.clear();
            grid.around(cv.x, cv.y, cv.z, [&](int32_t v, int64_t x, int64_t y, int64_t z) {
                if (dead[static_cast<size_t>(v)]) return false;  // no entry holds it any more
                x -= cv.x;
                y -= cv.y;
                z -= cv.z;
                if (x * x + y * y + z * z < t && v != cur) nearby.push_back(v);
                return true;
            });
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
