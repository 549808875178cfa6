// The host-side consistency check: a sound box passes, and each kind of
// disagreement between table and lattice is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "consistency.h"

namespace {

// Two chains of 4 segments (2 heads) in a box of EDGE 3; the second one
// crosses the periodic boundary in z.
struct Box {
    // Zeroed memory makes the whole lattice empty (code 0), so the constructor writes only the
    // eight occupied sites; calloc memory must go back through free, hence the deleter.
    std::unique_ptr<_LATTICE, decltype(&std::free)> lattice{static_cast<_LATTICE*>(std::calloc(1, sizeof(_LATTICE))),
                                                            &std::free};
    std::unique_ptr<QV_COORD, decltype(&std::free)> table{static_cast<QV_COORD*>(std::calloc(1, sizeof(QV_COORD))),
                                                          &std::free};
    quorvex::Sizes sizes{2, 4, 2, 3};

    Box() {
        // Stored coordinates run on past the boundary: z = 4 in this box of side 7 is the site z =
        // -3, yet the bond from 3 to 4 stays one step.
        const int32_t sites[2][4][3] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}},
                                        {{-2, -2, 2}, {-2, -2, 3}, {-2, -2, 4}, {-2, -1, 4}}};
        for (int32_t m = 1; m <= 2; ++m)
            for (int32_t s = 1; s <= 4; ++s) {
                // Rows are indexed by segment from 1 but by molecule from 0, hence m - 1.
                int32_t* row = (*table)[s][m - 1];
                for (int k = 0; k < 3; ++k) row[k] = sites[m - 1][s - 1][k];
                row[3] = s <= 2 ? 2 : 1;
                site(row[0], row[1], row[2]) = static_cast<uint8_t>(row[3]);
            }
    }
    uint8_t& site(int32_t x, int32_t y, int32_t z) {
        return (*lattice)[quorvex::fold(x, 3) + QV_LL][quorvex::fold(y, 3) + QV_LL][quorvex::fold(z, 3) + QV_LL];
    }
    int32_t* row(int32_t s, int32_t m) { return (*table)[s][m - 1]; }
    std::string fault() const { return qvcheck::consistency_fault({table.get(), lattice.get(), sizes}); }
};

TEST(Consistency, SoundBoxPasses) { EXPECT_EQ(Box().fault(), ""); }

TEST(Consistency, EachDisagreementIsReported) {
    struct Case {
        const char* name;
        std::function<void(Box&)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"site holds another kind", [](Box& b) { b.site(0, 0, 0) = 1; }, "finds code 1"},
        {"segment off its site",
         [](Box& b) {
             // (1,2,0) is still one step from segment 3 at (1,1,0), so only the empty site is
             // wrong.
             b.row(4, 1)[0] = 1;
             b.row(4, 1)[1] = 2;
         },
         "finds code 0"},
        {"segment a box edge away", [](Box& b) { b.row(4, 1)[2] += 7; }, "8 steps"},  // on its site, bond broken
        {"bond of two steps",
         [](Box& b) {
             // Table and lattice move together to (3,1,0), leaving only the bond wrong: 3 - 1 = 2
             // steps from (1,1,0).
             b.site(2, 1, 0) = 0;
             b.row(4, 1)[0] = 3;
             b.site(3, 1, 0) = 1;
         },
         "2 steps"},
        {"repeated site",
         [](Box& b) {
             b.row(3, 2)[2] = 2;
             // The site (-2,-2,2) belongs to segment 1, a head; without kind 2 here the site check
             // would fire before the repeat is seen.
             b.row(3, 2)[3] = 2;
             b.row(4, 2)[2] = 3;
         },
         "repeats"},
        {"kind out of range", [](Box& b) { b.row(1, 2)[3] = 3; }, "kind 3"},
        {"stray segment in the box", [](Box& b) { b.site(-3, 3, 3) = 1; }, "segments"},
        {"stray head in the box",
         [](Box& b) {
             b.site(1, 0, 0) = 2;
             b.row(2, 1)[3] = 2;
             // Segment 3 becomes a head in lattice and table alike, so its site still agrees and
             // molecule 1 is reported for 3 heads where 2 are due.
             b.site(1, 1, 0) = 2;
             b.row(3, 1)[3] = 2;
         },
         "head segments"},
        {"blocked site", [](Box& b) { b.site(3, 3, 3) = 255; }, "code 255"},
    };
    for (const Case& c : cases) {
        // A new box each time keeps one case's damage out of the next.
        Box b;
        c.spoil(b);
        EXPECT_NE(b.fault().find(c.says), std::string::npos) << c.name << ": " << b.fault();
    }
}

}  // namespace
