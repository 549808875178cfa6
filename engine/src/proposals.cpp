#include "quorvex/proposals.h"

#include <bit>
#include <cmath>
#include <vector>

#include "quorvex/hamiltonian.h"

namespace quorvex {

namespace {

// The five turns of _Pivot, in the order of its draw.
Site turn(int op, const Site& v) {
    const int32_t x = v[0], y = v[1], z = v[2];
    switch (op) {
        case 0:
            return {-x, -y, -z};  // inversion
        case 1:
            return {-z, y, x};  // quarter turn about y
        case 2:
            return {z, y, -x};  // quarter turn about y, the other way
        case 3:
            return {-y, x, z};  // quarter turn about z
        default:
            return {-z, -x, y};  // third of a turn about (1, -1, -1)
    }
}

Site minus(const Site& a, const Site& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Site plus(const Site& a, const Site& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// True when `op` turned about `centre` maps from[j] onto to[j] for every j
// in [lo, hi].
bool maps(int op, const Site& centre, std::span<const Site> from, std::span<const Site> to, std::size_t lo,
          std::size_t hi) {
    for (std::size_t j = lo; j <= hi; ++j)
        if (plus(centre, turn(op, minus(from[j], centre))) != to[j]) return false;
    return true;
}

bool fixes(int op, const Site& v) { return turn(op, v) == v; }

}  // namespace

int free_neighbours(const BoxView& box, const Site& s) {
    const int32_t e = box.sizes.edge;
    const uint8_t* lattice = &(*box.lattice)[0][0][0];
    int free = 0;
    for (int64_t o : neighbour_offsets(fold(s[0], e), fold(s[1], e), fold(s[2], e), e)) free += lattice[o] == 0;
    return free;
}

namespace {

// The chain's sites folded into the box, once for all the options tested.
std::vector<Site> folded(const BoxView& box, std::span<const Site> chain) {
    const int32_t e = box.sizes.edge;
    std::vector<Site> f(chain.size());
    if (chain.empty()) return f;
    const ChainFold fx(chain[0][0], e), fy(chain[0][1], e), fz(chain[0][2], e);
    for (std::size_t i = 0; i < chain.size(); ++i) f[i] = {fx(chain[i][0]), fy(chain[i][1]), fz(chain[i][2])};
    return f;
}

}  // namespace

namespace {

// Bits k = 0 ... 5 set where the site `step` = -3, -2, -1, 1, 2, 3 sites from
// the folded coordinate v along an axis of lattice stride `stride` is
// occupied; `o` is the offset of the site itself.
uint32_t blocked_steps(const uint8_t* lattice, int64_t o, int32_t v, int64_t stride, int32_t edge) {
    static constexpr int32_t kSteps[6] = {-3, -2, -1, 1, 2, 3};
    uint32_t bits = 0;
    if (v - 3 >= -edge && v + 3 <= edge) {  // no wrap: the common case
        const uint8_t* p = lattice + o;
        for (std::size_t k = 0; k < 6; ++k) bits |= uint32_t{p[kSteps[k] * stride] != 0} << k;
        return bits;
    }
    const int32_t side = 2 * edge + 1;
    for (std::size_t k = 0; k < 6; ++k) {
        int32_t step = kSteps[k];
        while (v + step > edge) step -= side;
        while (v + step < -edge) step += side;
        bits |= uint32_t{lattice[o + step * stride] != 0} << k;
    }
    return bits;
}

}  // namespace

int blocked_shifts(const BoxView& box, std::span<const Site> chain) {
    // One bit per displacement (axis * 6 + k), set when some segment's
    // displaced site is occupied: every segment's 18 sites are read without
    // a branch per site, which costs less than stopping at the first block.
    constexpr int64_t kStrideX = int64_t{QV_SIDE} * QV_SIDE, kStrideY = QV_SIDE;
    constexpr uint32_t kAll = (1u << 18) - 1;
    if (chain.empty()) return 0;
    const int32_t e = box.sizes.edge;
    const uint8_t* lattice = &(*box.lattice)[0][0][0];
    const ChainFold fx(chain[0][0], e), fy(chain[0][1], e), fz(chain[0][2], e);
    uint32_t blocked = 0;
    for (const Site& s : chain) {
        const int32_t x = fx(s[0]), y = fy(s[1]), z = fz(s[2]);
        const int64_t o = site_offset(x, y, z);
        // An axis whose six displacements are all blocked needs no more reads.
        if ((blocked & 077) != 077) blocked |= blocked_steps(lattice, o, x, kStrideX, e);
        if ((blocked & 07700) != 07700) blocked |= blocked_steps(lattice, o, y, kStrideY, e) << 6;
        if ((blocked & 0770000) != 0770000) blocked |= blocked_steps(lattice, o, z, 1, e) << 12;
        if (blocked == kAll) break;
    }
    return std::popcount(blocked);
}

int blocked_rotations(const BoxView& box, std::span<const Site> chain) {
    // Source axis of the new x, y and z for each permutation of _Rotate; the
    // box is centred on the origin, so a permutation of folded coordinates
    // is already folded.
    static constexpr std::size_t kAxes[5][3] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const uint8_t* lattice = &(*box.lattice)[0][0][0];
    const std::vector<Site> sites = folded(box, chain);
    int blocked = 0;
    for (const auto& a : kAxes)
        for (const Site& s : sites)
            if (lattice[site_offset(s[a[0]], s[a[1]], s[a[2]])] != 0) {
                ++blocked;
                break;
            }
    return blocked;
}

double retry_weight(int blocked, int choices, int attempts) {
    const double p = static_cast<double>(blocked) / choices;
    double sum = 0.0, term = 1.0;
    for (int k = 0; k < attempts; ++k, term *= p) sum += term;
    return sum;
}

int pivot_ways(std::span<const Site> from, std::span<const Site> to) {
    const std::size_t n = from.size();
    if (n < 3 || to.size() != n) return 0;
    std::size_t first = 0;
    while (first < n && from[first] == to[first]) ++first;
    if (first == n) return 0;
    std::size_t last = n - 1;
    while (from[last] == to[last]) --last;
    int ways = 0;
    // Pivot p (0-based, 1 ... n-2) turning p ... n-1: p < first, every
    // segment from p on turned about p; p can move down past bonds the turn
    // leaves fixed.
    if (first >= 2)
        for (int op = 0; op < 5; ++op) {
            if (!maps(op, from[first - 1], from, to, first, n - 1)) continue;
            for (std::size_t p = first - 1; p >= 1; --p) {
                ++ways;
                if (!fixes(op, minus(from[p], from[p - 1]))) break;
            }
        }
    // Pivot p turning 0 ... p: p > last, the mirror case.
    if (last + 2 <= n - 1)
        for (int op = 0; op < 5; ++op) {
            if (!maps(op, from[last + 1], from, to, 0, last)) continue;
            for (std::size_t p = last + 1; p <= n - 2; ++p) {
                ++ways;
                if (!fixes(op, minus(from[p + 1], from[p]))) break;
            }
        }
    return ways;
}

}  // namespace quorvex
