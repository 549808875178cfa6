"""Figures of a run and its report (matplotlib, Agg backend).

Every figure keeps the arrays it plots in `figure.quorvex_data` (a dict), so
that what is drawn can be compared with the run's files.  All figures use the
package's style file (quorvex.mplstyle) and are written as PNG and PDF.

Units: lengths in lattice spacings a, energies in the contact-energy unit ε
(k_B T is given in the same unit), time in Monte Carlo sweeps.
"""
from __future__ import annotations

import contextlib
import math
import re
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Sequence, Tuple, Union

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.ticker import FuncFormatter, MaxNLocator  # noqa: E402

from . import analysis  # noqa: E402
from .readers import Run, read_run  # noqa: E402

STYLE = Path(__file__).with_name("quorvex.mplstyle")
"""The style file every figure is drawn with."""

FORMATS = ("png", "pdf")
"""Files written per figure: a raster for the report, a vector file for print."""


@contextlib.contextmanager
def style() -> Iterator[None]:
    """Draws inside the package's matplotlib style."""
    with plt.style.context(str(STYLE)):
        yield


def styled(maker):
    """A figure maker drawn wholly inside the package's style (colours such as
    'C1' are resolved when drawn, so the style must hold while drawing)."""
    import functools

    @functools.wraps(maker)
    def wrapper(*args, **kwargs):
        with style():
            return maker(*args, **kwargs)
    return wrapper


def save(fig: Figure, directory: Path, name: str) -> List[Path]:
    """Writes <name>.png and <name>.pdf into `directory`."""
    paths = []
    for fmt in FORMATS:
        path = directory / f"{name}.{fmt}"
        with style():
            fig.savefig(path)
        paths.append(path)
    return paths


def _new_figure(nrows: int = 1, ncols: int = 1, size: Optional[Tuple[float, float]] = None,
                **kw) -> Tuple[Figure, object]:
    with style():
        fig, axes = plt.subplots(nrows, ncols, figsize=size, **kw)
    fig.quorvex_data = {}
    return fig, axes


# ---- what the columns of timeseries.csv and summary.json are -----------------------

# column: (axis symbol, name, unit, integer-valued)
QUANTITIES: Dict[str, Tuple[str, str, str, bool]] = {
    "H_per_molecule": ("$H/M$", "enthalpy per molecule", "ε", False),
    "H": ("$H$", "enthalpy", "ε", False),
    "energy": ("$E$", "energy", "ε", False),
    "energy_per_molecule": ("$E/M$", "contact energy per molecule", "ε", False),
    "largest_aggregate": ("$n_{max}$", "largest aggregation number", "molecules", True),
    "aggregates": ("$N_{agg}$", "number of aggregates", "count", True),
    "free_chains": ("$N_1$", "free chains", "molecules", True),
    "mean_aggregation": ("$\\bar n$", "mean aggregation number (2 or more)", "molecules", False),
    "R2": ("$\\langle R^2\\rangle$", "mean squared end-to-end distance", "$a^2$", False),
    "r2": ("$\\langle R^2\\rangle$", "mean squared end-to-end distance", "$a^2$", False),
    "Rg2": ("$\\langle R_g^2\\rangle$", "mean squared radius of gyration", "$a^2$", False),
    "rg2": ("$\\langle R_g^2\\rangle$", "mean squared radius of gyration", "$a^2$", False),
    "tail_tail": ("$N_{TT}$", "tail–tail contacts", "count", True),
    "head_head": ("$N_{HH}$", "head–head contacts", "count", True),
    "temperature": ("$k_BT$", "temperature", "ε", False),
}
for _move in ("end", "kink", "crankshaft", "reptation", "pivot", "shift", "rotate", "library"):
    QUANTITIES[f"acceptance_{_move}"] = (f"$A_{{{_move}}}$", f"acceptance of {_move} moves", "", False)

SERIES_PANELS = ("H_per_molecule", "energy", "largest_aggregate", "free_chains", "Rg2", "rg2")
"""Time-series panels, in this order, of the columns a run has (at most four)."""


def _quantity(column: str) -> Tuple[str, str, str, bool]:
    return QUANTITIES.get(column, (column.replace("_", " "), column.replace("_", " "), "", False))


def axis_label(column: str) -> str:
    """'symbol (unit)' of a column, for an axis."""
    symbol, _, unit, _ = _quantity(column)
    return f"{symbol} ({unit})" if unit else symbol


