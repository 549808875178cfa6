/*
 * Owns a box of chains in two forms that must agree: a lattice of site codes and a table of
 * segment coordinates. The constructor checks the sizes and allocates both zeroed; the library
 * then fills them through grow() or load_snapshot(). check() compares the two forms, and
 * fold_chains() shifts whole chains in the table by multiples of the box side. Molecules and
 * segments count from 1 in this code, and lattice indices are coordinates plus QV_LL.
 */
#include "quorvex/system.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quorvex {

namespace {

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

std::string where(int32_t m, int32_t s) { return "molecule " + std::to_string(m) + ", segment " + std::to_string(s); }

}  // namespace

// The library's grid points per axis: exp(ln(M) * t) with t the double
// nearest 1/3, floored, each step rounded to double as the library does.
int32_t grid_points_per_axis(int32_t maxm) {
    // For maxm 30, ln is about 3.401, a third of it 1.134, and exp gives 3.107, so 3 points.
    // Rounding can put a perfect cube just under its root and lose a point, so a shorter formula
    // may disagree with the library.
    const double l = std::log(static_cast<double>(maxm));
    const double t = 1.0 / 3.0;
    const double lt = l * t;
    const double e = std::exp(lt);
    return static_cast<int32_t>(std::floor(e));
}

// Finds the smallest m, not below the molecule count, whose cubic grid has a point for each
// molecule. For 10 molecules, m = 10 gives 2 points per axis and 8 in all, too few; the search
// runs on until 3 per axis give 27. Zero molecules give 1.
int32_t grid_maxm(int32_t molecules) {
    int32_t m = molecules < 1 ? 1 : molecules;
    for (;; ++m) {
        const int64_t t = grid_points_per_axis(m);
        if (t * t * t >= molecules) return m;
    }
}

// The arrays come from calloc, so they must go back through free, not delete.
void System::Free::operator()(void* p) const { std::free(p); }

System::System(const Sizes& s) : sizes_(s) {
    require(s.molecules >= 1 && s.molecules <= 1000,
            "molecules must be 1 ... 1000, not " + std::to_string(s.molecules));
    require(s.segments >= 1 && s.segments <= 999, "segments must be 1 ... 999, not " + std::to_string(s.segments));
    require(s.heads >= 0 && s.heads <= s.segments,
            "heads must be 0 ... " + std::to_string(s.segments) + ", not " + std::to_string(s.heads));
    require(s.edge >= 1 && s.edge <= QV_LL, "edge must be 1 ... 300, not " + std::to_string(s.edge));
    require(s.segments <= s.side(), "a chain of " + std::to_string(s.segments) +
                                        " segments does not fit a box side of " + std::to_string(s.side()) +
                                        " sites without meeting itself through the boundary");
    // calloc leaves each site at 0, which check() does not count as a segment.
    lattice_.reset(static_cast<_LATTICE*>(std::calloc(1, sizeof(_LATTICE))));
    table_.reset(static_cast<QV_COORD*>(std::calloc(1, sizeof(QV_COORD))));
    if (!lattice_ || !table_) throw std::bad_alloc();
}

// Accepts 0, which the constructor refuses. Just the count changes: the caller must bring table
// and lattice into line with it, or check() will report a mismatch.
void System::set_molecules(int32_t m) {
    require(m >= 0 && m <= 1000, "molecules must be 0 ... 1000, not " + std::to_string(m));
    sizes_.molecules = m;
}

void System::grow(Library& lib) {
    // Asked for before the box is cleared, so a throw here leaves the old configuration in place.
    lib.require("_SAW", "to grow the chains");
    clear_box();
    const int32_t maxm = grid_maxm(sizes_.molecules);
    for (int32_t m = 1; m <= sizes_.molecules; ++m)
        lib.fn()._SAW(m, maxm, sizes_.segments, sizes_.heads, sizes_.edge, 0, table_.get(), lattice_.get());
}

void System::clear_box() {
    // z is the last index and a site is one byte, so one memset of side bytes from z = -e covers a
    // whole column. Sites beyond the edge are not touched.
    const int32_t e = sizes_.edge;
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y) std::memset(&(*lattice_)[x + QV_LL][y + QV_LL][QV_LL - e], 0, sizes_.side());
}

