"""A parallel-tempering ladder that exchanges: the number and spacing of
temperatures between T0 and T1 chosen from short pilot runs so that every
neighbouring pair accepts about the same share of exchanges, at least a
target (20-40 % lets replicas travel; the default aims at 30 %).

The pilots are single runs of quorvex-run at a few temperatures of the range
(then at the temperatures of the first ladder, and the ladder placed again);
the energy their samplers report after a cut (the energy the exchanges use)
gives a mean and a variance per temperature, interpolated linearly in
β = 1/k_BT.  With Gaussian energy distributions the acceptance of an exchange
between β_a > β_b is  <min(1, e^x)>,  x = (β_a - β_b)(E_a - E_b)  normal with
mean m = Δβ (μ_a - μ_b) and variance s² = Δβ² (σ_a² + σ_b²):

    A = Φ(m/s) + exp(m + s²/2) Φ(-(m + s²)/s).

Command line (prints the ladder for mpirun -np K quorvex-run-mpi --temperatures ...):

    python3 -m quorvex.ladder T0,T1 [--target 0.3] [--pilots 6] [--sweeps 2000] [--rounds 2] RUN_DIR
"""
from __future__ import annotations

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, List, Optional, Sequence, Tuple

import numpy as np

from .readers import read_csv

Moments = Callable[[float], Tuple[float, float]]
"""k_BT -> (mean, variance) of the energy."""


def _phi(x: float) -> float:
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def exchange_acceptance(t_a: float, t_b: float, mean_a: float, var_a: float, mean_b: float,
                        var_b: float) -> float:
    """Mean Metropolis acceptance of swapping configurations between k_BT = t_a
    and t_b whose energies are independent normals (mean, variance)."""
    dbeta = 1.0 / t_a - 1.0 / t_b
    m = dbeta * (mean_a - mean_b)
    s2 = dbeta * dbeta * (var_a + var_b)
    if s2 <= 0:
        return 1.0 if m >= 0 else math.exp(m)
    s = math.sqrt(s2)
    tail = m + s2 / 2
    second = math.exp(tail) * _phi(-(m + s2) / s) if tail < 700 else 0.0
    return min(1.0, _phi(m / s) + second)


def interpolated_moments(temperatures: Sequence[float], means: Sequence[float],
                         variances: Sequence[float]) -> Moments:
    """Mean and variance of the energy at any k_BT in the pilots' range, linear in β."""
    order = np.argsort(1.0 / np.asarray(temperatures, float))
    beta = (1.0 / np.asarray(temperatures, float))[order]
    mu, var = np.asarray(means, float)[order], np.asarray(variances, float)[order]
    return lambda t: (float(np.interp(1.0 / t, beta, mu)), float(np.interp(1.0 / t, beta, var)))


def _acceptance(moments: Moments, t_a: float, t_b: float) -> float:
    return exchange_acceptance(t_a, t_b, *moments(t_a), *moments(t_b))


def _next(moments: Moments, t: float, t1: float, target: float) -> float:
    """The highest temperature up to t1 whose exchange with t is accepted at least `target`."""
    if _acceptance(moments, t, t1) >= target:
        return t1
    low, high = t, t1
    for _ in range(60):
        mid = 0.5 * (low + high)
        if _acceptance(moments, t, mid) >= target:
            low = mid
        else:
            high = mid
    return low


def _walk(moments: Moments, t0: float, t1: float, target: float, limit: int) -> List[float]:
    ladder = [t0]
    while ladder[-1] < t1 and len(ladder) <= limit:
        step = _next(moments, ladder[-1], t1, target)
        if step <= ladder[-1] * (1 + 1e-12):
            break
        ladder.append(step)
    return ladder


def place_ladder(moments: Moments, t0: float, t1: float, target: float = 0.3,
                 limit: int = 256) -> List[float]:
    """The fewest temperatures from t0 to t1 whose neighbours all exchange
    with a predicted acceptance of at least `target`, spaced so that every
    pair has the same predicted acceptance."""
    if not 0 < t0 < t1:
        raise ValueError(f"need 0 < T0 < T1, got {t0:g}, {t1:g}")
    if not 0 < target < 1:
        raise ValueError(f"the target acceptance must lie between 0 and 1, got {target:g}")
    first = _walk(moments, t0, t1, target, limit)
    if first[-1] < t1:
        raise ValueError(f"more than {limit} temperatures would be needed between {t0:g} and {t1:g}")
    steps = len(first) - 1
    # The common acceptance a >= target with which `steps` steps end exactly at t1.
    low, high = target, 1.0
    for _ in range(60):
        mid = 0.5 * (low + high)
        walked = _walk(moments, t0, t1, mid, steps)
        if len(walked) - 1 <= steps and walked[-1] >= t1:
            low = mid
        else:
            high = mid
    ladder = _walk(moments, t0, t1, low, steps)
    ladder[-1] = t1
    return ladder