def is_integer_quantity(column: str) -> bool:
    return _quantity(column)[3]


def _summary(run: Run) -> Optional[dict]:
    return run.summary if (run.directory / "summary.json").is_file() else None


def _timeseries(run: Run) -> Optional[Dict[str, np.ndarray]]:
    return run.timeseries if (run.directory / "timeseries.csv").is_file() else None


def equilibration_cut(summary: Optional[dict]) -> Optional[float]:
    """The sweep up to which samples are left out of the statistics, from summary.json."""
    params = (summary or {}).get("parameters", {})
    for key in ("equilibration_sweeps", "equilibration"):
        if isinstance(params.get(key), (int, float)):
            first = params.get("first_sweep", 0)
            return float(params[key]) + (float(first) if isinstance(first, (int, float)) else 0.0)
    return None


def estimate_of(summary: Optional[dict], column: str) -> Optional[dict]:
    """summary.json's {mean, error, trustworthy, ...} of a column, or None when absent or empty."""
    entry = ((summary or {}).get("results") or {}).get(column)
    if isinstance(entry, dict) and isinstance(entry.get("mean"), (int, float)):
        return entry
    return None


def temperature_of(run: Run) -> Optional[float]:
    summary = _summary(run)
    t = (summary or {}).get("temperature")
    return float(t) if isinstance(t, (int, float)) else None


def chain_name(heads: int, segments: int) -> str:
    """The surfactant in the field's notation: H4T16 for 4 heads and 16 tails."""
    return f"H$_{{{heads}}}$T$_{{{segments - heads}}}$"


def run_title(run: Run) -> str:
    """One line saying what was simulated."""
    d = run.description
    text = (f"{d.molecules} chains {chain_name(d.heads, d.segments)}, "
            f"box {2 * d.edge + 1}$^3$, {d.sweeps} sweeps")
    t = temperature_of(run)
    if t is not None:
        text += f", $k_BT$ = {t:g} ε"
    return text


# ---- time series -------------------------------------------------------------------------

def series_from_snapshots(run: Run) -> Dict[str, np.ndarray]:
    """Mean contact energy per molecule and largest aggregation number of every
    snapshot of the run, computed from its coordinate and lattice files."""
    d = run.description
    steps = run.snapshot_steps()
    if not steps:
        raise FileNotFoundError(f"{run.directory} has neither timeseries.csv nor a snapshot Coord_S=<S>_.txt")
    energy, largest = [], []
    for step in steps:
        chains = run.coordinates(step)
        energy.append(analysis.molecule_energies(chains, run.lattice(step), d.e_tail, d.e_head).mean())
        largest.append(analysis.aggregate_sizes(analysis.aggregates(chains, d.edge)).max())
    return {"sweep": np.array(steps, dtype=float), "energy_per_molecule": np.array(energy),
            "largest_aggregate": np.array(largest, dtype=float)}


def draw_series(ax, sweep: np.ndarray, values: np.ndarray, column: str, estimate: Optional[dict],
                cut: Optional[float], colour: Optional[str] = None, label: Optional[str] = None) -> dict:
    """One time series with its equilibration cut and the production mean ± error as a band."""
    line, = ax.plot(sweep, values, lw=0.7, color=colour, label=label)
    band_colour = "C1" if colour is None else line.get_color()
    drawn = {"mean": None, "error": None}
    if cut is not None:
        ax.axvspan(sweep.min() if sweep.size else 0, cut, color="0.9", lw=0, zorder=0)
        ax.axvline(cut, color="0.4", ls="--", lw=0.8)
    if estimate is not None:
        mean, error = estimate["mean"], estimate.get("error")
        start = cut if cut is not None else (sweep.min() if sweep.size else 0)
        end = sweep.max() if sweep.size else start
        ax.hlines(mean, start, end, color=band_colour, lw=1.2, zorder=3)
        if isinstance(error, (int, float)) and math.isfinite(error):
            ax.fill_between([start, end], mean - error, mean + error, color=band_colour,
                            alpha=0.3 if estimate.get("trustworthy", True) else 0.15, lw=0, zorder=2,
                            hatch=None if estimate.get("trustworthy", True) else "////")
            drawn["error"] = float(error)
        drawn["mean"] = float(mean)
    ax.set_ylabel(axis_label(column))
    ax.text(0.01, 0.96, _quantity(column)[1], transform=ax.transAxes, ha="left", va="top", fontsize=7,
            color="0.3", bbox={"fc": "w", "ec": "none", "alpha": 0.7, "pad": 1})
    if is_integer_quantity(column):
        ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    return drawn


