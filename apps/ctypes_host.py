"""A host in Python: loads Quorvex.so with ctypes, grows 27 chains of 10
segments (3 heads) in a box of EDGE 10, makes 10000 moves with the move driver,
checks the configuration and searches the micelles.  The library reads its
contact energies from "_init.dat" and writes its files into the current
directory, so the example works in a directory of its own, ctypes_run.

Usage: python3 ctypes_host.py [path/to/Quorvex.so]
"""
import ctypes as ct
import os
import random
import sys

lib = ct.CDLL(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "./Quorvex.so"))

# The host owns both arrays; ctypes arrays start zeroed, so the lattice is clear.
lattice = (ct.c_uint8 * (601 * 601 * 601))()
table = (ct.c_int32 * (1001 * 1000 * 4))()
L = ct.c_void_p(ct.addressof(lattice))  # _LLL
C = ct.c_void_p(ct.addressof(table))    # _CCC


class CCTYPE(ct.Structure):
    _fields_ = [("A0", ct.c_int32), ("A1", ct.c_int32), ("A2", ct.c_int32),
                ("A3", ct.c_int32), ("A4", ct.c_double)]


class CTYPE(ct.Structure):
    _fields_ = [("R", CCTYPE * 50)]


i32, f64, ptr, ref = ct.c_int32, ct.c_double, ct.c_void_p, ct.POINTER(ct.c_void_p)
lib._SAW.argtypes = [i32] * 6 + [ptr, ptr]
lib._SAW.restype = None
lib._Test.argtypes = [i32] * 4 + [ptr, i32, ptr]
lib._Test.restype = None
lib._Move.argtypes = [i32] * 3 + [ct.POINTER(f64), ref, i32, ref]  # var C, var L: addresses
lib._Move.restype = i32
lib._Find.argtypes = [i32] * 3 + [ref, i32, ref, i32, i32, f64, f64, i32]
lib._Find.restype = CTYPE  # 50 centre records, returned by value

M, N, HEADN, EDGE = 27, 10, 3, 10
os.makedirs("ctypes_run", exist_ok=True)
os.chdir("ctypes_run")
with open("_init.dat", "w") as init:  # sizes, then the tail-tail and head-head contact energies
    init.write(f"{M}\n{N}\n{HEADN}\n{EDGE}\n0\n0\n-1.0\n0.5\n")
strategy = (f64 * 8)(0.6, 0.65, 0.75, 0.8, 1.0, 1.0, 1.0, 1.0)

for mol in range(1, M + 1):
    lib._SAW(mol, 28, N, HEADN, EDGE, 0, C, L)  # a grid of 3^3 points
lib._Test(0, M, N, HEADN, C, EDGE, L)

rng = random.Random(1)
made = sum(lib._Move(rng.randint(1, N), N, rng.randint(1, M), strategy,
                     ct.byref(C), EDGE, ct.byref(L)) > 0 for _ in range(10000))
lib._Test(10000, M, N, HEADN, C, EDGE, L)
print(f"{made} of 10000 moves made", flush=True)

centres = lib._Find(N, M, 0, ct.byref(C), EDGE, ct.byref(L), HEADN, 1, 0.0, 10000.0, 0)
top = centres.R[0]
print(f"largest micelle: {top.A3} molecules around ({top.A0}, {top.A1}, {top.A2})", flush=True)
