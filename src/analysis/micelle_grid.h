// A grid of cells over integer points, for the neighbourhood queries of the
// micelle search.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qv::micelle {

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
            ids_[static_cast<size_t>(start_[c] + count_[c]++)] = {pts[i][0], pts[i][1], pts[i][2],
                                                                  static_cast<int32_t>(i)};
        }
        // Cell offsets whose cells can hold a point closer than the radius
        // to some point of the query's cell, as runs along z: for each (a, b)
        // the offsets c = -m ... m.
        const int64_t reach = r / side_ + 1;
        auto gap = [&](int64_t a) { return std::max<int64_t>(0, std::llabs(a) * side_ - (side_ - 1)); };
        for (int64_t a = -reach; a <= reach; ++a)
            for (int64_t b = -reach; b <= reach; ++b) {
                int64_t m = -1;
                while (m < reach && gap(a) * gap(a) + gap(b) * gap(b) + gap(m + 1) * gap(m + 1) < t) ++m;
                if (m >= 0) runs_.push_back({a, b, m});
            }
    }

    // Calls f(id, x, y, z) for the points of every cell near (x, y, z).
    template <class F>
    void around(int32_t x, int32_t y, int32_t z, F&& f) {
        const int64_t q[3] = {floor_div(x - lo_[0], side_), floor_div(y - lo_[1], side_), floor_div(z - lo_[2], side_)};
        for (const auto& run : runs_) {
            const int64_t cx = q[0] + run[0], cy = q[1] + run[1];
            if (cx < 0 || cy < 0 || cx >= dim_[0] || cy >= dim_[1]) continue;
            const int64_t z0 = std::max<int64_t>(0, q[2] - run[2]), z1 = std::min<int64_t>(dim_[2] - 1, q[2] + run[2]);
            if (z0 > z1) continue;
            const size_t row = static_cast<size_t>((cx * dim_[1] + cy) * dim_[2]);
            for (size_t c = row + static_cast<size_t>(z0); c <= row + static_cast<size_t>(z1); ++c) {
                Point* v = ids_.data() + start_[c];
                int32_t kept = 0;
                for (int32_t a = 0; a < count_[c]; ++a)
                    if (f(v[a].id, v[a].x, v[a].y, v[a].z)) v[kept++] = v[a];
                count_[c] = kept;
            }
        }
    }

private:
    static int64_t floor_div(int64_t a, int64_t b) {
        const int64_t q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;  // b > 0
    }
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
    std::vector<std::array<int64_t, 3>> runs_;  // (a, b, m): cells (a, b, -m ... m) away
};

// Ids added one by one at points of a given set, in cells at least as wide
// as the radius behind t, so that the 27 cells around a point hold every
// point at squared distance below t from it.  An id for which the visitor
// returns false is dropped.
class DynamicGrid {
public:
    DynamicGrid(const std::vector<std::array<int32_t, 3>>& pts, int64_t t) {
        int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t k = 0; k < 3; ++k) {
                lo[k] = i ? std::min<int64_t>(lo[k], pts[i][k]) : pts[i][k];
                hi[k] = i ? std::max<int64_t>(hi[k], pts[i][k]) : pts[i][k];
            }
        while (side_ * side_ < t) ++side_;
        auto cells = [&](int64_t s) {
            double c = 1;
            for (size_t k = 0; k < 3; ++k) c *= static_cast<double>((hi[k] - lo[k]) / s + 1);
            return c;
        };
        while (cells(side_) > 8.0 * static_cast<double>(pts.size()) + 4096) side_ *= 2;
        for (size_t k = 0; k < 3; ++k) {
            lo_[k] = lo[k];
            dim_[k] = (hi[k] - lo[k]) / side_ + 1;
        }
        cells_.resize(static_cast<size_t>(dim_[0] * dim_[1] * dim_[2]));
    }

    // (x, y, z) must be one of the points the grid was made for.
    void add(int32_t id, int32_t x, int32_t y, int32_t z) {
        cells_[static_cast<size_t>(((x - lo_[0]) / side_ * dim_[1] + (y - lo_[1]) / side_) * dim_[2] +
                                   (z - lo_[2]) / side_)]
            .push_back(id);
    }

    // Calls f(id) for the ids of the 27 cells around (x, y, z), one of the
    // points the grid was made for.
    template <class F>
    void around(int32_t x, int32_t y, int32_t z, F&& f) {
        const int64_t q[3] = {(x - lo_[0]) / side_, (y - lo_[1]) / side_, (z - lo_[2]) / side_};
        for (int64_t a = std::max<int64_t>(0, q[0] - 1); a <= std::min(dim_[0] - 1, q[0] + 1); ++a)
            for (int64_t b = std::max<int64_t>(0, q[1] - 1); b <= std::min(dim_[1] - 1, q[1] + 1); ++b)
                for (int64_t d = std::max<int64_t>(0, q[2] - 1); d <= std::min(dim_[2] - 1, q[2] + 1); ++d) {
                    std::vector<int32_t>& v = cells_[static_cast<size_t>((a * dim_[1] + b) * dim_[2] + d)];
                    size_t kept = 0;
                    for (size_t i = 0; i < v.size(); ++i)
                        if (f(v[i])) v[kept++] = v[i];
                    v.resize(kept);
                }
    }

private:
    int64_t side_ = 1;
    int64_t lo_[3] = {0, 0, 0};
    int64_t dim_[3] = {1, 1, 1};
    std::vector<std::vector<int32_t>> cells_;
};

}  // namespace qv::micelle
