// The lattice sites one move changed, and the change of the contact counts
// it made.  Private to the sampler.
//
// While the sites are being counted, each changed site's byte holds a mark
// that encodes its codes before and after the move (0x40 | before << 2 |
// after, never a code of the box: 0, 1, 2 or 255), so that a neighbour is
// found to be a changed site in one read, without a search.  The code after
// the move is the one the library wrote; the code before is the kind of the
// segment that left the site, or empty.  settle() writes plain codes back.
//
// The loops keep the lattice, the site buffer and the count in locals: every
// byte written to the lattice may alias any object, so members would be
// read again after each write.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvex.h"
#include "quorvex/hamiltonian.h"

namespace quorvex {

// A folded site and the kind of the segment that stood on it.
struct PlacedSegment {
    int32_t x, y, z, kind;
};

class SiteChanges {
public:
    // Marks the sites of a move of one chain on a lattice that holds the
    // codes after the move: `left` the sites its segments stood on before
    // (with their kinds), `taken` the sites they stand on now.  The sites a
    // chain leaves are distinct, and so are those it takes.  Sites whose code
    // did not change are left unmarked; true when any changed.
    bool mark(_LATTICE* lattice, int32_t edge, std::span<const PlacedSegment> left,
              std::span<const PlacedSegment> taken);
    // Non-bonded contacts after minus before: pairs of occupied sites that
    // include a changed site.  Every bond is a neighbour pair before and
    // after, so bonded pairs cancel.  Needs the marks (before settle()).
    Contacts contact_change() const;
    // Writes the codes after (true) or before (false) the move into every
    // changed site, removing the marks; may be called again the other way.
    void settle(bool after);

private:
    struct Site {
        int64_t offset;
        int32_t x, y, z;
        uint8_t before, after;
    };
    static bool marked(uint8_t b) { return (b & 0xF0) == 0x40; }
    static uint8_t mark(int before, int after) { return static_cast<uint8_t>(0x40 | before << 2 | after); }
    static int before_of(uint8_t m) { return (m >> 2) & 3; }
    static int after_of(uint8_t m) { return m & 3; }

    void set_edge(int32_t edge);

    uint8_t* lattice_ = nullptr;
    int32_t edge_ = 0;
    // Per coordinate v = -edge ... edge at 2 (v + edge): the step to the
    // next site up the axis and down it, in units of the axis's stride.
    std::vector<int32_t> steps_;
    std::vector<Site> sites_;  // sized for the largest move seen; count_ in use
    std::size_t count_ = 0;
};

}  // namespace quorvex
