"""The critical micelle concentration (cmc) of a model by two routes, on
several box sizes, from one command (`python3 -m quorvex cmc SERIES_DIR`).

Method after Santos and Panagiotopoulos, J. Chem. Phys. 144, 044709 (2016):

(a) Canonical runs at several total concentrations, each with Widom test
    insertions.  Their chemical potential mu gives the activity
    z = exp(mu / T); times q1 = <W>/V of an isolated chain (the Widom weight
    of a test chain in an almost empty, large box) it is the free-chain
    concentration rho1_corr = z q1 an aggregate-free solution at the same
    chemical potential would have: the free-chain concentration corrected
    for the volume the micelles exclude.  cmc(a) is its mean over the points
    above the break (at least half the chains in micelles).

(b) Grand-canonical runs at several activities around the cmc, pooled by
    MBAR (quorvex.reweight.GrandCanonicalReweighting): rho(mu) = <M>/V and
    the osmotic pressure Pi(mu) = (T/V) ln Xi, fixed by the empty box
    (Xi = 1/P(M = 0), exact, so beta Pi = rho as rho -> 0).  The slope
    dPi/drho = T <M> / Var M (Gibbs-Duhem: dPi = rho dmu, d<M>/dmu = Var M / T)
    is T for free chains and about T / n above the cmc; cmc(b) is the rho at
    the largest curvature of the bend between the two, taken on logarithmic
    axes (the most negative d^2 ln Pi / d (ln rho)^2).  Its error is the
    spread over a bootstrap of blocks of every run.

With --temperatures, canonical runs of one concentration in the smallest box
at those temperatures give, pooled by MBAR (quorvex.reweight.Reweighting),
the heat capacity C(T) and <H>(T) per molecule between them.

Each state point is one quorvex-run directory in SERIES_DIR (edge-<E>/...):
a finished one is read, an interrupted one resumed, a missing one run.
Under mpirun each rank runs points k, k + R, ... and rank 0 analyses.
"""
from __future__ import annotations

import argparse
import html
import json
import math
import os
import re
import resource
import subprocess
import tempfile
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

# The documented example (docs/cmc.md): H4T4, E_TT = -1, E_HH = +2, T = 0.65.
DEFAULT_CONCENTRATIONS = (5e-4, 1e-3, 2e-3, 3e-3, 4.5e-3, 6.5e-3, 9e-3, 1.3e-2, 1.8e-2)
DEFAULT_GC_FREE = (1.1e-4, 3e-4, 6e-4, 9e-4, 1.2e-3, 1.5e-3, 1.7e-3, 1.9e-3, 2.1e-3, 2.3e-3, 2.5e-3)
Q1_EDGE = 40


class CmcError(Exception):
    """A bad option or an unusable series: exit status 2 with the message."""


@dataclass
class Point:
    """One state point: a quorvex-run directory and its options."""
    name: str
    kind: str            # "q1", "canonical", "gc" or "heat"
    edge: int
    molecules: int
    sweeps: int
    free: float = 0.0    # gc: the activity as an ideal free-chain concentration z q1
    options: List[str] = field(default_factory=list)
    expect: Dict[str, float] = field(default_factory=dict)  # summary.json parameters a reused run must have

    def directory(self, series: Path) -> Path:
        return series / self.name