@styled
def time_series(run: Run) -> Figure:
    """The run's observables against sweeps: equilibration cut (grey, dashed)
    and the production mean ± standard error (band) from summary.json."""
    table = _timeseries(run)
    summary = _summary(run)
    if table and "sweep" in table:
        columns = [c for c in SERIES_PANELS if c in table and table[c].dtype.kind == "f"][:4]
    else:
        table, summary = series_from_snapshots(run), None
        columns = ["energy_per_molecule", "largest_aggregate"]
    cut = equilibration_cut(summary)
    fig, axes = _new_figure(len(columns), 1, (6.4, 1.5 * len(columns) + 0.6), sharex=True, squeeze=False,
                            layout="constrained")
    axes = axes[:, 0]
    fig.quorvex_data.update({"sweep": table["sweep"], "cut": cut, "columns": columns})
    for ax, column in zip(axes, columns):
        drawn = draw_series(ax, table["sweep"], table[column], column, estimate_of(summary, column), cut)
        fig.quorvex_data[column] = table[column]
        fig.quorvex_data[f"{column} band"] = drawn
    axes[-1].set_xlabel("time (Monte Carlo sweeps)")
    if cut is not None:
        handles = [Line2D([], [], color="0.4", ls="--", label="equilibration cut"),
                   Line2D([], [], color="C1", lw=4, alpha=0.4, label="production mean ± standard error")]
        axes[0].legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=2)
    fig.align_ylabels(axes)
    return fig


# ---- aggregation-number distribution -------------------------------------------------------

def _error_column(table: Dict[str, np.ndarray], column: str) -> Optional[np.ndarray]:
    for name in table:
        if re.fullmatch(rf"{column}[_ ](error|err|stderr|standard_error)", name, re.IGNORECASE):
            return table[name]
    return None


def snapshot_distributions(run: Run, steps: Sequence[int]) -> Tuple[np.ndarray, np.ndarray]:
    """Number and weight fractions per aggregation number 1 ... M of each
    snapshot: two arrays (snapshots, M)."""
    d = run.description
    number = np.zeros((len(steps), d.molecules))
    weight = np.zeros((len(steps), d.molecules))
    for i, step in enumerate(steps):
        sizes = analysis.aggregate_sizes(analysis.aggregates(run.coordinates(step), d.edge))
        counts = np.bincount(sizes, minlength=d.molecules + 1)[1:]
        number[i] = counts / sizes.size
        weight[i] = counts * np.arange(1, d.molecules + 1) / d.molecules
    return number, weight


def production_snapshots(run: Run) -> List[int]:
    """Snapshots after the equilibration cut (all of them when no cut is known)."""
    steps = run.snapshot_steps()
    cut = equilibration_cut(_summary(run))
    after = [s for s in steps if cut is None or s > cut]
    return after or steps[-1:]


def _count_errors(run: Run, table: Dict[str, np.ndarray], n: np.ndarray) -> Dict[str, object]:
    """Per-bin errors of aggregates.csv from its counts: Poisson, inflated by
    the statistical inefficiency 1 + 2τ of the number of aggregates (τ in
    samples, from summary.json; 1 when unknown)."""
    counts = table["count"] if "count" in table else table["number_fraction"] * 0
    estimate = estimate_of(_summary(run), "aggregates") or {}
    tau = estimate.get("tau") if isinstance(estimate.get("tau"), (int, float)) else 0.0
    samples = estimate.get("samples") or (counts.sum() / estimate["mean"] if estimate.get("mean") else None)
    inflation = 1.0 + 2.0 * tau
    spread = np.sqrt(counts * inflation)
    number_error = spread / counts.sum() if counts.sum() else np.zeros_like(counts)
    weight_error = spread * n / (run.description.molecules * samples) if samples else np.full(len(n), np.nan)
    return {"number_error": number_error, "weight_error": weight_error,
            "error_source": f"the bin's count (Poisson variance times 1 + 2τ = {inflation:.3g})"}


