// Exact results by enumeration, for checking the samplers against them.
//
// Walks are enumerated with segment 1 fixed (a translation) and every
// labelled walk counted once: the library's growth and moves keep segment i
// as segment i (heads are segments 1 ... heads), so the two directions of a
// walk are different states, each of weight exp(-H/T).
#pragma once

#include <cstdint>
#include <vector>

#include "quorvex/box.h"
#include "quorvex/hamiltonian.h"

namespace quorvex::exact {

// States with the same contact counts, with the sums of the chain size over
// them (per molecule, averaged over the molecules of the state).
struct ContactClass {
    Contacts contacts;
    double states = 0;   // number of states
    double sum_r2 = 0;   // sum over the states of the mean end-to-end distance squared
    double sum_rg2 = 0;  // likewise for the radius of gyration squared
};
using DensityOfStates = std::vector<ContactClass>;

// All self-avoiding walks of n segments (1 ... 16) on the infinite simple
// cubic lattice, kinds 2 for segments 1 ... heads and 1 for the rest.
DensityOfStates chain_states(int n, int heads);

// All placements of sizes.molecules labelled chains in the periodic box of
// half edge sizes.edge: every start site and every walk, self-avoiding and
// without overlap on the torus.  Meant for tiny boxes (the count grows as
// (side^3 * walks)^molecules).
DensityOfStates box_states(const Sizes& sizes);

struct Averages {
    double energy = 0;           // <H>
    double energy_variance = 0;  // <H^2> - <H>^2
    double r2 = 0;               // <R^2>
    double rg2 = 0;              // <Rg^2>
};

// Boltzmann averages at temperature t over a density of states.
Averages averages(const DensityOfStates& states, const Energies& e, double t);

}  // namespace quorvex::exact
