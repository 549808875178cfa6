// A compact thermal lattice Monte Carlo of the engine's model, written
// independently of the engine and the library, to time the engine against:
// what one file of plain C++ does per attempted move.
//
// Model: chains of `segments` on a periodic cube of side 2 * edge + 1, the
// first `heads` segments of each chain heads (code 2), the rest tails
// (code 1); H = E_TT * n_TT + E_HH * n_HH over non-bonded nearest-neighbour
// pairs of like segments.  Move mix and draws as the engine's: the type from
// the weights (end 1, kink 1, crankshaft 1, reptation 0.5, pivot 0.25,
// shift 0.1), a molecule, then an end (end move, reptation), any segment
// (kink, crankshaft: the partner 2 or 3 rows away on a drawn side, refused
// beyond the chain) or an inner segment (pivot); Metropolis acceptance with
// the reptation factor m / m' (free sites next to the growing end before
// and next to the end grown back after).
//
// H is kept incrementally: every lattice write goes through put(), which
// adds the change of like-neighbour pairs at the site as the lattice stands
// then.  Writes in any order telescope to H(after) - H(before); bonded pairs
// are neighbours before and after every move with the same codes, so
// counting them too changes nothing.  A rejected move writes the saved codes
// back in reverse order.
//
// Left out, against the engine: the rotate move (weight 0 in the default
// mix); the library's shift retries (up to 11 draws: here one draw of the
// 18 displacements, refused when blocked, which needs no Hastings factor);
// pivot turns only as the library draws them (here 7 operations closed under
// inverse: inversion, the quarter turns about y and z both ways, the third
// turn about (1, -1, -1) both ways, so no Hastings factor either); unwrapped
// coordinates (sites are stored folded; pivot takes offsets from the pivot
// by the minimum image, which needs a side > 2 * segments); argument checks,
// snapshots and every file.  The generator is std::mt19937, as the engine's.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace peer {

struct Settings {
    int molecules = 100, segments = 20, heads = 4, edge = 20;
    double temperature = 1.0, tail_tail = -1.0, head_head = 0.5;
    uint32_t seed = 1;
    std::array<double, 6> weight{1.0, 1.0, 1.0, 0.5, 0.25, 0.1};  // end kink crank rept pivot shift
    // Test switch: false drops reptation's factor m / m', which biases the
    // sampling (the check shows that it sees this).
    bool hastings = true;
};

class Box {
public:
    enum Move { end, kink, crank, rept, pivot, shift, kMoves };

    explicit Box(const Settings& s) : s_(s), L_(2 * s.edge + 1), gen_(s.seed) {
        if (L_ <= 2 * s.segments) throw std::invalid_argument("peer: the side must exceed twice the chain length");
        lat_.assign(static_cast<size_t>(L_) * L_ * L_, 0);
        pos_.resize(static_cast<size_t>(s.molecules) * s.segments);
        kind_.resize(static_cast<size_t>(s.segments));
        for (int i = 0; i < s.segments; ++i) kind_[i] = i < s.heads ? 2 : 1;
        for (int v = 0; v < L_; ++v) {
            up_[v] = v + 1 == L_ ? 0 : v + 1;
            down_[v] = v == 0 ? L_ - 1 : v - 1;
        }
        e_[1][1] = s.tail_tail;
        e_[2][2] = s.head_head;
        double total = 0;
        for (double w : s.weight) total += w;
        double run = 0;
        for (int i = 0; i < kMoves; ++i) cum_[i] = (run += s.weight[i]) / total;
        set_temperature(s.temperature);
        grow();
        energy_ = count_energy();
    }

    void set_temperature(double t) { beta_ = 1.0 / t; }
    // From now on only move type t (Move's order) is attempted.
    void set_only(int t) {
        for (int i = 0; i < kMoves; ++i) cum_[i] = i < t ? 0.0 : 1.0;
    }

    // One attempted move of the mix.
    void attempt() {
        const double r = unit();
        int t = 0;
        while (t < kMoves - 1 && r >= cum_[t]) ++t;
        const int mol = static_cast<int>(below(static_cast<uint32_t>(s_.molecules)));
        ++tried_[t];
        bool ok = false;
        switch (t) {
            case end:
                ok = end_move(mol);
                break;
            case kink:
                ok = kink_move(mol);
                break;
            case crank:
                ok = crank_move(mol);
                break;
            case rept:
                ok = rept_move(mol);
                break;
            case pivot:
                ok = pivot_move(mol);
                break;
            default:
                ok = shift_move(mol);
                break;
        }
        accepted_ += ok;
    }
    void sweep() {
        const long n = static_cast<long>(s_.molecules) * s_.segments;
        for (long i = 0; i < n; ++i) attempt();
    }