void System::load_snapshot(Library& lib, int64_t sweep) {
    lib.require("_Continue", "to read a snapshot");
    // The library writes straight into this object, so after a throw below, the unsound
    // configuration is still in it.
    lib.fn()._Continue(sizes_.molecules, sizes_.segments, sizes_.edge, lattice_.get(), table_.get(), 0.0,
                       static_cast<double>(sweep));
    const std::string fault = check();
    if (!fault.empty())
        throw std::runtime_error("the snapshot of sweep " + std::to_string(sweep) +
                                 " is not a sound configuration: " + fault);
}

// Returns an empty string for a sound box, otherwise the first fault found. The first pass goes
// from the table to the lattice, the second counts the occupied sites of the lattice.
std::string System::check() const {
    const BoxView b = view();
    for (int32_t m = 1; m <= sizes_.molecules; ++m) {
        int32_t heads = 0;
        for (int32_t i = 1; i <= sizes_.segments; ++i) {
            const int32_t kind = b.kind(m, i);
            if (kind != 1 && kind != 2) return where(m, i) + " has kind " + std::to_string(kind) + " (1 tail, 2 head)";
            heads += kind == 2;
            const int32_t code = b.site(b.x(m, i), b.y(m, i), b.z(m, i));
            if (code != kind)
                return where(m, i) + " of kind " + std::to_string(kind) + " at (" + std::to_string(b.x(m, i)) + ", " +
                       std::to_string(b.y(m, i)) + ", " + std::to_string(b.z(m, i)) + ") finds site code " +
                       std::to_string(code) + " on the lattice";
            if (i > 1) {
                // The steps along the three axes must add up to 1. Coordinates are compared
                // unwrapped: a bond stored as x = 5 then x = -5 in a box of edge 5 counts as 10
                // and fails. The widening to 64 bits keeps the difference from overflowing.
                const int64_t d = std::abs(int64_t{b.x(m, i)} - b.x(m, i - 1)) +
                                  std::abs(int64_t{b.y(m, i)} - b.y(m, i - 1)) +
                                  std::abs(int64_t{b.z(m, i)} - b.z(m, i - 1));
                if (d != 1) return where(m, i) + " is not a lattice neighbour of segment " + std::to_string(i - 1);
            }
        }
        if (heads != sizes_.heads)
            return "molecule " + std::to_string(m) + " has " + std::to_string(heads) + " head segments, not " +
                   std::to_string(sizes_.heads);
    }
    // The first pass cannot see a stray occupied site, nor two tail segments on one site, as both
    // find code 1 there. The totals differ in either case.
    int64_t segments = 0, heads = 0;
    const int32_t e = sizes_.edge;
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y)
            for (int32_t z = -e; z <= e; ++z) {
                const uint8_t c = (*lattice_)[x + QV_LL][y + QV_LL][z + QV_LL];
                segments += c == 1 || c == 2;
                heads += c == 2;
            }
    if (segments != sizes_.segment_count())
        return "the box holds " + std::to_string(segments) + " segment sites, the table " +
               std::to_string(sizes_.segment_count());
    const int64_t want_heads = int64_t{sizes_.molecules} * sizes_.heads;
    if (heads != want_heads)
        return "the box holds " + std::to_string(heads) + " head sites, the table " + std::to_string(want_heads);
    return "";
}

// Moves each chain as a whole until its middle segment lies in the box, and returns how many box
// sides were taken off per axis. Adding image * side gives the old coordinate back. The lattice
// needs no change, since a shift by whole sides leads to the same periodic site.
std::vector<Image> System::fold_chains() {
    const int32_t middle = (sizes_.segments + 1) / 2;
    const int64_t side = sizes_.side();
    std::vector<Image> images(static_cast<size_t>(sizes_.molecules), Image{0, 0, 0});
    QV_COORD& c = *table_;
    for (int32_t m = 1; m <= sizes_.molecules; ++m)
        for (int k = 0; k < 3; ++k) {
            const int64_t v = c[middle][m - 1][k];
            // With edge 5 the side is 11: v = 13 folds to 2, so image is (13 - 2) / 11 = 1. The
            // division leaves no remainder.
            const int64_t image = (v - fold(v, sizes_.edge)) / side;
            if (image == 0) continue;
            // Each segment gets the same shift, computed before the loop, so the bonds keep their
            // length even where the chain sticks out of the box.
            for (int32_t i = 1; i <= sizes_.segments; ++i)
                c[i][m - 1][k] = static_cast<int32_t>(c[i][m - 1][k] - image * side);
            images[static_cast<size_t>(m - 1)][static_cast<size_t>(k)] = static_cast<int32_t>(image);
        }
    return images;
}

}  // namespace quorvex
