// Consistency test of the coordinate table against the lattice: _Test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chains/chains.h"
#include "lattice/lattice.h"
#include "library/console.h"
#include "library/errors.h"

namespace {

std::string num(int64_t v) { return qv::fmt_int(v); }

// Waits for the Enter key: one whole line of standard input, however long,
// or the end of input.
void wait_for_line() {
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
        // A line longer than the buffer arrives in pieces of at most 255 characters, so reading
        // goes on until a piece holds the newline.
        if (std::strchr(buf, '\n') != nullptr) break;
    }
}

}  // namespace

// Checks each molecule's own rows first (bonds, double occupation, agreement with the lattice),
// then counts the whole box. A mismatch sets ERR and the scan carries on, so one call reports
// everything it finds. Table and lattice are only read.
extern "C" QV_API void _Test(int32_t MOVE, int32_t MAXM, int32_t MAXN, int32_t HEADN, _CCC C, int32_t EDGE, _LLL L) {
    qv::check_arg("_Test", "MAXM", MAXM, 1, qv::MAXROWS);
    qv::check_arg("_Test", "MAXN", MAXN, 1, qv::MAXROWS);
    qv::check_arg("_Test", "EDGE", EDGE, 0, qv::LL);
    using qv::cc;
    int ERR = 0;
    const std::string move = num(MOVE);

    for (int32_t H = 1; H <= MAXM; ++H) {
        // Bonds: only the signed sum of the three differences is tested, so a
        // bond stored across the periodic boundary (sum +-2*EDGE) passes.
        for (int32_t I = 1; I <= MAXN - 1; ++I) {
            const int32_t TT = qv::add32(
                qv::add32(qv::sub32(cc(C, I + 1, H, 1), cc(C, I, H, 1)), qv::sub32(cc(C, I + 1, H, 2), cc(C, I, H, 2))),
                qv::sub32(cc(C, I + 1, H, 3), cc(C, I, H, 3)));
            // Widened before the sign change, because the negative of the lowest 32-bit value does
            // not fit in 32 bits.
            const int64_t a = TT < 0 ? -static_cast<int64_t>(TT) : TT;
            // With EDGE = 10 a sum of 1, -1, 20 or -20 passes: a bond stored from x = 10 to x =
            // -10 gives -20.
            if (a != 1 && a != 2 * static_cast<int64_t>(EDGE)) {
                qv::con_line("Error after move " + move + " at " + num(I + 1) + " segment of " + num(H) + " moledule");
                qv::con_line(num(I) + "     " + num(cc(C, I, H, 1)) + " " + num(cc(C, I, H, 2)) + " " +
                             num(cc(C, I, H, 3)) + "  " + num(TT));
                qv::con_line(num(I + 1) + "    " + num(cc(C, I + 1, H, 1)) + " " + num(cc(C, I + 1, H, 2)) + " " +
                             num(cc(C, I + 1, H, 3)));
                ERR = 1;
            }
        }
        // Double occupation within the molecule, every pair both ways round.
        for (int32_t I = 1; I <= MAXN; ++I) {
            const int32_t* p = qv::row(C, I, H);
            for (int32_t J = 1; J <= MAXN; ++J) {
                const int32_t* q = qv::row(C, J, H);
                // Compares stored, unwrapped coordinates within one molecule. Segments of
                // different molecules, or segments a whole box apart, can share a site unnoticed
                // here; that site is one byte, so they leave the census below one short.
                if (I != J && p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) {
                    qv::con_line("Double occupation error at " + num(I) + " and " + num(J) +
                                 " segments after move no " + move + " at " + num(H) + " mol");
                    qv::con_line(num(I) + "      " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]));
                    qv::con_line(num(J) + "      " + num(q[0]) + " " + num(q[1]) + " " + num(q[2]));
                    ERR = 1;
                }
            }
        }
        // Every segment's site holds its kind.
        for (int32_t I = 1; I <= MAXN; ++I) {
            const int32_t* p = qv::row(C, I, H);
            if (qv::rl(p[0], p[1], p[2], EDGE, L) != p[3]) {
                qv::con_line("Error in writing segment at :" + qv::fmt_int(p[0], 4) + qv::fmt_int(p[1], 4) +
                             qv::fmt_int(p[2], 4));
                qv::con_line("     molecule: " + num(H) + " segment: " + num(I) + " containing " + num(p[3]) +
                             " written as " + num(qv::rl(p[0], p[1], p[2], EDGE, L)) + " after " + move);
                ERR = 1;
            }
        }
    }

    // Census of the box by direct offsets: segments (neither 0 nor 255) and heads.
    int64_t TT = 0, TT1 = 0;
    const uint8_t* bytes = qv::lattice_bytes(L);
    for (int32_t x = -EDGE; x <= EDGE; ++x) {
        for (int32_t y = -EDGE; y <= EDGE; ++y) {
            // One offset serves a whole row, since sites along z are adjacent bytes: line[0] is z
            // = -EDGE and line[2 * EDGE] is z = EDGE.
            const uint8_t* line = bytes + qv::site_offset(x, y, -EDGE);
            for (int32_t z = 0; z <= 2 * EDGE; ++z) {
                const uint8_t v = line[z];
                // A head (code 2) raises both counters, so TT covers heads and the other segments
                // together.
                if (v != 0 && v != 255) ++TT;
                if (v == 2) ++TT1;
            }
        }
    }
    const int32_t segments = qv::mul32(MAXN, MAXM);
    const int32_t heads = qv::mul32(HEADN, MAXM);
    // Finds bytes that no table row accounts for, such as a segment left behind at an old site: 50
    // molecules of 20 segments would then show 1001/1000.
    if (TT != segments) {
        qv::con_line("Error in space. Number of segments written " + num(TT) + "/" + num(segments) + " after " + move);
        ERR = 1;
    }
    if (TT1 != heads) {
        qv::con_line("Error in space. Number of \"2\" segments written " + num(TT1) + "/" + num(heads) + " after " +
                     move);
        ERR = 1;
    }

    if (ERR == 0) {
        qv::con_line("Test passed.");
        return;
    }
    qv::con_line("Test failed");
    // Holds the caller until Enter or end of input, then returns normally. The function has no
    // result, so the console text is the only sign of failure.
    wait_for_line();
}
