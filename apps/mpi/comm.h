// The messages between the ranks: texts and rows of numbers.
#pragma once

#include <string>
#include <vector>

namespace qvmpi {

// This process's rank and the number of ranks (MPI_COMM_WORLD), set by main.
extern int g_rank, g_ranks;

// Rank 0's text, on every rank.
void bcast_text(std::string& s);
// Every rank's text, on rank 0 (empty elsewhere).
std::vector<std::string> gather_text(const std::string& s);
// Every rank's row of doubles (the same width on every rank), on rank 0,
// rank after rank.
std::vector<double> gather_rows(const std::vector<double>& row);

}  // namespace qvmpi