def distribution_data(run: Run) -> Dict[str, object]:
    """Aggregation numbers, number and weight fractions with per-bin errors.

    The fractions come from aggregates.csv when present (all production
    samples); their errors from its error columns when it has them, else the
    larger of the count's Poisson error inflated by the autocorrelation of
    the number of aggregates and the standard error over the production
    snapshots (each a block, at least 2).  Without aggregates.csv the
    snapshots give both."""
    d = run.description
    table = run.aggregates if (run.directory / "aggregates.csv").is_file() else None
    steps = production_snapshots(run)
    data: Dict[str, object] = {}
    if steps:
        number_s, weight_s = snapshot_distributions(run, steps)
    if table and "aggregation_number" in table:
        n = table["aggregation_number"].astype(int)
        data.update(aggregation=n, number=table["number_fraction"], weight=table["weight_fraction"])
        number_err, weight_err = _error_column(table, "number_fraction"), _error_column(table, "weight_fraction")
        if number_err is not None and weight_err is not None:
            data.update(number_error=number_err, weight_error=weight_err, error_source="aggregates.csv")
        else:
            data.update(_count_errors(run, table, n))
            if steps and len(steps) >= 2:
                data["number_error"] = np.maximum(
                    data["number_error"], number_s[:, n - 1].std(axis=0, ddof=1) / math.sqrt(len(steps)))
                data["weight_error"] = np.maximum(
                    data["weight_error"], weight_s[:, n - 1].std(axis=0, ddof=1) / math.sqrt(len(steps)))
                data["error_source"] += f", or the standard error over {len(steps)} snapshots where larger"
        data["source"] = "aggregates.csv"
    else:
        if not steps:
            raise FileNotFoundError(f"{run.directory} has neither aggregates.csv nor a snapshot")
        present = np.nonzero(number_s.sum(axis=0))[0]
        data.update(aggregation=present + 1, number=number_s[:, present].mean(axis=0),
                    weight=weight_s[:, present].mean(axis=0),
                    source=f"{len(steps)} snapshot{'s' if len(steps) > 1 else ''}")
        if len(steps) >= 2:
            data.update(number_error=number_s[:, present].std(axis=0, ddof=1) / math.sqrt(len(steps)),
                        weight_error=weight_s[:, present].std(axis=0, ddof=1) / math.sqrt(len(steps)),
                        error_source=f"{len(steps)} snapshots")
    data["steps"] = steps
    data["molecules"] = d.molecules
    return data


@styled
def aggregation_distribution(run: Run) -> Figure:
    """Number fraction (of aggregates) and weight fraction (of molecules) per
    aggregation number, with error bars; free chains (n = 1) called out."""
    data = distribution_data(run)
    n = np.asarray(data["aggregation"])
    fig, axes = _new_figure(2, 1, (6.4, 6.0), sharex=True)
    for ax, key, label in ((axes[0], "number", "number fraction $x_n$ (of aggregates)"),
                           (axes[1], "weight", "weight fraction $w_n$ (of molecules)")):
        values = np.asarray(data[key])
        error = data.get(f"{key}_error")
        colours = np.where(n == 1, "C1", "C0")
        ax.bar(n, values, width=0.8, color=colours, yerr=error, ecolor="0.2",
               error_kw={"elinewidth": 0.7, "capsize": 1.5})
        ax.set_ylabel(label)
        ax.set_ylim(bottom=0)
        free = values[n == 1]
        if free.size:
            free_error = None if error is None else np.asarray(error)[n == 1][0]
            text = f"free chains ($n$ = 1): {format_with_error(free[0], free_error)}"
            ax.text(0.98, 0.95, text, transform=ax.transAxes, ha="right", va="top", color="C1")
    axes[1].set_xlabel("aggregation number $n$ (molecules)")
    axes[1].xaxis.set_major_locator(MaxNLocator(integer=True))
    axes[1].xaxis.set_minor_locator(MaxNLocator(integer=True, nbins=len(n) + 1 if len(n) else 1))
    axes[1].set_xlim(0.3, (n.max() if n.size else 1) + 0.7)
    fig.align_ylabels(axes)
    fig.quorvex_data.update(data)
    return fig


# ---- radial distribution -------------------------------------------------------------------

PAIRS = (("tail", "tail", analysis.TAIL, analysis.TAIL), ("tail", "head", analysis.TAIL, analysis.HEAD),
         ("head", "head", analysis.HEAD, analysis.HEAD))


