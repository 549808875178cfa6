// Radial normalisation table: how many lattice vectors of the +-300 cube fall
// into each distance bin (bin n = integer nearest to 10*d).
#include <cmath>
#include <vector>

#include "lattice/lattice.h"
#include "library/frame.h"

namespace qv {

int distance_bin(int64_t squared_length) {
    return static_cast<int>(std::floor(10.0 * std::sqrt(static_cast<double>(squared_length)) + 0.5));
}

// Adds the vector counts of every bin to table[0 ... RADIAL_BINS].  The count
// is exact: vectors are grouped by squared length, and each triple
// 0 <= i <= j <= k stands for all its sign changes and permutations.
void add_norm_counts(int32_t* table) {
    const int64_t maxsq = 3LL * LL * LL;
    std::vector<int64_t> per_sq(static_cast<size_t>(maxsq) + 1, 0);
    for (int i = 0; i <= LL; ++i) {
        for (int j = i; j <= LL; ++j) {
            for (int k = j; k <= LL; ++k) {
                int perms = (i == j && j == k) ? 1 : (i == j || j == k) ? 3 : 6;
                int signs = (i ? 2 : 1) * (j ? 2 : 1) * (k ? 2 : 1);
                per_sq[static_cast<size_t>(i * i + j * j + k * k)] += perms * signs;
            }
        }
    }
    for (int64_t m = 0; m <= maxsq; ++m) {
        if (per_sq[static_cast<size_t>(m)] != 0)
            table[distance_bin(m)] += static_cast<int32_t>(per_sq[static_cast<size_t>(m)]);
    }
}

void norm() {
    con_line("Collecting normalization function...");
    for (int n = 1; n <= RADIAL_BINS; ++n) RADIAL_N[n] = 0;
    add_norm_counts(RADIAL_N);
}

}  // namespace qv
