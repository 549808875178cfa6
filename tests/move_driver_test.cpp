// Move driver: class selection by the strategy vector, pass-through of the
// arguments, and a long randomized run on a grown box.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "move_fixture.h"

using namespace qvtest;

namespace {

using Strategy = std::array<double, 8>;

constexpr int EDGE = 20;
constexpr int MOLS = 100;
constexpr int MAXL = 20;
constexpr int HEADN = 4;

// A box of EDGE = 20 with 100 grown chains of 20 segments (4 head segments),
// and the generator where growth left it.
void grow_box(Box& b) {
    for (int m = 1; m <= MOLS; ++m) _SAW(m, MOLS, MAXL, HEADN, EDGE, 0, b.w.C, b.w.L);
    ASSERT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "");
}

// Box bytes and the table rows 0 ... MAXL + 1 of every molecule (the local
// moves use rows 0 and MAXL + 1 as scratch).
struct Snapshot {
    std::vector<uint8_t> box;
    std::vector<int32_t> rows;
    static constexpr size_t kRowInts = 4000;  // one segment index, all molecules
    explicit Snapshot(const Box& b) : box(b.bytes()), rows((MAXL + 2) * kRowInts) {
        std::memcpy(rows.data(), &b.w.c(0, 1, 1), rows.size() * sizeof(int32_t));
    }
    void restore(Box& b) const {
        b.w.set_box_bytes(b.edge, box);
        std::memcpy(&b.w.c(0, 1, 1), rows.data(), rows.size() * sizeof(int32_t));
    }
    bool operator==(const Snapshot&) const = default;
};

int32_t drive(Box& b, int seg, int mol, const Strategy& s, int maxl = MAXL) {
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    return _Move(seg, maxl, mol, s.data(), &C, b.edge, &L);
}

// Runs _Move from generator state `at`, then, from the same state and box,
// skips the driver's own draws and calls `move` directly: both must leave the
// same result, table, box and generator.
int32_t expect_driver_calls(Box& b, const Strategy& s, int seg, int mol, const qv::RandomSource& at, int driver_draws,
                            MoveFn move, int maxl = MAXL) {
    const Snapshot before(b);
    qv::rng() = at;
    const int32_t got = drive(b, seg, mol, s, maxl);
    const Snapshot by_driver(b);
    const qv::RandomSource rng_driver = qv::rng();

    before.restore(b);
    qv::rng() = at;
    for (int i = 0; i < driver_draws; ++i) qv::draw();
    const int32_t want = b.call(move, seg, maxl, mol);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(by_driver == Snapshot(b)) << "table or box differ";
    EXPECT_TRUE(rng_driver == qv::rng()) << "draws differ";
    return got;
}

// The generator state after `state` from which the driver's first real lies
// in [lo, hi) and, when second >= 0, its second real is below 0.5 (second =
// 0) or at least 0.5 (second = 1).
qv::RandomSource next_position(qv::RandomSource state, double lo, double hi, int second) {
    for (;;) {
        state = advanced(state, 1);
        qv::rng() = state;
        const double R = qv::random_real();
        if (R < lo || R >= hi) continue;
        if (second >= 0 && (qv::random_real() >= 0.5) != (second == 1)) continue;
        return state;
    }
}

enum { INNER, END, ANY };

struct ClassCase {
    const char* name;
    Strategy strg;
    double lo, hi;  // where the first real lies
    int second;     // -1: no second real; 0: below 0.5; 1: 0.5 or more
    int seg;        // the host's segment: INNER, END (1 or MAXL) or ANY
    MoveFn move;
};

