/* A minimal host: loads Quorvex.so, allocates and clears the two arrays,
 * grows 27 chains of 10 segments (3 heads) in a box of EDGE 10, checks them,
 * makes 10000 moves with the move driver, checks again and searches the
 * micelles.  The library reads its contact energies from "_init.dat" and
 * writes its files into the current directory, so the example works in a
 * directory of its own, minimal_run.  Usage: minimal_host [path/to/Quorvex.so] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/quorvex.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "./Quorvex.so";
    void* lib = dlopen(path, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    /* Every export is looked up by name; the pointer types follow quorvex.h. */
    void (*saw)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, _CCC, _LLL) =
        (void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, _CCC, _LLL))dlsym(lib, "_SAW");
    void (*test)(int32_t, int32_t, int32_t, int32_t, _CCC, int32_t, _LLL) =
        (void (*)(int32_t, int32_t, int32_t, int32_t, _CCC, int32_t, _LLL))dlsym(lib, "_Test");
    int32_t (*move)(int32_t, int32_t, int32_t, const double*, _CCC*, int32_t, _LLL*) =
        (int32_t(*)(int32_t, int32_t, int32_t, const double*, _CCC*, int32_t, _LLL*))dlsym(lib, "_Move");
    /* _Find returns its 50 centre records by value. */
    CTYPE (*find)
    (int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*, int32_t, int32_t, double, double, int32_t) =
        (CTYPE(*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*, int32_t, int32_t, double, double, int32_t))dlsym(
            lib, "_Find");
    if (!saw || !test || !move || !find) {
        fprintf(stderr, "%s lacks one of _SAW, _Test, _Move, _Find\n", path);
        return 1;
    }

    const int32_t M = 27, N = 10, HEADN = 3, EDGE = 10;
    /* The run description: sizes on lines 1 ... 6, the contact energies of two
     * tail and of two head segments on lines 7 and 8. */
    FILE* init;
    if ((mkdir("minimal_run", 0755) != 0 && access("minimal_run", W_OK) != 0) || chdir("minimal_run") != 0 ||
        !(init = fopen("_init.dat", "w"))) {
        fprintf(stderr, "cannot set up the directory minimal_run\n");
        return 1;
    }
    fprintf(init, "%d\n%d\n%d\n%d\n0\n0\n-1.0\n0.5\n", M, N, HEADN, EDGE);
    fclose(init);
    /* Cumulative thresholds of the eight move classes: local moves, whole-chain
     * moves, cut and paste, pivot. */
    const double strategy[8] = {0.6, 0.65, 0.75, 0.8, 1.0, 1.0, 1.0, 1.0};
    _LLL L = (_LLL)calloc(1, sizeof(_LATTICE)); /* cleared lattice */
    _CCC C = (_CCC)calloc(1, sizeof(QV_COORD));
    if (!L || !C) return 1;

    /* 28 rather than 27: the grid is floor(MAXM^(1/3)) points per axis, and
     * the floating-point cube root of 27 falls just below 3. */
    for (int32_t mol = 1; mol <= M; ++mol) saw(mol, 28, N, HEADN, EDGE, 0, C, L);
    test(0, M, N, HEADN, C, EDGE, L);

    int32_t accepted = 0;
    for (int32_t i = 1; i <= 10000; ++i) {
        int32_t mol = 1 + rand() % M, seg = 1 + rand() % N;
        accepted += move(seg, N, mol, strategy, &C, EDGE, &L) > 0;
    }
    test(10000, M, N, HEADN, C, EDGE, L);
    printf("%d of 10000 moves made\n", accepted);

    CTYPE centres = find(N, M, 0, &C, EDGE, &L, HEADN, 1, 0.0, 10000.0, 0);
    printf("largest micelle: %d molecules around (%d, %d, %d)\n", centres.R[0].A3, centres.R[0].A0, centres.R[0].A1,
           centres.R[0].A2);
    free(L);
    free(C);
    return 0;
}
