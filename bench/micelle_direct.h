// Direct reference of the micelle search: every step written as the plain
// loop it is defined by (site scores gathered cube by cube with a lattice read
// and an exponential per core site, both scans, the quadratic merge and
// numbering loops, the radii over all ordered pairs).  The library's fast
// steps must give exactly the same candidate lists, tables, result records,
// console text and files; the tests and the benchmark compare them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/micelle.h"
#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/platform.h"

namespace direct {

using qv::micelle::Candidate;
using qv::micelle::Column;

// The squares are summed as 64-bit integers and converted once, so equal offsets give identical
// distances and a zero offset gives exactly 0, which the d == 0 tests rely on.
inline double dist(int64_t dx, int64_t dy, int64_t dz) {
    return std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
}

// D(P): Gaussian weights of the core sites of the cube around P, in the
// cube's order.
inline double score(int32_t I, int32_t J, int32_t K, int32_t edge, _LLL L, int32_t fill, int32_t width) {
    // The sum depends in its last bits on the order of the additions and on the form of the
    // exponent. Later steps compare scores with > and ==, so reordering either can change which
    // candidates survive.
    double D = 0;
    for (int32_t X = I - width; X <= I + width; ++X)
        for (int32_t Y = J - width; Y <= J + width; ++Y)
            for (int32_t Z = K - width; Z <= K + width; ++Z) {
                const double d = dist(I - X, J - Y, K - Z);
                // The site itself carries no weight, whether or not it is filled.
                if (d == 0) continue;
                // X, Y and Z may lie up to width beyond the box edge; they are passed unfolded
                // together with edge. With width 4 a neighbour at distance 1 weighs exp(-1/16) =
                // 0.939, one at distance 4 exp(-1) = 0.368.
                if (qv::rl(X, Y, Z, edge, L) == fill) D += std::exp(-d * d / width / width);
            }
    return D;
}

// Result of both passes: SUMT is the highest score in the box, and candidates lists the sites
// above half of it, ordered by x, then y, then z. The merge depends on that order.
struct Scan {
    double SUMT = 0;
    std::vector<Candidate> candidates;
    std::string dots;  // the console text of the two scans
};

// The peak scan and the candidate pass, each over the whole box.
inline Scan scan(int32_t edge, _LLL L, int32_t fill, int32_t width, int32_t core) {
    // Two passes are needed because the threshold of the second is the peak found by the first.
    Scan r;
    for (int32_t I = -edge; I <= edge; ++I) {
        // One dot for every second plane: edge 20 gives 41 planes and 21 dots per pass.
        if ((I + edge) % 2 == 0) r.dots += ".";
        for (int32_t J = -edge; J <= edge; ++J)
            for (int32_t K = -edge; K <= edge; ++K) {
                const double D = score(I, J, K, edge, L, fill, width);
                if (D > r.SUMT) r.SUMT = D;
            }
    }
    // core must not be 0, so chains need more segments than heads.
    const double SN = r.SUMT / core;
    r.dots += "\n";
    for (int32_t I = -edge; I <= edge; ++I) {
        if ((I + edge) % 2 == 0) r.dots += ".";
        for (int32_t J = -edge; J <= edge; ++J)
            for (int32_t K = -edge; K <= edge; ++K) {
                const double D = score(I, J, K, edge, L, fill, width);
                // Keeps sites scoring more than half the peak: with a peak of 40 and core 16, SN
                // is 2.5 and a site needs D / 16 > 1.25, that is D > 20. The test is strict, so an
                // empty box, where all scores are 0, gives no candidates. The 0 in the record
                // means not yet numbered.
                if (D / core > SN / 2) r.candidates.push_back({I, J, K, 0, D});
            }
    }
    return r;
}

// Widened to 64 bits before subtracting, so the differences cannot overflow.
inline double dist(const Candidate& a, const Candidate& b) {
    return dist(static_cast<int64_t>(a.x) - b.x, static_cast<int64_t>(a.y) - b.y, static_cast<int64_t>(a.z) - b.z);
}

// Pulls candidates together in place: of two closer than radius, the higher score copies its
// position and score onto the other. Later pairs see the moved positions, so the result depends on
// the loop order. With radius 8.94 and candidates at x = 0, 6, 12 scoring 5, 7, 6, the first moves
// to 6, and then the third, now 6 away from it, moves there too.
inline void merge(std::vector<Candidate>& c, double radius) {
    const size_t KK = c.size();
    for (size_t I = 0; I < KK; ++I)
        for (size_t J = 0; J < KK; ++J)
            if (dist(c[J], c[I]) < radius) {
                if (c[J].score > c[I].score) {
                    c[I].x = c[J].x;
                    c[I].y = c[J].y;
                    c[I].z = c[J].z;
                    c[I].score = c[J].score;
                } else {
                    c[J].x = c[I].x;
                    c[J].y = c[I].y;
                    c[J].z = c[I].z;
                    c[J].score = c[I].score;
                }
            }
}

// Merged candidates hold exact copies of one score, so comparing doubles with == finds them. The
// first keeps its score and the rest drop to 0: 7, 7, 7 becomes 7, 0, 0. The entries stay in the
// list, so indices do not shift.
inline void drop_duplicates(std::vector<Candidate>& c) {
    for (size_t I = 0; I < c.size(); ++I) {
        const double s = c[I].score;
        for (size_t J = I + 1; J < c.size(); ++J)
            if (c[J].score == s) c[J].score = 0;
    }
}

// Gives candidates micelle numbers from 1 and returns how many were used. Only a candidate with a
// nonzero score can open a number; those zeroed by drop_duplicates can still be given one already
// open.
inline int32_t number(std::vector<Candidate>& c, double radius) {
    int32_t MN = 0;
    for (size_t I = 0; I < c.size(); ++I) {
        if (c[I].number == 0 && c[I].score != 0) c[I].number = ++MN;
        // Before the first number is given, MN - 1 would be no valid index.
        if (MN == 0) continue;
        for (size_t J = I; J < c.size(); ++J)
            if (dist(c[J], c[static_cast<size_t>(MN) - 1]) < radius && c[J].number == 0) c[J].number = MN;
    }
    return MN;
}

// Takes the best scoring candidate of each number as the micelle's centre, then lists the centres
// by falling score. Slots 1 to 3 of a Column hold x, y and z.
inline std::vector<Column> centres_by_peak(const std::vector<Candidate>& c, int32_t MN) {
    std::vector<Column> MICELLE(static_cast<size_t>(MN), Column{});
    std::vector<double> MICELLE1(static_cast<size_t>(MN), 0.0);
    for (int32_t m = 1; m <= MN; ++m) {
        double best = 0;
        for (const Candidate& a : c)
            if (a.number == m && a.score > best) {
                best = a.score;
                MICELLE[static_cast<size_t>(m) - 1][1] = a.x;
                MICELLE[static_cast<size_t>(m) - 1][2] = a.y;
                MICELLE[static_cast<size_t>(m) - 1][3] = a.z;
            }
        MICELLE1[static_cast<size_t>(m) - 1] = best;
    }
    // Repeatedly take the first remaining micelle with the highest score.
    std::vector<Column> AMICELLE;
    // Taking the first remaining maximum with a strict > keeps equal peaks in numbering order.
    // Each round leaves at least one entry unused, so pick is never -1 when it is used as an
    // index.
    std::vector<bool> used(static_cast<size_t>(MN), false);
    for (int32_t k = 0; k < MN; ++k) {
        int32_t pick = -1;
        for (int32_t m = 0; m < MN; ++m)
            if (!used[static_cast<size_t>(m)] &&
                (pick < 0 || MICELLE1[static_cast<size_t>(m)] > MICELLE1[static_cast<size_t>(pick)]))
                pick = m;
        used[static_cast<size_t>(pick)] = true;
        AMICELLE.push_back(MICELLE[static_cast<size_t>(pick)]);
    }
    return AMICELLE;
}

// Lists, in rising order, the molecules with at least one segment of kind fill closer than LE to
// the centre. With LE = 4 an offset of (2, 2, 2), distance 3.46, counts and (4, 0, 0) does not.
inline std::vector<int32_t> members(const Column& col, int32_t moln, int32_t maxn, int32_t fill, int32_t LE, _CCC C) {
    std::vector<int32_t> TGG;
    for (int32_t I = 1; I <= moln; ++I)
        for (int32_t J = 1; J <= maxn; ++J) {
            // Uses the coordinates as stored in C, without folding them into the box. The centre's
            // are whole numbers, so the casts lose nothing.
            const double d = dist(qv::cc(C, J, I, 1) - static_cast<int64_t>(col[1]),
                                  qv::cc(C, J, I, 2) - static_cast<int64_t>(col[2]),
                                  qv::cc(C, J, I, 3) - static_cast<int64_t>(col[3]));
            if (d < LE && qv::cc(C, J, I, 4) == fill) {
                TGG.push_back(I);
                // One segment is enough; stopping here keeps a molecule from being listed twice.
                break;
            }
        }
    return TGG;
}

// RG_MICELLE (core = false) and RG_CORE (core = true) over all ordered pairs.
inline double rg(const std::vector<int32_t>& TGG, int32_t maxn, _CCC C, bool core, int32_t fill, int32_t D, int32_t F,
                 int32_t G, int32_t* MAXH) {
    // D, F and G weight the x, y and z parts: 1, 1, 1 gives the radius in space, 1, 1, 0 the one
    // projected on the xy plane.
    double S = 0;
    int64_t P = 0;
    const int32_t T = static_cast<int32_t>(TGG.size());
    for (int32_t J1 = 0; J1 < T; ++J1)
        for (int32_t K1 = 1; K1 <= maxn; ++K1)
            for (int32_t J2 = 0; J2 < T; ++J2)
                for (int32_t K2 = 1; K2 <= maxn; ++K2) {
                    const int32_t a = TGG[static_cast<size_t>(J1)], b = TGG[static_cast<size_t>(J2)];
                    // With core set, both ends of a pair must be of kind fill; otherwise every
                    // segment of the listed molecules takes part.
                    if (core && !(qv::cc(C, K1, a, 4) == fill && qv::cc(C, K2, b, 4) == fill)) continue;
                    const int64_t dx = qv::cc(C, K1, a, 1) - qv::cc(C, K2, b, 1);
                    const int64_t dy = qv::cc(C, K1, a, 2) - qv::cc(C, K2, b, 2);
                    const int64_t dz = qv::cc(C, K1, a, 3) - qv::cc(C, K2, b, 3);
                    S = S + static_cast<double>(D * dx * dx) + static_cast<double>(F * dy * dy) +
                        static_cast<double>(G * dz * dz);
                    ++P;
                }
    // All ordered pairs of n segments are visited, self pairs included, so P is n squared and the
    // root recovers n. Five molecules with 16 core segments each give P = 6400, n = 80 and MAXH =
    // 80 / 5 = 16.
    const int64_t n = std::llround(std::sqrt(static_cast<double>(P)));
    // Written only by core calls, so the calls for whole molecules leave the caller's value alone.
    // TGG must not be empty here, as T is the divisor.
    if (core) *MAXH = static_cast<int32_t>(std::nearbyint(static_cast<double>(n) / T));
    // The factor 1.414... is the root of 2, since each pair is counted in both orders. With no
    // matching segment S and n are 0, and the result is 0 rather than 0 / 0.
    return std::sqrt(std::fabs(S)) / static_cast<double>(n + 1) / 1.4142135623730951;
}

inline void property_files(const std::vector<Column>& A, int32_t MAXH, int32_t maxn) {
    using qv::fmt_fixed;
    const double pi = 3.141592653589793;
    const char* names[4] = {"R_micelle_data.txt", "R_micelle_data_E.txt", "R_micelle_data_RG_3D.txt",
                            "R_micelle_data_RG_2D.txt"};
    // All four files are opened in append mode and get a closing empty line even when no micelle
    // qualifies, so each call adds one block to each file.
    for (int f = 0; f < 4; ++f) {
        qv::OutFile out(names[f], qv::OutFile::Append);
        for (size_t i = 0; i < A.size(); ++i) {
            const Column& a = A[i];
            // The number written is the place in the list as passed in, which find has sorted by
            // size; skipped micelles leave gaps.
            const std::string m = qv::fmt_int(static_cast<int64_t>(i) + 1, 5);
            if (f == 0 && a[4] > 1)
                out.line(m + fmt_fixed(a[1], 5, 0) + fmt_fixed(a[2], 5, 0) + fmt_fixed(a[3], 5, 0) +
                         fmt_fixed(a[4], 5, 0));
            // Slots 5 and 6 hold sums over the molecules, so they are divided by the count in slot
            // 4 to give means.
            if (f == 1 && a[4] > 1)
                out.line(m + fmt_fixed(a[4], 5, 0) + fmt_fixed(a[5] / a[4], 10, 3) + fmt_fixed(a[6] / a[4], 10, 3));
            // Radii exist only for more than 4 molecules, the same limit find uses before it calls
            // rg.
            if (f == 2 && a[4] > 4) {
                const double vc = std::pow(a[7], 3), vs = std::pow(a[8], 3) - std::pow(a[7], 3);
                // The core segments of a chain over the volume of a sphere of the core radius,
                // times 8; a zero volume gives 0 instead of a division by zero. MAXH = 16 and
                // radius 2 give 16 / 4 / pi / 8 * 24 = 3.820.
                const double DENSCORE = vc == 0 ? 0.0 : static_cast<double>(MAXH) / 4 / pi / vc * 3 * 8;
                // The same for the remaining maxn - MAXH segments, over the shell between the two
                // radii.
                const double DENSSHELL = vs == 0 ? 0.0 : static_cast<double>(maxn - MAXH) / 4 / pi / vs * 3 * 8;
                out.line(m + fmt_fixed(a[4], 5, 0) + fmt_fixed(a[7], 10, 3) + fmt_fixed(a[8], 10, 3) +
                         fmt_fixed(DENSCORE, 10, 3) + fmt_fixed(DENSSHELL, 10, 3));
            }
            if (f == 3 && a[4] > 4)
                out.line(m + fmt_fixed(a[4], 5, 0) + fmt_fixed(a[9], 10, 3) + fmt_fixed(a[10], 10, 3));
        }
        out.line("");
        out.close();
    }
}

inline void radial_p(const std::vector<Column>& A, int32_t h, int32_t edge, _LLL L, double ISTEP, double JSTEP,
                     int32_t WSK) {
    // Rows are distances in tenths, columns the site kinds 0, 1 and 2. The longest distance is h
    // times the root of 3, so h may be at most 57 before a row index passes 1000; find passes
    // width + 4.
    double RADIAL[1001][3];
    for (int32_t TT = 1; TT <= 5; ++TT) {
        qv::con_write(".");
        for (auto& r : RADIAL) r[0] = r[1] = r[2] = 0;
        // Ranks past the end of the list become an empty column, which the size test below turns
        // into the end of the loop.
        const Column col = static_cast<size_t>(TT) <= A.size() ? A[static_cast<size_t>(TT) - 1] : Column{};
        const int32_t I1 = static_cast<int32_t>(std::lround(col[1])), J1 = static_cast<int32_t>(std::lround(col[2])),
                      K1 = static_cast<int32_t>(std::lround(col[3]));
        // Leaves the function, not just this rank: A is sorted by falling size, so no later
        // micelle can reach 3. The dot for this rank is already on the console.
        if (col[4] < 3) return;
        for (int32_t I = I1 - h; I <= I1 + h; ++I)
            for (int32_t J = J1 - h; J <= J1 + h; ++J)
                for (int32_t K = K1 - h; K <= K1 + h; ++K) {
                    const double d = dist(I1 - I, J1 - J, K1 - K);
                    if (d == 0) continue;
                    const int32_t c = qv::rl(I, J, K, edge, L);
                    // Rounds to the nearest tenth: distance 1.414 gives 14.14 and so row 14.
                    const int n = static_cast<int>(std::floor(10 * d + 0.5));
                    if (c >= 0 && c <= 2) RADIAL[n][c] += 1;
                }
        std::string name = "Radial_LocDistr_S=" + qv::fmt_counter(JSTEP) + "_M=" + std::to_string(TT);
        if (WSK != 0) name += "_I=" + qv::fmt_counter(ISTEP);
        name += ".txt";
        // Created rather than appended to, unlike the property files.
        qv::OutFile FF(name, qv::OutFile::Create);
        for (int n = 1; n <= 500; ++n)
            if (qv::RADIAL_N[n] != 0) {
                // Turns counts into shares: 3, 2 and 1 become 0.5, 0.333 and 0.167. Rows without a
                // count stay 0.
                const double s = RADIAL[n][0] + RADIAL[n][1] + RADIAL[n][2];
                if (s != 0)
                    for (double& v : RADIAL[n]) v = v / s;
            }
        for (int n = 1; n <= 200; ++n)
            if (qv::RADIAL_N[n] != 0)
                FF.line(qv::fmt_fixed(n / 10.0, 8, 2) + qv::fmt_fixed(RADIAL[n][0], 15, 7) +
                        qv::fmt_fixed(RADIAL[n][1], 15, 7) + qv::fmt_fixed(RADIAL[n][2], 15, 7));
        FF.close();
    }
}

// The whole call, step by step.
inline CTYPE find(int32_t MAXN, int32_t MOLN, _CCC C, int32_t EDGE, _LLL L, int32_t HEADN, int32_t FILL, double ISTEP,
                  double JSTEP, int32_t WSK) {
    // The empty record matters: entries past the last micelle stay as they are here, and callers
    // count micelles by A3 > 0.
    CTYPE result{};
    qv::platform::console_clear();
    qv::con_line("");
    qv::con_line("Seeking for monomers labelled with \"" + std::to_string(FILL) + "\":");
    // For MAXN = 20 this is floor(3.16) + 1 = 4, and LE below is floor(4.47) = 4.
    const int32_t width = static_cast<int32_t>(std::floor(std::sqrt(MAXN / 2.0))) + 1;
    const int32_t LE = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(MAXN))));
    Scan s = scan(EDGE, L, FILL, width, MAXN - HEADN);
    qv::con_write(s.dots);
    result.R[0].A4 = s.SUMT / (MAXN - HEADN);
    // The next three steps must run in this order: merging creates the equal scores that
    // drop_duplicates looks for, and number opens numbers only for scores left nonzero. For MAXN =
    // 20 the radii are 8.94 here and 13.42 for numbering.
    direct::merge(s.candidates, 2 * std::sqrt(static_cast<double>(MAXN)));
    direct::drop_duplicates(s.candidates);
    const int32_t MN = direct::number(s.candidates, 3 * std::sqrt(static_cast<double>(MAXN)));
    std::vector<Column> A = direct::centres_by_peak(s.candidates, MN);
    qv::con_line("");
    qv::con_line("Collecting of micelle properties");
    // Set by the core calls of rg below. property_files uses it only for micelles of more than 4
    // molecules, and for those rg has run.
    int32_t MAXH = 0;
    for (Column& col : A) {
        // Slots 4 to 10 are the molecule count, the entropy and energy sums, then the core and
        // whole radii in space and the same two in the xy plane.
        for (int r = 4; r <= 10; ++r) col[static_cast<size_t>(r)] = 0;
        const std::vector<int32_t> TGG = members(col, MOLN, MAXN, FILL, LE, C);
        for (int32_t I : TGG) {
            col[4] += 1;
            col[5] += _entropy_Zhao_PhC(I, MAXN, C, EDGE, L);
            col[6] += _energy(I, MAXN, C, EDGE, L);
        }
        // Smaller groups keep radii of 0.
        if (col[4] > 4) {
            col[7] = rg(TGG, MAXN, C, true, FILL, 1, 1, 1, &MAXH);
            col[8] = rg(TGG, MAXN, C, false, FILL, 1, 1, 1, &MAXH);
            col[9] = rg(TGG, MAXN, C, true, FILL, 1, 1, 0, &MAXH);
            col[10] = rg(TGG, MAXN, C, false, FILL, 1, 1, 0, &MAXH);
        }
    }
    // Insertion by decreasing size, equal sizes keeping their order.
    for (size_t i = 1; i < A.size(); ++i)
        for (size_t j = i; j > 0 && A[j][4] > A[j - 1][4]; --j) std::swap(A[j], A[j - 1]);
    // The sort has to come first: file numbering, the result records, the maximum printed below
    // and the early return in radial_p all rely on falling size.
    property_files(A, MAXH, MAXN);
    // Records hold at most 50 micelles, the largest ones. A4 is not touched, so the peak score
    // stored in the first record earlier survives.
    for (size_t m = 0; m < 50 && m < A.size(); ++m) {
        result.R[m].A0 = static_cast<int32_t>(std::lround(A[m][1]));
        result.R[m].A1 = static_cast<int32_t>(std::lround(A[m][2]));
        result.R[m].A2 = static_cast<int32_t>(std::lround(A[m][3]));
        result.R[m].A3 = static_cast<int32_t>(std::lround(A[m][4]));
    }
    // Without any micelle the console reports centre 0 0 0 and size 0.
    const Column first = A.empty() ? Column{} : A[0];
    qv::con_line("");
    qv::con_line("Gaussian distribution of core segment assumed");
    qv::con_line("Center found at:    " + std::to_string(std::lround(first[1])) + " " +
                 std::to_string(std::lround(first[2])) + " " + std::to_string(std::lround(first[3])));
    qv::con_line("Maximum aggregation number is  " + qv::fmt_fixed(first[4], 5, 0) + " ");
    qv::con_write("Collecting local radial distrubution...");
    radial_p(A, width + 4, EDGE, L, ISTEP, JSTEP, WSK);
    qv::con_line("done");
    return result;
}

}  // namespace direct
