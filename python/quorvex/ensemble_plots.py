"""Figures and report of ensembles (quorvex-run-mpi: parallel tempering,
independent replicas) and of a series of runs (a directory of run directories).

Layouts read: a tempering run holds summary.json ("mode": "tempering", the
temperatures, the exchange pairs, each temperature's results), walks.csv
(the temperature of every replica at every exchange round) and
temperature-<k>/ (timeseries.csv, summary.json per temperature slot); a
replica run holds summary.json ("mode": "replicas") and replica-<k>/
(quorvex-run's timeseries.csv and summary.json).
"""
from __future__ import annotations

import html
import json
import math
import re
from pathlib import Path
from typing import Dict, List, Optional, Union

import matplotlib.pyplot as plt
import numpy as np
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

from . import plots, report
from .readers import read_csv, read_description, read_run

PathLike = Union[str, Path]

SERIES_COLUMNS = ("energy", "rg2", "H", "Rg2")
"""Observables drawn per temperature or replica, in this order, of those a
series has: a temperature's series has the ensemble's columns (energy, rg2), a
replica's quorvex-run's (H, Rg2)."""


def _numbered(directory: Path, prefix: str) -> List[Path]:
    found = [(int(m.group(1)), p) for p in directory.glob(f"{prefix}-*")
             if p.is_dir() and (m := re.fullmatch(rf"{prefix}-(\d+)", p.name))]
    return [p for _, p in sorted(found)]


def ensemble_kind(directory: PathLike) -> Optional[str]:
    """'tempering', 'replicas', 'series' or None (a single run or not a run)."""
    d = Path(directory)
    summary = d / "summary.json"
    if summary.is_file():
        try:
            mode = json.loads(summary.read_text()).get("mode")
        except (ValueError, AttributeError):
            mode = None
        if mode in ("tempering", "replicas"):
            return mode
    if _numbered(d, "temperature") and (d / "walks.csv").is_file():
        return "tempering"
    if _numbered(d, "replica") and not list(d.glob("Coord_S=*_.txt")):
        return "replicas"
    if not (d / "_init.dat").is_file() and series_members(d):
        return "series"
    return None


def series_members(directory: Path) -> List[Path]:
    """Run directories inside `directory` that finished (summary.json and _init.dat)."""
    return sorted(p for p in directory.iterdir()
                  if p.is_dir() and (p / "_init.dat").is_file() and (p / "summary.json").is_file())


class Ensemble:
    """A tempering or replica run directory."""

    def __init__(self, directory: PathLike) -> None:
        self.directory = Path(directory)
        self.kind = ensemble_kind(self.directory)
        if self.kind not in ("tempering", "replicas"):
            raise ValueError(f"{self.directory} is not a tempering or replica run of quorvex-run-mpi")
        path = self.directory / "summary.json"
        if not path.is_file():
            raise FileNotFoundError(2, "the ensemble's summary.json (written when the run ends)", str(path))
        self.summary = json.loads(path.read_text())
        replicas = _numbered(self.directory, "replica")
        self.description = read_description(replicas[0] if replicas else self.directory)
        self.members = _numbered(self.directory, "temperature" if self.kind == "tempering" else "replica")

    def member_label(self, k: int) -> str:
        if self.kind == "tempering":
            return f"$k_BT$ = {self.temperatures[k]:g}"
        return f"replica {k}"

    @property
    def temperatures(self) -> List[float]:
        if self.kind == "tempering":
            return [float(t) for t in self.summary["temperatures"]]
        return [float(self.summary["temperature"])] * len(self.members)

    def series(self, k: int) -> Dict[str, np.ndarray]:
        return read_csv(self.members[k] / "timeseries.csv")

    def member_summary(self, k: int) -> dict:
        return json.loads((self.members[k] / "summary.json").read_text())


def _colours(count: int) -> list:
    cmap = plt.get_cmap("plasma")
    return [cmap(0.1 + 0.75 * i / max(count - 1, 1)) for i in range(count)]


