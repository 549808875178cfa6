/*
 * Holds the state that the tests of one program share, the lattice and the coordinate table, and
 * the file and text helpers around them. A test typically empties the box, places chains, lets the
 * library work on the arrays and then compares bytes or runs the invariant check. Box access goes
 * row by row along z, in the same order for reading and writing, so a saved box can be put back
 * unchanged. The arrays persist between tests, so what one test leaves there is seen by the next
 * until it is cleared.
 */
#include "support/world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qvtest {

namespace {
// Taken before any test changes into a temporary directory.
const std::string START_DIRECTORY = std::filesystem::current_path().string();
}  // namespace

const std::string& start_directory() { return START_DIRECTORY; }

// Resolved against the start directory, so it still works while a test sits in a temporary
// directory.
std::string data_text(const std::string& name) {
    return read_text((std::filesystem::path(START_DIRECTORY) / QV_DATA_DIR / name).string());
}

World::World() {
    L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    if (!L || !C) throw std::runtime_error("out of memory for the host arrays");
}

World::~World() {
    std::free(L);
    std::free(C);
}

// Clears (2 edge + 1)^2 rows of 2 edge + 1 bytes each, for edge 1 nine rows of three. Lattice
// bytes outside this box keep their values, while the table is cleared whole, so a test that used
// a larger edge must clear with that edge.
void World::clear(int edge) {
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y) std::memset(&site(x, y, -edge), 0, static_cast<size_t>(2 * edge + 1));
    std::memset(C, 0, sizeof(QV_COORD));
}

std::vector<uint8_t> World::box_bytes(int edge) {
    const size_t side = static_cast<size_t>(2 * edge + 1);
    std::vector<uint8_t> bytes;
    bytes.reserve(side * side * side);
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y) {
            const uint8_t* row = &site(x, y, -edge);
            bytes.insert(bytes.end(), row, row + side);
        }
    return bytes;
}

void World::set_box_bytes(int edge, const std::vector<uint8_t>& bytes) {
    const size_t side = static_cast<size_t>(2 * edge + 1);
    // The size is the only sign of the edge the bytes were taken with: edge 1 needs 27 bytes, edge
    // 2 needs 125.
    if (bytes.size() != side * side * side) throw std::invalid_argument("box bytes of another edge");
    const uint8_t* from = bytes.data();
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y, from += side) std::memcpy(&site(x, y, -edge), from, side);
}

std::vector<int32_t> World::table_ints() const {
    const int32_t* t = reinterpret_cast<const int32_t*>(C);
    return std::vector<int32_t>(t, t + sizeof(QV_COORD) / sizeof(int32_t));
}

void World::place(int mol, const std::vector<std::array<int, 3>>& sites, int headn, int edge) {
    int s = 1;
    for (const auto& p : sites) {
        c(s, mol, 1) = p[0];
        c(s, mol, 2) = p[1];
        c(s, mol, 3) = p[2];
        // The kind goes into the table first because the lattice write on the next line reads it
        // back from there.
        c(s, mol, 4) = s <= headn ? 2 : 1;
        qv::wl(p[0], p[1], p[2], c(s, mol, 4), edge, L);
        ++s;
    }
}

World& world() {
    static World w;
    return w;
}

// Checks from both sides. The counts over the box find stray sites and sites shared by two
// molecules, which the walk over the table alone would miss; the walk then compares each segment
// with its site, and looks for repeated positions and broken bonds within a chain. Faults are
// collected rather than stopping at the first. For n = 4, maxm = 2 and headn = 1 the box must hold
// 8 segments, 2 of them heads.
std::string check_invariant(World& w, int maxm, int n, int headn, int edge) {
    std::ostringstream err;
    long segs = 0, heads = 0;
    for (uint8_t v : w.box_bytes(edge)) {
        if (v != 0 && v != 255) ++segs;
        if (v == 2) ++heads;
    }
    if (segs != static_cast<long>(n) * maxm) err << "box holds " << segs << " segments, expected " << n * maxm << "; ";
    if (heads != static_cast<long>(headn) * maxm)
        err << "box holds " << heads << " heads, expected " << headn * maxm << "; ";
    for (int m = 1; m <= maxm; ++m) {
        std::set<std::array<int, 3>> seen;
        for (int s = 1; s <= n; ++s) {
            std::array<int, 3> p{w.c(s, m, 1), w.c(s, m, 2), w.c(s, m, 3)};
            if (qv::rl(p[0], p[1], p[2], edge, w.L) != w.c(s, m, 4))
                err << "mol " << m << " seg " << s << " site disagrees; ";
            if (!seen.insert(p).second) err << "mol " << m << " seg " << s << " repeats a site; ";
            if (s > 1) {
                int d = std::abs(p[0] - w.c(s - 1, m, 1)) + std::abs(p[1] - w.c(s - 1, m, 2)) +
                        std::abs(p[2] - w.c(s - 1, m, 3));
                // The distance is taken on the table's coordinates without wrapping, so a bond
                // across the box's border must be stored unwrapped to pass.
                if (d != 1) err << "mol " << m << " bond " << s - 1 << "-" << s << " is not a unit step; ";
            }
        }
    }
    return err.str();
}

void norm_once() {
    static bool done = false;
    if (done) return;
    qv::norm();
    done = true;
}

qv::RandomSource fresh_rng() { return qv::RandomSource{}; }

qv::RandomSource advanced(qv::RandomSource r, int n) {
    // A pending seed is applied first, because the draws below go straight to the generator and
    // would otherwise start from its old state.
    if (r.reseed) {
        r.gen.seed_with(r.pending_seed);
        r.reseed = false;
    }
    for (int i = 0; i < n; ++i) r.gen.next();
    return r;
}

// The directory is made per platform (process_*.cpp); leaving it is the same everywhere.
TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the directory before removing it, since some systems refuse to delete a current
    // directory. The error codes keep the destructor from throwing.
    std::filesystem::current_path(previous, ec);
    std::filesystem::remove_all(path, ec);
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << f.rdbuf();
#if defined(_WIN32)
    // The library writes CR LF on Windows; expectations are written with LF.
    // (The Windows build's comparison with the Linux files checks the CR LF.)
    std::string t = s.str(), r;
    r.reserve(t.size());
    // Drops a CR only when an LF follows; a lone CR stays in the text.
    for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) r += t[i];
    return r;
#else
    return s.str();
#endif
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb" gives three lines, the middle one empty; "a\n" gives one, and an empty text none.
    for (std::string ln; std::getline(in, ln);) lines.push_back(ln);
    return lines;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace qvtest
