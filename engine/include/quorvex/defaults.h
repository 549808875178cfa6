// The defaults of a thermal run, quorvex-run's built-in description: a study
// that equilibrates within its own length (about 30 s of processor time):
// 200 molecules H4T4 (4 heads, 4 tails) in a box of 31^3 sites (5.2 % of the
// sites occupied) at T = 0.6, tails attracting (E_TT = -1) and heads
// repelling (E_HH = +2), so that the heads' repulsion on a micelle's surface
// limits its size: free chains beside micelles of 15 to 25 molecules, a
// bimodal aggregation-number distribution, as in the lattice surfactant
// models of Larson and of Panagiotopoulos and co-workers (Floriano, Caponetti
// and Panagiotopoulos, Langmuir 15, 3143 (1999)).  The mix adds the engine's
// regrowth and partial regrowth (quorvex/cbmc.h) to the standard one, so
// that chains leave and join micelles whole.  Measurements behind the
// choice: docs/cbmc.md, "The default study".
//
// `classic` keeps the earlier default box (100 chains of 20 segments, 4
// heads, EDGE 20, T = 1, E_HH = +0.5, standard mix), in which the aggregates
// merge for far longer than a run: the benchmarks, validations and tests
// that measure that box name it.
#pragma once

#include <cstdint>

#include "quorvex/box.h"
#include "quorvex/sampler.h"

namespace quorvex::defaults {

constexpr int32_t kMolecules = 200;
constexpr int32_t kSegments = 8;
constexpr int32_t kHeads = 4;
constexpr int32_t kEdge = 15;
constexpr double kTemperature = 0.6;
constexpr double kTailTail = -1.0;  // E_TT
constexpr double kHeadHead = 2.0;   // E_HH
constexpr int64_t kSweeps = 150000;
constexpr int64_t kInterval = 30000;  // the library's analysis and a snapshot every kInterval sweeps
// The thermal engine's mix: the standard one (MoveMix::standard()) with
// regrowth 0.2 and partial regrowth 0.5.
constexpr const char* kMoves =
    "end=1,kink=1,crankshaft=1,reptation=0.5,pivot=0.25,shift=0.1,regrowth=0.2,partial_regrowth=0.5";

inline Sizes sizes() { return Sizes{kMolecules, kSegments, kHeads, kEdge}; }

// Thermal driver, the default mix, seed 1.
inline SamplerConfig sampler() {
    SamplerConfig c;
    c.temperature = kTemperature;
    c.energies = Energies{kTailTail, kHeadHead};
    c.mix = MoveMix::standard();
    c.mix[MoveType::regrowth] = 0.2;
    c.mix[MoveType::partial_regrowth] = 0.5;
    return c;
}

// The earlier default box (before the default became a study that
// equilibrates): the workload of the benchmarks and validations.
namespace classic {

constexpr int32_t kMolecules = 100;
constexpr int32_t kSegments = 20;
constexpr int32_t kHeads = 4;
constexpr int32_t kEdge = 20;
constexpr double kTemperature = 1.0;
constexpr double kTailTail = -1.0;
constexpr double kHeadHead = 0.5;
constexpr int64_t kSweeps = 5000;

inline Sizes sizes() { return Sizes{kMolecules, kSegments, kHeads, kEdge}; }

// Thermal driver, standard mix, seed 1.
inline SamplerConfig sampler() {
    SamplerConfig c;
    c.temperature = kTemperature;
    c.energies = Energies{kTailTail, kHeadHead};
    return c;
}

}  // namespace classic

}  // namespace quorvex::defaults
