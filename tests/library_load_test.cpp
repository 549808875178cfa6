// The shared library as a host sees it: console lines at load, the banner,
// and the export table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <set>
#include <sstream>

#include "library/platform.h"
#include "support/exports.h"
#include "support/program.h"
#include "support/world.h"

namespace {

// Held as a set, so the comparison with the names found in the library depends on neither order
// nor repeats.
const std::set<std::string> kExports(std::begin(qvtest::kExportNames), std::end(qvtest::kExportNames));

// The i386 build expects no thread line. Elsewhere the count comes from the running machine, so
// the expected text isn't tied to one processor count.
std::string load_lines() {
#if defined(__i386__)
    return "Collecting normalization function...\n";
#else
    return std::to_string(qv::platform::processor_count()) +
           " threads detected.\n"
           "Collecting normalization function...\n";
#endif
}

}  // namespace

TEST(Library, LoadPrintsItsLines) {
    auto r = qvtest::run_child([] {
        // _Exit ends the child at once with a status of its own, so a failed load shows up as 3 in
        // the status check.
        if (!dlopen(QV_LIBRARY_PATH, RTLD_NOW)) std::_Exit(3);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, load_lines());
    EXPECT_EQ(r.err, "");
}

TEST(Library, HelpPrintsTheBanner) {
    auto r = qvtest::run_child([] {
        void* h = dlopen(QV_LIBRARY_PATH, RTLD_NOW);
        if (!h) std::_Exit(3);
        auto help = reinterpret_cast<void (*)()>(dlsym(h, "_Help"));
        // Status 4 tells a missing _Help apart from a failed load, which gives 3.
        if (!help) std::_Exit(4);
        help();
        help();
    });
    ASSERT_EQ(r.status, 0);
    const std::string banner =
        "Dynamic Link Library Quorvex.DLL\n"
        "for amphipathic macromolecules equilibrium study\n"
        "======================================================\n"
        "     stable single thread version\n"
        "======================================================\n"
        "procedure/function list: \n"
        "Tools: _help, _SAW, _WL, _RL, _free\n"
        "Moves: _End_Move, _Reptation, _Crankshaft, _Kink_Jump,\n"
        "       _CutAndPaste, _Pivot,\n"
        "       _ToCenter, _Shift, _Rotate, _Inverse\n"
        "       or simply _Move(strategy)\n"
        "Results: _SurEv, _Radial, _Dump, _Continue, _Find\n"
        "         _entropy_Zhao_PhC, _energy\n"
        "=======================================27.12.2020=====\n"
        "\n";
    // One load followed by two calls must give the load lines once and the banner twice.
    EXPECT_EQ(r.out, load_lines() + banner + banner);
}

TEST(Library, ExportsOnlyTheExportTable) {
    const qvtest::ProgramResult nm =
        qvtest::run_program("nm", {"-D", "--defined-only", QV_LIBRARY_PATH}, 60, "", false);
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::set<std::string> got;
    for (const std::string& line : qvtest::lines_of(nm.out)) {
        std::istringstream in(line);
        std::string a, b, c;
        in >> a >> b >> c;
        // nm prints address, type and name, so "0000 T _RL" puts the name in c. A line without an
        // address has only two fields, which moves the name to b and the type to a.
        std::string name = c.empty() ? b : c;
        std::string type = c.empty() ? a : b;
        if (type == "A") continue;  // version nodes
        got.insert(name);
    }
    // Equality works both ways: a missing export fails, and so does an extra one.
    EXPECT_EQ(got, kExports);
}

TEST(Library, SiteAccessThroughTheExports) {
    auto& w = qvtest::world();
    w.clear(10);
    auto rl = qvtest::symbol<int32_t (*)(int32_t, int32_t, int32_t, int32_t, _LLL)>("_RL");
    auto wlp = qvtest::symbol<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, _LLL*)>("_WL");
    _LLL L = w.L;
    wlp(-10, 5, 0, 2, 10, &L);
    // Edge 10 gives a side of 21, so x = 11 folds to 11 - 21 = -10 and z = 21 folds to 0. This
    // reads the site just written at (-10, 5, 0).
    EXPECT_EQ(rl(11, 5, 21, 10, L), 2);
    EXPECT_EQ(w.site(-10, 5, 0), 2);
}