@plots.styled
def member_series(ens: Ensemble) -> Figure:
    """Each temperature's (or replica's) time series with its equilibration
    cut and production mean ± error band."""
    columns = [c for c in SERIES_COLUMNS if c in ens.series(0)]
    fig, axes = plots._new_figure(len(columns), 1, (6.4, 2.0 * len(columns) + 0.8), sharex=True, squeeze=False)
    axes = axes[:, 0]
    colours = _colours(len(ens.members))
    fig.quorvex_data = {"columns": columns, "members": []}
    for k in range(len(ens.members)):
        table, summary = ens.series(k), ens.member_summary(k)
        cut = plots.equilibration_cut(summary)
        drawn = {"sweep": table["sweep"], "cut": cut}
        for ax, column in zip(axes, columns):
            band = plots.draw_series(ax, table["sweep"], table[column], column, plots.estimate_of(summary, column),
                                     cut, colour=colours[k], label=ens.member_label(k))
            drawn[column] = table[column]
            drawn[f"{column} band"] = band
        fig.quorvex_data["members"].append(drawn)
    axes[-1].set_xlabel("time (Monte Carlo sweeps)")
    axes[0].legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=min(4, len(ens.members)))
    fig.align_ylabels(axes)
    return fig


@plots.styled
def exchange_acceptance(ens: Ensemble) -> Figure:
    """Exchange acceptance of each neighbouring pair of temperatures with its
    binomial error; where none was accepted, the 95 % upper limit."""
    pairs = ens.summary["pairs"]
    fig, ax = plots._new_figure(1, 1, (6.4, 3.2))
    x = np.arange(len(pairs))
    rate = np.array([p["acceptance"] for p in pairs], dtype=float)
    error = np.array([p["acceptance_error"] if isinstance(p.get("acceptance_error"), (int, float)) else np.nan
                      for p in pairs])
    ax.bar(x, rate, width=0.6, color="C0", yerr=np.nan_to_num(error), ecolor="0.2")
    limits = []
    for i, p in enumerate(pairs):
        limit = p.get("acceptance_limit_95")
        if p["accepted"] == 0 and isinstance(limit, (int, float)):
            ax.errorbar([i], [limit], yerr=[[0.03], [0]], uplims=True, color="C3", lw=0.8)
            ax.text(i, limit, f" < {limit:.2g} (95 %)", color="C3", va="bottom", ha="center", fontsize=7)
            limits.append(limit)
        else:
            limits.append(np.nan)
        ax.text(i, 0.01, f"{p['accepted']}/{p['attempted']}", ha="center", va="bottom", fontsize=7, color="w")
    ax.axhspan(0.2, 0.4, color="C2", alpha=0.12, lw=0, label="target 20–40 %")
    ax.set_xticks(x, [f"{p['low']:g} ↔ {p['high']:g}" for p in pairs])
    ax.set_xlabel("neighbouring temperatures $k_BT$ (ε)")
    ax.set_ylabel("exchange acceptance (fraction)")
    ax.set_ylim(0, max(1.0, float(np.nanmax(np.append(rate, 0)))))
    ax.legend(loc="upper right")
    fig.quorvex_data.update({"acceptance": rate, "error": error, "limit": np.array(limits),
                             "pairs": [(p["low"], p["high"]) for p in pairs]})
    return fig


@plots.styled
def replica_walks(ens: Ensemble) -> Figure:
    """Each replica's temperature against sweeps (walks.csv)."""
    walks = read_csv(ens.directory / "walks.csv")
    names = [n for n in walks if n.startswith("replica-")]
    fig, ax = plots._new_figure(1, 1, (6.4, 3.4))
    colours = _colours(len(names))
    for name, colour in zip(names, colours):
        ax.step(walks["sweep"], walks[name], where="post", lw=0.9, color=colour, label=name.replace("-", " "))
        fig.quorvex_data[name] = walks[name]
    ax.set_yticks(ens.temperatures)
    ax.yaxis.set_minor_locator(plt.NullLocator())
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlabel("time (Monte Carlo sweeps)")
    ax.set_ylabel("temperature $k_BT$ (ε)")
    ax.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=min(4, len(names)))
    fig.quorvex_data["sweep"] = walks["sweep"]
    return fig


def per_molecule(column: str) -> bool:
    return column in ("energy", "tail_tail", "head_head", "head_tail")


