// Host-side consistency check of table and lattice (see consistency.h).
#include "consistency.h"

#include <array>
#include <cstdlib>
#include <set>

namespace qvcheck {

namespace {

// Compares a box's coordinate table with its lattice and words the first mismatch as text, an
// empty string meaning none. Each molecule's chain is walked first, looking up the site of every
// segment; then the occupied sites of the whole box are counted. In that order, a wrong count
// points to stray sites or to segments sharing one.
std::string where(int32_t mol, int32_t seg) {
    return "molecule " + std::to_string(mol) + " segment " + std::to_string(seg);
}

std::string census_fault(const quorvex::BoxView& box) {
    const quorvex::Sizes& s = box.sizes;
    int64_t segments = 0, heads = 0;
    for (int32_t x = -s.edge; x <= s.edge; ++x)
        for (int32_t y = -s.edge; y <= s.edge; ++y)
            for (int32_t z = -s.edge; z <= s.edge; ++z) {
                const uint8_t c = (*box.lattice)[x + QV_LL][y + QV_LL][z + QV_LL];
                if (c > 2)
                    return "site " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
                           " holds code " + std::to_string(c);
                segments += c != 0;
                heads += c == 2;
            }
    if (segments != s.segment_count())
        return "the box holds " + std::to_string(segments) + " segments, the table " +
               std::to_string(s.segment_count());
    // Checked apart from the total because errors can cancel there: two tails sharing a site and
    // one stray head leave the total right but the heads one too high.
    if (heads != int64_t{s.heads} * s.molecules)
        return "the box holds " + std::to_string(heads) + " head segments, the table " +
               std::to_string(int64_t{s.heads} * s.molecules);
    return "";
}

std::string chain_fault(const quorvex::BoxView& box, int32_t mol) {
    // Holds the stored, unwrapped coordinates of this molecule only; segments that meet across the
    // boundary or belong to different molecules pass here and lower the census total instead.
    std::set<std::array<int32_t, 3>> seen;
    int32_t heads = 0;
    for (int32_t seg = 1; seg <= box.sizes.segments; ++seg) {
        const std::array<int32_t, 3> p{box.x(mol, seg), box.y(mol, seg), box.z(mol, seg)};
        const int32_t kind = box.kind(mol, seg);
        if (kind != 1 && kind != 2) return where(mol, seg) + " has kind " + std::to_string(kind);
        heads += kind == 2;
        if (box.site(p[0], p[1], p[2]) != kind)
            return where(mol, seg) + " of kind " + std::to_string(kind) + " finds code " +
                   std::to_string(box.site(p[0], p[1], p[2])) + " at its site";
        if (!seen.insert(p).second) return where(mol, seg) + " repeats a site of its molecule";
        if (seg > 1) {
            // Widened to 64 bits before subtracting, so far-apart coordinates cannot overflow.
            // With edge 3, a chain leaving at 3 must go on to 4; stored as -3 it would be 6 steps
            // away.
            const int64_t step = std::llabs(int64_t{p[0]} - box.x(mol, seg - 1)) +
                                 std::llabs(int64_t{p[1]} - box.y(mol, seg - 1)) +
                                 std::llabs(int64_t{p[2]} - box.z(mol, seg - 1));
            if (step != 1) return where(mol, seg) + " is " + std::to_string(step) + " steps from the segment before";
        }
    }
    if (heads != box.sizes.heads)
        return "molecule " + std::to_string(mol) + " has " + std::to_string(heads) + " head segments";
    return "";
}

}  // namespace

std::string consistency_fault(const quorvex::BoxView& box) {
    for (int32_t mol = 1; mol <= box.sizes.molecules; ++mol) {
        std::string f = chain_fault(box, mol);
        if (!f.empty()) return f;
    }
    return census_fault(box);
}

}  // namespace qvcheck