constexpr Strategy kEqual{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
constexpr Strategy kOnes{1, 1, 1, 1, 1, 1, 1, 1};
constexpr Strategy kZeros{0, 0, 0, 0, 0, 0, 0, 0};
constexpr Strategy kLast{0, 0, 0, 0, 0, 0, 0, 1};
constexpr Strategy kShort{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};  // STRG[8] < 1

const ClassCase kCases[] = {
    {"class 1, end, end move", kEqual, 0.0, 0.125, 0, END, _End_move},
    {"class 1, end, reptation", kEqual, 0.0, 0.125, 1, END, _Reptation},
    {"class 1, inner, crankshaft", kEqual, 0.0, 0.125, 0, INNER, _Crankshaft},
    {"class 1, inner, kink jump", kEqual, 0.0, 0.125, 1, INNER, _Kink_jump},
    {"class 2, inverse", kEqual, 0.125, 0.25, 0, ANY, _Inverse},
    {"class 2, rotate", kEqual, 0.125, 0.25, 1, ANY, _Rotate},
    {"class 3, shift", kEqual, 0.25, 0.375, -1, ANY, _Shift},
    {"class 4, cut and paste", kEqual, 0.375, 0.5, -1, ANY, _CutAndPaste},
    {"class 5, pivot", kEqual, 0.5, 0.625, -1, ANY, _Pivot},
    {"class 6, rotate towards 0", kEqual, 0.625, 0.75, -1, ANY, _RotateTowards0},
    {"class 7, inverse towards 0", kEqual, 0.75, 0.875, -1, ANY, _InverseTowards0},
    {"class 8, to centre", kEqual, 0.875, 1.0, -1, ANY, _ToCenter},
    {"all 1: end move", kOnes, 0.0, 1.0, 0, END, _End_move},
    {"all 1: kink jump", kOnes, 0.0, 1.0, 1, INNER, _Kink_jump},
    {"all 0: reptation", kZeros, 0.0, 1.0, 1, END, _Reptation},
    {"all 0: crankshaft", kZeros, 0.0, 1.0, 0, INNER, _Crankshaft},
    {"(0,...,0,1): to centre", kLast, 0.0, 1.0, -1, ANY, _ToCenter},
    {"STRG[8] < 1: class 8 below it", kShort, 0.7, 0.8, -1, ANY, _ToCenter},
    {"STRG[8] < 1: class 1 above it", kShort, 0.8, 1.0, 0, INNER, _Crankshaft},
    {"STRG[8] < 1: class 1 above it, end", kShort, 0.8, 1.0, 1, END, _Reptation},
};

TEST(Driver, StrategyVectorPicksTheMove) {
    Box b(EDGE);
    grow_box(b);
    std::mt19937 host(7);
    int changed = 0;
    for (const ClassCase& c : kCases) {
        SCOPED_TRACE(c.name);
        qv::RandomSource at = qv::rng();
        for (int k = 0; k < 8; ++k) {
            at = next_position(at, c.lo, c.hi, c.second);
            const int mol = static_cast<int>(host() % MOLS) + 1;
            const int seg = c.seg == END     ? (k % 2 ? MAXL : 1)
                            : c.seg == INNER ? static_cast<int>(host() % (MAXL - 2)) + 2
                                             : (k < 2 ? (k ? MAXL : 1) : static_cast<int>(host() % MAXL) + 1);
            const Snapshot before(b);
            expect_driver_calls(b, c.strg, seg, mol, at, c.second >= 0 ? 2 : 1, c.move);
            changed += !(Snapshot(b) == before);
        }
    }
    // The comparisons must not all be between two calls that did nothing.
    EXPECT_GT(changed, 30);
    EXPECT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "");
}

TEST(Driver, ValueOnAThresholdBelongsToTheNextClass) {
    Box b(EDGE);
    grow_box(b);
    const qv::RandomSource at = qv::rng();
    const double R = qv::random_real();
    struct Case {
        Strategy strg;
        MoveFn move;
    };
    const Case cases[] = {
        {{0, 0, R, 1, 1, 1, 1, 1}, _CutAndPaste},  // STRG[3] = R: class 4
        {{0, 0, 0, R, 1, 1, 1, 1}, _Pivot},        // STRG[4] = R: class 5
        {{0, 0, 0, 0, 0, 0, R, 1}, _ToCenter},     // STRG[7] = R: class 8
        {{0, 0, 0, 0, 0, 0, 0, R}, _Crankshaft},   // STRG[8] = R: no class, so 1
    };
    for (const Case& c : cases) {
        // Class 1 draws a second real; find out which inner move it takes.
        MoveFn move = c.move;
        int draws = 1;
        if (move == _Crankshaft) {
            qv::rng() = at;
            qv::random_real();
            if (qv::random_real() >= 0.5) move = _Kink_jump;
            draws = 2;
        }
        expect_driver_calls(b, c.strg, 5, 3, at, draws, move);
    }
}

TEST(Driver, PassesItsArgumentsThrough) {
    // Molecule 7 of five segments in a small box, with draws for which the
    // move is made from the given segment.
    struct Case {
        const char* name;
        Strategy strg;
        int seg;
        MoveFn move;
        bool (*draws)();  // the move's own draws after the driver's real
        int32_t result;
    };
    const Case cases[] = {
        {"cut and paste from segment 1 to 5",
         {0, 0, 0, 1, 1, 1, 1, 1},
         1,
         _CutAndPaste,
         [] { return qv::random32(5) + 1 == 5; },
         2},
        {"pivot about segment 3",
         {0, 0, 0, 0, 1, 1, 1, 1},
         3,
         _Pivot,
         [] { return qv::random_real() < 0.5 && qv::random32(5) + 1 == 4; },
         2},
        {"shift",
         {0, 0, 1, 1, 1, 1, 1, 1},
         2,
         _Shift,
         [] { return qv::random32(3) == 0 && qv::random32(2) == 0 && qv::random32(3) == 2; },
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box b(10);
        b.place(7, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 2, 1}, {0, 2, 2}}, 2);
        const qv::RandomSource at = position_where([&] { return qv::random_real() >= 0.0 && c.draws(); });
        EXPECT_EQ(expect_driver_calls(b, c.strg, c.seg, 7, at, 1, c.move, 5), c.result);
    }
}