@plots.styled
def observables_vs_temperature(ens: Ensemble) -> Figure:
    """Production means ± standard error of each temperature (per molecule
    for the energy)."""
    results = [entry["results"] for entry in ens.summary["by_temperature"]]
    temps = np.array([entry["temperature"] for entry in ens.summary["by_temperature"]], dtype=float)
    columns = [c for c in SERIES_COLUMNS if c in results[0]]
    fig, axes = plots._new_figure(len(columns), 1, (6.4, 2.3 * len(columns) + 0.5), sharex=True, squeeze=False)
    axes = axes[:, 0]
    m = ens.description.molecules
    fig.quorvex_data["temperature"] = temps
    for ax, column in zip(axes, columns):
        scale = 1.0 / m if per_molecule(column) else 1.0
        mean = np.array([r[column]["mean"] for r in results], dtype=float) * scale
        error = np.array([r[column]["error"] if r[column].get("error") is not None else np.nan
                          for r in results], dtype=float) * scale
        ax.errorbar(temps, mean, yerr=error, marker="o", ms=3.5, lw=0.9, color="C0")
        symbol, name, unit, _ = plots._quantity(column)
        ax.set_ylabel(f"{symbol}/M ({unit})" if per_molecule(column) else plots.axis_label(column))
        ax.text(0.01, 0.96, name + (" per molecule" if per_molecule(column) else ""), transform=ax.transAxes,
                ha="left", va="top", fontsize=7, color="0.3")
        fig.quorvex_data[column] = mean
        fig.quorvex_data[f"{column} error"] = error
    axes[-1].set_xlabel("temperature $k_BT$ (ε)")
    fig.align_ylabels(axes)
    return fig


@plots.styled
def replica_means(ens: Ensemble) -> Figure:
    """Each replica's production mean ± blocking error, and the combined mean
    ± the error from the spread of the replicas (band)."""
    columns = [c for c in SERIES_COLUMNS if c in ens.summary["results"]]
    fig, axes = plots._new_figure(1, len(columns), (6.4, 3.2), squeeze=False, layout="constrained")
    axes = axes[0]
    k = np.arange(len(ens.members))
    for ax, column in zip(axes, columns):
        entries = [ens.member_summary(i)["results"][column] for i in k]
        mean = np.array([e["mean"] for e in entries], dtype=float)
        error = np.array([e["error"] if e.get("error") is not None else np.nan for e in entries], dtype=float)
        ax.errorbar(k, mean, yerr=error, marker="o", ls="", ms=4, color="C0", label="replica ± blocking error")
        combined = ens.summary["results"][column]
        ax.axhline(combined["mean"], color="C1", lw=1)
        ax.axhspan(combined["mean"] - combined["spread_error"], combined["mean"] + combined["spread_error"],
                   color="C1", alpha=0.25, lw=0, label="all replicas ± spread error")
        ax.set_xticks(k)
        ax.xaxis.set_minor_locator(plt.NullLocator())
        ax.set_xlabel("replica (index)")
        ax.set_ylabel(plots.axis_label(column))
        fig.quorvex_data[column] = mean
        fig.quorvex_data[f"{column} error"] = error
        fig.quorvex_data[f"{column} combined"] = (combined["mean"], combined["spread_error"])
        ax.set_xlim(-0.5, len(k) - 0.5)
    axes[0].legend(loc="best", fontsize=7)
    return fig


TEMPERING_FIGURES = {"temperature_series": member_series, "exchange_acceptance": exchange_acceptance,
                     "replica_walks": replica_walks, "observables_vs_temperature": observables_vs_temperature}
REPLICA_FIGURES = {"replica_series": member_series, "replica_means": replica_means}


