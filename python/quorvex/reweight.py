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
        with _quiet():
            self._mbar = pymbar.MBAR(u_kn, self.samples)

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
        with _quiet():
            mean, error = self._mbar.computeExpectations(self._values[column],
                                                         u_kn=self._u(temperature)[np.newaxis, :])
        return float(np.ravel(mean)[0]), float(np.ravel(error)[0])

    def energy(self, temperature: float) -> Tuple[float, float]:
        """<H>(T) and its standard error."""
        return self.expectation(self.energy_column, temperature)

    def heat_capacity(self, temperature: float) -> Tuple[float, float]:
        """C(T) = <(H - <H>)^2> / T^2 and its standard error: MBAR's error of
        the expectation of (H - m)^2 with m = <H>(T) held fixed (the error of
        m enters at second order only, the derivative in m being 0)."""
        u = self._u(temperature)[np.newaxis, :]
        t = float(temperature)
        with _quiet():
            m, _ = self._mbar.computeExpectations(self._h, u_kn=u)
            mean, error = self._mbar.computeExpectations((self._h - float(np.ravel(m)[0])) ** 2, u_kn=u)
        return float(np.ravel(mean)[0]) / (t * t), float(np.ravel(error)[0]) / (t * t)

    def free_energies(self) -> Tuple[np.ndarray, np.ndarray]:
        """Dimensionless free energies f_k = -ln Z_k of the sampled
        temperatures relative to the first, and their errors."""
        with _quiet():
            result = self._mbar.getFreeEnergyDifferences()
        return np.asarray(result[0])[0], np.asarray(result[1])[0]