def radial_bins(edge: int) -> np.ndarray:
    """Bin edges in r (lattice spacings): the contact shell r = 1 alone, then
    widths of 0.5 up to the largest radius whose shell lies whole in the box."""
    return np.arange(0.75, edge + 0.25 + 1e-9, 0.5)


def shell_counts(edge: int, bins: np.ndarray) -> np.ndarray:
    """Lattice vectors of the periodic box (minimum image, origin excluded) in each bin."""
    v = np.arange(-edge, edge + 1)
    r2 = (v[:, None, None] ** 2 + v[None, :, None] ** 2 + v[None, None, :] ** 2).ravel()
    counts, _ = np.histogram(np.sqrt(r2[r2 > 0]), bins=bins)
    return counts


PAIR_BLOCK = 2_000_000
"""Pairs of segments measured at once in g(r): bounded memory for large boxes."""


def intermolecular_g(chains: np.ndarray, edge: int, bins: np.ndarray) -> Dict[str, np.ndarray]:
    """g(r) of segments on different chains, per pair of kinds: the pairs
    found in each bin over the pairs an ideal (uniform) placement would put
    there, the number of pairs times the bin's share of lattice vectors."""
    side = 2 * edge + 1
    sites = side ** 3
    shells = shell_counts(edge, bins)
    molecules, segments = chains.shape[:2]
    xyz = analysis.wrap(chains[..., :3], edge).reshape(-1, 3).astype(np.int32)
    kind = chains[..., 3].reshape(-1)
    owner = np.repeat(np.arange(molecules), segments)
    out = {}
    for name_a, name_b, a, b in PAIRS:
        ia, ib = np.nonzero(kind == a)[0], np.nonzero(kind == b)[0]
        found = np.zeros(len(bins) - 1)
        rows = max(1, PAIR_BLOCK // max(ib.size, 1))
        for start in range(0, ia.size, rows):
            block = ia[start:start + rows]
            diff = (xyz[block][:, None, :] - xyz[ib][None, :, :] + edge) % side - edge
            r = np.sqrt((diff.astype(np.int64) ** 2).sum(axis=-1))
            other = owner[block][:, None] != owner[ib][None, :]
            found += np.histogram(r[other], bins=bins)[0]
        per_chain_a = np.bincount(owner[ia], minlength=molecules)
        per_chain_b = np.bincount(owner[ib], minlength=molecules)
        pairs = ia.size * ib.size - int((per_chain_a * per_chain_b).sum())  # ordered, different chains
        if a == b:
            found, pairs = found / 2, pairs / 2
        ideal = pairs * shells / (sites - 1)
        out[f"{name_a}–{name_b}"] = np.divide(found, ideal, out=np.full(len(found), np.nan), where=ideal > 0)
    return out


def radial_data(run: Run) -> Dict[str, object]:
    """Intermolecular g(r) per pair of kinds averaged over the production
    snapshots, with the standard error over them (2 or more)."""
    d = run.description
    steps = production_snapshots(run)
    if not steps:
        raise FileNotFoundError(f"{run.directory} has no Coord_S=<S>_.txt snapshot")
    bins = radial_bins(d.edge)
    each = [intermolecular_g(run.coordinates(s), d.edge, bins) for s in steps]
    data: Dict[str, object] = {"bins": bins, "r": 0.5 * (bins[1:] + bins[:-1]), "steps": steps}
    data["r"][0] = 1.0
    for key in each[0]:
        stack = np.array([g[key] for g in each])
        data[key] = stack.mean(axis=0)
        data[f"{key} error"] = stack.std(axis=0, ddof=1) / math.sqrt(len(steps)) if len(steps) > 1 else None
    return data


@styled
def radial_distribution(run: Run) -> Figure:
    """Intermolecular pair distribution g(r) of tail and head segments."""
    data = radial_data(run)
    fig, ax = _new_figure(1, 1, (6.4, 3.8))
    for key, colour in zip(("tail–tail", "tail–head", "head–head"), ("C1", "C2", "C0")):
        ax.errorbar(data["r"], data[key], yerr=data[f"{key} error"], marker="o", ms=2.5, lw=0.8,
                    color=colour, label=key)
    ax.axhline(1.0, color="0.5", lw=0.6, ls=":")
    ax.set_yscale("log")
    plain_number = FuncFormatter(lambda v, _: f"{v:g}")
    ax.yaxis.set_major_formatter(plain_number)
    ax.yaxis.set_minor_formatter(FuncFormatter(lambda v, _: f"{v:g}" if f"{v:g}"[0] in "25" else ""))
    ax.set_xlabel("distance $r$ (lattice spacings $a$)")
    ax.set_ylabel("pair distribution $g(r)$ (ideal = 1)")
    ax.set_xlim(0, float(data["bins"][-1]))
    ax.legend(title="segments on different chains")
    fig.quorvex_data.update(data)
    return fig


# ---- the last configuration in 3-D -----------------------------------------------------------

def unwrap_chains(chains: np.ndarray, edge: int) -> np.ndarray:
    """Each chain made continuous (bonds of length 1 through the periodic wrap)."""
    side = 2 * edge + 1
    xyz = chains[..., :3].astype(np.int64)
    steps = (np.diff(xyz, axis=1) + edge) % side - edge
    out = np.concatenate([analysis.wrap(xyz[:, :1], edge), steps], axis=1).cumsum(axis=1)
    return out


def unwrap_aggregates(chains: np.ndarray, labels: np.ndarray, edge: int) -> np.ndarray:
    """Segment positions with every aggregate whole: each chain of an
    aggregate is moved by whole box edges next to the molecules it touches
    (a walk over tail contacts), and the aggregate's centre into the box."""
    side = 2 * edge + 1
    xyz = unwrap_chains(chains, edge)
    molecules = chains.shape[0]
    tails = chains[..., 3] == analysis.TAIL
    placed = np.zeros(molecules, dtype=bool)
    for label in np.unique(labels):
        members = np.nonzero(labels == label)[0]
        placed[members[0]] = True
        frontier = [members[0]]
        while frontier:
            m = frontier.pop()
            mine = xyz[m][tails[m]]
            for other in members[~placed[members]]:
                theirs = xyz[other][tails[other]]
                diff = theirs[None, :, :] - mine[:, None, :]
                folded = (diff + edge) % side - edge
                touch = np.abs(folded).sum(axis=-1) == 1
                if touch.any():
                    i, j = np.argwhere(touch)[0]
                    xyz[other] -= diff[i, j] - folded[i, j]  # whole box edges
                    placed[other] = True
                    frontier.append(other)
        centre = xyz[members].reshape(-1, 3).mean(axis=0)
        xyz[members] -= (np.round(centre / side) * side).astype(np.int64)
    return xyz


# 20 colours that can be told apart (Paul Tol's and Okabe-Ito's, mixed).
DISTINCT = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#882255", "#117733",
            "#332288", "#AA4499", "#44AA99", "#999933", "#661100", "#6699CC", "#DDCC77", "#E31A1C",
            "#1F78B4", "#33A02C", "#FB9A99", "#6A3D9A")
