/*
 * Translates between move types and their names, and checks and supplies the weights with which
 * moves are mixed. A single name table serves the lookups both ways and the error messages.
 */
#include "quorvex/moves.h"

#include <cmath>
#include <stdexcept>

namespace quorvex {

namespace {

// Indexed by the value of MoveType, so the order here must follow the enumeration.
constexpr const char* kNames[kAllMoveTypes] = {"end",      "kink",     "crankshaft",       "reptation",
                                               "pivot",    "shift",    "rotate",           "library",
                                               "regrowth", "partial_regrowth", "insertion", "deletion"};

}  // namespace

const char* move_name(MoveType t) { return kNames[static_cast<std::size_t>(t)]; }

MoveType move_from_name(const std::string& name) {
    for (std::size_t i = 0; i < kAllMoveTypes; ++i)
        if (name == kNames[i]) return static_cast<MoveType>(i);
    throw std::invalid_argument("unknown move type \"" + name +
                                "\" (end, kink, crankshaft, reptation, pivot, shift, rotate, regrowth, "
                                "partial_regrowth, insertion, deletion)");
}

void MoveMix::validate() const {
    double sum = 0.0;
    for (std::size_t i = 0; i < kAllMoveTypes; ++i) {
        const double w = (*this)[static_cast<MoveType>(i)];
        // Infinity and NaN are caught here, before they can spoil the sum.
        if (!std::isfinite(w) || w < 0.0)
            throw std::invalid_argument(std::string("the weight of the move ") + kNames[i] +
                                        " must be a finite number >= 0");
        sum += w;
    }
    if ((*this)[MoveType::library] != 0.0)
        throw std::invalid_argument("the library's driver is not a move of the thermal mix");
    // Insertion and deletion undo each other; proposing both equally often keeps detailed balance
    // without a correction for the choice of move.
    if ((*this)[MoveType::insertion] != (*this)[MoveType::deletion])
        throw std::invalid_argument("insertion and deletion need equal weights");
    if (!(sum > 0.0)) throw std::invalid_argument("the move mix needs at least one positive weight");
}

// Weights are relative and need not sum to 1; these sum to 3.85.
MoveMix MoveMix::standard() {
    MoveMix m;
    m[MoveType::end] = 1.0;
    m[MoveType::kink] = 1.0;
    m[MoveType::crankshaft] = 1.0;
    m[MoveType::reptation] = 0.5;
    m[MoveType::pivot] = 0.25;
    m[MoveType::shift] = 0.1;
    return m;
}

}  // namespace quorvex
