#!/usr/bin/python3
"""Long check of quorvex.reweight: quorvex-run runs of one chain at a few
temperatures, reweighted by MBAR, against the exact <H>(T), C(T) and <R^2>(T)
of the chain from an enumeration of all its self-avoiding walks.

    /usr/bin/python3 validation/validate_reweighting.py BUILD_DIR [WORK_DIR]

BUILD_DIR is a build tree (apps/quorvex-run, python/quorvex/); the runs go
into WORK_DIR (default a temporary directory).  Prints one table row per
temperature and the largest deviation in standard errors; exit status 1 when
it exceeds 5.  The result is in docs/reweighting.md.
"""
from __future__ import annotations

import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
N, HEADS, EDGE = 9, 2, 10
E_TT, E_HH, E_HT = -1.0, 0.5, 0.25
TEMPERATURES = (0.7, 1.0, 1.4, 2.0)
SWEEPS, SAMPLE_EVERY = 400000, 5


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    work = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(tempfile.mkdtemp(prefix="qv-reweight-"))
    sys.path[:0] = [str(ROOT / "python"), str(build / "python"), str(ROOT / "python" / "tests")]
    from exact_walks import chain_averages, chain_walks
    from quorvex.reweight import Reweighting

    program = build / "apps" / "quorvex-run"
    runs = []
    for k, t in enumerate(TEMPERATURES):
        d = work / f"T{t:g}"
        if not (d / "summary.json").is_file():
            subprocess.run([str(program), "--molecules", "1", "--segments", str(N), "--heads", str(HEADS), "--edge",
                            str(EDGE), "--sweeps", str(SWEEPS), "--interval", "0", "--temperature", repr(t),
                            "--e-tail", repr(E_TT), "--e-head", repr(E_HH), "--e-head-tail", repr(E_HT),
                            "--sample-every", str(SAMPLE_EVERY), "--seed", str(11 + k), str(d)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
        runs.append(d)
    e, r2 = chain_walks(N, HEADS, E_TT, E_HH, E_HT)
    print(f"one chain of {N} segments ({HEADS} heads), E_TT {E_TT:g}, E_HH {E_HH:g}, E_HT {E_HT:g}: "
          f"{6 * e.size} walks; runs at T = {', '.join(f'{t:g}' for t in TEMPERATURES)}, "
          f"{SWEEPS} sweeps each, a sample every {SAMPLE_EVERY}")
    rw = Reweighting.from_runs(runs, columns=["R2"])
    print("statistical inefficiency per run: " + ", ".join(f"{g:.2f}" for g in rw.inefficiency) +
          "; independent samples: " + ", ".join(str(n) for n in rw.samples))
    print(f"{'T':>6} {'<H> reweighted':>22} {'exact':>9} {'z':>6}  {'C reweighted':>20} {'exact':>8} {'z':>6}  "
          f"{'<R2> reweighted':>20} {'exact':>8} {'z':>6}")
    worst = 0.0
    for t in np.linspace(TEMPERATURES[0], TEMPERATURES[-1], 27):
        h, c, q = rw.energy(t), rw.heat_capacity(t), rw.expectation("R2", t)
        exact = chain_averages(e, r2, float(t))
        xh, xc, xq = exact["H"], exact["C"], exact["R2"]
        z = [(h[0] - xh) / h[1], (c[0] - xc) / c[1], (q[0] - xq) / q[1]]
        worst = max(worst, *(abs(v) for v in z))
        print(f"{t:6.3f} {h[0]:12.5f} ± {h[1]:.5f} {xh:9.5f} {z[0]:+6.2f}  {c[0]:10.4f} ± {c[1]:.4f} {xc:8.4f} "
              f"{z[1]:+6.2f}  {q[0]:10.4f} ± {q[1]:.4f} {xq:8.4f} {z[2]:+6.2f}")
    print(f"largest deviation: {worst:.2f} standard errors")
    return 0 if worst < 5 else 1


if __name__ == "__main__":
    sys.exit(main())