def _floats(text: str, what: str) -> List[float]:
    try:
        values = [float(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise CmcError(f"{what}: a comma-separated list of numbers, not {text!r}") from None
    if not values or not all(math.isfinite(v) and v > 0 for v in values):
        raise CmcError(f"{what}: every value must be a finite number above 0 ({text!r})")
    return values


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m quorvex cmc",
        description="The critical micelle concentration from canonical runs with Widom insertions and from "
                    "grand-canonical runs with histogram reweighting, on several box sizes (docs/cmc.md).")
    p.add_argument("series", type=Path, metavar="SERIES_DIR", help="directory of the series (made if absent)")
    m = p.add_argument_group("model")
    m.add_argument("--segments", type=int, default=8, help="segments per chain (default 8)")
    m.add_argument("--heads", type=int, default=4, help="head segments per chain (default 4)")
    m.add_argument("--e-tail", type=float, default=-1.0, help="tail-tail contact energy (default -1)")
    m.add_argument("--e-head", type=float, default=2.0, help="head-head contact energy (default 2)")
    m.add_argument("--e-head-tail", type=float, default=0.0, help="head-tail contact energy (default 0)")
    m.add_argument("--temperature", type=float, default=0.65, help="k_B T (default 0.65)")
    s = p.add_argument_group("series")
    s.add_argument("--edges", default="10,13", help="half edges of the boxes (default 10,13: 21^3 and 27^3 sites)")
    s.add_argument("--concentrations", default=",".join(f"{c:g}" for c in DEFAULT_CONCENTRATIONS),
                   help="total chain concentrations (chains per site) of the canonical runs")
    s.add_argument("--gc-free", default=",".join(f"{c:g}" for c in DEFAULT_GC_FREE),
                   help="activities of the grand-canonical runs, each as the ideal free-chain concentration "
                        "z q1 (chains per site); the lowest must leave the box often empty")
    s.add_argument("--sweeps", type=int, default=40000, help="sweeps of each canonical run")
    s.add_argument("--gc-sweeps", type=int, default=200000,
                   help="sweeps of each grand-canonical run (a sweep: its starting molecules x segments moves)")
    s.add_argument("--q1-sweeps", type=int, default=20000, help="sweeps of the isolated-chain Widom run")
    s.add_argument("--widom", type=int, default=20, help="Widom test insertions per sample")
    s.add_argument("--sample-every", type=int, default=20, help="a row of timeseries.csv every K sweeps")
    s.add_argument("--seed", type=int, default=1, help="seed of every run and of the bootstrap")
    a = p.add_argument_group("analysis")
    h = p.add_argument_group("heat capacity")
    h.add_argument("--temperatures", default="",
                   help="k_B T of extra canonical runs (comma-separated, two or more): C(T) and <H>(T) per "
                        "molecule by reweighting between them (default none)")
    h.add_argument("--heat-concentration", type=float, default=None,
                   help="chain concentration of those runs, in the smallest box (default the highest of "
                        "--concentrations)")
    h.add_argument("--heat-sweeps", type=int, default=None, help="sweeps of each of those runs (default --sweeps)")
    a.add_argument("--micelle-min-size", type=int, default=6,
                   help="chains in aggregates smaller than this count as free (default 6)")
    a.add_argument("--bootstrap", type=int, default=40, help="bootstrap samples of the grand-canonical estimate")
    a.add_argument("--blocks", type=int, default=10, help="blocks per run for the bootstrap")
    a.add_argument("--grid", type=int, default=400, help="activities of the fine grid of the pressure curve")
    a.add_argument("--no-figures", action="store_true", help="write no PNG figures or report.html")
    return p


def check(args: argparse.Namespace) -> Tuple[List[int], List[float], List[float]]:
    """Validates the options; returns edges, concentrations, gc free concentrations
    (and sets args.heat_temperatures, args.heat_concentration)."""
    try:
        edges = [int(e) for e in args.edges.split(",") if e.strip()]
    except ValueError:
        raise CmcError(f"--edges: a comma-separated list of integers, not {args.edges!r}") from None
    if not edges or any(not 2 <= e <= 300 for e in edges):
        raise CmcError("--edges: half edges from 2 to 300")
    if not 1 <= args.segments <= 1000 or not 0 <= args.heads < args.segments:
        raise CmcError("--segments 1 ... 1000 and --heads 0 ... segments - 1")
    if not (math.isfinite(args.temperature) and args.temperature > 0):
        raise CmcError("--temperature must be finite and above 0")
    for name in ("sweeps", "gc_sweeps", "q1_sweeps", "widom", "sample_every"):
        if getattr(args, name) < 1:
            raise CmcError(f"--{name.replace('_', '-')} must be 1 or more")
    if args.micelle_min_size < 2:
        raise CmcError("--micelle-min-size must be 2 or more (an aggregate of 1 is a free chain)")
    if args.bootstrap < 2 or args.blocks < 2 or args.grid < 10:
        raise CmcError("--bootstrap and --blocks must be 2 or more, --grid 10 or more")
    concentrations = _floats(args.concentrations, "--concentrations")
    free = _floats(args.gc_free, "--gc-free")
    if len(free) < 2:
        raise CmcError("--gc-free: two activities or more")
    args.heat_temperatures = _floats(args.temperatures, "--temperatures") if args.temperatures.strip() else []
    if args.heat_temperatures:
        names = {f"{t:g}" for t in args.heat_temperatures}  # the directory names heat-T<T>
        if len(names) < 2 or len(names) != len(args.heat_temperatures):
            raise CmcError("--temperatures: two different temperatures or more, each once")
        if args.heat_concentration is None:
            args.heat_concentration = max(concentrations)
        c = args.heat_concentration
        v = volume(min(edges))
        if not (math.isfinite(c) and c > 0) or not 2 <= round(c * v) <= 1000 or c * args.segments >= 0.5:
            raise CmcError(f"--heat-concentration: {c:g} gives {round(c * v) if math.isfinite(c) else c} chains "
                           f"in the box of edge {min(edges)}; 2 ... 1000 chains and under half the sites filled")
        if args.heat_sweeps is None:
            args.heat_sweeps = args.sweeps
        if args.heat_sweeps < 1:
            raise CmcError("--heat-sweeps must be 1 or more")
    elif args.heat_concentration is not None or args.heat_sweeps is not None:
        raise CmcError("--heat-concentration and --heat-sweeps need --temperatures")
    for e in edges:
        v = (2 * e + 1) ** 3
        for c in concentrations:
            if not 1 <= round(c * v) <= 1000 or c * args.segments >= 0.5:
                raise CmcError(f"--concentrations: {c:g} gives {round(c * v)} chains in the box of edge {e}; "
                               "1 ... 1000 chains and under half the sites filled")
    return edges, concentrations, free


def volume(edge: int) -> int:
    return (2 * edge + 1) ** 3


def plan(args: argparse.Namespace, edges: Sequence[int], concentrations: Sequence[float],
         free: Sequence[float]) -> List[Point]:
    """The state points in order: q1 first (the grand-canonical points need it)."""
    model = ["--segments", str(args.segments), "--heads", str(args.heads), "--e-tail", repr(args.e_tail),
             "--e-head", repr(args.e_head), "--e-head-tail", repr(args.e_head_tail),
             "--temperature", repr(args.temperature), "--sample-every", str(args.sample_every),
             "--seed", str(args.seed), "--progress", "100000"]
    expect = {"segments": args.segments, "heads": args.heads, "e_tail": args.e_tail, "e_head": args.e_head,
              "e_head_tail": args.e_head_tail, "temperature": args.temperature}
    points = [Point("q1", "q1", Q1_EDGE, 1, args.q1_sweeps, options=model + ["--widom", str(args.widom)],
                    expect=expect)]
    for e in edges:
        v = volume(e)
        for c in concentrations:
            m = max(1, round(c * v))
            points.append(Point(f"edge-{e}/canonical-M{m:04d}", "canonical", e, m, args.sweeps,
                                options=model + ["--widom", str(args.widom)], expect={**expect, "edge": e}))
        for c in free:
            m0 = max(1, round(c * v))
            points.append(Point(f"edge-{e}/gc-free{c:.4g}", "gc", e, m0, args.gc_sweeps, free=c,
                                options=model + ["--max-molecules", "1000"], expect={**expect, "edge": e}))
    # Last, so that the points without --temperatures keep their order (and ranks).
    e = min(edges)
    for t in getattr(args, "heat_temperatures", []):
        heat = list(model)
        heat[heat.index("--temperature") + 1] = repr(t)
        points.append(Point(f"edge-{e}/heat-T{t:g}", "heat", e, max(1, round(args.heat_concentration * volume(e))),
                            args.heat_sweeps, options=heat, expect={**expect, "edge": e, "temperature": t}))
    return points


# ---- running -------------------------------------------------------------------------

def finished_summary(directory: Path) -> dict:
    """summary.json of a finished point (the analysis runs after every point finished)."""
    s = summary(directory)
    if s is None:
        raise CmcError(f"{directory} has no summary.json")
    return s


def summary(directory: Path) -> Optional[dict]:
    path = directory / "summary.json"
    if not path.is_file():
        return None
    try:
        return json.loads(path.read_text())
    except ValueError:
        return None


def finished(point: Point, directory: Path) -> bool:
    """The point's run ended at its planned sweep; a run of another model in
    its directory is an error rather than a result to reuse."""
    s = summary(directory)
    if s is None:
        return False
    params = s.get("parameters", {})
    for key, value in point.expect.items():
        if not isinstance(params.get(key), (int, float)) or not math.isclose(params[key], value, rel_tol=1e-9):
            found = params.get(key)
            found_text = f"{found:g}" if isinstance(found, (int, float)) else str(found)
            raise CmcError(f"{directory} holds a run with {key} {found_text}, not {value:g}: "
                           "give another SERIES_DIR for another model")
    return params.get("last_sweep") == point.sweeps


def latest_snapshot(directory: Path) -> Optional[int]:
    log = directory / "run.log"
    if not log.is_file():
        return None
    steps = [int(m.group(1)) for m in re.finditer(r"snapshot (\d+) complete", log.read_text())]
    return max(steps) if steps else None


def q1_value(series: Path) -> Tuple[float, float]:
    """q1 = <W>/V of the isolated chain and its error, from the q1 run."""
    s = finished_summary(series / "q1")
    w = s["results"]["widom_weight"]
    v = volume(int(s["parameters"]["edge"]))
    return w["mean"] / v, w["error"] / v


def command(point: Point, series: Path, program: Path) -> List[str]:
    """quorvex-run's command line for the point: a fresh run, or a resume of
    an interrupted one up to the planned sweeps."""
    d = point.directory(series)
    snapshot = latest_snapshot(d) if d.is_dir() else None
    if snapshot is not None and 0 < snapshot < point.sweeps:
        return [str(program), "--resume", str(snapshot), "--sweeps", str(point.sweeps - snapshot),
                "--progress", "100000", str(d)]
    options = ["--molecules", str(point.molecules), "--edge", str(point.edge), "--sweeps", str(point.sweeps),
               "--interval", str(max(1, point.sweeps // 4)), "--equilibrate", str(point.sweeps // 5),
               *point.options]
    if point.kind == "gc":
        q1, _ = q1_value(series)
        options += ["--activity", repr(point.free / q1)]
    if d.is_dir():
        options.append("--overwrite")
    return [str(program), *options, str(d)]


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_point(point: Point, series: Path, program: Path) -> Tuple[str, float]:
    """Runs (or resumes) one point; returns what was done and its processor time."""
    d = point.directory(series)
    if finished(point, d):
        return "read", 0.0
    d.parent.mkdir(parents=True, exist_ok=True)
    cmd = command(point, series, program)
    what = "resumed" if "--resume" in cmd else "ran"
    before = _children_cpu()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"quorvex-run failed on {d} (status {done.returncode}): {done.stderr.strip()[-800:]}")
    return what, _children_cpu() - before


def estimate_cost(points: Sequence[Point], series: Path, program: Path, segments: int, ranks: int) -> float:
    """Processor seconds of the unfinished points: a short timing run (200 sweeps of the largest
    canonical point) gives the cost per move, with its Widom insertions."""
    todo = [p for p in points if not finished(p, p.directory(series))]
    if not todo:
        return 0.0
    probe = max((p for p in points if p.kind == "canonical"), key=lambda p: p.molecules)
    sweeps = 200
    before = _children_cpu()
    with tempfile.TemporaryDirectory(prefix="quorvex-cmc-timing-") as probe_dir:
        cmd = [str(program), "--molecules", str(probe.molecules), "--edge", str(probe.edge), "--sweeps",
               str(sweeps), "--interval", "0", *probe.options, str(Path(probe_dir) / "run")]
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    per_move = (_children_cpu() - before) / (sweeps * probe.molecules * segments)
    # A grand-canonical sweep is its starting molecules x segments moves, costed
    # as canonical ones.
    total = sum(p.sweeps * p.molecules * segments for p in todo) * per_move
    return total / max(1, ranks)


def mpi_rank() -> Tuple[int, int]:
    try:
        return int(os.environ.get("OMPI_COMM_WORLD_RANK", "0")), int(os.environ.get("OMPI_COMM_WORLD_SIZE", "1"))
    except ValueError:
        return 0, 1


def run_series(points: Sequence[Point], series: Path, program: Path, rank: int, ranks: int,
               out=print) -> None:
    """This rank's share of the points (k, k + R, ...), one progress line per point; the
    grand-canonical points wait for the q1 run."""
    mine = [p for i, p in enumerate(points) if i % ranks == rank]
    for i, p in enumerate(mine, 1):
        if p.kind == "gc":
            wait_for([points[0]], series)
        start = time.monotonic()
        what, cpu = run_point(p, series, program)
        line = f"[rank {rank}] " if ranks > 1 else ""
        out(f"{line}{i}/{len(mine)} {p.name}: {what}" +
            (f" ({cpu:.1f} s processor, {time.monotonic() - start:.1f} s wall)" if what != "read" else ""),
            flush=True)


def wait_for(points: Sequence[Point], series: Path, timeout: float = 7 * 24 * 3600) -> None:
    deadline = time.monotonic() + timeout
    while not all(finished(p, p.directory(series)) for p in points):
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for the other ranks' points")
        time.sleep(1.0)


# ---- analysis (a): canonical runs ----------------------------------------------------

def free_below(directory: Path, molecules: int, n: int) -> Tuple[float, float]:
    """Chains in aggregates smaller than n (mean, error) from aggregates.csv's
    weight fractions; the error adds the per-size errors linearly (they are
    correlated, so this is an upper bound rather than a quadrature sum)."""
    from .readers import read_csv

    t = read_csv(directory / "aggregates.csv")
    small = t["aggregation_number"] < n
    return (float(molecules * t["weight_fraction"][small].sum()),
            float(molecules * t["weight_fraction_error"][small].sum()))


def canonical_table(series: Path, points: Sequence[Point], temperature: float, n: int) -> List[dict]:
    q1, q1_err = q1_value(series)
    rows = []
    for p in points:
        if p.kind != "canonical":
            continue
        d = p.directory(series)
        r = finished_summary(d)["results"]
        v = volume(p.edge)
        mu, mu_err = r["mu"]["mean"], r["mu"]["error"]
        z = math.exp(mu / temperature)
        corr = z * q1
        corr_err = corr * math.hypot(mu_err / temperature, q1_err / q1)
        mono, mono_err = r["free_chains"]["mean"], r["free_chains"]["error"]
        small, small_err = free_below(d, p.molecules, n)
        rows.append({"edge": p.edge, "run": p.name, "molecules": p.molecules, "rho": p.molecules / v,
                     "mu": mu, "mu_error": mu_err, "rho1_corr": corr, "rho1_corr_error": corr_err,
                     "rho1_raw": small / v, "rho1_raw_error": small_err / v,
                     "rho_monomers": mono / v, "rho_monomers_error": mono_err / v,
                     "micelle_fraction": 1.0 - small / p.molecules})
    return rows


def cmc_canonical(rows: Sequence[dict]) -> dict:
    """cmc(a): the weighted mean of rho1_corr over the points with at least half
    their chains in micelles; error sqrt(weighted-mean error^2 + scatter^2 / k)."""
    above = [r for r in rows if r["micelle_fraction"] >= 0.5]
    if not above:
        return {"value": None, "error": None, "points": 0,
                "note": "no point has half its chains in micelles: raise the concentrations"}
    x = np.array([r["rho1_corr"] for r in above])
    e = np.array([r["rho1_corr_error"] for r in above])
    w = 1.0 / e ** 2
    mean = float(np.sum(w * x) / np.sum(w))
    stat = float(1.0 / math.sqrt(np.sum(w)))
    scatter = float(np.std(x, ddof=1)) if x.size > 1 else 0.0
    return {"value": mean, "error": math.sqrt(stat ** 2 + scatter ** 2 / x.size), "points": int(x.size),
            "statistical_error": stat, "scatter": scatter,
            "estimator": "weighted mean of z q1 over the points with >= half their chains in micelles"}


# ---- analysis (b): grand-canonical runs ------------------------------------------------

def gc_series(series: Path, points: Sequence[Point], edge: int, q1: float):
    from .reweight import production_series

    runs = []
    for p in points:
        if p.kind == "gc" and p.edge == edge:
            d = p.directory(series)
            rows, temperature = production_series(d)
            s = finished_summary(d)
            runs.append({"point": p, "rows": rows, "activity": float(s["parameters"]["activity"]),
                         "temperature": temperature, "direct": s["results"]["molecules"]})
    return runs


def pressure_curve(series_rows: Sequence[dict], activities: Sequence[float], temperature: float, v: float,
                   grid: np.ndarray) -> Dict[str, np.ndarray]:
    """rho, Pi and dPi/drho on the activity grid from MBAR over the runs.

    With the MBAR free energies f_k of the runs, a sample n has the weight
    exp(-u_n(z) - D_n) at activity z (D_n = ln sum_k N_k exp(f_k - u_k(n))).
    Their sum is Xi(z) up to one constant, which the empty box fixes: its
    samples (H = 0, M = 0) weigh exp(-D_n) at every z, and carry P_z(M = 0)
    = 1/Xi(z).  So ln Xi(z) = ln sum_n exp(-u_n(z) - D_n) - ln sum_{M_n = 0}
    exp(-D_n), without the underflow of P_z(M = 0) far above the cmc."""
    from scipy.special import logsumexp  # type: ignore[import]  # comes with python3-pymbar

    from .reweight import GrandCanonicalReweighting

    gc = GrandCanonicalReweighting(series_rows, activities, temperature, v)
    h, m = gc._h, gc._m
    f = np.asarray(gc._mbar.f_k, dtype=float)
    u_kn = h[np.newaxis, :] / temperature - np.log(gc.activities)[:, np.newaxis] * m[np.newaxis, :]
    d = logsumexp(np.log(gc.samples)[:, np.newaxis] + f[:, np.newaxis] - u_kn, axis=0)
    empty = logsumexp(-d[m == 0])
    out = {k: np.empty(grid.size) for k in ("rho", "pi", "slope")}
    for i, z in enumerate(grid):
        a = -(h / temperature - math.log(z) * m) - d
        ln_z = logsumexp(a)
        w = np.exp(a - ln_z)
        mean = float(np.sum(w * m))
        var = float(np.sum(w * (m - mean) ** 2))
        out["rho"][i] = mean / v
        out["pi"][i] = temperature / v * (ln_z - empty)
        out["slope"][i] = temperature * mean / var if var > 0 else np.nan
    out["gc"] = gc  # type: ignore[assignment]
    return out


def curvature_peak(rho: np.ndarray, pi: np.ndarray, slope: np.ndarray) -> Tuple[float, np.ndarray, np.ndarray]:
    """rho at the sharpest concave bend of Pi(rho) on logarithmic axes: the
    most negative d^2 ln Pi / d (ln rho)^2, with d ln Pi / d ln rho =
    rho (dPi/drho) / Pi (1 for free chains, about 1/n above the cmc).  On
    linear axes d^2 Pi/d rho^2 weighs the dilute end by 1/rho^2 and peaks
    where dimers and trimers first form, well below the micelles (docs/cmc.md);
    the logarithmic bend is free of that scale.  Only the fall of the slope
    counts (up to its lowest value: crowded micelles raise it again), and the
    grid's first and last 5 % are left out (one-sided differences)."""
    x = np.log(rho)
    g = rho * slope / pi
    d2 = np.gradient(g, x)
    inner = np.zeros(rho.size, dtype=bool)
    cut = max(1, rho.size // 20)
    inner[cut:-cut] = True
    # Only the way down from 1: beyond the lowest slope, crowded micelles raise
    # it again and bend the curve a second time.
    lowest = int(np.nanargmin(np.where(inner, g, np.nan)))
    inner[lowest + 1:] = False
    ok = inner & np.isfinite(d2)
    i = int(np.argmin(np.where(ok, d2, np.inf)))
    return float(rho[i]), g, d2


def block_resample(rows: Dict[str, np.ndarray], blocks: int, rng: np.random.Generator) -> Dict[str, np.ndarray]:
    size = next(iter(rows.values())).size
    edges = np.linspace(0, size, blocks + 1).astype(int)
    chosen = rng.integers(0, blocks, blocks)
    index = np.concatenate([np.arange(edges[b], edges[b + 1]) for b in chosen])
    return {k: np.asarray(v)[index] for k, v in rows.items()}


def cmc_grand_canonical(runs: Sequence[dict], temperature: float, v: float, grid_size: int, bootstrap: int,
                        blocks: int, seed: int) -> Tuple[dict, Dict[str, np.ndarray], List[dict]]:
    runs = sorted(runs, key=lambda r: r["activity"])
    z = [r["activity"] for r in runs]
    rows = [{"H": r["rows"]["H"], "molecules": r["rows"]["molecules"]} for r in runs]
    grid = np.clip(np.exp(np.linspace(math.log(z[0]), math.log(z[-1]), grid_size)), z[0], z[-1])
    curve = pressure_curve(rows, z, temperature, v, grid)
    value, g, d2 = curvature_peak(curve["rho"], curve["pi"], curve["slope"])
    curve["g"], curve["d2"] = g, d2
    curve["activity"] = grid
    rng = np.random.default_rng(seed)
    samples, rho, pi = [], [], []
    for _ in range(bootstrap):
        resampled = [block_resample(r, blocks, rng) for r in rows]
        try:
            c = pressure_curve(resampled, z, temperature, v, grid)
        except ValueError:
            continue  # a resample whose lowest runs never visit the empty box
        samples.append(curvature_peak(c["rho"], c["pi"], c["slope"])[0])
        rho.append(c["rho"])
        pi.append(c["pi"])
    # Half the central 68 % range: a few resamples find the bend at a side bump of
    # the curve, and would dominate a standard deviation.
    error = float(np.diff(np.percentile(samples, [15.87, 84.13]))[0] / 2) if len(samples) > 1 else float("nan")
    curve["rho_error"] = np.std(rho, axis=0, ddof=1) if len(rho) > 1 else np.full(grid.size, np.nan)
    curve["pi_error"] = np.std(pi, axis=0, ddof=1) if len(pi) > 1 else np.full(grid.size, np.nan)
    gc = curve.pop("gc")
    checks = []
    for r in runs:
        mean, err = gc.molecules(r["activity"])  # type: ignore[attr-defined]
        checks.append({"run": r["point"].name, "activity": r["activity"], "rho_mbar": mean / v,
                       "rho_mbar_error": err / v, "rho_direct": r["direct"]["mean"] / v,
                       "rho_direct_error": r["direct"]["error"] / v})
    return ({"value": value, "error": error, "bootstrap_samples": len(samples), "blocks": blocks,
             "bootstrap_values": [float(x) for x in samples],
             "estimator": "rho at the most negative d2 ln Pi / d (ln rho)2 (dPi/drho = T <M>/Var M from MBAR)",
             "errors": "bootstrap over blocks of every run (curve: standard deviation; cmc: half the central 68 % "
                       "range); MBAR's own for gc_check"},
            curve, checks)


# ---- heat capacity: canonical runs at several temperatures ------------------------------

def heat_capacity(series: Path, points: Sequence[Point], grid_size: int) -> Tuple[dict, Dict[str, np.ndarray]]:
    """C(T) and <H>(T) per molecule from MBAR over the heat points, on a grid
    of grid_size temperatures across the sampled range plus the sampled ones;
    and each run's own <H> and Var(H)/T^2 (its thinned samples alone) beside
    MBAR's values at its temperature."""
    from .reweight import Reweighting, production_series

    heat = sorted((p for p in points if p.kind == "heat"), key=lambda p: float(p.expect["temperature"]))
    loaded = [production_series(p.directory(series)) for p in heat]
    rows = [{"H": r["H"]} for r, _ in loaded]
    temps = [t for _, t in loaded]
    m = heat[0].molecules
    rw = Reweighting(rows, temps)
    sampled = np.array(temps)
    grid = np.union1d(np.linspace(sampled[0], sampled[-1], grid_size), sampled)
    curve = {k: np.empty(grid.size) for k in ("energy", "energy_error", "heat_capacity", "heat_capacity_error")}
    for i, t in enumerate(grid):
        curve["energy"][i], curve["energy_error"][i] = (x / m for x in rw.energy(float(t)))
        curve["heat_capacity"][i], curve["heat_capacity_error"][i] = (x / m for x in rw.heat_capacity(float(t)))
    curve["temperature"] = grid
    curve["sampled"] = np.isin(grid, sampled).astype(int)
    runs = []
    for p, (r, t) in zip(heat, loaded):
        own = Reweighting([{"H": r["H"]}], [t])
        h, h_err = own.energy(t)
        c, c_err = own.heat_capacity(t)
        i = int(np.flatnonzero(grid == t)[0])
        runs.append({"run": p.name, "temperature": t, "energy_direct": h / m, "energy_direct_error": h_err / m,
                     "heat_capacity_direct": c / m, "heat_capacity_direct_error": c_err / m,
                     "energy_mbar": float(curve["energy"][i]), "energy_mbar_error": float(curve["energy_error"][i]),
                     "heat_capacity_mbar": float(curve["heat_capacity"][i]),
                     "heat_capacity_mbar_error": float(curve["heat_capacity_error"][i])})
    peak = int(np.argmax(curve["heat_capacity"]))
    entry = {"edge": heat[0].edge, "volume": volume(heat[0].edge), "molecules": m,
             "concentration": m / volume(heat[0].edge), "temperatures": temps,
             "units": "per molecule: energy in contact-energy units, C in k_B",
             "estimator": "MBAR over the runs (quorvex.reweight.Reweighting), each thinned by its statistical "
                          "inefficiency; C = Var(H) / T^2; errors MBAR's asymptotic ones",
             "maximum": {"temperature": float(grid[peak]), "heat_capacity": float(curve["heat_capacity"][peak]),
                         "heat_capacity_error": float(curve["heat_capacity_error"][peak]),
                         "note": "the largest C on the grid; at an end of the range when the peak lies outside"},
             "runs": runs, "data": "heat_capacity.csv"}
    return entry, curve


def heat_figure(series: Path, entry: dict, curve: Dict[str, np.ndarray]) -> str:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from . import plots

    axes: Any
    fig, axes = plots._new_figure(2, 1, (6.4, 6.0), sharex=True)
    with plots.style():
        t = curve["temperature"]
        runs = entry["runs"]
        for ax, key, label in ((axes[0], "energy", "$\\langle H\\rangle / M$ (energy per molecule)"),
                               (axes[1], "heat_capacity", "$C / M$ ($k_B$ per molecule)")):
            ax.plot(t, curve[key], color="C0", lw=1.0, label="MBAR over the runs")
            ax.fill_between(t, curve[key] - curve[f"{key}_error"], curve[key] + curve[f"{key}_error"],
                            color="C0", alpha=0.25, lw=0)
            ax.errorbar([r["temperature"] for r in runs], [r[f"{key}_direct"] for r in runs],
                        yerr=[r[f"{key}_direct_error"] for r in runs], ls="none", marker="o", ms=3.5,
                        color="C1", label="each run alone")
            ax.set_ylabel(label)
            ax.legend(fontsize="small")
        axes[1].set_xlabel("temperature $k_BT$ (contact-energy units)")
        axes[0].set_title(f"{entry['molecules']} chains in {entry['volume']} sites (edge {entry['edge']})")
        plots.save(fig, series, "heat_capacity")
    plt.close(fig)
    return "heat_capacity"


# ---- outputs --------------------------------------------------------------------------

def write_csv(path: Path, header: Sequence[str], rows: Sequence[Sequence[object]]) -> None:
    def text(x: object) -> str:
        return f"{x:.10g}" if isinstance(x, float) else str(x)
    path.write_text(",".join(header) + "\n" + "".join(",".join(text(x) for x in r) + "\n" for r in rows))


def figures(series: Path, result: dict, canonical: Sequence[dict], curves: Dict[int, dict],
            distributions: Dict[int, List[Tuple[str, np.ndarray, np.ndarray, np.ndarray]]]) -> List[str]:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from . import plots

    names = []
    ax: Any
    fig, ax = plots._new_figure(1, 1, (6.4, 4.4))
    with plots.style():
        for k, box in enumerate(result["boxes"]):
            e = box["edge"]
            rows = [r for r in canonical if r["edge"] == e]
            x = np.array([r["rho"] for r in rows])
            ax.errorbar(x, [r["rho1_corr"] for r in rows], yerr=[r["rho1_corr_error"] for r in rows],
                        marker="o", ms=3.5, lw=0.9, color=f"C{k}", label=f"$zq_1$ (corrected), edge {e}")
            ax.errorbar(x, [r["rho1_raw"] for r in rows], yerr=[r["rho1_raw_error"] for r in rows],
                        marker="s", ms=3, lw=0.8, ls="--", color=f"C{k}", alpha=0.7,
                        label=f"free chains (< {result['micelle_min_size']}) / V, edge {e}")
            if box["cmc_canonical"]["value"]:
                ax.axhline(box["cmc_canonical"]["value"], color=f"C{k}", lw=0.6, ls=":")
        lim = max(r["rho"] for r in canonical)
        ax.plot([0, lim], [0, lim], color="0.5", ls=":", lw=0.8, label="all chains free")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("total concentration $\\rho$ (chains per lattice site)")
        ax.set_ylabel("free-chain concentration $\\rho_1$ (chains per site)")
        ax.legend(fontsize="small")
        plots.save(fig, series, "free_vs_total")
    plt.close(fig)
    names.append("free_vs_total")

    axes: Any
    fig, axes = plots._new_figure(2, 1, (6.4, 6.4), sharex=True)
    with plots.style():
        for k, box in enumerate(result["boxes"]):
            c = curves[box["edge"]]
            t = result["model"]["temperature"]
            axes[0].plot(c["rho"], c["pi"] / t, color=f"C{k}", label=f"$\\beta\\Pi$, edge {box['edge']}")
            axes[1].plot(c["rho"], c["g"], color=f"C{k}", label=f"edge {box['edge']}")
            for ax in axes:
                ax.axvline(box["cmc_grand_canonical"]["value"], color=f"C{k}", lw=0.7, ls=":")
        r = np.array([min(float(curves[b["edge"]]["rho"].min()) for b in result["boxes"]),
                      max(float(curves[b["edge"]]["rho"].max()) for b in result["boxes"])])
        axes[0].plot(r, r, color="0.5", ls=":", lw=0.8, label="ideal free chains $\\beta\\Pi = \\rho$")
        axes[0].set_xscale("log")
        axes[0].set_yscale("log")
        axes[0].set_ylabel("$\\beta\\Pi$ (per lattice site)")
        axes[1].set_ylabel("$d\\ln\\Pi/d\\ln\\rho = \\rho\\,(d\\Pi/d\\rho)/\\Pi$")
        axes[1].set_xlabel("total concentration $\\rho$ (chains per lattice site)")
        axes[0].legend(fontsize="small")
        axes[1].legend(fontsize="small")
        plots.save(fig, series, "pressure")
    plt.close(fig)
    names.append("pressure")

    e = result["boxes"][-1]["edge"]
    fig, ax = plots._new_figure(1, 1, (6.4, 4.4))
    with plots.style():
        runs = distributions[e]
        for k, (name, n, w, err) in enumerate(runs):  # dilute (dark) to dense (light)
            ax.errorbar(n, w, yerr=err, marker="o", ms=2.5, lw=0.8, color=plt.cm.viridis(k / max(1, len(runs) - 1)),
                        label=name.split("/")[-1])
        ax.axvline(result["micelle_min_size"] - 0.5, color="0.4", ls=":", lw=0.8)
        ax.set_xlabel("aggregation number $n$ (molecules)")
        ax.set_ylabel("weight fraction $w(n)$ (chains in aggregates of $n$)")
        ax.set_title(f"canonical runs, edge {e}")
        ax.legend(fontsize="x-small", ncol=2)
        plots.save(fig, series, "distributions")
    plt.close(fig)
    names.append("distributions")
    return names


def _fmt(value: Optional[float], error: Optional[float]) -> str:
    from .plots import format_with_error

    if value is None:
        return "none"
    return format_with_error(value, error if error is not None and math.isfinite(error) else None)


def heat_section(entry: dict) -> str:
    """report.html's section on C(T): the runs' own values beside MBAR's, and the figure."""
    rows = "".join(
        f"<tr><td>{r['temperature']:g}</td><td class='num'>{_fmt(r['energy_mbar'], r['energy_mbar_error'])}</td>"
        f"<td class='num'>{_fmt(r['energy_direct'], r['energy_direct_error'])}</td>"
        f"<td class='num'>{_fmt(r['heat_capacity_mbar'], r['heat_capacity_mbar_error'])}</td>"
        f"<td class='num'>{_fmt(r['heat_capacity_direct'], r['heat_capacity_direct_error'])}</td></tr>"
        for r in entry["runs"])
    top = entry["maximum"]
    return ("<h2>Heat capacity</h2>"
            f"<p>Canonical runs of {entry['molecules']} chains in the box of edge {entry['edge']} "
            f"({entry['concentration']:.4g} chains per site) at T = "
            f"{', '.join(f'{t:g}' for t in entry['temperatures'])}, pooled by MBAR. Per molecule: energy in "
            "contact-energy units, C = Var(H)/T<sup>2</sup> in k<sub>B</sub>. Largest C on the grid: "
            f"{_fmt(top['heat_capacity'], top['heat_capacity_error'])} at T = {top['temperature']:.4g}. "
            "Data: heat_capacity.csv.</p>"
            "<table><thead><tr><th>T</th><th>&lt;H&gt;/M, MBAR</th><th>&lt;H&gt;/M, run alone</th>"
            "<th>C/M, MBAR</th><th>C/M, run alone</th></tr></thead>"
            f"<tbody>{rows}</tbody></table>"
            "<figure id='heat_capacity'><img src='heat_capacity.png' alt='heat_capacity'><figcaption>Energy "
            "(top) and heat capacity (bottom) per molecule against temperature: MBAR over the runs (band: "
            "one standard error) and each run's own estimate. Vector version: "
            "<a href='heat_capacity.pdf'>heat_capacity.pdf</a>.</figcaption></figure>")


def report_page(series: Path, result: dict, names: Sequence[str]) -> None:
    from . import report

    rows = "".join(
        f"<tr><td>{b['edge']} ({b['volume']} sites)</td><td class='num'>{_fmt(b['cmc_canonical']['value'], b['cmc_canonical']['error'])}</td>"
        f"<td class='num'>{_fmt(b['cmc_grand_canonical']['value'], b['cmc_grand_canonical']['error'])}</td>"
        f"<td>{html.escape(b['agree_text'])}</td></tr>" for b in result["boxes"])
    model = result["model"]
    captions = {
        "free_vs_total": "Free-chain concentration against total concentration (canonical runs): z q1, the "
                         "free-chain concentration of an aggregate-free solution at the runs' Widom chemical "
                         "potential (corrected for the volume the micelles exclude), and the raw count of chains "
                         "in aggregates below the micelle size over the box's sites. Dotted: cmc(a).",
        "pressure": "Osmotic pressure (top, logarithmic axes) and its logarithmic slope d ln Pi / d ln rho = "
                    "rho (dPi/drho) / Pi with dPi/drho = T&lt;M&gt;/Var M (bottom) against the total "
                    "concentration, from MBAR over the grand-canonical runs. Dotted: cmc(b), the sharpest bend "
                    "of Pi(rho) on logarithmic axes.",
        "distributions": "Weight fraction of chains in aggregates of n molecules in the canonical runs of the "
                         "largest box; dotted: the micelle size threshold.",
    }
    figs = "".join(f"<figure id='{n}'><img src='{n}.png' alt='{n}'><figcaption>{captions[n]} "
                   f"Vector version: <a href='{n}.pdf'>{n}.pdf</a>.</figcaption></figure>" for n in names)
    body = (f"<h1>Critical micelle concentration</h1><p class='lead'>H<sub>{model['heads']}</sub>"
            f"T<sub>{model['segments'] - model['heads']}</sub>, T = {model['temperature']:g}, "
            f"E<sub>TT</sub> = {model['e_tail']:g}, E<sub>HH</sub> = {model['e_head']:g}, "
            f"E<sub>HT</sub> = {model['e_head_tail']:g}; micelles: {result['micelle_min_size']} chains or more. "
            f"Concentrations in chains per lattice site. Method after Santos and Panagiotopoulos, "
            f"J. Chem. Phys. 144, 044709 (2016).</p>"
            "<table><thead><tr><th>box edge</th><th>cmc (a) canonical, z q<sub>1</sub></th>"
            "<th>cmc (b) grand-canonical, bend of &Pi;(&rho;)</th><th>agreement</th></tr></thead>"
            f"<tbody>{rows}</tbody></table>"
            f"<p>q<sub>1</sub> = {_fmt(result['q1']['value'], result['q1']['error'])} (isolated chain, Widom, "
            f"box of edge {Q1_EDGE}). Data: cmc.json, free_vs_total.csv, pressure.csv, distributions.csv, "
            f"gc_check.csv.</p><h2>Figures</h2>{figs}")
    if "heat_capacity" in result:
        body += heat_section(result["heat_capacity"])
    (series / "report.html").write_text(report.page("Critical micelle concentration", body), encoding="utf-8")


def analyse(args: argparse.Namespace, series: Path, points: Sequence[Point], edges: Sequence[int],
            figures_on: bool = True) -> dict:
    from .readers import read_csv

    t = args.temperature
    q1, q1_err = q1_value(series)
    canonical = canonical_table(series, points, t, args.micelle_min_size)
    result = {"model": {"segments": args.segments, "heads": args.heads, "e_tail": args.e_tail,
                        "e_head": args.e_head, "e_head_tail": args.e_head_tail, "temperature": t},
              "micelle_min_size": args.micelle_min_size, "units": "chains per lattice site",
              "q1": {"value": q1, "error": q1_err, "box_edge": Q1_EDGE},
              "reference": "Santos and Panagiotopoulos, J. Chem. Phys. 144, 044709 (2016)", "boxes": []}
    curves: Dict[int, dict] = {}
    checks_all: List[dict] = []
    dist: Dict[int, list] = {}
    for e in edges:
        v = volume(e)
        a = cmc_canonical([r for r in canonical if r["edge"] == e])
        b, curve, checks = cmc_grand_canonical(gc_series(series, points, e, q1), t, v, args.grid,
                                               args.bootstrap, args.blocks, args.seed)
        curves[e] = curve
        checks_all += [{"edge": e, **c} for c in checks]
        box = {"edge": e, "volume": v, "cmc_canonical": a, "cmc_grand_canonical": b}
        if a["value"] is not None and math.isfinite(b["error"]):
            sigma = math.hypot(a["error"], b["error"])
            dev = (a["value"] - b["value"]) / sigma
            box["difference_sigma"] = dev
            box["agree"] = abs(dev) <= 2.0
            box["agree_text"] = f"{'agree' if box['agree'] else 'disagree'}: {dev:+.1f} combined standard errors"
        else:
            box["agree"] = None
            box["agree_text"] = "not compared (an estimate is missing)"
        result["boxes"].append(box)
        dist[e] = []
        for p in points:
            if p.kind == "canonical" and p.edge == e:
                tab = read_csv(p.directory(series) / "aggregates.csv")
                dist[e].append((p.name, tab["aggregation_number"], tab["weight_fraction"],
                                tab["weight_fraction_error"]))
    keys = ["edge", "run", "molecules", "rho", "rho1_corr", "rho1_corr_error", "rho1_raw", "rho1_raw_error",
            "rho_monomers", "rho_monomers_error", "micelle_fraction", "mu", "mu_error"]
    write_csv(series / "free_vs_total.csv", keys, [[r[k] for k in keys] for r in canonical])
    write_csv(series / "pressure.csv", ["edge", "activity", "mu", "rho", "rho_error", "Pi", "Pi_error",
                                        "beta_Pi_over_rho", "dPi_drho", "dlnPi_dlnrho", "d2lnPi_dlnrho2"],
              [[e, float(c["activity"][i]), float(t * math.log(c["activity"][i])), float(c["rho"][i]),
                float(c["rho_error"][i]), float(c["pi"][i]), float(c["pi_error"][i]),
                float(c["pi"][i] / (t * c["rho"][i])), float(c["slope"][i]), float(c["g"][i]), float(c["d2"][i])]
               for e, c in curves.items() for i in range(c["rho"].size)])
    write_csv(series / "distributions.csv", ["edge", "run", "aggregation_number", "weight_fraction",
                                             "weight_fraction_error"],
              [[e, name, int(n[i]), float(w[i]), float(err[i])]
               for e, runs in dist.items() for name, n, w, err in runs for i in range(n.size)])
    ck = ["edge", "run", "activity", "rho_mbar", "rho_mbar_error", "rho_direct", "rho_direct_error"]
    write_csv(series / "gc_check.csv", ck, [[c[k] for k in ck] for c in checks_all])
    result["gc_check"] = checks_all
    heat_curve = None
    if any(p.kind == "heat" for p in points):
        result["heat_capacity"], heat_curve = heat_capacity(series, points, args.grid)
        hk = ["temperature", "sampled", "energy", "energy_error", "heat_capacity", "heat_capacity_error"]
        write_csv(series / "heat_capacity.csv", hk,
                  [[float(heat_curve[k][i]) if k != "sampled" else int(heat_curve[k][i]) for k in hk]
                   for i in range(heat_curve["temperature"].size)])
    (series / "cmc.json").write_text(json.dumps(result, indent=2) + "\n")
    if figures_on:
        names = figures(series, result, canonical, curves, dist)
        if heat_curve is not None:
            heat_figure(series, result["heat_capacity"], heat_curve)
        report_page(series, result, names)
    return result


def main(argv: Sequence[str]) -> int:
    p = parser()
    args = p.parse_args(list(argv))
    try:
        edges, concentrations, free = check(args)
    except CmcError as error:
        print(f"quorvex cmc: {error}", file=sys.stderr)
        return 2
    from .__main__ import run_program

    try:
        program = run_program()
    except FileNotFoundError as error:
        print(f"quorvex cmc: {error}", file=sys.stderr)
        return 2
    series: Path = args.series
    if series.exists() and not series.is_dir():
        print(f"quorvex cmc: {series} is a file, not a series directory", file=sys.stderr)
        return 2
    series.mkdir(parents=True, exist_ok=True)
    points = plan(args, edges, concentrations, free)
    rank, ranks = mpi_rank()
    try:
        if rank == 0:
            cost = estimate_cost(points, series, program, args.segments, ranks)
            todo = sum(not finished(q, q.directory(series)) for q in points)
            print(f"quorvex cmc: {len(points)} state points, {todo} to run; estimated "
                  f"{cost / 60:.1f} min of processor time per rank ({ranks} rank{'s' if ranks > 1 else ''})",
                  flush=True)
        cpu = _children_cpu()
        run_series(points, series, program, rank, ranks)
        print(f"{'[rank %d] ' % rank if ranks > 1 else ''}processor time of the runs: "
              f"{(_children_cpu() - cpu) / 60:.1f} min", flush=True)
        if rank != 0:
            return 0
        wait_for(points, series)
        result = analyse(args, series, points, edges, figures_on=not args.no_figures)
    except CmcError as error:
        print(f"quorvex cmc: {error}", file=sys.stderr)
        return 2
    except (RuntimeError, ValueError) as error:
        print(f"quorvex cmc: {error}", file=sys.stderr)
        return 1
    for b in result["boxes"]:
        print(f"edge {b['edge']}: cmc (a) canonical {_fmt(b['cmc_canonical']['value'], b['cmc_canonical']['error'])}, "
              f"(b) grand-canonical {_fmt(b['cmc_grand_canonical']['value'], b['cmc_grand_canonical']['error'])} "
              f"chains/site; {b['agree_text']}")
    if "heat_capacity" in result:
        top = result["heat_capacity"]["maximum"]
        print(f"heat capacity: largest C/M {_fmt(top['heat_capacity'], top['heat_capacity_error'])} k_B "
              f"at T = {top['temperature']:.4g} (heat_capacity.csv)")
    print(series / "cmc.json")
    return 0
