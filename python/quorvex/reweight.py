"""Histogram reweighting of runs at several temperatures (MBAR).

Runs of one system (the same molecules, box and contact energies) at
temperatures T_1 ... T_K sample exp(-H/T_k).  The multistate Bennett
acceptance ratio (MBAR, Shirts and Chodera 2008, from Debian's python3-pymbar)
pools them into estimates at any temperature between the lowest and the
highest sampled: <A>(T) for any column A of the time series, <H>(T) and the
heat capacity C(T) = (<H^2> - <H>^2) / T^2 (k_B = 1), each with its error bar.

MBAR's errors assume independent samples: each run's production samples are
first thinned to every g-th, g its statistical inefficiency 1 + 2 tau of H
and of the requested columns (pymbar.timeseries), so that the errors MBAR
gives hold for the correlated series.

    rw = Reweighting.from_runs(["run-T1.0", "run-T1.3", "run-T1.7"])
    mean, error = rw.energy(1.15)
    c, c_error = rw.heat_capacity(1.15)
    r2, r2_error = rw.expectation("R2", 1.15)
"""
from __future__ import annotations

import contextlib
import json
import math
import warnings
from pathlib import Path
from typing import Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

PathLike = Union[str, Path]


def _pymbar():
    try:
        import pymbar  # Debian: python3-pymbar
        from pymbar import timeseries
    except ImportError as e:  # pragma: no cover - the package is a dependency
        raise ImportError("quorvex.reweight needs pymbar (Debian package python3-pymbar)") from e
    return pymbar, timeseries


