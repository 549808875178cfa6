// Micelle search: site scores, candidate list, clustering into micelles,
// membership, radii of gyration, property files and local radial
// distributions.  `_Find` (find.cpp) runs these steps in order; they are
// exposed here so that each step can be checked on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "library/quorvex.h"

namespace qv::micelle {

// Lengths derived from the number of segments per molecule.
struct Lengths {
    int32_t width;         // floor(sqrt(MAXN/2)) + 1: Gaussian width and half-width of the scoring cube
    double merge_radius;   // 2*sqrt(MAXN)
    double number_radius;  // 3*sqrt(MAXN)
    int32_t LE;            // floor(sqrt(MAXN)): membership radius
};
Lengths lengths(int32_t maxn);

// Smallest squared length m whose distance sqrt(m) is not below r, so that
// for every m >= 0 the comparison sqrt(m) < r holds exactly when m is below
// the returned value.  Found by evaluating that very comparison, so the
// integer test reproduces the floating-point one bit for bit.
int64_t squared_below(double r);

// Squared length of an integer offset; exact while no axis exceeds 2^30.
inline int64_t squared_length(int64_t dx, int64_t dy, int64_t dz) { return dx * dx + dy * dy + dz * dz; }

// The membership test: an offset from a micelle centre is inside when its
// length sqrt(dx*dx + dy*dy + dz*dz), taken in doubles, is below LE.  Decided
// exactly in integers for every offset of two 32-bit points: an axis offset
// of LE or more already puts the length at LE or more (and the squared
// length could overflow), any other offset is compared with squared_below(LE).
class MembershipRadius {
public:
    explicit MembershipRadius(int32_t LE) : LE_(LE), t_(squared_below(LE)) {}
    bool inside(int64_t dx, int64_t dy, int64_t dz) const {
        if (std::llabs(dx) >= LE_ || std::llabs(dy) >= LE_ || std::llabs(dz) >= LE_) return false;
        return squared_length(dx, dy, dz) < t_;
    }
    int64_t squared_limit() const { return t_; }  // squared lengths below it can be inside

private:
    int64_t LE_;
    int64_t t_;
};

// Gaussian weight of a core site at squared offset m from the scored site:
// exp(-d*d/width/width) with d = sqrt(m); 0 for the site itself.
double gauss_weight(int64_t m, int32_t width);

// One entry of the candidate list: POS rows 1 ... 4 (x, y, z, micelle number)
// and the score SNS.
struct Candidate {
    int32_t x, y, z;
    int32_t number;
    double score;
};

// The largest site score of the box and the candidate list in scan order.
struct ScanResult {
    double SUMT = 0.0;
    std::vector<Candidate> candidates;
};

// Scores every site of the box -edge ... edge: the score D(P) is the sum of
// the Gaussian weights of the sites of code `fill` in the cube of half-width
// width around P, added in the cube's order (x outermost, z innermost), so the
// result is bit for bit that sum.  Keeps the largest score SUMT and lists the
// sites with D(P)/core > (SUMT/core)/2 in scan order (core = MAXN - HEADN).
// `dot(pass)` is called before each plane of the 1st, 3rd, ... x value of
// each of the two passes over the box (pass 1: the peak scan, pass 2: the
// candidate pass); `pass_end(pass)` after each pass.
ScanResult scan_box(int32_t edge, _LLL L, int32_t fill, int32_t width, int32_t core,
                    const std::function<void(int)>& dot, const std::function<void(int)>& pass_end);

// Merge step: entries closer than `radius` take the position and score of the
// better one, in the list's double loop.
void merge(std::vector<Candidate>& c, double radius);

// Duplicate step: every later entry whose score equals an earlier one exactly
// gets score 0.
void drop_duplicates(std::vector<Candidate>& c);

// Numbering step: gives entries their micelle numbers; returns MN.
int32_t number(std::vector<Candidate>& c, double radius);

// One column of the micelle table AMICELLE: rows 0 ... 10 (row 0 unused).
using Column = std::array<double, 11>;

// What the rows of a column hold.
enum ColumnRow : size_t {
    CENTRE_X = 1,
    CENTRE_Y = 2,
    CENTRE_Z = 3,
    AGGREGATION = 4,     // number of members
    ENTROPY_SUM = 5,     // sum of the members' _entropy_Zhao_PhC
    ENERGY_SUM = 6,      // sum of the members' _energy
    RG_CORE_3D = 7,      // RG_CORE with weights (1, 1, 1)
    RG_MICELLE_3D = 8,   // RG_MICELLE with weights (1, 1, 1)
    RG_CORE_2D = 9,      // RG_CORE with weights (1, 1, 0)
    RG_MICELLE_2D = 10,  // RG_MICELLE with weights (1, 1, 0)
};

// Micelles in order of decreasing peak score (ties: lower number first):
// the centre rows hold the centre, the other rows 0.  The best site of micelle m
// is the first of its entries with the highest score.
std::vector<Column> centres_by_peak(const std::vector<Candidate>& c, int32_t MN);

class Grid;

// Members of a micelle: the molecules 1 ... moln that have a segment of kind
// `fill` closer than LE to its centre (stored coordinates, no periodic
// image), in increasing order.  The index holds the segments of kind `fill`
// that lie near enough to the box -edge ... edge to be that close to a
// centre in it; it is built once for all micelles of a search.
class MemberIndex {
public:
    MemberIndex(int32_t moln, int32_t maxn, int32_t fill, int32_t LE, int32_t edge, _CCC C);
    ~MemberIndex();
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;
    std::vector<int32_t> members(const Column& col);  // col: centre inside the box

private:
    MembershipRadius radius_;
    std::vector<int32_t> mol_;  // molecule of each indexed segment
    std::unique_ptr<Grid> grid_;
};

// The same for one centre.
std::vector<int32_t> members(const Column& col, int32_t moln, int32_t maxn, int32_t fill, int32_t LE, int32_t edge,
                             _CCC C);

// Radius of gyration of the members' segments (RG_MICELLE) or of their
// segments of kind `fill` (RG_CORE): sqrt(S)/(n+1)/sqrt(2), S the sum of
// D*dx^2 + F*dy^2 + G*dz^2 over all ordered pairs, n the number of segments.
// RG_CORE also sets *MAXH to the number of such segments per member (TGG
// must not be empty).
double RG_MICELLE(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, int32_t D, int32_t F, int32_t G);
double RG_CORE(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, int32_t fill, int32_t D, int32_t F, int32_t G,
               int32_t* MAXH);

// Stable reorder of the columns by decreasing aggregation number.
void order_by_size(std::vector<Column>& table);

// Appends one block to each of the four property files.
void write_property_files(const std::vector<Column>& table, int32_t MAXH, int32_t maxn);

// Local radial distributions of up to five micelles (largest first): one
// console dot per micelle looked at, one file per micelle of 3 or more
// members.  h is the probe half-width.
void RADIAL_P(const std::vector<Column>& table, int32_t h, int32_t edge, _LLL L, double ISTEP, double JSTEP,
              int32_t WSK);

}  // namespace qv::micelle
