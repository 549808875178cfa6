// Sequences of export calls on a small grown box.  The input chooses the box
// and then, byte by byte, which export to call with which arguments; after
// every call:
//   - table and lattice agree (soak/consistency.h), and nothing is written
//     outside the box or into the rows of a molecule that does not exist;
//   - a move that reports 0 changed nothing (cut and paste may keep its
//     first stage), and its positive result is the one its kind reports;
//   - _MoveP, _energy, _entropy_Zhao_PhC, _Free and _Test change nothing, a
//     snapshot read back restores the state it saved, _Free counts what the
//     neighbour sites hold and _Test reports a consistent box as passed.
//
// Arguments stay within the documented limits (molecule and segment numbers
// that exist, EDGE <= 300, chains no longer than the box edge, run files
// present), and the box is filled to at most an eighth so that growth never
// reaches its attempt bound.  The library ends the process by design on an
// argument outside those limits and when growth gives up (run-time errors);
// keeping every call inside them, rather than letting such ends pass as
// expected, means that any end of the process is a finding.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "consistency.h"
#include "harness.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace {

using qvfuzz::Bytes;

constexpr int kMaxEdge = 5, kMaxMolecules = 6, kMaxSegments = 8, kMaxOps = 64;
constexpr int kWatch = kMaxEdge + 1;  // half edge of the watched region around the box

struct Box {
    int edge, n, headn, m;
};

int fold(int v, int edge) { return ((v + edge) % (2 * edge + 1) + 2 * edge + 1) % (2 * edge + 1) - edge; }
uint8_t& site(int x, int y, int z) { return qv::lattice_bytes(qvfuzz::arrays().L)[qv::site_offset(x, y, z)]; }
int32_t& entry(int s, int m, int k) { return qv::cc(qvfuzz::arrays().C, s, m, k); }

void clear_region() {
    for (int x = -kWatch; x <= kWatch; ++x)
        for (int y = -kWatch; y <= kWatch; ++y)
            for (int z = -kWatch; z <= kWatch; ++z) site(x, y, z) = 0;
    for (int s = 0; s <= kMaxSegments + 1; ++s)
        for (int m = 1; m <= kMaxMolecules + 1; ++m)
            for (int k = 1; k <= 4; ++k) entry(s, m, k) = 0;
}

// The sites of the watched region and rows 1 ... n of every molecule.
std::vector<int32_t> state(const Box& b) {
    std::vector<int32_t> v;
    for (int x = -kWatch; x <= kWatch; ++x)
        for (int y = -kWatch; y <= kWatch; ++y)
            for (int z = -kWatch; z <= kWatch; ++z) v.push_back(site(x, y, z));
    for (int m = 1; m <= b.m; ++m)
        for (int s = 1; s <= b.n; ++s)
            for (int k = 1; k <= 4; ++k) v.push_back(entry(s, m, k));
    return v;
}

// The consistency check of the soak, then what it does not watch: the
// sites around the box and the rows of the next molecule stay empty.
void check_invariant(const Box& b, const std::string& after) {
    auto& a = qvfuzz::arrays();
    const quorvex::BoxView view{a.C, a.L, quorvex::Sizes{b.m, b.n, b.headn, b.edge}};
    const std::string fault = qvcheck::consistency_fault(view);
    QV_FUZZ_CHECK(fault.empty(), fault + " after " + after);
    for (int x = -kWatch; x <= kWatch; ++x)
        for (int y = -kWatch; y <= kWatch; ++y)
            for (int z = -kWatch; z <= kWatch; ++z) {
                const bool in_box = std::abs(x) <= b.edge && std::abs(y) <= b.edge && std::abs(z) <= b.edge;
                QV_FUZZ_CHECK(in_box || site(x, y, z) == 0, "a site outside the box is written after " + after);
            }
    for (int s = 0; s <= kMaxSegments + 1; ++s)
        for (int k = 1; k <= 4; ++k)
            QV_FUZZ_CHECK(entry(s, b.m + 1, k) == 0,
                          "a row of a molecule that does not exist is written after " + after);
}