@contextlib.contextmanager
def _quiet() -> Iterator[None]:
    """pymbar 3 builds numpy.matrix objects, which warn on every call."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        yield


def _expectation(mbar, values: np.ndarray, u: np.ndarray) -> Tuple[float, float]:
    """MBAR's <A> at reduced energies u and its error.  pymbar 3.1 takes the
    log of the observable and, on a sample where it is 0, corrupts its own
    weights for every later call: A is shifted to 1 ... and back."""
    a = np.asarray(values, dtype=float)
    shift = 1.0 - float(a.min())
    with _quiet():
        mean, error = mbar.computeExpectations(a + shift, u_kn=u)
    return float(np.ravel(mean)[0]) - shift, float(np.ravel(error)[0])


def production_series(directory: PathLike) -> Tuple[Dict[str, np.ndarray], float]:
    """The production rows of a quorvex-run directory's timeseries.csv (the
    rows after the equilibration cut of its summary.json) and the run's
    temperature.  Refuses a run whose temperature changes in production (an
    annealing schedule reaching into it): reweighting needs one T per run."""
    from .readers import read_csv

    d = Path(directory)
    table = read_csv(d / "timeseries.csv")
    cut = 0.0
    summary_path = d / "summary.json"
    if summary_path.is_file():
        params = json.loads(summary_path.read_text()).get("parameters", {})
        for key in ("equilibration_sweeps", "equilibration"):
            if isinstance(params.get(key), (int, float)):
                first = params.get("first_sweep", 0)
                cut = float(params[key]) + (float(first) if isinstance(first, (int, float)) else 0.0)
                break
    keep = table["sweep"] > cut
    rows = {name: np.asarray(column, dtype=float)[keep] for name, column in table.items()}
    if rows["sweep"].size == 0:
        raise ValueError(f"{d}: no production rows after sweep {cut:g}")
    temperatures = np.unique(rows["temperature"])
    if temperatures.size != 1:
        raise ValueError(f"{d}: the temperature changes within the production rows "
                         f"({temperatures.min():g} ... {temperatures.max():g}); reweighting needs one T per run")
    return rows, float(temperatures[0])


def _logsumexp(a: np.ndarray, axis: int) -> np.ndarray:
    top = np.max(a, axis=axis, keepdims=True)
    return np.squeeze(np.log(np.sum(np.exp(a - top), axis=axis, keepdims=True)) + top, axis=axis)


def _check_solved(u_kn: np.ndarray, samples: np.ndarray, f: np.ndarray, tolerance: float = 1e-6) -> None:
    """Raises ValueError unless f solves MBAR's self-consistent equations
    f_k = -ln sum_n exp(-u_kn) / sum_j N_j exp(f_j - u_jn) (up to one constant)."""
    log_denominator = _logsumexp(np.log(samples)[:, np.newaxis] + f[:, np.newaxis] - u_kn, axis=0)
    g = -_logsumexp(-u_kn - log_denominator[np.newaxis, :], axis=1)
    if np.max(np.abs((g - g[0]) - (f - f[0]))) > tolerance:
        raise ValueError("Reweighting: MBAR's free energies did not converge (do neighbouring runs overlap in H?)")


class Reweighting:
    """MBAR over runs at several temperatures.

    series:
        One {column: array} per run (production samples only), each with the
        total energy under `energy` (the engine's H of the whole box, not per
        molecule) and every column later asked for.
    temperatures:
        The run's temperature, one per series.
    columns:
        The columns whose correlation sets the thinning besides H (default
        all finite columns the series share but sweep and temperature).
    """

    def __init__(self, series: Sequence[Mapping[str, np.ndarray]], temperatures: Sequence[float], *,
                 energy: str = "H", columns: Optional[Sequence[str]] = None) -> None:
        pymbar, timeseries = _pymbar()
        if len(series) != len(temperatures) or len(series) < 1:
            raise ValueError("Reweighting: one temperature per series, and at least one series")
        t = np.asarray(temperatures, dtype=float)
        if not np.all(np.isfinite(t)) or np.any(t <= 0):
            raise ValueError("Reweighting: temperatures must be finite and above 0")
        shared = set(series[0])
        for s in series[1:]:
            shared &= set(s)
        if energy not in shared:
            raise ValueError(f"Reweighting: every series needs the energy column {energy!r}")
        if columns is None:
            columns = [c for c in sorted(shared) if c not in ("sweep", "temperature", energy)
                       and all(np.all(np.isfinite(np.asarray(s[c], dtype=float))) for s in series)]
        self.columns = [energy] + [c for c in columns if c != energy]
        self.energy_column = energy
        kept: Dict[str, List[np.ndarray]] = {c: [] for c in self.columns}
        self.inefficiency: List[float] = []
        counts = []
        for s in series:
            h = np.asarray(s[energy], dtype=float)
            g = 1.0
            for c in self.columns:
                x = np.asarray(s[c], dtype=float)
                if x.size != h.size:
                    raise ValueError(f"Reweighting: column {c!r} has {x.size} samples where {energy!r} has {h.size}")
                if x.size > 2 and np.ptp(x) > 0:
                    g = max(g, float(timeseries.statisticalInefficiency(x)))
            self.inefficiency.append(g)
            index = np.array(timeseries.subsampleCorrelatedData(np.arange(h.size), g=g), dtype=int)
            if index.size < 2:
                raise ValueError("Reweighting: a series holds fewer than 2 independent samples")
            for c in self.columns:
                kept[c].append(np.asarray(s[c], dtype=float)[index])
            counts.append(index.size)
        self.temperatures = t
        self.samples = np.array(counts)
        self._values = {c: np.concatenate(v) for c, v in kept.items()}
        self._h = self._values[energy]
        u_kn = self._h[np.newaxis, :] / t[:, np.newaxis]  # reduced energies H / T_k of every sample
        # pymbar's solver started from f = 0 can stop at once, f unchanged, when the
        # reduced energies of the states differ by hundreds (a box of many chains):
        # it starts from thermodynamic integration, f(beta) = integral of <H> d beta
        # over the runs in order of beta, and its result must solve MBAR's equations.
        beta = 1.0 / t
        order = np.argsort(beta)
        means = np.array([np.mean(h) for h in kept[energy]])[order]
        start = np.empty(t.size)
        start[order] = np.concatenate([[0.0], np.cumsum(0.5 * (means[1:] + means[:-1]) * np.diff(beta[order]))])
        with _quiet():
            self._mbar = pymbar.MBAR(u_kn, self.samples, initial_f_k=start - start[0])
        _check_solved(u_kn, self.samples, np.asarray(self._mbar.f_k, dtype=float))

    @classmethod
    def from_runs(cls, directories: Sequence[PathLike], **kw) -> "Reweighting":
        """From quorvex-run directories: the production rows of each
        timeseries.csv and its temperature (`production_series`)."""
        loaded = [production_series(d) for d in directories]
        return cls([rows for rows, _ in loaded], [t for _, t in loaded], **kw)

    @property
    def temperature_range(self) -> Tuple[float, float]:
        return float(self.temperatures.min()), float(self.temperatures.max())

    def _u(self, temperature: float) -> np.ndarray:
        lo, hi = self.temperature_range
        t = float(temperature)
        if not (lo <= t <= hi):
            raise ValueError(f"Reweighting: T = {t:g} lies outside the sampled range {lo:g} ... {hi:g}")
        return self._h / t

    def expectation(self, column: str, temperature: float) -> Tuple[float, float]:
        """<column>(T) and its standard error (MBAR's asymptotic error)."""
        if column not in self._values:
            raise KeyError(f"Reweighting: no column {column!r} (have {', '.join(self.columns)})")
        return _expectation(self._mbar, self._values[column], self._u(temperature)[np.newaxis, :])

    def energy(self, temperature: float) -> Tuple[float, float]:
        """<H>(T) and its standard error."""
        return self.expectation(self.energy_column, temperature)

    def heat_capacity(self, temperature: float) -> Tuple[float, float]:
        """C(T) = <(H - <H>)^2> / T^2 and its standard error: MBAR's error of
        the expectation of (H - m)^2 with m = <H>(T) held fixed (the error of
        m enters at second order only, the derivative in m being 0)."""
        u = self._u(temperature)[np.newaxis, :]
        t = float(temperature)
        m, _ = _expectation(self._mbar, self._h, u)
        mean, error = _expectation(self._mbar, (self._h - m) ** 2, u)
        return mean / (t * t), error / (t * t)

    def free_energies(self) -> Tuple[np.ndarray, np.ndarray]:
        """Dimensionless free energies f_k = -ln Z_k of the sampled
        temperatures relative to the first, and their errors."""
        with _quiet():
            result = self._mbar.getFreeEnergyDifferences()
        return np.asarray(result[0])[0], np.asarray(result[1])[0]


class GrandCanonicalReweighting:
    """MBAR over grand-canonical runs at one temperature and several activities.

    A run at activity z samples states of M molecules with weight
    z^M exp(-H/T) / Xi(z) (the engine's insertion and deletion, with the
    activity as quorvex-run's --activity); the reduced energy of a sample
    at activity z_k is H/T - M ln z_k.  The empty box is one state with
    H = 0, so Xi(z) = 1 / P_z(M = 0), and MBAR's estimate of P_z(M = 0) at any
    activity in the sampled range gives ln Xi(z) and the osmotic pressure
    Pi(z) = (T / V) ln Xi(z) (k_B = 1, V the sites of the box), with
    mu = T ln z.  The runs at the lowest activities must visit the empty box.

    series:
        One {column: array} per run (production samples) with the total
        energy `energy` and the molecule count `molecules`.
    activities, temperature, volume:
        Each run's activity z > 0, the common temperature, the box's sites.
    """

    def __init__(self, series: Sequence[Mapping[str, np.ndarray]], activities: Sequence[float], temperature: float,
                 volume: float, *, energy: str = "H", molecules: str = "molecules") -> None:
        pymbar, timeseries = _pymbar()
        z = np.asarray(activities, dtype=float)
        if len(series) != z.size or z.size < 1 or not np.all(np.isfinite(z)) or np.any(z <= 0):
            raise ValueError("GrandCanonicalReweighting: one finite activity > 0 per series")
        if not (math.isfinite(temperature) and temperature > 0 and math.isfinite(volume) and volume > 0):
            raise ValueError("GrandCanonicalReweighting: the temperature and the volume must be finite and above 0")
        h_kept, m_kept, counts = [], [], []
        self.inefficiency: List[float] = []
        for s in series:
            h = np.asarray(s[energy], dtype=float)
            m = np.asarray(s[molecules], dtype=float)
            if h.size != m.size:
                raise ValueError("GrandCanonicalReweighting: the energy and molecule columns differ in length")
            g = 1.0
            for x in (h, m):
                if x.size > 2 and np.ptp(x) > 0:
                    g = max(g, float(timeseries.statisticalInefficiency(x)))
            self.inefficiency.append(g)
            index = np.array(timeseries.subsampleCorrelatedData(np.arange(h.size), g=g), dtype=int)
            if index.size < 2:
                raise ValueError("GrandCanonicalReweighting: a series holds fewer than 2 independent samples")
            h_kept.append(h[index])
            m_kept.append(m[index])
            counts.append(index.size)
        self.activities, self.temperature, self.volume = z, float(temperature), float(volume)
        self.samples = np.array(counts)
        self._h, self._m = np.concatenate(h_kept), np.concatenate(m_kept)
        if not np.any(self._m == 0):
            raise ValueError("GrandCanonicalReweighting: no run visits the empty box; add runs at lower activity")
        u_kn = self._h[np.newaxis, :] / self.temperature - np.log(z)[:, np.newaxis] * self._m[np.newaxis, :]
        with _quiet():
            self._mbar = pymbar.MBAR(u_kn, self.samples)

    @property
    def activity_range(self) -> Tuple[float, float]:
        return float(self.activities.min()), float(self.activities.max())

    def _u(self, activity: float) -> np.ndarray:
        lo, hi = self.activity_range
        z = float(activity)
        if not (lo <= z <= hi):
            raise ValueError(f"GrandCanonicalReweighting: z = {z:g} lies outside the sampled range {lo:g} ... {hi:g}")
        return (self._h / self.temperature - math.log(z) * self._m)[np.newaxis, :]

    def expectation(self, values: np.ndarray, activity: float) -> Tuple[float, float]:
        """<A>(z) of per-sample values A (aligned with the thinned samples:
        use `molecules` or `energy` through their own methods)."""
        return _expectation(self._mbar, values, self._u(activity))

    def molecules(self, activity: float) -> Tuple[float, float]:
        """<M>(z) and its standard error."""
        return self.expectation(self._m, activity)

    def energy(self, activity: float) -> Tuple[float, float]:
        """<H>(z) and its standard error."""
        return self.expectation(self._h, activity)

    def log_partition(self, activity: float) -> Tuple[float, float]:
        """ln Xi(z) = -ln P_z(M = 0) and its standard error (MBAR's
        expectation of the indicator of the empty box)."""
        p, error = self.expectation((self._m == 0).astype(float), activity)
        if not p > 0:
            raise ValueError(f"GrandCanonicalReweighting: no weight on the empty box at z = {activity:g}")
        return -math.log(p), error / p

    def osmotic_pressure(self, activity: float) -> Tuple[float, float]:
        """Pi(z) = (T / V) ln Xi(z) and its standard error."""
        value, error = self.log_partition(activity)
        factor = self.temperature / self.volume
        return factor * value, factor * error