def ensemble_report(ens: Ensemble, figures: Dict[str, Figure]) -> str:
    d = ens.description
    side = 2 * d.edge + 1
    chains = report.chain_html(d.heads, d.segments)
    n = len(ens.members)
    if ens.kind == "tempering":
        heading = f"Parallel tempering of {d.molecules} {chains} chains in a {side}³ box, {n} temperatures"
        what = (f"Parallel tempering: {n} replicas of {d.molecules} amphiphilic chains {chains} in a periodic "
                f"simple-cubic box of {side}³ sites, at k<sub>B</sub>T = "
                f"{', '.join(f'{t:g}' for t in ens.temperatures)} ε, neighbours exchanging every "
                f"{ens.summary.get('exchange_every')} sweeps, {ens.summary.get('sweeps')} sweeps in all.")
        by_t = ens.summary["by_temperature"]
        flagged = False
        head = "".join(f"<th>k<sub>B</sub>T = {e['temperature']:g}</th>" for e in by_t)
        body = ""
        for column in by_t[0]["results"]:
            cells = []
            for entry in by_t:
                value = entry["results"].get(column, {})
                text, mark = report.result_cell(value) if isinstance(value.get("mean"), (int, float)) else ("–", False)
                flagged |= mark
                cells.append(f"<td class='num'>{html.escape(text)}</td>")
            body += f"<tr><td>{report.quantity_html(column)}</td>{''.join(cells)}</tr>"
        matrix = f"<table><thead><tr><th>quantity</th>{head}</tr></thead><tbody>{body}</tbody></table>"
        if flagged:
            matrix += f"<p class='note'>{html.escape(report.NOT_TRUSTWORTHY)}</p>"
        pairs = [(f"{p['low']:g} ↔ {p['high']:g}",
                  f"{plots.format_with_error(p['acceptance'], p.get('acceptance_error'))} "
                  f"({p['accepted']} of {p['attempted']})" if p["accepted"] else
                  f"0 of {p['attempted']} (below {p['acceptance_limit_95']:.2g} with 95 % confidence)")
                 for p in ens.summary["pairs"]]
        tables = ("<p>Production means at each temperature ± standard error by blocking.</p>" + matrix +
                  "<h3>Exchange acceptance</h3>" + report._table(pairs, ("pair", "acceptance")))
        if any(p["acceptance"] < 0.2 for p in ens.summary["pairs"]):
            t = ens.temperatures
            tables += ("<p class='note'>Some pairs exchange less than 20 % of the time: replicas hardly travel "
                       "between those temperatures. A ladder with about equal acceptance comes from pilot runs: "
                       f"<code>python3 -m quorvex.ladder {t[0]:g},{t[-1]:g} {html.escape(ens.directory.name)}</code>."
                       "</p>")
        command = (f"mpirun -np {n} quorvex-run-mpi --temperatures {','.join(f'{t:g}' for t in ens.temperatures)} "
                   f"--sweeps {ens.summary.get('sweeps')} --exchange-every {ens.summary.get('exchange_every')} "
                   f"--seed {ens.summary.get('seed')} {ens.directory.name}")
    else:
        heading = f"{n} independent replicas of {d.molecules} {chains} chains in a {side}³ box"
        what = (f"{n} independent replicas of {d.molecules} amphiphilic chains {chains} in a periodic simple-cubic "
                f"box of {side}³ sites at k<sub>B</sub>T = {ens.summary['temperature']:g} ε, "
                f"{ens.summary.get('sweeps')} sweeps each.")
        rows = [(report.quantity_html(c), plots.format_with_error(v["mean"], v.get("spread_error")))
                for c, v in ens.summary["results"].items()]
        tables = ("<p>Mean over the replicas ± the error from their spread (itself uncertain by about "
                  f"1/√(2(K−1)) = {100 / math.sqrt(2 * (n - 1)):.0f} % with K = {n}).</p>" if n > 1 else "") + \
            report._table(rows)
        command = (f"mpirun -np {n} quorvex-run-mpi --replicas --temperature {ens.summary['temperature']:g} "
                   f"--sweeps {ens.summary.get('sweeps')} --seed {ens.summary.get('seed')} {ens.directory.name}")
    caps = {
        "temperature_series": "Time series of each temperature slot; dashed line: equilibration cut; lines and "
                              "bands: production mean ± standard error by blocking.",
        "replica_series": "Time series of each replica; dashed line: equilibration cut; lines and bands: "
                          "production mean ± standard error by blocking.",
        "exchange_acceptance": "Exchange acceptance per neighbouring pair with its binomial error (which ignores "
                               "correlation between rounds); where none was accepted, the 95 % upper limit. "
                               "Shaded: the 20–40 % that lets replicas travel.",
        "replica_walks": "Each replica's walk through the temperatures: a replica that visits the whole "
                         "ladder decorrelates at the high temperatures.",
        "observables_vs_temperature": "Production means ± standard error by blocking against temperature.",
        "replica_means": "Each replica's mean ± blocking error; line and band: the mean over replicas ± the "
                         "error from their spread.",
    }
    parts = [f"<h1>{heading}</h1>", f"<p class='lead'>{what}</p>", "<h2>Results</h2>", tables,
             "<h2>Figures</h2>"]
    for name in figures:
        parts.append(f"<figure id='{name}'><img src='{name}.png' alt='{name}'><figcaption><b>"
                     f"{name.replace('_', ' ').capitalize()}.</b> {html.escape(caps[name])} Vector version: "
                     f"<a href='{name}.pdf'>{name}.pdf</a>.</figcaption></figure>")
    parts.append("<h2>Parameters</h2>" + report._table(
        [(html.escape(line.label or name), f"{line.value:g}") for name, line in zip(d.as_dict(), d.init)],
        ("parameter", "value")))
    parts.append(f"<h2>Reproduce</h2><pre>{html.escape(command)}</pre>")
    return report.page(heading, "".join(parts))


