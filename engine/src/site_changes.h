// The lattice sites one move changed, and the change of the contact counts
// it made.  Private to the sampler.
//
// While the sites are being collected and counted, each changed site's byte
// holds a mark that encodes its codes before and after the move
// (0x40 | before << 2 | after, never a code of the box: 0, 1, 2 or 255), so
// that a neighbour is found to be a changed site in one read, without a
// search.  The code after the move is the one the library wrote; the code
// before is the kind of the segment that left the site, or empty.  settle()
// writes plain codes back.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvex.h"
#include "quorvex/hamiltonian.h"

namespace quorvex {

class SiteChanges {
public:
    // Starts a move on the lattice of a box of half edge `edge`, which holds
    // the codes after the move.
    void begin(_LATTICE* lattice, int32_t edge);
    // A segment of `kind` stood on a folded site before the move.  Call for
    // every site left before any call of took(): a site not marked then is
    // known to have been empty before the move.  The sites a chain leaves
    // are distinct, so none is marked twice.
    void left(int32_t x, int32_t y, int32_t z, int kind) {
        const int64_t o = site_offset(x, y, z);
        lattice_[o] = mark(kind, lattice_[o]);
        sites_.push_back({o, x, y, z});
    }
    // A segment stands on a folded site after the move.
    void took(int32_t x, int32_t y, int32_t z) {
        const int64_t o = site_offset(x, y, z);
        const uint8_t b = lattice_[o];
        if (marked(b)) return;  // a site the chain also left: noted already
        lattice_[o] = mark(0, b);
        sites_.push_back({o, x, y, z});
    }
    // Unmarks the sites whose code did not change and notes the codes of
    // the others; true when any changed.
    bool finish_marking();
    // Non-bonded like contacts after minus before: pairs of like sites that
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
        uint8_t before = 0, after = 0;  // noted by finish_marking()
    };
    static bool marked(uint8_t b) { return (b & 0xF0) == 0x40; }
    static uint8_t mark(int before, int after) { return static_cast<uint8_t>(0x40 | before << 2 | after); }
    static int before_of(uint8_t m) { return (m >> 2) & 3; }
    static int after_of(uint8_t m) { return m & 3; }

    uint8_t* lattice_ = nullptr;
    int32_t edge_ = 0;
    std::vector<Site> sites_;
};

}  // namespace quorvex