    double energy() const { return energy_; }
    double count_energy() const {  // H from scratch, for the check
        double h = 0;
        for (int m = 0; m < s_.molecules; ++m)
            for (int i = 0; i < s_.segments; ++i) {
                const P& p = at(m, i);
                for (int k = 0; k < 6; ++k) {
                    const uint32_t q = neighbour(p, k);
                    h += e_[kind_[i]][lat_[q]];
                }
                // bonded like neighbours are counted above: take them off
                if (i > 0 && kind_[i - 1] == kind_[i]) h -= 2 * e_[kind_[i]][kind_[i]];
            }
        return h / 2;
    }
    long attempts(int t) const { return tried_[t]; }
    long accepted() const { return accepted_; }

private:
    struct P {
        int32_t x, y, z;
    };
    P& at(int m, int i) { return pos_[static_cast<size_t>(m) * s_.segments + i]; }
    const P& at(int m, int i) const { return pos_[static_cast<size_t>(m) * s_.segments + i]; }
    uint32_t index(const P& p) const { return (static_cast<uint32_t>(p.x) * L_ + p.y) * L_ + p.z; }
    P step(const P& p, int k) const {  // k: +x -x +y -y +z -z
        P q = p;
        switch (k) {
            case 0:
                q.x = up_[p.x];
                break;
            case 1:
                q.x = down_[p.x];
                break;
            case 2:
                q.y = up_[p.y];
                break;
            case 3:
                q.y = down_[p.y];
                break;
            case 4:
                q.z = up_[p.z];
                break;
            default:
                q.z = down_[p.z];
                break;
        }
        return q;
    }
    uint32_t neighbour(const P& p, int k) const { return index(step(p, k)); }
    int wrap(int v) const { return v < 0 ? v + L_ : v >= L_ ? v - L_ : v; }
    int image(int d) const { return d > s_.edge ? d - L_ : d < -s_.edge ? d + L_ : d; }

    double unit() { return gen_() * (1.0 / 4294967296.0); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((uint64_t{gen_()} * n) >> 32); }

    // Writes a code at a site and adds the change of H it makes.
    void put(const P& p, uint8_t code) {
        const uint32_t o = index(p);
        const uint8_t old = lat_[o];
        undo_.push_back({o, old});
        double d = 0;
        for (int k = 0; k < 6; ++k) {
            const uint8_t nb = lat_[neighbour(p, k)];
            d += e_[code][nb] - e_[old][nb];
        }
        dh_ += d;
        lat_[o] = code;
    }
    void begin() {
        undo_.clear();
        dh_ = 0;
    }
    bool metropolis(double factor) {
        const double a = factor * std::exp(-beta_ * dh_);
        return a >= 1.0 || unit() < a;
    }
    // Accepts (the energy follows) or writes the saved codes back.
    bool finish(bool ok) {
        if (ok) {
            energy_ += dh_;
            return true;
        }
        for (size_t i = undo_.size(); i-- > 0;) lat_[undo_[i].site] = undo_[i].code;
        return false;
    }
    int free_around(const P& p, P* out) const {
        int m = 0;
        for (int k = 0; k < 6; ++k) {
            const P q = step(p, k);
            if (lat_[index(q)] == 0) out[m++] = q;
        }
        return m;
    }

    bool end_move(int mol) {
        const int n = s_.segments, i = below(2) ? n - 1 : 0, j = i == 0 ? 1 : n - 2;
        P free[6];
        const int m = free_around(at(mol, j), free);
        if (m == 0) return false;
        const P to = free[below(static_cast<uint32_t>(m))];
        begin();
        put(at(mol, i), 0);
        put(to, kind_[i]);
        const bool ok = metropolis(1.0);
        if (finish(ok)) at(mol, i) = to;
        return ok;
    }

