// Whole-molecule moves by configurational bias (Rosenbluth growth), written
// by the engine itself into the host's two arrays.
//
// Growth: a molecule's segments are placed one after another in a growth
// order (1 ... N, or from a kept segment towards one end).  For each segment
// k trial sites are drawn, each a uniform one of the six unit steps from the
// segment placed before it (or, for the first segment of a molecule, a
// uniform site of the box); trial j has the weight w_j = exp(-u_j / T), with
// u_j the contact energy of the segment's kind with the like segments next
// to the site, plus E_HT per unlike segment (its bonded neighbour excluded),
// or 0 on an occupied site.  One
// trial is taken with probability w_j / sum_j w_j.  The Rosenbluth weight of
// the path is W = prod over segments of (sum_j w_j) / k.  The weight of a
// molecule that is already there, along the same growth order, takes its own
// site as one trial and k - 1 new ones at every segment.
//
// The moves (Metropolis with the Rosenbluth weights):
//   regrowth          the whole molecule taken out and grown again from k
//                     random sites of the box: accepted with min(1, W_new / W_old);
//   partial_regrowth  an end of L = 1 ... N - 1 segments (L uniform, the end
//                     uniform) grown again from the kept segment next to it;
//   insertion         molecule M + 1 grown into the box, accepted with
//                     min(1, z V 6^(N-1) W / (M + 1)) while M < K;
//   deletion          a uniform molecule taken out, accepted with
//                     min(1, M / (z V 6^(N-1) W)); the last molecule's rows
//                     fill its rows, so that the table stays compact.
// Insertion and deletion sample the grand-canonical ensemble in which a state
// of M labelled molecules (each a first site of the box and N - 1 unit steps
// through the periodic boundary, all sites distinct) has the probability
// z^M / M! exp(-H / T), for M = 0 ... K; an isolated molecule in an empty box
// has V c states (V sites, c self-avoiding walks of N - 1 steps), so that
// <M> = z V c in the dilute athermal limit.  The chemical potential is
// mu = T ln z.
//
// The table keeps its layout: segment s of molecule m at (*table)[s][m-1],
// coordinates unwrapped along the chain (a regrown molecule's first segment
// lies in the box), kind 2 for segments 1 ... heads and 1 for the rest; the
// lattice holds the kind at every segment's folded site and 0 elsewhere.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "quorvex/box.h"
#include "quorvex/counters.h"
#include "quorvex/generator.h"
#include "quorvex/hamiltonian.h"
#include "quorvex/system.h"

namespace quorvex {

// Settings of the engine's own moves.
struct GrowthConfig {
    int32_t trials = 6;            // k, trial sites per segment: 1 ... 64
    double activity = 0.0;         // z of the grand-canonical moves: finite and > 0 when they are in the mix
    int32_t max_molecules = 1000;  // K, the most molecules the grand-canonical moves let in: 1 ... 1000

    // Throws std::invalid_argument with a clear message for an unusable
    // setting; `open` when insertion and deletion are in the mix.
    void validate(bool open) const;
};

// The Rosenbluth growth and retracing of molecules on a system.
class Rosenbluth {
public:
    Rosenbluth(System& system, int32_t trials, const Energies& energies, double temperature);
    void set_temperature(double temperature);
    int32_t trials() const { return trials_; }

    // Grows segments from, from + step, ..., to (step +1 or -1) of molecule
    // mol into the table and onto the lattice, drawing from g: next to
    // segment from - step, which must be in place, or anywhere in the box
    // when there is no such segment.  Returns ln W and adds the contacts the
    // new segments made to `made`; -infinity when a segment found no free
    // trial site, with nothing of the attempt left on the lattice.
    double grow(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made);
    // The same growth order along the segments' present rows, which must be
    // lifted off the lattice: lays them back one by one and returns ln W of
    // the path, adding the contacts they make to `made`.
    double retrace(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made);
    // Writes 0 at the sites of segments from ... to (either order).
    void lift(int32_t mol, int32_t from, int32_t to);
    // Writes the kinds at the sites of segments from ... to.
    void lay(int32_t mol, int32_t from, int32_t to);

private:
    double path(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made, bool old);

