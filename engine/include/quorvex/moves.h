// The moves of the thermal engine and the mix it draws them from.
//
// Each type is one of the library's move exports, proposed by the engine's
// own generator (type, molecule, segment) and accepted with the
// Metropolis-Hastings rule.  Moves of the library that the engine leaves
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
};
constexpr std::size_t kMoveTypes = 8;

// Short snake_case name for reports and CSV columns: "end", "kink",
// "crankshaft", "reptation", "pivot", "shift", "rotate", "library".
const char* move_name(MoveType t);
// The type of a name; throws std::invalid_argument for an unknown name.
MoveType move_from_name(const std::string& name);

// Relative weights of the move types (need not sum to 1).
struct MoveMix {
    std::array<double, kMoveTypes> weight{};

    double& operator[](MoveType t) { return weight[static_cast<std::size_t>(t)]; }
    double operator[](MoveType t) const { return weight[static_cast<std::size_t>(t)]; }

    // Throws std::invalid_argument unless every weight is finite and >= 0,
    // the library slot is 0 and at least one weight is positive.
    void validate() const;

    // The default: end 1, kink 1, crankshaft 1, reptation 1, pivot 0.5,
    // shift 0.5, rotate 0.  Local moves and reptation relax the chains,
    // pivot changes their shape at large scale, and shift lets whole chains
    // translate (reptation does too), which aggregation needs.
    static MoveMix standard();
};

}  // namespace quorvex
