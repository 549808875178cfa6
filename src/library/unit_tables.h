// Unit-level tables of the library: the radial normalisation, the scratch
// rows of the whole-chain moves and the processor count.
#pragma once

#include <cstdint>

namespace qv {

// Radial normalisation: the number of lattice vectors per distance bin.
constexpr int RADIAL_BINS = 10000;
extern int32_t RADIAL_N[RADIAL_BINS + 1];
void norm();                               // fills RADIAL_N and prints its console line
int distance_bin(int64_t squared_length);  // integer nearest to 10*sqrt(squared_length)
void add_norm_counts(int32_t* table);      // adds the vector count of every bin

// Scratch rows of the whole-chain moves.
extern int32_t TMP[1001][5];  // [segment 1..1000][component 1..4]; index 0 unused
extern int32_t TMP1[1001][5];

extern int32_t THN;  // processors available to the process, set at load

}  // namespace qv