def plot_ensemble(directory: PathLike) -> Dict[str, Figure]:
    """Writes the figures (PNG and PDF) and report.html of a tempering or replica run."""
    ens = Ensemble(directory)
    makers = TEMPERING_FIGURES if ens.kind == "tempering" else REPLICA_FIGURES
    made = {}
    for name, maker in makers.items():
        fig = maker(ens)
        plots.save(fig, ens.directory, name)
        made[name] = fig
    (ens.directory / "report.html").write_text(ensemble_report(ens, made), encoding="utf-8")
    return made


# ---- a series of runs ---------------------------------------------------------------------

SERIES_OBSERVABLES = ("free_chains", "mean_aggregation", "H_per_molecule")


def series_data(directory: PathLike) -> Dict[str, np.ndarray]:
    """Volume fraction and production means ± errors of every run of a series."""
    members = series_members(Path(directory))
    if not members:
        raise FileNotFoundError(2, "run directories with summary.json", str(directory))
    rows = []
    for p in members:
        run = read_run(p)
        d = run.description
        fraction = d.molecules * d.segments / (2 * d.edge + 1) ** 3
        results = run.summary.get("results", {})
        rows.append((p.name, fraction, d.molecules, results))
    rows.sort(key=lambda r: r[1])
    data: Dict[str, np.ndarray] = {"runs": np.array([r[0] for r in rows]),
                                   "fraction": np.array([r[1] for r in rows])}
    molecules = np.array([r[2] for r in rows], dtype=float)
    for column in SERIES_OBSERVABLES:
        mean = np.array([r[3].get(column, {}).get("mean", np.nan) for r in rows], dtype=float)
        error = np.array([(r[3].get(column, {}).get("error") or np.nan) for r in rows], dtype=float)
        if column == "free_chains":  # as a volume fraction of free chains: the CMC plot
            mean, error = mean / molecules * data["fraction"], error / molecules * data["fraction"]
        data[column], data[f"{column} error"] = mean, error
    return data


@plots.styled
def observables_vs_concentration(directory: PathLike) -> Figure:
    """Free-chain concentration, mean aggregation number and enthalpy per
    molecule against the total volume fraction of chains."""
    data = series_data(directory)
    fig, axes = plots._new_figure(3, 1, (6.4, 6.6), sharex=True)
    x = 100 * data["fraction"]
    labels = {"free_chains": "free chains $\\phi_1$ (% of sites)",
              "mean_aggregation": plots.axis_label("mean_aggregation"),
              "H_per_molecule": plots.axis_label("H_per_molecule")}
    for ax, column in zip(axes, SERIES_OBSERVABLES):
        scale = 100.0 if column == "free_chains" else 1.0
        ax.errorbar(x, scale * data[column], yerr=scale * data[f"{column} error"], marker="o", ms=3.5, lw=0.9)
        ax.set_ylabel(labels[column])
        fig.quorvex_data[column] = scale * data[column]
    axes[0].plot(x, x, color="0.5", ls=":", lw=0.8, label="all chains free ($\\phi_1 = \\phi$)")
    axes[0].legend(loc="upper left")
    axes[-1].set_xlabel("volume fraction of chains $\\phi$ (% of sites)")
    fig.align_ylabels(axes)
    fig.quorvex_data.update({"fraction": data["fraction"], "runs": data["runs"]})
    return fig


def plot_series(directory: PathLike) -> Dict[str, Figure]:
    """Writes observables_vs_concentration (PNG and PDF) and report.html into a directory of runs."""
    d = Path(directory)
    fig = observables_vs_concentration(d)
    plots.save(fig, d, "observables_vs_concentration")
    runs = ", ".join(html.escape(str(r)) for r in fig.quorvex_data["runs"])
    body = (f"<h1>A series of {len(fig.quorvex_data['runs'])} runs against concentration</h1>"
            f"<p class='lead'>Runs: {runs}; each has its own report.html.</p><h2>Figures</h2>"
            "<figure id='observables_vs_concentration'><img src='observables_vs_concentration.png' "
            "alt='observables_vs_concentration'><figcaption><b>Observables against concentration.</b> Production "
            "means ± standard error by blocking of each run against its volume fraction of chains; top, the "
            "volume fraction of free chains (it levels off at the critical micelle concentration). Vector "
            "version: <a href='observables_vs_concentration.pdf'>observables_vs_concentration.pdf</a>."
            "</figcaption></figure>")
    (d / "report.html").write_text(report.page(f"A series of runs in {d.name}", body), encoding="utf-8")
    return {"observables_vs_concentration": fig}