TEST(Driver, OneSegmentChainTakesTheEndMoves) {
    // With MAXL = 1, segment 1 is both ends: class 1 means the end move or reptation.
    Box b(5);
    b.place(1, {{0, 0, 0}}, 1);
    qv::RandomSource at = qv::rng();
    for (int second : {0, 1, 0, 1}) {
        at = next_position(at, 0.0, 1.0, second);
        expect_driver_calls(b, kOnes, 1, 1, at, 2, second ? _Reptation : _End_move, 1);
    }
}

TEST(Driver, StrategyVectorIsNotWritten) {
    Box b(EDGE);
    grow_box(b);
    const Strategy s = kEqual;
    Strategy copy = s;
    for (int i = 0; i < 200; ++i) drive(b, i % MAXL + 1, i % MOLS + 1, copy);
    EXPECT_EQ(std::memcmp(copy.data(), s.data(), sizeof s), 0);
}

TEST(Driver, MovePMakesNoMoveAndDrawsNothing) {
    Box b(EDGE);
    grow_box(b);
    const Snapshot before(b);
    const qv::RandomSource at = qv::rng();
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    for (const Strategy& s : {kEqual, kOnes, kLast}) EXPECT_EQ(_MoveP(MAXL, 1, s.data(), &C, EDGE, &L), 0);
    EXPECT_TRUE(Snapshot(b) == before);
    EXPECT_TRUE(qv::rng() == at);
}

TEST(Driver, OutOfRangeArgumentsAreRangeErrors) {
    Box b(EDGE);
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    const double* s = kEqual.data();
    EXPECT_EXIT(_Move(0, 20, 1, s, &C, 20, &L), testing::ExitedWithCode(201), "_Move: argument SEGMENT = 0");
    EXPECT_EXIT(_Move(21, 20, 1, s, &C, 20, &L), testing::ExitedWithCode(201), "_Move: argument SEGMENT = 21");
    EXPECT_EXIT(_Move(1, 1001, 1, s, &C, 20, &L), testing::ExitedWithCode(201), "_Move: argument MAXL = 1001");
    EXPECT_EXIT(_Move(1, 20, 1001, s, &C, 20, &L), testing::ExitedWithCode(201), "_Move: argument SURFN = 1001");
    EXPECT_EXIT(_Move(1, 20, 1, s, &C, 301, &L), testing::ExitedWithCode(201), "_Move: argument BOXL = 301");
}

TEST(Driver, NullPointersAreRangeErrors) {
    Box b(EDGE);
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    const double* s = kEqual.data();
    EXPECT_EXIT(_Move(1, 20, 1, nullptr, &C, 20, &L), testing::ExitedWithCode(201),
                "Runtime error 201: _Move: argument STRG is a null pointer");
    EXPECT_EXIT(_Move(1, 20, 1, s, nullptr, 20, &L), testing::ExitedWithCode(201),
                "Runtime error 201: _Move: argument C is a null pointer");
    EXPECT_EXIT(_Move(1, 20, 1, s, &C, 20, nullptr), testing::ExitedWithCode(201),
                "Runtime error 201: _Move: argument L is a null pointer");
}

// Checks one molecule after a call: every site carries its segment's kind,
// bonds are unit steps, no site repeats.
std::string check_molecule(Box& b, int mol) {
    const Chain ch = b.chain(mol, MAXL);
    const std::vector<int> kinds = b.kinds(mol, MAXL);
    for (int s = 0; s < MAXL; ++s) {
        const P& p = ch[static_cast<size_t>(s)];
        if (b.site(p) != kinds[static_cast<size_t>(s)]) return "site of segment " + std::to_string(s + 1);
        if (s > 0) {
            const P& q = ch[static_cast<size_t>(s - 1)];
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) != 1)
                return "bond " + std::to_string(s) + "-" + std::to_string(s + 1);
        }
        for (int t = 0; t < s; ++t)
            if (ch[static_cast<size_t>(t)] == p) return "segment " + std::to_string(s + 1) + " repeats a site";
    }
    int heads = 0;
    for (int k : kinds) heads += k == 2;
    if (heads != HEADN) return "head count";
    return "";
}