FREE_COLOUR = "#BBBBBB"
MICELLE_COLOUR = "#0072B2"


@styled
def configuration(run: Run) -> Figure:
    """The last snapshot: aggregates whole across the periodic boundary, one
    colour per aggregate (all micelles one colour beyond 20), free chains
    grey; heads as large outlined dots, tails small; the box drawn."""
    steps = run.snapshot_steps()
    if not steps:
        raise FileNotFoundError(f"{run.directory} has no Coord_S=<S>_.txt snapshot")
    d = run.description
    chains = run.coordinates(steps[-1])
    labels = analysis.aggregates(chains, d.edge)
    sizes = analysis.aggregate_sizes(labels)
    xyz = unwrap_aggregates(chains, labels, d.edge)
    order = [int(a) for a in np.argsort(-sizes, kind="stable") if sizes[a] > 1]
    colour_of = {a: (DISTINCT[i] if len(order) <= len(DISTINCT) else MICELLE_COLOUR) for i, a in enumerate(order)}
    with style(), plt.rc_context({"xtick.minor.visible": False, "ytick.minor.visible": False}):
        fig = plt.figure(figsize=(8.0, 6.0))
        ax = fig.add_axes((0.0, 0.0, 0.72, 0.95), projection="3d")
    ax.grid(False)
    fig.quorvex_data = {}
    heads = chains[..., 3] == analysis.HEAD
    for m in range(d.molecules):
        colour = colour_of.get(int(labels[m]), FREE_COLOUR)
        ax.plot(*xyz[m].T, color=colour, lw=0.6, alpha=0.8)
        ax.scatter(*xyz[m][~heads[m]].T, color=colour, s=3, depthshade=False)
        ax.scatter(*xyz[m][heads[m]].T, color=colour, s=14, edgecolors="k", linewidths=0.4, depthshade=False)
    lo, hi = -d.edge - 0.5, d.edge + 0.5
    for a in (lo, hi):  # the box's twelve edges
        for b in (lo, hi):
            ax.plot([lo, hi], [a, a], [b, b], color="0.6", lw=0.5)
            ax.plot([a, a], [lo, hi], [b, b], color="0.6", lw=0.5)
            ax.plot([a, a], [b, b], [lo, hi], color="0.6", lw=0.5)
    for setter, name in ((ax.set_xlabel, "x"), (ax.set_ylabel, "y"), (ax.set_zlabel, "z")):
        setter(f"{name} (lattice spacings $a$)")
    ax.set_box_aspect((1, 1, 1))
    span = xyz.reshape(-1, 3)
    low, high = min(lo, span.min()) - 0.5, max(hi, span.max()) + 0.5
    ax.set_xlim(low, high), ax.set_ylim(low, high), ax.set_zlim(low, high)
    handles = [Line2D([], [], ls="", marker="o", ms=5, mfc="w", mec="k", label="head segment"),
               Line2D([], [], ls="", marker="o", ms=2.5, color="k", label="tail segment"),
               Line2D([], [], color=FREE_COLOUR, lw=2, label="free chain")]
    if len(order) <= len(DISTINCT):
        handles += [Line2D([], [], color=colour_of[a], lw=2, label=f"aggregate of {sizes[a]}") for a in order]
    else:
        handles.append(Line2D([], [], color=MICELLE_COLOUR, lw=2, label="aggregate (2 or more)"))
    fig.legend(handles=handles, loc="center left", bbox_to_anchor=(0.72, 0.5), fontsize=7,
               title=f"sweep {steps[-1]}\nbox edge {2 * d.edge + 1} a (grey frame)", title_fontsize=7)
    fig.quorvex_data.update({"step": steps[-1], "chains": chains, "labels": labels, "xyz": xyz,
                             "colours": [colour_of.get(int(labels[m]), FREE_COLOUR) for m in range(d.molecules)]})
    return fig


