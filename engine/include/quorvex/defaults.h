// The defaults of a thermal run, quorvex-run's built-in description: a box in
// which the tails' attraction forms micelles within a run of a minute, where
// the athermal library driver leaves chance clusters of a few molecules
// (README: the host program's default run; validation/validate_defaults).
#pragma once

#include <cstdint>

#include "quorvex/box.h"
#include "quorvex/sampler.h"

namespace quorvex::defaults {

constexpr int32_t kMolecules = 100;
constexpr int32_t kSegments = 20;
constexpr int32_t kHeads = 4;
constexpr int32_t kEdge = 20;
constexpr double kTemperature = 1.0;
constexpr double kTailTail = -1.0;  // E_TT
constexpr double kHeadHead = 0.5;   // E_HH
constexpr int64_t kSweeps = 5000;

inline Sizes sizes() { return Sizes{kMolecules, kSegments, kHeads, kEdge}; }

// Thermal driver, standard mix, seed 1.
inline SamplerConfig sampler() {
    SamplerConfig c;
    c.temperature = kTemperature;
    c.energies = Energies{kTailTail, kHeadHead};
    return c;
}

}  // namespace quorvex::defaults
