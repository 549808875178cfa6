// Site scores of the micelle search and the candidate list.
//
// The score of a site P is a sum of Gaussian weights over the core sites Q of
// the cube around P, added in the cube's order (x outermost, then y, then z).
// Later steps compare scores for exact equality, so every score must be that
// very sum, bit for bit.  Instead of gathering the cube around each site
// (a lattice read and an exponential per cube site), the box is walked once in
// the same order over the unfolded positions Q, and each core site adds its
// weight to every site P of the cube around it.  A site P receives the weights
// of its Q in increasing (x, y, z) order of Q, which is the cube's order, so
// each score is built from the same additions in the same sequence; a site
// with no core site in its cube stays exactly 0.  Empty and non-core sites
// cost nothing, and the weights come from a table per offset.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/micelle.h"
#include "lattice/lattice.h"

namespace qv::micelle {

double gauss_weight(int64_t m, int32_t width) {
    if (m == 0) return 0.0;  // the site itself does not count
    const double d = std::sqrt(static_cast<double>(m));
    return std::exp(-d * d / width / width);
}

namespace {

// Candidate test: D/core > SN/2 with SN = SUMT/core.
inline bool above_half(double D, double SUMT, double core) { return D / core > SUMT / core / 2; }

}  // namespace

ScanResult scan_box(int32_t edge, _LLL L, int32_t fill, int32_t width, int32_t core,
                    const std::function<void(int)>& dot, const std::function<void(int)>& pass_end) {
    ScanResult r;
    const int E = edge, B = 2 * edge + 1, h = width, W = 2 * width + 1;
    const int PB = B + 2 * h;  // unfolded positions Q per axis: -E-h ... E+h
    const int RL = B + 4 * h;  // score row: z from -E-2h ... E+2h, so a whole cube row fits
    const double kcore = static_cast<double>(core);

    // Weight rows: for the offsets (dx, dy), element j is the weight that a
    // core site at z = Z gives the site at z = Z - h + j (dz = h - j).
    std::vector<double> wrow(static_cast<size_t>(W) * W * W);
    for (int dx = -h; dx <= h; ++dx)
        for (int dy = -h; dy <= h; ++dy)
            for (int j = 0; j < W; ++j) {
                const int dz = h - j;
                wrow[(static_cast<size_t>(dx + h) * W + (dy + h)) * W + j] =
                    gauss_weight(static_cast<int64_t>(dx) * dx + dy * dy + dz * dz, width);
            }

    // Folded box index (0 ... B-1) of each unfolded coordinate -E-h ... E+h.
    std::vector<int32_t> fold(static_cast<size_t>(PB));
    for (int i = 0; i < PB; ++i) fold[static_cast<size_t>(i)] = wrap(i - E - h, E) + E;

    // Scores of the W planes x = X-h ... X+h that the current plane X of core
    // sites reaches, kept in a ring indexed by (x + E) mod W.
    const size_t plane = static_cast<size_t>(B) * RL;
    std::vector<double> ring(plane * W);
    auto plane_of = [&](int px) { return ring.data() + static_cast<size_t>((px + E) % W) * plane; };

    // Sites whose score passes the candidate test against the largest score
    // so far; the largest score only grows, so the final list is a subset.
    struct Site {
        int32_t x, y, z;
        double score;
    };
    std::vector<Site> keep;
    size_t prune_at = 4096;

    const bool any = fill >= 0 && fill <= 255;  // codes are bytes: other values match nothing
    const uint8_t code = static_cast<uint8_t>(any ? fill : 0);
    const uint8_t* bytes = lattice_bytes(L);

    std::vector<int32_t> zs;  // unfolded z of the core sites of one row, increasing
    for (int X = -E - h; X <= E + h; ++X) {
        const int fresh = X + h;  // first reached by this plane
        if (fresh >= -E && fresh <= E) std::memset(plane_of(fresh), 0, plane * sizeof(double));
        const int xs = fold[static_cast<size_t>(X + E + h)] - E;
        for (int Y = -E - h; Y <= E + h && any; ++Y) {
            const int ys = fold[static_cast<size_t>(Y + E + h)] - E;
            const uint8_t* rowb = bytes + site_offset(xs, ys, -E);
            if (!std::memchr(rowb, code, static_cast<size_t>(B))) continue;
            zs.clear();
            for (int i = 0; i < PB; ++i)
                if (rowb[fold[static_cast<size_t>(i)]] == code) zs.push_back(i - E - h);
            // One core site after the other (a site P receives the weights
            // of the sites of one row in increasing z); each adds a row of
            // weights to the W x W score rows around it.  Consecutive
            // additions go to different rows.
            for (int Z : zs)
                for (int dx = -h; dx <= h; ++dx) {
                    const int px = X - dx;
                    if (px < -E || px > E) continue;
                    double* pl = plane_of(px) + (E + h) + Z;
                    for (int dy = -h; dy <= h; ++dy) {
                        const int py = Y - dy;
                        if (py < -E || py > E) continue;
                        double* t = pl + static_cast<size_t>(py + E) * RL;
                        const double* w = &wrow[(static_cast<size_t>(dx + h) * W + (dy + h)) * W];
                        for (int j = 0; j < W; ++j) t[j] += w[j];
                    }
                }
        }
        const int done = X - h;  // no later core site reaches this plane
        if (done < -E || done > E) continue;
        if ((done + E) % 2 == 0) dot(1);
        const double* pl = plane_of(done);
        for (int py = -E; py <= E; ++py) {
            const double* srow = pl + static_cast<size_t>(py + E) * RL + 2 * h + E;
            for (int pz = -E; pz <= E; ++pz) {
                const double D = srow[pz];
                if (D > r.SUMT) r.SUMT = D;
                // A score below 0.4999*SUMT fails the test whatever the
                // rounding of its divisions; only the others are tested.
                if (D > 0.4999 * r.SUMT && above_half(D, r.SUMT, kcore)) keep.push_back({done, py, pz, D});
            }
        }
        if (keep.size() > prune_at) {
            size_t n = 0;
            for (const Site& s : keep)
                if (above_half(s.score, r.SUMT, kcore)) keep[n++] = s;
            keep.resize(n);
            prune_at = std::max<size_t>(4096, 2 * n);
        }
    }
    pass_end(1);

    // Candidate pass over the same sites in the same order.
    size_t k = 0;
    for (int I = -E; I <= E; ++I) {
        if ((I + E) % 2 == 0) dot(2);
        for (; k < keep.size() && keep[k].x == I; ++k)
            if (above_half(keep[k].score, r.SUMT, kcore))
                r.candidates.push_back({keep[k].x, keep[k].y, keep[k].z, 0, keep[k].score});
    }
    pass_end(2);
    return r;
}

}  // namespace qv::micelle