# ---- numbers with error bars -----------------------------------------------------------------

def format_with_error(value: float, error: Optional[float]) -> str:
    """value ± error with the digits the error allows: the error to one
    significant digit (two when it starts with 1), the value to the same
    decimal place.  0.615627 ± 0.0034 -> '0.616 ± 0.003'; no error: four
    significant digits; a zero error: the value as it is."""
    if error is None or not math.isfinite(error) or error < 0:
        return f"{value:.4g}"
    if error == 0:
        return f"{value:g}"
    exponent = math.floor(math.log10(error))
    digits = 2 if f"{error / 10 ** exponent:.1f}".startswith("1") else 1
    place = exponent - digits + 1  # decimal place of the last digit shown
    rounded_error = round(error, -place)  # 0.096 -> 0.10: kept at two digits, as a leading 1 wants
    scale = math.floor(math.log10(abs(value))) if value != 0 else exponent
    if scale >= 6 or max(scale, exponent) <= -4:  # scientific notation: (m ± e)×10^k
        shift = scale if value != 0 else exponent
        m, e = value / 10 ** shift, rounded_error / 10 ** shift
        decimals = max(0, shift - place)
        return f"({m:.{decimals}f} ± {e:.{decimals}f})×10^{shift}"
    decimals = max(0, -place)
    v = round(value, -place)
    return f"{v:.{decimals}f} ± {rounded_error:.{decimals}f}"


MAKERS = {"time_series": time_series, "aggregation_distribution": aggregation_distribution,
          "radial_distribution": radial_distribution, "configuration": configuration}
FIGURES = tuple(MAKERS)
"""The figures `plot_run` writes, as <name>.png and <name>.pdf."""


def plot_run(directory: Union[str, Path], figures: Tuple[str, ...] = FIGURES) -> Dict[str, Figure]:
    """Writes each figure (PNG and PDF) and report.html into the run directory.

    Returns {name: figure}; the figures stay open for inspection (close them
    with matplotlib.pyplot.close)."""
    from .report import report_html

    run = read_run(directory)
    made: Dict[str, Figure] = {}
    for name in figures:
        fig = MAKERS[name](run)
        save(fig, run.directory, name)
        made[name] = fig
    (run.directory / "report.html").write_text(report_html(run, made), encoding="utf-8")
    return made
