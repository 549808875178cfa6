// _Find: the micelle search of a configuration, the micelle property files
// and the local radial distributions around the largest micelles.
#include <algorithm>
#include <string>

#include "analysis/micelle.h"
#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/platform.h"

// Turns the lattice and chain coordinates into a ranked micelle table. Site scores give
// candidates, which are clustered into one column per micelle, first ordered by peak score; each
// column is then filled with its members' sums and radii. Sorting by member count comes before the
// files, the returned records and the radial distributions, since all of these take the largest
// micelle first.
extern "C" QV_API CTYPE _Find(int32_t MAXN, int32_t MOLN, int32_t STEP, _CCC* C, int32_t EDGE, _LLL* L, int32_t HEADN,
                              int32_t FILL, double ISTEP, double JSTEP, int32_t WSK) {
    using namespace qv;
    using namespace qv::micelle;
    check_arg("_Find", "MAXN", MAXN, 1, MAXROWS);
    check_arg("_Find", "MOLN", MOLN, 0, MAXROWS);
    check_arg("_Find", "EDGE", EDGE, 0, LL);
    check_arg("_Find", "HEADN", HEADN, 0, static_cast<int64_t>(MAXN) - 1);  // the scores are divided by MAXN-HEADN
    (void)STEP;

    CTYPE result{};  // records beyond the last micelle stay 0

    platform::console_clear();
    con_line("");
    con_line("Seeking for monomers labelled with \"" + std::to_string(FILL) + "\":");

    const Lengths len = lengths(MAXN);
    const int32_t core = MAXN - HEADN;
    ScanResult scan = scan_box(
        EDGE, *L, FILL, len.width, core, [](int) { con_write("."); },
        [](int pass) {
            if (pass == 1) con_line("");
        });
    // Peak score per core segment, returned even when no micelle is found.
    const double SN = scan.SUMT / core;
    result.R[0].A4 = SN;

    std::vector<Candidate>& cand = scan.candidates;
    // The order matters: merging copies scores exactly, so duplicates show up as equal scores and
    // are zeroed, and a zero score cannot open a micelle in the numbering.
    merge(cand, len.merge_radius);
    drop_duplicates(cand);
    const int32_t MN = number(cand, len.number_radius);
    std::vector<Column> AMICELLE = centres_by_peak(cand, MN);

    con_line("");
    con_line("Collecting of micelle properties");
    int32_t MAXH = 0;
    MemberIndex index(MOLN, MAXN, FILL, len.LE, EDGE, *C);
    for (Column& col : AMICELLE) {
        std::fill(col.begin() + AGGREGATION, col.end(), 0.0);
        const std::vector<int32_t> TGG = index.members(col);
        for (int32_t I : TGG) {
            col[AGGREGATION] += 1;
            col[ENTROPY_SUM] += _entropy_Zhao_PhC(I, MAXN, *C, EDGE, *L);
            col[ENERGY_SUM] += _energy(I, MAXN, *C, EDGE, *L);
        }
        // Micelles of four or fewer members keep 0 in the radius rows. The test also ensures that
        // RG_CORE gets a non-empty member list.
        if (col[AGGREGATION] > 4) {
            col[RG_CORE_3D] = RG_CORE(TGG, MAXN, *C, FILL, 1, 1, 1, &MAXH);
            col[RG_MICELLE_3D] = RG_MICELLE(TGG, MAXN, *C, 1, 1, 1);
            col[RG_CORE_2D] = RG_CORE(TGG, MAXN, *C, FILL, 1, 1, 0, &MAXH);
            col[RG_MICELLE_2D] = RG_MICELLE(TGG, MAXN, *C, 1, 1, 0);
        }
    }
    // The sort is stable, so micelles of equal size stay in order of peak score.
    order_by_size(AMICELLE);
    write_property_files(AMICELLE, MAXH, MAXN);

    const size_t shown = std::min<size_t>(AMICELLE.size(), 50);
    for (size_t m = 0; m < shown; ++m) {
        result.R[m].A0 = static_cast<int32_t>(AMICELLE[m][CENTRE_X]);
        result.R[m].A1 = static_cast<int32_t>(AMICELLE[m][CENTRE_Y]);
        result.R[m].A2 = static_cast<int32_t>(AMICELLE[m][CENTRE_Z]);
        result.R[m].A3 = static_cast<int32_t>(AMICELLE[m][AGGREGATION]);
    }

    // An empty table gives a zero column, so the console reports centre 0 0 0 and aggregation
    // number 0.
    const Column first = AMICELLE.empty() ? Column{} : AMICELLE[0];
    con_line("");
    con_line("Gaussian distribution of core segment assumed");
    con_line("Center found at:    " + std::to_string(static_cast<int32_t>(first[CENTRE_X])) + " " +
             std::to_string(static_cast<int32_t>(first[CENTRE_Y])) + " " +
             std::to_string(static_cast<int32_t>(first[CENTRE_Z])));
    con_line("Maximum aggregation number is  " + fmt_fixed(first[AGGREGATION], 5, 0) + " ");
    con_write("Collecting local radial distrubution...");
    // For MAXN = 32 the width is floor(sqrt(16)) + 1 = 5, giving a probe half-width of 9.
    RADIAL_P(AMICELLE, len.width + 4, EDGE, *L, ISTEP, JSTEP, WSK);
    con_line("done");
    return result;
}