// The twelve moves, with the positive result each reports when made.
using MoveFn = int32_t (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*);
enum class Made { One, Two, Length, UpToLength };
struct Move {
    const char* name;
    MoveFn fn;
    Made made;
};
const Move kMoves[] = {
    {"_End_move", _End_move, Made::One},
    {"_Kink_jump", _Kink_jump, Made::One},
    {"_Crankshaft", _Crankshaft, Made::Two},
    {"_Reptation", _Reptation, Made::Two},
    {"_CutAndPaste", _CutAndPaste, Made::UpToLength},
    {"_Pivot", _Pivot, Made::UpToLength},
    {"_Shift", _Shift, Made::Length},
    {"_Rotate", _Rotate, Made::Length},
    {"_RotateTowards0", _RotateTowards0, Made::Length},
    {"_ToCenter", _ToCenter, Made::Length},
    {"_Inverse", _Inverse, Made::Length},
    {"_InverseTowards0", _InverseTowards0, Made::Length},
};
constexpr int kMoveCount = sizeof kMoves / sizeof kMoves[0];

void check_result(const Move& mv, int32_t r, int n, bool changed) {
    const std::string what = std::string(mv.name) + " returned " + std::to_string(r);
    if (r == 0) {
        QV_FUZZ_CHECK(!changed || mv.fn == _CutAndPaste, what + " but changed the box");
        return;
    }
    switch (mv.made) {
        case Made::One:
            QV_FUZZ_CHECK(r == 1, what);
            break;
        case Made::Two:
            QV_FUZZ_CHECK(r == 2, what);
            break;
        case Made::Length:
            QV_FUZZ_CHECK(r == n, what);
            break;
        case Made::UpToLength:
            QV_FUZZ_CHECK(r >= 1 && r <= n, what);
            break;
    }
}

void call_move(const Box& b, Bytes& in, int op) {
    auto& a = qvfuzz::arrays();
    int32_t seg = in.in(1, b.n);
    const int32_t mol = in.in(1, b.m);
    const std::vector<int32_t> before = state(b);
    if (op < kMoveCount) {
        // The end move treats every segment but the first as the last one:
        // its callers pass an end.
        if (kMoves[op].fn == _End_move && seg != 1) seg = b.n;
        const Move& mv = kMoves[op];
        const int32_t r = mv.fn(seg, b.n, mol, &a.C, b.edge, &a.L);
        check_result(mv, r, b.n, state(b) != before);
        check_invariant(b, mv.name);
        return;
    }
    // The driver with a strategy vector of the input, ordered or not.
    double strategy[8];
    for (double& s : strategy) s = in.byte() / 128.0;
    const int32_t r = _Move(seg, b.n, mol, strategy, &a.C, b.edge, &a.L);
    // One of the results of the moves: 0, 1, 2 (reptation and crankshaft,
    // also on chains of one or two segments) or at most the chain length.
    QV_FUZZ_CHECK(r >= 0 && r <= std::max(2, b.n), "_Move returned " + std::to_string(r));
    check_invariant(b, "_Move");
}