def _program(name: str, env: str) -> str:
    found = os.environ.get(env) or shutil.which(name)
    if not found:
        raise FileNotFoundError(2, f"{name} (set {env} or put it on PATH)", name)
    return found


def pilot_moments(run_dir: Optional[Path], temperatures: Sequence[float], sweeps: int = 2000,
                  seed: int = 1, program: Optional[str] = None,
                  library: Optional[str] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Mean and variance of the sampler's energy at each temperature from a
    quorvex-run pilot of `sweeps` sweeps (its second half), on the system of
    run_dir/_init.dat (the built-in defaults when there is none)."""
    program = program or _program("quorvex-run", "QUORVEX_RUN")
    means, variances = [], []
    with tempfile.TemporaryDirectory(prefix="quorvex-pilot-") as scratch:
        for k, t in enumerate(temperatures):
            d = Path(scratch) / f"pilot-{k}"
            d.mkdir()
            if run_dir is not None and (Path(run_dir) / "_init.dat").is_file():
                shutil.copy(Path(run_dir) / "_init.dat", d / "_init.dat")
            command = [program, "--temperature", f"{t:.12g}", "--sweeps", str(sweeps), "--interval", "0",
                       "--sample-every", str(max(1, sweeps // 400)), "--equilibrate", str(sweeps // 2),
                       "--seed", str(seed + k)]
            # The replicas of quorvex-run-mpi start from the library's _SAW
            # box: the pilots that stand for them start from it too.
            command += ["--start", "saw"]
            if library:
                command += ["--library", str(library)]
            done = subprocess.run(command + [str(d)], capture_output=True, text=True, timeout=3600)
            if done.returncode != 0:
                raise RuntimeError(f"pilot at k_BT = {t:g} failed: {done.stderr.strip()[-500:]}")
            table = read_csv(d / "timeseries.csv")
            energy = table["H"][table["sweep"] > sweeps // 2]
            means.append(float(energy.mean()))
            variances.append(float(energy.var(ddof=1)))
    return np.array(means), np.array(variances)


def choose_ladder(t0: float, t1: float, run_dir: Optional[Path] = None, target: float = 0.3, pilots: int = 6,
                  sweeps: int = 2000, rounds: int = 2, program: Optional[str] = None,
                  library: Optional[str] = None) -> List[float]:
    """Temperatures from t0 to t1 for parallel tempering.  The first round of
    pilots runs at `pilots` temperatures spaced evenly in β; each further
    round runs pilots at the temperatures of the ladder placed so far (where
    the energy's moments matter, e.g. near the micellisation where they
    change fast) and places the ladder again on all pilots."""
    temps = list(1.0 / np.linspace(1.0 / t0, 1.0 / t1, pilots))
    m0, v0 = pilot_moments(run_dir, temps, sweeps, program=program, library=library)
    means: List[float] = [float(x) for x in m0]
    variances: List[float] = [float(x) for x in v0]
    placed = place_ladder(interpolated_moments(temps, means, variances), t0, t1, target)
    for round_ in range(1, rounds):
        new = [t for t in placed if min(abs(t - u) for u in temps) > 1e-3 * t]
        if not new:
            break
        m, v = pilot_moments(run_dir, new, sweeps, seed=1 + 1000 * round_, program=program, library=library)
        temps += new
        means += [float(x) for x in m]
        variances += [float(x) for x in v]
        placed = place_ladder(interpolated_moments(temps, means, variances), t0, t1, target)
    return placed


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quorvex.ladder", description=__doc__.split("\n\n")[0])
    parser.add_argument("range", metavar="T0,T1", help="lowest and highest k_BT")
    parser.add_argument("run_dir", metavar="RUN_DIR", type=Path, nargs="?", default=None,
                        help="directory whose _init.dat describes the system (default: built-in defaults)")
    parser.add_argument("--target", type=float, default=0.3, help="least exchange acceptance per pair (0.3)")
    parser.add_argument("--pilots", type=int, default=6, help="pilot temperatures (6)")
    parser.add_argument("--sweeps", type=int, default=2000, help="sweeps per pilot (2000)")
    parser.add_argument("--rounds", type=int, default=2, help="rounds of pilots (2)")
    parser.add_argument("--library", default=None, help="the library for the pilots")
    args = parser.parse_args(argv)
    try:
        t0, t1 = (float(v) for v in args.range.split(","))
        ladder = choose_ladder(t0, t1, args.run_dir, args.target, args.pilots, args.sweeps, args.rounds,
                               library=args.library)
    except (ValueError, FileNotFoundError, RuntimeError) as error:
        print(f"quorvex.ladder: {error}", file=sys.stderr)
        return 2
    text = ",".join(f"{t:.4g}" for t in ladder)
    print(f"{len(ladder)} temperatures: mpirun -np {len(ladder)} quorvex-run-mpi --temperatures {text} ...")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
