// A short simulation driven through the exports exactly as an outside host
// drives them: the library is loaded at run time and every export is looked
// up by name (on Windows also by ordinal, which must give the same address).
// Writes its files into the current directory and a summary to standard output.
// usage: sim_host LIBRARY
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/quorvex.h"
#include "support/exports.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Set by main before the first lookup; need and fn read it and must not be called earlier.
void* lib;

// Ends the program with status 2 when the name is absent, so callers can use the result without a
// null check.
void* need(const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::exit(2);
    }
    return p;
}

// The cast is unchecked: F must match the export's exact signature, or the call passes its
// arguments wrongly without any diagnostic.
template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(need(name));
}

// The chain stops at the first failure, so a null stream is never written to or closed. The result
// of fclose counts too, because buffered text may reach the disk only then.
void write_file(const char* name, const char* text) {
    FILE* f = std::fopen(name, "wb");
    if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim_host LIBRARY\n");
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    for (int i = 0; i < qvtest::kExportCount; ++i) {
        void* by_name = need(qvtest::kExportNames[i]);
#if defined(_WIN32)
        // Ordinals start at 1 and follow the order of kExportNames, so entry i must be ordinal i +
        // 1.
        void* by_ordinal = reinterpret_cast<void*>(
            GetProcAddress(static_cast<HMODULE>(lib), MAKEINTRESOURCEA(static_cast<WORD>(i + 1))));
        if (by_ordinal != by_name) {
            std::fprintf(stderr, "ordinal %d does not give %s\n", i + 1, qvtest::kExportNames[i]);
            return 3;
        }
#endif
        (void)by_name;
    }
    std::printf("28 exports found\n");

    const int M = 24, N = 10, HEADN = 3, EDGE = 9;
    // Both files must exist before _Dump runs, since it copies them. Their figures repeat the
    // constants above and the strategy array below.
    write_file("_init.dat",
               "24 molecules\n10 segments\n3 heads\n9 edge\n1 sweeps\n1 interval\n"
               "1.5 E_HEAD_SOL\n-0.5 E_SOL_SOL\n");
    write_file("_strategy.dat", "0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n1.0\n");

    // The zeroed blocks give an empty lattice and an empty table, which the host owns and frees at
    // the end.
    _LLL L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    _CCC C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    if (!L || !C) return 2;

    auto saw = fn<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, _CCC, _LLL)>("_SAW");
    auto test = fn<void (*)(int32_t, int32_t, int32_t, int32_t, _CCC, int32_t, _LLL)>("_Test");
    auto move = fn<int32_t (*)(int32_t, int32_t, int32_t, const double*, _CCC*, int32_t, _LLL*)>("_Move");
    auto find =
        fn<CTYPE (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*, int32_t, int32_t, double, double, int32_t)>(
            "_Find");
    auto surev =
        fn<int32_t (*)(_CCC, int32_t, int32_t, int32_t, const CTYPE*, double, double, int32_t, int32_t, int32_t)>(
            "_SurEv");
    auto radial = fn<void (*)(int32_t, _LLL, double, double)>("_Radial");
    auto dump = fn<void (*)(int32_t, int32_t, int32_t, _LLL, _CCC, double, double, int32_t)>("_Dump");
    auto energy = fn<double (*)(int32_t, int32_t, _CCC, int32_t, _LLL)>("_energy");
    auto entropy = fn<double (*)(int32_t, int32_t, _CCC, int32_t, _LLL)>("_entropy_Zhao_PhC");

    // Molecules are numbered from 1 and placed one after another into the same lattice.
    for (int m = 1; m <= M; ++m) saw(m, 27, N, HEADN, EDGE, 0, C, L);
    test(0, M, N, HEADN, C, EDGE, L);

    const double strategy[8] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    long made = 0;
    unsigned pick = 12345;
    for (int step = 0; step < 20000; ++step) {
        // Unsigned arithmetic wraps without overflow, so the moves repeat from run to run. The
        // first value is 3554416254, which selects molecule 7 and segment 10. The shifts skip the
        // low bits, which repeat quickly in such a generator.
        pick = pick * 1103515245u + 12345u;
        int mol = static_cast<int>((pick >> 8) % M) + 1;
        int seg = static_cast<int>((pick >> 20) % N) + 1;
        if (move(seg, N, mol, strategy, &C, EDGE, &L) > 0) ++made;
    }
    test(1, M, N, HEADN, C, EDGE, L);
    std::printf("moves made: %ld\n", made);
    // Seventeen significant digits identify a double exactly, so summaries of two runs can be
    // compared as text.
    for (int m = 1; m <= 3; ++m)
        std::printf("molecule %d: energy %.17g entropy %.17g\n", m, energy(m, N, C, EDGE, L),
                    entropy(m, N, C, EDGE, L));

    CTYPE centres = find(N, M, 0, &C, EDGE, &L, HEADN, 1, 20000.0, 1.0, 1);
    for (int i = 0; i < 5; ++i)
        std::printf("centre %d: %d %d %d %d %.17g\n", i + 1, centres.R[i].A0, centres.R[i].A1, centres.R[i].A2,
                    centres.R[i].A3, centres.R[i].A4);
    // The structure returned by _Find is handed on by address, so it has to stay alive through
    // this call.
    std::printf("SurEv: %d\n", surev(C, M, N, EDGE, &centres, 20000.0, 1.0, 1, 1, 3));
    radial(EDGE, L, 20000.0, 1.0);
    dump(M, N, EDGE, L, C, 20000.0, 1.0, 1);
    std::free(L);
    std::free(C);
    return 0;
}