    bool kink_move(int mol) {
        const int n = s_.segments, i = static_cast<int>(below(static_cast<uint32_t>(n)));
        const int j = below(2) ? i + 2 : i - 2;
        if (j < 0 || j >= n) return false;
        const int c = (i + j) / 2;
        const P &a = at(mol, i), &b = at(mol, j), &mid = at(mol, c);
        // The opposite corner a + b - mid of an L; a straight stretch has none.
        const P to{wrap(a.x + b.x - mid.x), wrap(a.y + b.y - mid.y), wrap(a.z + b.z - mid.z)};
        if (index(to) == index(mid) || lat_[index(to)] != 0) return false;
        begin();
        put(mid, 0);
        put(to, kind_[c]);
        const bool ok = metropolis(1.0);
        if (finish(ok)) at(mol, c) = to;
        return ok;
    }

    bool crank_move(int mol) {
        const int n = s_.segments, i = static_cast<int>(below(static_cast<uint32_t>(n)));
        const int j = below(2) ? i + 3 : i - 3;
        if (j < 0 || j >= n) return false;
        const int lo = i < j ? i : j;
        const P a = at(mol, lo), b = at(mol, lo + 1), c = at(mol, lo + 2), d = at(mol, lo + 3);
        const int ad[3] = {image(d.x - a.x), image(d.y - a.y), image(d.z - a.z)};
        const int ab[3] = {image(b.x - a.x), image(b.y - a.y), image(b.z - a.z)};
        if (std::abs(ad[0]) + std::abs(ad[1]) + std::abs(ad[2]) != 1) return false;  // not a U
        const int dc[3] = {image(c.x - d.x), image(c.y - d.y), image(c.z - d.z)};
        if (ab[0] != dc[0] || ab[1] != dc[1] || ab[2] != dc[2]) return false;
        // The arm ab turned about the a-d axis: a quarter turn either way or a half turn.
        const int axis = ad[0] ? 0 : ad[1] ? 1 : 2, arm = ab[0] ? 0 : ab[1] ? 1 : 2;
        const int normal = 3 - axis - arm, sign = ab[arm];
        int v[3] = {0, 0, 0};
        switch (below(3)) {
            case 0:
                v[normal] = 1;
                break;
            case 1:
                v[normal] = -1;
                break;
            default:
                v[arm] = -sign;
                break;
        }
        const P nb{wrap(a.x + v[0]), wrap(a.y + v[1]), wrap(a.z + v[2])};
        const P nc{wrap(d.x + v[0]), wrap(d.y + v[1]), wrap(d.z + v[2])};
        if (lat_[index(nb)] != 0 || lat_[index(nc)] != 0) return false;
        begin();
        put(b, 0);
        put(c, 0);
        put(nb, kind_[lo + 1]);
        put(nc, kind_[lo + 2]);
        const bool ok = metropolis(1.0);
        if (finish(ok)) at(mol, lo + 1) = nb, at(mol, lo + 2) = nc;
        return ok;
    }

    bool rept_move(int mol) {
        const int n = s_.segments;
        const bool grow_first = below(2) == 1;  // the engine's segment n: grow at the first
        const int g = grow_first ? 0 : n - 1, v = grow_first ? n - 1 : 0, dir = grow_first ? 1 : -1;
        P free[6];
        const int m = free_around(at(mol, g), free);
        if (m == 0) return false;
        const P to = free[below(static_cast<uint32_t>(m))];
        P* c = &at(mol, 0);
        const P gone = c[v];
        begin();
        put(gone, 0);
        put(to, kind_[g]);
        // Each row takes its neighbour's site; a site changes code where the
        // kinds of the two rows differ.
        for (int i = v; i != g; i -= dir)
            if (kind_[i] != kind_[i - dir]) put(c[i - dir], kind_[i]);
        P kept[64];
        P* saved = n <= 64 ? kept : nullptr;
        std::vector<P> big;
        if (!saved) big.resize(n), saved = big.data();
        for (int i = 0; i < n; ++i) saved[i] = c[i];
        for (int i = v; i != g; i -= dir) c[i] = c[i - dir];
        c[g] = to;
        P scratch[6];
        const int back = free_around(c[v], scratch);
        const bool ok = metropolis(s_.hastings ? static_cast<double>(m) / back : 1.0);
        if (!finish(ok))
            for (int i = 0; i < n; ++i) c[i] = saved[i];
        return ok;
    }