    System& system_;
    int32_t trials_;
    Energies energies_;
    double temperature_;
    std::array<std::array<double, 7>, 3> boltzmann_{};  // by kind and count of like neighbours
    std::array<double, 7> unlike_boltzmann_{};          // by count of unlike neighbours (E_HT)
    struct Trial {
        int32_t x, y, z;
        int32_t like;    // like non-bonded neighbours
        int32_t unlike;  // unlike non-bonded neighbours
    };
    std::vector<Trial> trial_;
    std::vector<double> weight_;
};

// The moves above on a system, with their own counters kept by the caller.
class ChainMoves {
public:
    // The system must outlive the moves.  `hastings` false (a test switch:
    // the checks must see the bias) leaves the old molecule's Rosenbluth
    // weight out of the regrowth acceptance and the molecule counts M + 1
    // and M (the choice of the molecule to delete) out of insertion and
    // deletion.
    ChainMoves(System& system, const GrowthConfig& config, const Energies& energies, double temperature,
               bool hastings = true);
    void set_temperature(double temperature) { growth_.set_temperature(temperature); }

    // One attempt of a type regrowth ... deletion, its draws from g.
    // Returns whether it was accepted and then adds the contact change to
    // `contacts`.
    bool attempt(MoveType type, Generator& g, Contacts& contacts);

    // ln (V 6^(N-1)): the insertion's count of first sites and unit steps.
    double log_placements() const;

private:
    bool regrow(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& contacts);
    bool insert(Generator& g, Contacts& contacts);
    bool remove(Generator& g, Contacts& contacts);
    void save(int32_t mol);
    void restore(int32_t mol);

    System& system_;
    GrowthConfig config_;
    Rosenbluth growth_;
    bool hastings_;
    std::vector<std::array<int32_t, 4>> saved_;
};

// 1 ... n from one output of g (high half of u * n, plus 1).
inline int32_t pick_from(Generator& g, int32_t n) {
    return static_cast<int32_t>((static_cast<uint64_t>(g()) * static_cast<uint64_t>(n)) >> 32) + 1;
}
// [0, 1) with 53 bits from two outputs of g.
inline double uniform_from(Generator& g) {
    const uint64_t a = g() >> 5, b = g() >> 6;
    return static_cast<double>(a * 67108864u + b) * (1.0 / 9007199254740992.0);
}

// Grows molecules 1 ... M of an emptied box one after another by athermal
// Rosenbluth growth (k trials, a molecule that finds no room is grown
// again) with a generator seeded from `seed`: different seeds give
// different boxes.  Throws std::runtime_error when a molecule finds no room
// after 10,000 attempts.
void grow_box(System& system, uint64_t seed, int32_t trials = 6);

// Widom test insertion by Rosenbluth growth: the weight V 6^(N-1) W of a test
// molecule grown as molecule M + 1 and taken out again, whose mean over the
// canonical ensemble at M molecules is Q_(M+1) / Q_M.  Its own generator, so
// that test insertions do not change the run's draws.
class Widom {
public:
    Widom(System& system, int32_t trials, const Energies& energies, double temperature, uint64_t seed);
    void set_temperature(double temperature) { growth_.set_temperature(temperature); }
    // One test insertion: V 6^(N-1) W (0 when the growth found no room).
    double sample();

private:
    System& system_;
    Rosenbluth growth_;
    Generator gen_;
};

// The chemical potential of a canonical box of M >= 1 molecules from the
// mean Widom weight: mu = T ln z with z = M / <V 6^(N-1) W>, the activity
// at which the grand-canonical box holds M molecules on average (exactly so
// for an ideal box, where <M> = z V c; the first correction is of order
// 1 / M); with the standard error of mu from that of the mean weight.
// Throws std::invalid_argument for M < 1 or a mean weight that is not > 0.
struct ChemicalPotential {
    double mu = 0, error = 0;
};
ChemicalPotential chemical_potential(double mean_weight, double weight_error, int32_t molecules, double temperature);

}  // namespace quorvex
