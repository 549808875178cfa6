// Local moves on a grown box: many random end moves, kink jumps, crankshafts
// and reptations keep table and lattice consistent, a rejected move changes
// nothing, and an accepted one changes exactly what the move is about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "moves/moves.h"
#include "support/world.h"

using qvtest::world;

namespace {

constexpr int EDGE = 20, M = 100, N = 20, HEADN = 4;
constexpr int SIDE = 2 * EDGE + 1;

#if defined(__i386__)
constexpr int ATTEMPTS = 10000;  // the i386 build runs under emulation
#else
constexpr int ATTEMPTS = 40000;
#endif

using Move = int32_t (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*);

struct Kind {
    const char* name;
    Move move;
    bool at_end;  // called for an end segment, else for an inner one
    int made_value;
};
const Kind KINDS[] = {
    {"end move", _End_move, true, 1},
    {"kink jump", _Kink_jump, false, 1},
    {"crankshaft", _Crankshaft, false, 2},
    {"reptation", _Reptation, true, 2},
};

using Row = std::array<int32_t, 4>;
std::vector<Row> rows_of(int mol) {  // rows 0 ... N + 1
    auto& w = world();
    std::vector<Row> r;
    for (int s = 0; s <= N + 1; ++s) r.push_back({w.c(s, mol, 1), w.c(s, mol, 2), w.c(s, mol, 3), w.c(s, mol, 4)});
    return r;
}

bool same_site(const Row& a, const Row& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Sites, kinds and bonds of one molecule; empty when they hold.
std::string check_molecule(int mol) {
    auto& w = world();
    const auto r = rows_of(mol);
    std::string err;
    for (int s = 1; s <= N; ++s) {
        if (r[s][3] != (s <= HEADN ? 2 : 1)) err += "kind of " + std::to_string(s) + " changed; ";
        if (qv::rl(r[s][0], r[s][1], r[s][2], EDGE, w.L) != r[s][3]) err += "site of " + std::to_string(s) + "; ";
        if (s > 1 &&
            std::abs(r[s][0] - r[s - 1][0]) + std::abs(r[s][1] - r[s - 1][1]) + std::abs(r[s][2] - r[s - 1][2]) != 1)
            err += "bond " + std::to_string(s - 1) + "-" + std::to_string(s) + "; ";
        for (int t = 1; t < s; ++t)
            if (same_site(r[s], r[t]))
                err += "segments " + std::to_string(t) + " and " + std::to_string(s) + " overlap; ";
    }
    return err;
}

}  // namespace

TEST(LocalMovesProperty, RandomMovesOnAGrownBox) {
    auto& w = world();
    w.clear(EDGE);
    qv::rng() = qvtest::fresh_rng();
    for (int m = 1; m <= M; ++m) _SAW(m, M, N, HEADN, EDGE, 0, w.C, w.L);
    ASSERT_EQ(qvtest::check_invariant(w, M, N, HEADN, EDGE), "");

    std::mt19937 pick(20201227);  // the test's own choices, apart from the library's generator
    int made[4] = {}, refused[4] = {};
    _CCC C = w.C;
    _LLL L = w.L;
    for (int i = 0; i < ATTEMPTS; ++i) {
        const int k = static_cast<int>(pick() % 4);
        const Kind& kind = KINDS[k];
        const int mol = 1 + static_cast<int>(pick() % M);
        const int n = kind.at_end ? (pick() % 2 ? 1 : N) : 2 + static_cast<int>(pick() % (N - 2));
        const auto box = world().box_bytes(EDGE);
        const auto rows = rows_of(mol);

        const int result = kind.move(n, N, mol, &C, EDGE, &L);
        const auto after = rows_of(mol);
        const auto box_after = world().box_bytes(EDGE);
        int changed_sites = 0;
        for (size_t b = 0; b < box.size(); ++b) changed_sites += box[b] != box_after[b];
        std::vector<int> changed_rows;
        for (int s = 0; s <= N + 1; ++s)
            if (after[s] != rows[s]) changed_rows.push_back(s);

        SCOPED_TRACE(std::string(kind.name) + " attempt " + std::to_string(i) + " mol " + std::to_string(mol) +
                     " segment " + std::to_string(n));
        if (result == 0) {
            ++refused[k];
            ASSERT_EQ(changed_sites, 0);
            ASSERT_TRUE(changed_rows.empty());
            continue;
        }
        ++made[k];
        ASSERT_EQ(result, kind.made_value);
        ASSERT_EQ(check_molecule(mol), "");
        switch (k) {
            case 0:  // the end itself, to another site
                ASSERT_EQ(changed_rows, std::vector<int>{n});
                ASSERT_EQ(changed_sites, 2);
                break;
            case 1:  // the segment next to n
                ASSERT_EQ(changed_rows.size(), 1u);
                ASSERT_EQ(std::abs(changed_rows[0] - n), 1);
                ASSERT_EQ(changed_sites, 2);
                break;
            case 2: {  // two neighbouring inner segments of the square; n stays
                ASSERT_EQ(changed_rows.size(), 2u);
                ASSERT_EQ(changed_rows[1], changed_rows[0] + 1);
                ASSERT_TRUE(n == changed_rows[0] - 1 || n == changed_rows[1] + 1);
                ASSERT_EQ(changed_sites, 4);
                break;
            }
            case 3:  // every segment takes its neighbour's site
                for (int s = 1; s <= N; ++s) {
                    const Row& from = n == N ? (s == 1 ? after[1] : rows[s - 1]) : (s == N ? after[N] : rows[s + 1]);
                    ASSERT_TRUE(same_site(after[s], from)) << "row " << s;
                }
                if (n == N)
                    ASSERT_TRUE(same_site(after[N + 1], rows[N]));
                else
                    ASSERT_TRUE(same_site(after[0], rows[1]));
                // The vacated site, the new end, and the site where the
                // head/tail boundary moves by one row.
                ASSERT_EQ(changed_sites, 3);
                break;
        }
        if (i % 1000 == 0) ASSERT_EQ(qvtest::check_invariant(w, M, N, HEADN, EDGE), "");
    }
    EXPECT_EQ(qvtest::check_invariant(w, M, N, HEADN, EDGE), "");
    // In a box filled to about three percent every move goes through often;
    // kink jumps and crankshafts are also stopped often by the chain's shape,
    // while an end is seldom boxed in (those refusals have their own tests).
    for (int k = 0; k < 4; ++k) EXPECT_GT(made[k], ATTEMPTS / 100) << KINDS[k].name;
    EXPECT_GT(refused[1], ATTEMPTS / 100) << KINDS[1].name;
    EXPECT_GT(refused[2], ATTEMPTS / 100) << KINDS[2].name;
}