// Number of segment sites and of head sites in the box.
std::pair<long, long> census(Box& b) {
    long segs = 0, heads = 0;
    for (int x = -b.edge; x <= b.edge; ++x)
        for (int y = -b.edge; y <= b.edge; ++y) {
            const uint8_t* p = &b.w.site(x, y, -b.edge);
            for (int z = 0; z <= 2 * b.edge; ++z) {
                segs += p[z] != 0 && p[z] != 255;
                heads += p[z] == 2;
            }
        }
    return {segs, heads};
}

TEST(Driver, LongRandomRunKeepsTableAndLatticeConsistent) {
#if defined(__i386__)
    const int calls = 30000;
#else
    const int calls = 200000;
#endif
    Box b(EDGE);
    grow_box(b);
    std::mt19937 host(2024);
    long made = 0;
    for (int i = 1; i <= calls; ++i) {
        const int mol = static_cast<int>(host() % MOLS) + 1;
        const int seg = static_cast<int>(host() % MAXL) + 1;
        // The class this call draws (STRG[k] = k/8), read from a copy of the generator.
        const qv::RandomSource at = qv::rng();
        const int cls = static_cast<int>(qv::random_real() * 8.0) + 1;
        qv::rng() = at;
        const Chain old = b.chain(mol, MAXL);
        const int32_t r = drive(b, seg, mol, kEqual);
        const std::string fault = check_molecule(b, mol);
        ASSERT_EQ(fault, "") << "call " << i << ", class " << cls << ", molecule " << mol << ", segment " << seg;
        // Every site the molecule left is empty again.
        const Chain now = b.chain(mol, MAXL);
        for (const P& p : old)
            if (std::find(now.begin(), now.end(), p) == now.end())
                ASSERT_EQ(b.site(p), 0) << "call " << i << ", class " << cls << ": a vacated site is not empty";
        // The box census shows any site lost or left behind elsewhere.
        if (i % 50 == 0)
            ASSERT_EQ(census(b), std::make_pair(long{MOLS * MAXL}, long{MOLS * HEADN})) << "after call " << i;
        if (i % 5000 == 0) ASSERT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "") << "after call " << i;
        if (r == 0) {
            // A move that was not made changes nothing, cut and paste apart.
            if (cls != 4) ASSERT_EQ(b.chain(mol, MAXL), old) << "call " << i << ", class " << cls;
            continue;
        }
        ++made;
        switch (cls) {
            case 1:
                ASSERT_TRUE(r == 1 || r == 2) << r;
                break;
            case 4:
                ASSERT_TRUE(r >= 2 && r % 2 == 0) << r;
                break;
            case 5:
                ASSERT_TRUE(r == seg - 1 || r == MAXL - seg) << r;
                break;
            default:
                ASSERT_EQ(r, MAXL) << "class " << cls;
                break;
        }
    }
    EXPECT_EQ(check_invariant(b.w, MOLS, MAXL, HEADN, EDGE), "");
    // The eight classes together make a good share of their moves in this box.
    EXPECT_GT(made, calls / 10);
}

}  // namespace

namespace {

// The same sequence of calls on the same small box, through a set of entry
// points, printed as text.
template <class Moves>
std::string sequence_text(const Moves& m) {
    Box b(10);
    b.place(3, {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}, {2, 3, 5}}, 2);
    _CCC C = b.w.C;
    _LLL L = b.w.L;
    std::string out;
    const Strategy equal = kEqual;
    for (int i = 0; i < 40; ++i) out += std::to_string(m.move(i % 5 + 1, 5, 3, equal.data(), &C, 10, &L)) + " ";
    out += std::to_string(m.inverse(0, 5, 3, &C, 10, &L)) + " ";
    for (const P& p : b.chain(3, 5))
        out += std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + " ";
    return out;
}

using MoveExport = int32_t (*)(int32_t, int32_t, int32_t, const double*, _CCC*, int32_t, _LLL*);

TEST(Driver, LoadedLibraryExportsTheMovesAndBehavesAlike) {
    struct Linked {
        MoveExport move = _Move;
        MoveFn inverse = _Inverse;
    };
    qv::rng() = fresh_rng();
    const std::string want = sequence_text(Linked{});
    const auto r = run_child([] {
        for (const char* name : {"_Move", "_MoveP", "_Shift", "_Rotate", "_RotateTowards0", "_Inverse",
                                 "_InverseTowards0", "_ToCenter", "_Pivot", "_CutAndPaste"})
            symbol_ptr(name);
        struct Loaded {
            MoveExport move = symbol<MoveExport>("_Move");
            MoveFn inverse = symbol<MoveFn>("_Inverse");
        };
        const std::string got = sequence_text(Loaded{});
        std::printf("\nRESULT %s\n", got.c_str());
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nRESULT " + want + "\n"), std::string::npos) << r.out << "\nwant " << want;
}

}  // namespace
