/* A minimal host: loads Quorvex.so, allocates the two arrays, writes and
 * reads a site through the periodic wrap, and prints the banner. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "library/quorvex.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "./Quorvex.so";
    void* lib = dlopen(path, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    void (*help)(void) = (void (*)(void))dlsym(lib, "_Help");
    int32_t (*rl)(int32_t, int32_t, int32_t, int32_t, _LLL) =
        (int32_t(*)(int32_t, int32_t, int32_t, int32_t, _LLL))dlsym(lib, "_RL");
    void (*wl)(int32_t, int32_t, int32_t, int32_t, int32_t, _LLL*) =
        (void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, _LLL*))dlsym(lib, "_WL");
    if (!help || !rl || !wl) {
        fprintf(stderr, "missing export\n");
        return 1;
    }
    _LLL L = (_LLL)calloc(1, sizeof(_LATTICE));
    _CCC C = (_CCC)calloc(1, sizeof(QV_COORD));
    if (!L || !C) return 1;
    help();
    wl(-10, 0, 0, 2, 10, &L);
    printf("site (11,0,0) in a box of EDGE 10 reads %d\n", rl(11, 0, 0, 10, L));
    free(L);
    free(C);
    return 0;
}
