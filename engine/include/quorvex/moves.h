// The moves of the thermal engine and the mix it draws them from.
//
// The first types are the library's move exports, proposed by the engine's
// own generator (type, molecule, segment) and accepted with the
// Metropolis-Hastings rule; after the library's driver come the engine's own
// whole-molecule moves by configurational bias (quorvex/cbmc.h), which write
// the arrays themselves.  Moves of the library that the engine leaves
// out, and why:
//   _CutAndPaste     a blocked second stage keeps the first one in place and
//                    the call goes on with a new partner, so the proposal
//                    probability of the final chain is not known;
//   _RotateTowards0, _InverseTowards0, _ToCenter
//                    biased towards the box centre by construction (one-way
//                    preconditions, steps always towards the origin);
//   _Inverse         renumbers the chain without moving a site: no physical
//                    change, and it would put the heads at the far end,
//                    which the analyses do not expect.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace quorvex {

enum class MoveType {
    end,         // _End_move: an end segment to another free site next to its neighbour
    kink,        // _Kink_jump: a corner flipped across its square
    crankshaft,  // _Crankshaft: two inner segments of a U turned about its base
    reptation,   // _Reptation: slithering snake, with the free-site Hastings factor
    pivot,       // _Pivot: one side of the chain turned about a segment
    shift,       // _Shift: whole-chain translation by 1 ... 3 sites
    rotate,      // _Rotate: whole-chain axis permutation about the box origin
    library,     // the library's own driver _Move (counters only, never in a mix)
    // The engine's own moves (quorvex/cbmc.h), opt-in by their weights.
    regrowth,          // a whole molecule regrown from a random site of the box
    partial_regrowth,  // one end of a molecule regrown from a random segment
    insertion,         // grand-canonical: a molecule grown into the box
    deletion,          // grand-canonical: a molecule taken out
};
// The library's move types with its driver last: the slots of
// MoveMix::weight and the acceptance columns of the time series.
constexpr std::size_t kMoveTypes = 8;
// Every type, the engine's own moves after the library's driver (counters).
constexpr std::size_t kAllMoveTypes = 12;
constexpr std::size_t kChainMoveTypes = kAllMoveTypes - kMoveTypes;

// Short snake_case name for reports and CSV columns: "end", "kink",
// "crankshaft", "reptation", "pivot", "shift", "rotate", "library",
// "regrowth", "partial_regrowth", "insertion", "deletion".
const char* move_name(MoveType t);
// The type of a name; throws std::invalid_argument for an unknown name.
MoveType move_from_name(const std::string& name);

// Relative weights of the move types (need not sum to 1).
struct MoveMix {
    std::array<double, kMoveTypes> weight{};
    std::array<double, kChainMoveTypes> chain{};  // the engine's own moves, 0 unless asked for

    double& operator[](MoveType t) {
        const auto i = static_cast<std::size_t>(t);
        return i < kMoveTypes ? weight[i] : chain[i - kMoveTypes];
    }
    double operator[](MoveType t) const {
        const auto i = static_cast<std::size_t>(t);
        return i < kMoveTypes ? weight[i] : chain[i - kMoveTypes];
    }

    // Throws std::invalid_argument unless every weight is finite and >= 0,
    // the library slot is 0, at least one weight is positive and insertion
    // and deletion have equal weights (their proposals must balance).
    void validate() const;

    // The default: end 1, kink 1, crankshaft 1, reptation 0.5, pivot 0.25,
    // shift 0.1, rotate 0.  Local moves relax the chains cheaply, reptation
    // and shift let whole chains travel (aggregation needs it), pivot
    // changes their shape at large scale.  The weights of the costlier
    // moves (reptation, pivot, shift: their Hastings factors count free or
    // blocked sites) keep a thermal sweep within 1.5 times the library's.
    static MoveMix standard();
};

}  // namespace quorvex