// Calls that must leave table, lattice and random generator as they were.
void call_observer(const Box& b, Bytes& in, int which) {
    auto& a = qvfuzz::arrays();
    const int32_t seg = in.in(1, b.n), mol = in.in(1, b.m);
    const std::vector<int32_t> before = state(b);
    const qv::RandomSource rng = qv::rng();
    std::string name;
    switch (which) {
        case 0: {
            name = "_MoveP";
            const double strategy[8] = {0.6, 0.65, 0.75, 0.8, 1, 1, 1, 1};
            QV_FUZZ_CHECK(_MoveP(b.n, mol, strategy, &a.C, b.edge, &a.L) == 0, name);
            break;
        }
        case 1:
            name = "_energy";
            _energy(mol, b.n, a.C, b.edge, a.L);
            break;
        case 2:
            name = "_entropy_Zhao_PhC";
            _entropy_Zhao_PhC(mol, b.n, a.C, b.edge, a.L);
            break;
        case 3: {
            name = "_Free";
            FREETTYPE ft{-1, -1, -1};
            _Free(seg, mol, a.C, b.edge, a.L, &ft);
            static const int d[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
            int count[3] = {0, 0, 0};
            for (const auto& v : d) {
                const uint8_t c = site(fold(entry(seg, mol, 1) + v[0], b.edge), fold(entry(seg, mol, 2) + v[1], b.edge),
                                       fold(entry(seg, mol, 3) + v[2], b.edge));
                ++count[c];
            }
            QV_FUZZ_CHECK(ft.A0 == count[0] && ft.A1 == count[1] && ft.A2 == count[2], "_Free census");
            break;
        }
        default: {
            name = "_Test";
            qvfuzz::take_console();
            _Test(seg, b.m, b.n, b.headn, a.C, b.edge, a.L);
            const std::string console = qvfuzz::take_console();
            QV_FUZZ_CHECK(console == "Test passed.\n", "_Test wrote: " + console);
            break;
        }
    }
    QV_FUZZ_CHECK(state(b) == before, name + " changed the box");
    QV_FUZZ_CHECK(qv::rng() == rng, name + " drew random numbers");
}

// _Dump, then _Continue into cleared arrays: the same state again.
void round_trip(const Box& b, int step) {
    auto& a = qvfuzz::arrays();
    const std::vector<int32_t> before = state(b);
    _Dump(b.m, b.n, b.edge, a.L, a.C, 0.0, step, 0);
    for (int x = -b.edge; x <= b.edge; ++x)
        for (int y = -b.edge; y <= b.edge; ++y)
            for (int z = -b.edge; z <= b.edge; ++z) site(x, y, z) = 0;
    for (int m = 1; m <= b.m; ++m)
        for (int s = 1; s <= b.n; ++s)
            for (int k = 1; k <= 4; ++k) entry(s, m, k) = 0;
    _Continue(b.m, b.n, b.edge, a.L, a.C, 0.0, step);
    QV_FUZZ_CHECK(state(b) == before, "the snapshot did not restore the box");
    const std::string n = std::to_string(step);
    qvfuzz::remove_file("Lattice_S=" + n + "_.txt");
    qvfuzz::remove_file("Coord_S=" + n + "_.txt");
}

Box grow(Bytes& in) {
    Box b;
    b.edge = in.in(2, kMaxEdge);
    b.n = in.in(1, std::min(kMaxSegments, 2 * b.edge + 1));
    b.headn = in.in(0, b.n);
    const int side = 2 * b.edge + 1;
    b.m = std::min(in.in(1, kMaxMolecules), side * side * side / 8 / b.n);
    clear_region();
    // Every input starts from the generator's state at load, so that it
    // reproduces on its own.
    qv::rng() = qv::RandomSource{};
    auto& a = qvfuzz::arrays();
    for (int mol = 1; mol <= b.m; ++mol) _SAW(mol, 27, b.n, b.headn, b.edge, 0, a.C, a.L);
    check_invariant(b, "growth");
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::enter_private_directory();
    qvfuzz::write_file("_init.dat", "27\n8\n2\n5\n10\n1\n-1.0\n0.5\n");
    qvfuzz::write_file("_strategy.dat", "0.6\n0.65\n0.75\n0.8\n1\n1\n1\n1\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const Box b = grow(in);
    // One snapshot round trip per input: it costs more than all other calls
    // together (the snapshot code allocates megabyte buffers), and the
    // snapshot harness fuzzes the reader itself.
    bool round_tripped = false;
    for (int op = 0; op < kMaxOps && !in.empty(); ++op) {
        const int code = in.in(0, kMoveCount + 7);
        if (code <= kMoveCount) {
            call_move(b, in, code);
        } else if (code < kMoveCount + 6) {
            call_observer(b, in, code - kMoveCount - 1);
        } else if (!round_tripped) {
            round_trip(b, op);
            round_tripped = true;
        }
        qvfuzz::take_console();
    }
    return 0;
}
