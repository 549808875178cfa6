"""Figures of a run and its one-page report (matplotlib, Agg backend).

Every figure keeps the arrays it plots in `figure.quorvex_data` (a dict), so
that what is drawn can be compared with the run's files.
"""
from __future__ import annotations

import html
import math
import re
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple, Union

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from . import analysis  # noqa: E402
from .readers import Run, read_run  # noqa: E402

def run_title(run: Run) -> str:
    """One line saying what the run was."""
    d = run.description
    text = (f"{d.molecules} chains of {d.segments} segments ({d.heads} heads), "
            f"box {2 * d.edge + 1}³ (EDGE {d.edge}), {d.sweeps} sweeps")
    summary = _summary(run)
    temperature = summary.get("temperature") if summary else None
    if isinstance(temperature, (int, float)):
        text += f", T = {temperature:g}"
    return text


def _summary(run: Run) -> Optional[dict]:
    return run.summary if (run.directory / "summary.json").is_file() else None


def _column(table: Dict[str, np.ndarray], *patterns: str) -> Optional[str]:
    """The first column whose name matches one of the patterns, tried in order."""
    for pattern in patterns:
        for name in table:
            if re.search(pattern, name, re.IGNORECASE) and table[name].dtype.kind == "f":
                return name
    return None


def _new_figure(title: str, nrows: int = 1, size: Tuple[float, float] = (8, 5), **kw) -> Tuple[Figure, Any]:
    fig, axes = plt.subplots(nrows, 1, figsize=size, **kw)
    fig.suptitle(title, fontsize=10)
    fig.quorvex_data = {}
    return fig, axes


# ---- energy and largest aggregation number against sweeps ----------------------

def _series_from_timeseries(run: Run) -> Optional[Dict[str, np.ndarray]]:
    table = run.timeseries if (run.directory / "timeseries.csv").is_file() else None
    if not table:
        return None
    sweep = _column(table, r"^sweep")
    energy = _column(table, r"^(h|energy).*per.*mol", r"^h$", r"energy")
    largest = _column(table, r"largest")
    if sweep is None or energy is None or largest is None:
        return None
    return {"sweep": table[sweep], "energy": table[energy], "largest": table[largest],
            "source": np.array(f"timeseries.csv columns {sweep}, {energy}, {largest}")}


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
    return {"sweep": np.array(steps, dtype=float), "energy": np.array(energy),
            "largest": np.array(largest, dtype=float),
            "source": np.array("snapshots Coord_S=<S>_.txt and Lattice_S=<S>_.txt")}


def energy_and_largest(run: Run) -> Figure:
    """Energy per molecule and largest aggregation number against sweeps."""
    data = _series_from_timeseries(run) or series_from_snapshots(run)
    fig, (top, bottom) = _new_figure(run_title(run), 2, (8, 6), sharex=True)
    top.plot(data["sweep"], data["energy"], marker=".", lw=1)
    top.set_ylabel("energy per molecule (ε)")
    top.set_title(f"from {data['source']}", fontsize=8)
    bottom.plot(data["sweep"], data["largest"], marker=".", lw=1, color="tab:red")
    bottom.set_ylabel("largest aggregation number (molecules)")
    bottom.set_xlabel("time (Monte Carlo sweeps)")
    fig.quorvex_data.update(data)
    return fig


# ---- aggregation-number distribution ------------------------------------------------

def _distribution_from_file(run: Run) -> Optional[Dict[str, np.ndarray]]:
    table = run.aggregates if (run.directory / "aggregates.csv").is_file() else None
    if not table:
        return None
    size = _column(table, r"^(n|size|aggregation)", r"aggregation")
    share = _column(table, r"number.*fraction", r"fraction", r"count")
    if size is None or share is None:
        return None
    return {"aggregation": table[size], "share": table[share],
            "source": np.array(f"aggregates.csv columns {size}, {share}")}


