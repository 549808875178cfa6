// Test fixtures: a host-owned lattice and coordinate table, child processes
// that load the shared library, and small helpers.
#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "lattice/lattice.h"
#include "library/frame.h"

namespace qvtest {

// The host's two arrays, allocated once per test program (calloc: pages are
// zero until touched).  clear(edge) empties the box -edge ... edge.
struct World {
    _LLL L;
    _CCC C;
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    void clear(int edge);  // lattice box and whole table to zero
    // The box's site bytes in for_each_site's order, and setting them back.
    std::vector<uint8_t> box_bytes(int edge);
    void set_box_bytes(int edge, const std::vector<uint8_t>& bytes);
    std::vector<int32_t> table_ints() const;  // the whole coordinate table
    uint8_t& site(int x, int y, int z) { return qv::lattice_bytes(L)[qv::site_offset(x, y, z)]; }
    int32_t& c(int s, int m, int k) { return qv::cc(C, s, m, k); }
    // Places a chain given by its sites (unwrapped) into rows 1 ... n of mol,
    // kinds 2 for the first headn segments, writing the lattice too.
    void place(int mol, const std::vector<std::array<int, 3>>& sites, int headn, int edge);
};

World& world();  // shared instance of the test program

// Calls f(x, y, z) for every site of the box -edge ... edge: x outermost, z
// innermost (z runs along a row of the lattice's bytes).
template <class F>
void for_each_site(int edge, F&& f) {
    for (int x = -edge; x <= edge; ++x)
        for (int y = -edge; y <= edge; ++y)
            for (int z = -edge; z <= edge; ++z) f(x, y, z);
}

// Checks the table/lattice invariant for molecules 1 ... maxm of n segments;
// returns an empty string when it holds, else a description of the fault.
std::string check_invariant(World& w, int maxm, int n, int headn, int edge);

// Result of a child process.
struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs fn in a forked child with standard output and error captured and
// standard input from `input`; the child exits with 0 after fn returns.
ChildResult run_child(const std::function<void()>& fn, const std::string& input = "");

// Handle of the built shared library, opened in the calling process.
void* open_library();
template <class F>
F symbol(const char* name);
void* symbol_ptr(const char* name);
template <class F>
F symbol(const char* name) {
    return reinterpret_cast<F>(symbol_ptr(name));
}

// Fills the radial normalisation table (qv::norm, which prints its console
// line) on the first call of the test program.
void norm_once();

// Fresh random source (seed 0) for draw-count checks.
qv::RandomSource fresh_rng();
// Advances a copy of a random source by n single draws.
qv::RandomSource advanced(qv::RandomSource r, int n);

// A temporary directory that the test changes into; removed afterwards.
struct TempDir {
    std::string path;
    std::string previous;
    TempDir();
    ~TempDir();
};

// Reads a file whole (on Windows with CR LF folded to LF, as the tests'
// expectations are written).
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// The text of a file of the tests' data directory (tests/data, copied
// beside the test programs' working directory), `name` relative to it.
std::string data_text(const std::string& name);

// The directory the test program started in.
const std::string& start_directory();

// The lines of a text, split at LF; a last line without LF counts too.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qvtest

// Skips a test on Windows where it needs what only a forked child gives: a
// fresh load of the library, or a child that ends the process in a loop of
// several children.
#if defined(_WIN32)
#define QV_SKIP_WITHOUT_FORK() GTEST_SKIP() << "needs a forked child process"
#else
#define QV_SKIP_WITHOUT_FORK() (void)0
#endif
