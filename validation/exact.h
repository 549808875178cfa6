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

// The grand-canonical box: for M = 0 ... sizes.molecules (K), the states of
// M molecules in the periodic box of half edge sizes.edge counted once per
// set of M placements (a placement: a first site and a walk of N - 1 unit
// steps through the periodic boundary, all sites distinct), that is Q_M / M!
// in states of labelled molecules.  Entry M of the result; entry 0 is the
// empty box.  Enumerates every such set: meant for K of 2 ... 4 in boxes of
// side 3 or 5 with dimers or trimers.
std::vector<DensityOfStates> open_box_states(const Sizes& sizes);

// The number of placements of one molecule in the box, V c.
double placements(const Sizes& sizes);

struct OpenAverages {
    double molecules = 0;           // <M>
    double molecules_variance = 0;  // <M^2> - <M>^2
    double energy = 0;              // <H>
};

// Averages over the grand-canonical ensemble P ~ z^M / M! exp(-H / t),
// M = 0 ... K, from open_box_states.
OpenAverages open_averages(const std::vector<DensityOfStates>& states, const Energies& e, double t, double z);

// Q_(M+1) / Q_M of labelled molecules at temperature t: the mean Widom
// weight of a test molecule in the canonical box of M molecules.
double insertion_ratio(const std::vector<DensityOfStates>& states, const Energies& e, double t, int m);

}  // namespace quorvex::exact