def distribution_from_snapshot(run: Run, step: int) -> Dict[str, np.ndarray]:
    """Number fraction of aggregates of each aggregation number in one snapshot."""
    d = run.description
    sizes = analysis.aggregate_sizes(analysis.aggregates(run.coordinates(step), d.edge))
    counts = np.bincount(sizes)
    present = np.nonzero(counts)[0]
    return {"aggregation": present.astype(float), "share": counts[present] / sizes.size,
            "source": np.array(f"snapshot Coord_S={step}_.txt")}


def aggregation_distribution(run: Run) -> Figure:
    """The aggregation-number distribution (number fractions)."""
    data = _distribution_from_file(run)
    if data is None:
        steps = run.snapshot_steps()
        if not steps:
            raise FileNotFoundError(f"{run.directory} has neither aggregates.csv nor a snapshot")
        data = distribution_from_snapshot(run, steps[-1])
    fig, ax = _new_figure(run_title(run))
    ax.bar(data["aggregation"], data["share"], width=0.8)
    ax.set_xlabel("aggregation number (molecules per aggregate)")
    ax.set_ylabel("number fraction (of all aggregates)")
    ax.set_title(f"from {data['source']}", fontsize=8)
    fig.quorvex_data.update(data)
    return fig


# ---- radial distribution shares -------------------------------------------------------

def _last_radial_step(run: Run) -> int:
    steps = sorted(int(m.group(1)) for p in run.directory.glob("Radial_GlobDist_S=*_.txt")
                   if (m := re.match(r"^Radial_GlobDist_S=(-?\d+)_\.txt$", p.name)))
    if not steps:
        raise FileNotFoundError(f"{run.directory} has no Radial_GlobDist_S=<S>_.txt")
    return steps[-1]


def radial_shares(run: Run) -> Figure:
    """Shares of empty, tail and head pairs against distance, last analysis."""
    step = _last_radial_step(run)
    radial = run.radial(step)
    fig, ax = _new_figure(run_title(run))
    for name, colour in (("empty", "tab:blue"), ("tail", "tab:red"), ("head", "tab:green")):
        ax.plot(radial["distance"], radial[name], marker=".", lw=1, color=colour, label=f"{name}–{name}")
    ax.set_xlabel("distance (lattice units)")
    ax.set_ylabel("share of like pairs at that distance (fraction)")
    ax.set_title(f"global radial distribution at sweep {step}", fontsize=8)
    ax.legend()
    fig.quorvex_data.update({"step": np.array(step), "distance": radial["distance"],
                             "empty": radial["empty"], "tail": radial["tail"], "head": radial["head"]})
    return fig


# ---- 3-D picture of the last configuration ------------------------------------------------

def configuration(run: Run) -> Figure:
    """The last snapshot's segments in the box, coloured by aggregate (free
    chains grey, heads drawn larger)."""
    steps = run.snapshot_steps()
    if not steps:
        raise FileNotFoundError(f"{run.directory} has no Coord_S=<S>_.txt snapshot")
    d = run.description
    chains = run.coordinates(steps[-1])
    labels = analysis.aggregates(chains, d.edge)
    sizes = analysis.aggregate_sizes(labels)
    fig = plt.figure(figsize=(7, 7))
    fig.suptitle(run_title(run), fontsize=10)
    fig.quorvex_data = {}
    ax = fig.add_subplot(projection="3d")
    xyz = analysis.wrap(chains[..., :3], d.edge).reshape(-1, 3)
    segment_labels = np.repeat(labels, chains.shape[1])
    in_aggregate = sizes[segment_labels] > 1
    palette = plt.get_cmap("tab20")
    colours = np.where(in_aggregate[:, None], palette(segment_labels % 20), (0.7, 0.7, 0.7, 0.4))
    heads = chains[..., 3].reshape(-1) == analysis.HEAD
    ax.scatter(*xyz.T, c=colours, s=np.where(heads, 14, 5), depthshade=False)
    for axis_set, name in ((ax.set_xlabel, "x"), (ax.set_ylabel, "y"), (ax.set_zlabel, "z")):
        axis_set(f"{name} (lattice units)")
    limit = (-d.edge - 0.5, d.edge + 0.5)
    ax.set_xlim(*limit), ax.set_ylim(*limit), ax.set_zlim(*limit)
    ax.set_title(f"sweep {steps[-1]}: {int((sizes > 1).sum())} aggregates of 2 or more, "
                 f"largest {int(sizes.max())}; free chains grey", fontsize=8)
    fig.quorvex_data.update({"step": np.array(steps[-1]), "chains": chains, "labels": labels})
    return fig


