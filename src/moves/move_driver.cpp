// Move driver: draws a move class from the host's strategy vector and applies
// that move to the segment and molecule the host chose.
#include "lattice/lattice.h"
#include "library/frame.h"
#include "moves/chain_moves.h"

extern "C" QV_API int32_t _Move(int32_t SEGMENT, int32_t MAXL, int32_t SURFN, const double STRG[8], _CCC* CPP,
                                int32_t BOXL, _LLL* LPP) {
    qv::check_arg("_Move", "MAXL", MAXL, 1, qv::MAXROWS);
    qv::check_arg("_Move", "SEGMENT", SEGMENT, 1, MAXL);
    qv::check_arg("_Move", "SURFN", SURFN, 1, qv::MAXROWS);
    qv::check_arg("_Move", "BOXL", BOXL, 0, qv::LL);

    // The host's vector is read once into a copy and never written.
    double S[9];
    S[0] = 0.0;
    for (int k = 1; k <= 8; ++k) S[k] = STRG[k - 1];

    const double R = qv::random_real();
    // The first class k = 2 ... 8 whose interval S[k-1] <= R < S[k] holds R;
    // class 1 when none does.
    int cls = 1;
    for (int k = 2; k <= 8; ++k) {
        if (S[k - 1] <= R && S[k] > R) {
            cls = k;
            break;
        }
    }

    // Every move gets the driver's arguments unchanged, the table and lattice
    // references as received.
    switch (cls) {
        case 1:
            if (SEGMENT == 1 || SEGMENT == MAXL) {
                if (qv::random_real() < 0.5) return _End_move(SEGMENT, MAXL, SURFN, CPP, BOXL, LPP);
                return _Reptation(SEGMENT, MAXL, SURFN, CPP, BOXL, LPP);
            }
            if (qv::random_real() < 0.5) return _Crankshaft(SEGMENT, MAXL, SURFN, CPP, BOXL, LPP);
            return _Kink_jump(SEGMENT, MAXL, SURFN, CPP, BOXL, LPP);
        case 2:
            if (qv::random_real() < 0.5) return qv::inverse(MAXL, SURFN, *CPP, BOXL, *LPP);
            return qv::rotate(MAXL, SURFN, *CPP, BOXL, *LPP);
        case 3:
            return qv::shift(MAXL, SURFN, *CPP, BOXL, *LPP);
        case 4:
            return qv::cut_and_paste(SEGMENT, MAXL, SURFN, *CPP, BOXL, *LPP);
        case 5:
            return qv::pivot(SEGMENT, MAXL, SURFN, *CPP, BOXL, *LPP);
        case 6:
            return qv::rotate_towards0(MAXL, SURFN, *CPP, BOXL, *LPP);
        case 7:
            return qv::inverse_towards0(MAXL, SURFN, *CPP, BOXL, *LPP);
        default:
            return qv::to_center(MAXL, SURFN, *CPP, BOXL, *LPP);
    }
}

// Makes no move, draws nothing and touches neither table nor lattice; the
// strategy vector is not needed and so not read.
extern "C" QV_API int32_t _MoveP(int32_t /*MAXL*/, int32_t /*SURFN*/, const double* /*STRG*/, _CCC* /*CPP*/,
                                 int32_t /*BOXL*/, _LLL* /*LPP*/) {
    return 0;
}