    static std::array<int, 3> turn(int op, int x, int y, int z) {
        switch (op) {
            case 0:
                return {-x, -y, -z};
            case 1:
                return {-z, y, x};
            case 2:
                return {z, y, -x};
            case 3:
                return {-y, x, z};
            case 4:
                return {y, -x, z};
            case 5:
                return {-z, -x, y};
            default:
                return {-y, z, -x};  // the inverse of case 5
        }
    }

    bool pivot_move(int mol) {
        const int n = s_.segments, p = 1 + static_cast<int>(below(static_cast<uint32_t>(n - 2)));
        const int dir = below(2) ? 1 : -1, last = dir > 0 ? n - 1 : 0, op = static_cast<int>(below(7));
        P* c = &at(mol, 0);
        P to[1000];
        const P pv = c[p];
        for (int i = p + dir;; i += dir) {
            const auto r = turn(op, image(c[i].x - pv.x), image(c[i].y - pv.y), image(c[i].z - pv.z));
            to[i] = {wrap(pv.x + r[0]), wrap(pv.y + r[1]), wrap(pv.z + r[2])};
            if (i == last) break;
        }
        // Free, or held by the turning part itself (it is lifted first).
        begin();
        for (int i = p + dir;; i += dir) {
            put(c[i], 0);
            if (i == last) break;
        }
        bool free = true;
        for (int i = p + dir;; i += dir) {
            if (lat_[index(to[i])] != 0) {
                free = false;
                break;
            }
            if (i == last) break;
        }
        if (!free) return finish(false);
        for (int i = p + dir;; i += dir) {
            put(to[i], kind_[i]);
            if (i == last) break;
        }
        const bool ok = metropolis(1.0);
        if (finish(ok))
            for (int i = p + dir;; i += dir) {
                c[i] = to[i];
                if (i == last) break;
            }
        return ok;
    }

    bool shift_move(int mol) {
        const int n = s_.segments, d = static_cast<int>(below(18));
        const int axis = d / 6, k = d % 6, by = k < 3 ? -(3 - k) : k - 2;  // -3 -2 -1 1 2 3
        P* c = &at(mol, 0);
        P to[1000];
        for (int i = 0; i < n; ++i) {
            to[i] = c[i];
            int& w = axis == 0 ? to[i].x : axis == 1 ? to[i].y : to[i].z;
            w = wrap(w + by);
            if (lat_[index(to[i])] != 0) return false;  // the chain's own sites block too
        }
        begin();
        for (int i = 0; i < n; ++i) put(c[i], 0);
        for (int i = 0; i < n; ++i) put(to[i], kind_[i]);
        const bool ok = metropolis(1.0);
        if (finish(ok))
            for (int i = 0; i < n; ++i) c[i] = to[i];
        return ok;
    }

    // Random self-avoiding walks, each regrown from a new start when stuck.
    void grow() {
        for (int m = 0; m < s_.molecules; ++m) {
            for (int tries = 0;; ++tries) {
                if (tries > 100000) throw std::runtime_error("peer: cannot place the chains");
                P p{static_cast<int>(below(L_)), static_cast<int>(below(L_)), static_cast<int>(below(L_))};
                if (lat_[index(p)] != 0) continue;
                int placed = 0;
                at(m, 0) = p;
                lat_[index(p)] = kind_[0];
                for (placed = 1; placed < s_.segments; ++placed) {
                    P free[6];
                    const int f = free_around(at(m, placed - 1), free);
                    if (f == 0) break;
                    at(m, placed) = free[below(static_cast<uint32_t>(f))];
                    lat_[index(at(m, placed))] = kind_[placed];
                }
                if (placed == s_.segments) break;
                for (int i = 0; i < placed; ++i) lat_[index(at(m, i))] = 0;
            }
        }
    }

    struct Undo {
        uint32_t site;
        uint8_t code;
    };
    Settings s_;
    int L_;
    std::mt19937 gen_;
    std::vector<uint8_t> lat_;
    std::vector<P> pos_;
    std::vector<uint8_t> kind_;
    std::array<int, 1024> up_{}, down_{};
    double e_[3][256]{};  // like-pair energy by the two codes
    double cum_[kMoves]{};
    double beta_ = 1.0, energy_ = 0, dh_ = 0;
    std::vector<Undo> undo_;
    long tried_[kMoves]{};
    long accepted_ = 0;
};

}  // namespace peer