# ---- report -------------------------------------------------------------------------------

def _value_with_error(entry: object) -> Optional[str]:
    if not isinstance(entry, dict):
        return None
    value = next((entry[k] for k in ("mean", "value") if k in entry), None)
    error = next((entry[k] for k in ("error", "stderr", "standard_error", "sem") if k in entry), None)
    if not isinstance(value, (int, float)):
        return None
    if isinstance(error, (int, float)) and math.isfinite(error):
        caution = " (too few independent blocks: the error bar is not trustworthy)" \
            if entry.get("trustworthy") is False else ""
        return f"{value:.6g} ± {error:.2g}{caution}"
    return f"{value:.6g} (no error bar: {entry.get('note', 'none given')})"


def _summary_rows(summary: object, prefix: str = "") -> List[Tuple[str, str]]:
    """Flattens summary.json into (name, text) rows; results as value ± error."""
    rows: List[Tuple[str, str]] = []
    if isinstance(summary, dict):
        for key, value in summary.items():
            name = f"{prefix}{key}"
            shown = _value_with_error(value)
            if shown is not None:
                rows.append((name, shown))
            elif isinstance(value, dict):
                rows.extend(_summary_rows(value, name + "."))
            else:
                rows.append((name, str(value)))
    return rows


def _table(rows: List[Tuple[str, str]]) -> str:
    body = "".join(f"<tr><td>{html.escape(a)}</td><td>{html.escape(b)}</td></tr>" for a, b in rows)
    return f"<table>{body}</table>"


def report_html(run: Run, images: List[str]) -> str:
    """The report page: parameters, results with error bars, the figures."""
    d = run.description
    params = [(f"_init.dat: {line.label or name}", f"{line.value:g}")
              for name, line in zip(d.as_dict(), d.init)]
    if d.strategy is not None:
        params.append(("_strategy.dat thresholds", " ".join(f"{v:g}" for v in d.strategy)))
    params += [(f"{name}: {line.label}", f"{line.value:g}" if isinstance(line.value, float) else line.value)
               for name, lines in d.extra.items() for line in lines]
    summary = _summary(run)
    if summary is not None:
        results = _table(_summary_rows(summary))
    else:
        results = ("<p>No summary.json in this run directory, so no results with error bars: "
                   "the figures below come from the run's snapshots, and single snapshots carry "
                   "no error bar.</p>")
    figures = "".join(f'<p><img src="{html.escape(name)}" alt="{html.escape(name)}"></p>' for name in images)
    title = html.escape(run_title(run))
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title>"
            "<style>body{font-family:sans-serif;max-width:60em}td{padding:0 1em}</style></head><body>"
            f"<h1>Quorvex run {html.escape(str(run.directory))}</h1><p>{title}</p>"
            f"<h2>Parameters</h2>{_table(params)}<h2>Results</h2>{results}"
            f"<h2>Figures</h2>{figures}</body></html>\n")


MAKERS = {"energy_and_largest": energy_and_largest, "aggregation_distribution": aggregation_distribution,
          "radial_shares": radial_shares, "configuration": configuration}
FIGURES = tuple(MAKERS)
"""The figures `plot_run` writes, as <name>.png."""


def plot_run(directory: Union[str, Path], figures: Tuple[str, ...] = FIGURES) -> Dict[str, Figure]:
    """Writes <name>.png for each figure and report.html into the run directory.

    Returns {name: figure}; the figures stay open for inspection (close them
    with matplotlib.pyplot.close)."""
    run = read_run(directory)
    made: Dict[str, Figure] = {}
    for name in figures:
        fig = MAKERS[name](run)
        fig.savefig(run.directory / f"{name}.png", dpi=100)
        made[name] = fig
    page = report_html(run, [f"{name}.png" for name in made])
    (run.directory / "report.html").write_text(page, encoding="utf-8")
    return made
