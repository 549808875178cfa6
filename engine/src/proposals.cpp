#include "quorvex/proposals.h"

#include <cmath>

namespace quorvex {

namespace {

bool occupied(const BoxView& box, int64_t x, int64_t y, int64_t z) { return box.site(x, y, z) != 0; }

// The five turns of _Pivot, in the order of its draw.
Site turn(int op, const Site& v) {
    const int32_t x = v[0], y = v[1], z = v[2];
    switch (op) {
        case 0: return {-x, -y, -z};  // inversion
        case 1: return {-z, y, x};    // quarter turn about y
        case 2: return {z, y, -x};    // quarter turn about y, the other way
        case 3: return {-y, x, z};    // quarter turn about z
        default: return {-z, -x, y};  // third of a turn about (1, -1, -1)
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
    const int64_t x = s[0], y = s[1], z = s[2];
    return !occupied(box, x, y, z + 1) + !occupied(box, x, y, z - 1) + !occupied(box, x, y + 1, z) +
           !occupied(box, x, y - 1, z) + !occupied(box, x + 1, y, z) + !occupied(box, x - 1, y, z);
}

int blocked_shifts(const BoxView& box, std::span<const Site> chain) {
    int blocked = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
            for (int step = 1; step <= 3; ++step)
                for (const Site& s : chain) {
                    std::array<int64_t, 3> t{s[0], s[1], s[2]};
                    t[static_cast<std::size_t>(axis)] += sign * step;
                    if (occupied(box, t[0], t[1], t[2])) {
                        ++blocked;
                        break;
                    }
                }
    return blocked;
}

int blocked_rotations(const BoxView& box, std::span<const Site> chain) {
    // Source axis of the new x, y and z for each permutation of _Rotate.
    static constexpr int kAxes[5][3] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    int blocked = 0;
    for (const auto& a : kAxes)
        for (const Site& s : chain)
            if (occupied(box, s[static_cast<std::size_t>(a[0])], s[static_cast<std::size_t>(a[1])],
                         s[static_cast<std::size_t>(a[2])])) {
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
