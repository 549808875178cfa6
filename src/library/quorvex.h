/*
 * Quorvex - lattice Monte Carlo of amphiphilic chains and micelles.
 *
 * Public interface: the shared types and the 28 exported functions.
 * This header is all a host needs; it compiles as C (C99) and as C++.
 *
 * Ownership: the host allocates the lattice (601^3 bytes) and the coordinate
 * table (1001 x 1000 x 4 int32) once, clears the lattice, and passes both to
 * every call.  The library never allocates, frees or keeps them.  Calls must
 * come from one thread, one at a time.
 */
#ifndef QUORVEX_H
#define QUORVEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QV_API
#else
#define QV_API __attribute__((visibility("default")))
#endif

/* Largest half edge the lattice array holds; the box is -EDGE ... EDGE. */
#define QV_LL 300
#define QV_SIDE 601

/* Lattice: x slowest, z fastest; site (x,y,z) at byte
 * (x+300)*361201 + (y+300)*601 + (z+300).
 * Codes: 0 empty, 1 tail segment, 2 head segment, 255 blocked. */
typedef uint8_t _LATTICE[QV_SIDE][QV_SIDE][QV_SIDE];
typedef _LATTICE* _LLL;

/* Coordinate table: [segment 0..1000][molecule 1..1000][x, y, z, kind].
 * Element (s, m, k) is the int32 at index s*4000 + (m-1)*4 + (k-1).
 * Coordinates are stored unwrapped. */
typedef int32_t QV_COORD[1001][1000][4];
#if !defined(_WIN32)
typedef QV_COORD _COORD; /* on Windows the name belongs to the console API's struct */
#endif
typedef QV_COORD* _CCC;

/* Up to six lattice sites (x, y, z). */
typedef int32_t _COORDM[6][3];

/* Eight cumulative thresholds of the move classes. */
typedef double _STRGT[8];

/* Census of the six neighbour sites of a segment. */
typedef struct FREETTYPE {
    int32_t A0; /* empty */
    int32_t A1; /* code 1 */
    int32_t A2; /* code 2 */
} FREETTYPE;

/* Micelle centre record. */
typedef struct CCTYPE {
    int32_t A0, A1, A2, A3;
    double A4;
} CCTYPE;

/* Centre list of 50 records, returned by value from _Find. */
typedef struct CTYPE {
    CCTYPE R[50];
} CTYPE;

#ifdef __cplusplus
static_assert(sizeof(_LATTICE) == 601u * 601u * 601u, "lattice size");
static_assert(sizeof(QV_COORD) == 1001u * 1000u * 4u * 4u, "table size");
static_assert(sizeof(_COORDM) == 72, "site list size");
static_assert(sizeof(_STRGT) == 64, "strategy size");
static_assert(sizeof(FREETTYPE) == 12, "census size");
static_assert(sizeof(CCTYPE) == 24, "centre size");
static_assert(sizeof(CTYPE) == 1200, "centre list size");
#else
_Static_assert(sizeof(_LATTICE) == 601u * 601u * 601u, "lattice size");
_Static_assert(sizeof(QV_COORD) == 1001u * 1000u * 4u * 4u, "table size");
_Static_assert(sizeof(_COORDM) == 72, "site list size");
_Static_assert(sizeof(_STRGT) == 64, "strategy size");
_Static_assert(sizeof(FREETTYPE) == 12, "census size");
_Static_assert(sizeof(CCTYPE) == 24, "centre size");
_Static_assert(sizeof(CTYPE) == 1200, "centre list size");
#endif

/* --- Library frame --- */
QV_API void _Help(void);
QV_API int32_t _RL(int32_t X, int32_t Y, int32_t Z, int32_t EDGE, _LLL L);
QV_API void _WL(int32_t X, int32_t Y, int32_t Z, int32_t P, int32_t EDGE, _LLL* L);

/* --- Chain building and checking ---
 * Growth: the caller keeps N <= 2*EDGE + 1 (a longer chain could meet itself
 * through the periodic boundary unseen) and passes an empty lattice for the
 * molecule's sites. */
QV_API void _SAW(int32_t MOL, int32_t MAXM, int32_t N, int32_t HEADN, int32_t EDGE, int32_t RN, _CCC C, _LLL L);
QV_API void _SAW_slit(int32_t MOL, int32_t MAXM, int32_t N, int32_t HEADN, int32_t EDGE, int32_t RN, _CCC C, _LLL L);
QV_API void _Free(int32_t N, int32_t MOL, _CCC C, int32_t EDGE, _LLL L, FREETTYPE* FT);
QV_API void _Test(int32_t MOVE, int32_t MAXM, int32_t MAXN, int32_t HEADN, _CCC C, int32_t EDGE, _LLL L);

/* --- Monte Carlo moves: result > 0 when made, 0 when not --- */
QV_API int32_t _Move(int32_t N, int32_t MAXN, int32_t MOL, const double STRG[8], _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _MoveP(int32_t MAXN, int32_t MOL, const double STRG[8], _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _End_move(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Kink_jump(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Crankshaft(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Reptation(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _CutAndPaste(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Pivot(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Shift(int32_t DROP, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Rotate(int32_t DROP, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _RotateTowards0(int32_t DROP, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _ToCenter(int32_t DROP, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _Inverse(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);
QV_API int32_t _InverseTowards0(int32_t N, int32_t MAXN, int32_t MOL, _CCC* C, int32_t EDGE, _LLL* L);

/* --- Snapshots --- */
QV_API void _Dump(int32_t MOL, int32_t MAXN, int32_t EDGE, _LLL L, _CCC C, double ISTEP, double JSTEP, int32_t WSK);
QV_API void _Continue(int32_t MOL, int32_t MAXN, int32_t EDGE, _LLL L, _CCC C, double ISTEP, double JSTEP);

/* --- Analysis --- */
QV_API double _energy(int32_t MOL, int32_t MAXN, _CCC C, int32_t EDGE, _LLL L);
QV_API double _entropy_Zhao_PhC(int32_t MOL, int32_t MAXN, _CCC C, int32_t EDGE, _LLL L);
QV_API void _Radial(int32_t EDGE, _LLL L, double ISTEP, double JSTEP);
QV_API CTYPE _Find(int32_t MAXN, int32_t MOLN, int32_t STEP, _CCC* C, int32_t EDGE, _LLL* L, int32_t HEADN,
                   int32_t FILL, double ISTEP, double JSTEP, int32_t WSK);

/* --- Surface Evolver export --- */
QV_API int32_t _SurEv(_CCC C, int32_t MAXM, int32_t MAXN, int32_t EDGE, const CTYPE* CENTER, double ISTEP, double JSTEP,
                      int32_t WSK, int32_t FILL, int32_t IJM);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_H */
