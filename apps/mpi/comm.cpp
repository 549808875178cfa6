/*
 * Moves texts and rows of doubles between the ranks of MPI_COMM_WORLD. The functions are
 * collective: every rank has to call them in the same order, or the others wait. Texts vary in
 * length, so their sizes travel first and the receiver makes room before the characters arrive.
 */
#include "comm.h"

#include <mpi.h>

#include <cstdint>

namespace qvmpi {

int g_rank = 0, g_ranks = 1;

void bcast_text(std::string& s) {
    int64_t n = static_cast<int64_t>(s.size());
    MPI_Bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    s.resize(static_cast<size_t>(n));
    MPI_Bcast(s.data(), static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
}

std::vector<std::string> gather_text(const std::string& s) {
    const int n = static_cast<int>(s.size());
    std::vector<int> sizes(static_cast<size_t>(g_ranks)), offsets(sizes.size());
    MPI_Gather(&n, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string all;
    if (g_rank == 0) {
        int total = 0;
        // Running sums place the texts end to end: sizes 3, 0, 2 give offsets 0, 3, 3 and a total
        // of 5.
        for (size_t r = 0; r < sizes.size(); ++r) offsets[r] = total, total += sizes[r];
        all.resize(static_cast<size_t>(total));
    }
    MPI_Gatherv(s.data(), n, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<std::string> out;
    if (g_rank == 0)
        for (size_t r = 0; r < sizes.size(); ++r)
            out.push_back(all.substr(static_cast<size_t>(offsets[r]), static_cast<size_t>(sizes[r])));
    return out;
}

std::vector<double> gather_rows(const std::vector<double>& row) {
    // Only the root's receive buffer is used by MPI_Gather, so the other ranks return an empty
    // vector.
    std::vector<double> all(g_rank == 0 ? row.size() * static_cast<size_t>(g_ranks) : 0);
    MPI_Gather(row.data(), static_cast<int>(row.size()), MPI_DOUBLE, all.data(), static_cast<int>(row.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

}  // namespace qvmpi
