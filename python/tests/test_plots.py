"""Figures, report and the command line, on run directories written through Library."""
from __future__ import annotations

import importlib.util
import itertools
import json
import math
import os
import re
import shutil
import subprocess
import sys
import types
from pathlib import Path

import matplotlib.image
import matplotlib.pyplot as plt
import numpy as np
import pytest

import quorvex
from conftest import EDGE, HEADN, M, N, sweep, write_run_files
from quorvex import plots
from quorvex.__main__ import main

STEPS = (10, 20, 30)


def brute_force_labels(chains: np.ndarray) -> np.ndarray:
    """Aggregate of every molecule by checking every pair of tail segments (periodic)."""
    side = 2 * EDGE + 1
    tails = [chains[m][chains[m, :, 3] == 1, :3] for m in range(M)]
    parent = list(range(M))

    def root(i: int) -> int:
        while parent[i] != i:
            i = parent[i]
        return i

    for a, b in itertools.combinations(range(M), 2):
        diff = (tails[a][:, None, :] - tails[b][None, :, :] + EDGE) % side - EDGE
        if np.any(np.abs(diff).sum(axis=-1) == 1):
            parent[root(a)] = root(b)
    return np.array([root(i) for i in range(M)])


def brute_force_largest(chains: np.ndarray) -> int:
    return max(np.bincount(brute_force_labels(chains)))


def brute_force_g(chains: np.ndarray, bins: np.ndarray) -> dict:
    """Intermolecular g(r) per pair of kinds, pair by pair: the pairs in each
    bin over (pairs of those kinds) x (share of box sites at that distance)."""
    side = 2 * EDGE + 1
    shell = np.zeros(len(bins) - 1)
    for v in itertools.product(range(-EDGE, EDGE + 1), repeat=3):
        if any(v):
            k = np.searchsorted(bins, math.sqrt(sum(c * c for c in v)), side="right") - 1
            if 0 <= k < len(shell):
                shell[k] += 1
    segs = [(m, tuple(seg[:3]), int(seg[3])) for m in range(M) for seg in chains[m]]
    found = {key: np.zeros(len(shell)) for key in ("tail–tail", "tail–head", "head–head")}
    total = dict.fromkeys(found, 0)
    for (ma, a, ka), (mb, b, kb) in itertools.combinations(segs, 2):
        if ma == mb:
            continue
        key = {(1, 1): "tail–tail", (2, 2): "head–head"}.get((ka, kb), "tail–head")
        total[key] += 1
        r = math.sqrt(sum(((x - y + EDGE) % side - EDGE) ** 2 for x, y in zip(a, b)))
        k = np.searchsorted(bins, r, side="right") - 1
        if 0 <= k < len(shell):
            found[key][k] += 1
    return {key: found[key] / (total[key] * shell / (side ** 3 - 1)) for key in found}


@pytest.fixture(scope="module")
def run_dir(library_path: Path, tmp_path_factory: pytest.TempPathFactory) -> dict:
    """A run directory as the host program leaves it: snapshots, radial
    distributions and micelle files of three analyses, with the library's
    mean energies and brute-force largest aggregates of each."""
    directory = tmp_path_factory.mktemp("run")
    write_run_files(directory, sweeps=STEPS[-1])
    lib = quorvex.Library(library_path, directory=directory, echo=False)
    for mol in range(1, M + 1):
        lib.saw(mol, M + 1, N, HEADN, EDGE)
    rng = np.random.default_rng(21)
    energy, largest = [], []
    for step in STEPS:
        sweep(lib, rng, 1)
        lib.find(N, M, 0, EDGE, HEADN, 1, 0, step)
        lib.radial(EDGE, 0, step)
        lib.dump(M, N, EDGE, 0, step)
        energy.append(np.mean([lib.energy(mol, N, EDGE) for mol in range(1, M + 1)]))
        largest.append(brute_force_largest(lib.chains(M, N)))
    return {"dir": directory, "energy": energy, "largest": largest}


def assert_not_blank(png: Path) -> None:
    pixels = matplotlib.image.imread(png)
    assert pixels.shape[0] > 100 and pixels[..., :3].var() > 1e-3, f"{png} is blank"


def assert_vector_file(pdf: Path) -> None:
    head = pdf.read_bytes()[:5]
    assert head == b"%PDF-", f"{pdf} is not a PDF"


def plotted_lines(ax) -> list:
    """(x, y) of every data line of an axes (reference lines of two points left out)."""
    return [(np.asarray(l.get_xdata(), float), np.asarray(l.get_ydata(), float)) for l in ax.lines
            if len(l.get_xdata()) > 2]


def test_plot_run_draws_the_run_files_data(run_dir):
    d = run_dir["dir"]
    figures = plots.plot_run(d)
    try:
        assert set(figures) == set(plots.FIGURES)
        for name, fig in figures.items():
            assert_not_blank(d / f"{name}.png")
            assert_vector_file(d / f"{name}.pdf")
            for ax in fig.axes:  # every axis says its unit
                labels = [ax.get_ylabel()] + ([ax.get_xlabel()] if ax.get_xlabel() else [])
                assert all("(" in label and ")" in label for label in labels), (name, labels)

        # Time series from the snapshots: the library's energies, brute-force largest aggregates.
        series = figures["time_series"]
        assert np.array_equal(series.quorvex_data["sweep"], STEPS)
        (x, energy), = plotted_lines(series.axes[0])
        assert np.array_equal(x, STEPS)
        np.testing.assert_allclose(energy, run_dir["energy"], atol=1e-12, rtol=0)
        (_, largest), = plotted_lines(series.axes[1])
        assert np.array_equal(largest, run_dir["largest"])
        assert all(t == int(t) for t in series.axes[1].get_yticks())  # an integer quantity

        # Distribution over the three snapshots (no summary, so no cut), with errors over them.
        snapshots = [quorvex.read_coordinates(d / f"Coord_S={s}_.txt", M, N) for s in STEPS]
        fractions = np.zeros((len(STEPS), M + 1))
        for i, chains in enumerate(snapshots):
            sizes = np.bincount(brute_force_labels(chains))
            sizes = sizes[sizes > 0]
            fractions[i] = np.bincount(sizes, minlength=M + 1) / sizes.size
        dist = figures["aggregation_distribution"].quorvex_data
        n = np.asarray(dist["aggregation"])
        np.testing.assert_allclose(dist["number"], fractions.mean(axis=0)[n], atol=1e-12)
        np.testing.assert_allclose(dist["number_error"], fractions.std(axis=0, ddof=1)[n] / math.sqrt(3),
                                   atol=1e-12)
        bars = figures["aggregation_distribution"].axes[0].patches
        np.testing.assert_allclose([b.get_height() for b in bars], dist["number"], atol=1e-12)
        weights = np.array([b.get_height() for b in figures["aggregation_distribution"].axes[1].patches])
        assert weights.sum() == pytest.approx(1.0) and np.all(weights >= 0)

        # g(r): pair by pair from the coordinate files.
        radial = figures["radial_distribution"].quorvex_data
        expected = [brute_force_g(c, radial["bins"]) for c in snapshots]
        for key in ("tail–tail", "tail–head", "head–head"):
            stack = np.array([g[key] for g in expected])
            np.testing.assert_allclose(radial[key], stack.mean(axis=0), rtol=1e-12, equal_nan=True)
            drawn = [y for _, y in plotted_lines(figures["radial_distribution"].axes[0])]
            assert any(np.allclose(y, stack.mean(axis=0), equal_nan=True) for y in drawn), key
        assert np.nanmax(radial["tail–tail"]) > 1  # tails gather

        # Configuration: the last snapshot, aggregates whole without the periodic wrap.
        picture = figures["configuration"].quorvex_data
        chains = snapshots[-1]
        assert np.array_equal(picture["chains"], chains)
        xyz = picture["xyz"]
        assert np.array_equal(quorvex.analysis.wrap(xyz, EDGE), quorvex.analysis.wrap(chains[..., :3], EDGE))
        labels = picture["labels"]
        assert np.bincount(labels).max() == run_dir["largest"][-1]
        for label in np.unique(labels):
            members = np.nonzero(labels == label)[0]
            reached, todo = {members[0]}, [members[0]]
            while todo:  # tail contacts in the drawn coordinates, no wrap
                m = todo.pop()
                for other in set(members) - reached:
                    mine, theirs = (xyz[k][chains[k, :, 3] == 1] for k in (m, other))
                    if np.any(np.abs(mine[:, None] - theirs[None]).sum(axis=-1) == 1):
                        reached.add(other)
                        todo.append(other)
            assert reached == set(members), f"aggregate {label} is cut by the box"
        colours = picture["colours"]
        aggregates = {int(l) for l in labels if np.sum(labels == l) > 1}
        assert len({colours[int(np.nonzero(labels == l)[0][0])] for l in aggregates}) == len(aggregates)
    finally:
        for fig in figures.values():
            plt.close(fig)


def test_pair_distribution_in_blocks_is_the_same(run_dir, monkeypatch):
    chains = quorvex.read_coordinates(run_dir["dir"] / "Coord_S=30_.txt", M, N)
    bins = plots.radial_bins(EDGE)
    whole = plots.intermolecular_g(chains, EDGE, bins)
    monkeypatch.setattr(plots, "PAIR_BLOCK", 50)  # a few rows of segments per block
    for key, values in plots.intermolecular_g(chains, EDGE, bins).items():
        np.testing.assert_array_equal(values, whole[key])


@pytest.mark.parametrize("value, error, text", [
    (0.615627, 0.0034, "0.616 ± 0.003"),
    (-18.2845875, 0.2028, "-18.3 ± 0.2"),
    (0.9, 0.1124, "0.90 ± 0.11"),          # a leading 1 keeps two digits
    (5.0, 0.096, "5.00 ± 0.10"),           # rounding up to a leading 1
    (-1828.45, 20.28, "-1830 ± 20"),
    (1.234e-5, 3e-7, "(1.23 ± 0.03)×10^-5"),
    (2.5e7, 3e5, "(2.50 ± 0.03)×10^7"),
    (1.0, 0.0, "1"),
    (3.14159, None, "3.142"),
])
def test_significant_figures_follow_the_error_bar(value, error, text):
    assert plots.format_with_error(value, error) == text


def test_host_result_files_are_drawn_with_cut_band_and_error_bars(run_dir, tmp_path: Path):
    d = tmp_path / "run"
    shutil.copytree(run_dir["dir"], d)
    (d / "timeseries.csv").write_text("sweep,temperature,H,H_per_molecule,acceptance_end,acceptance_rotate,"
                                      "largest_aggregate\n10,2,-50,-1.5,0.5,nan,3\n20,2,-60,-2.0,0.6,nan,5\n"
                                      "30,2,-66,-2.5,0.62,nan,8\n")
    (d / "aggregates.csv").write_text("aggregation_number,count,number_fraction,weight_fraction,"
                                      "number_fraction_error,weight_fraction_error\n"
                                      "1,3,0.75,0.5,0.05,0.04\n3,1,0.25,0.5,0.02,0.03\n")
    results = {"temperature": {"mean": 2, "error": 0, "trustworthy": True},
               "H_per_molecule": {"mean": -2.1234, "error": 0.05, "trustworthy": True},
               "largest_aggregate": {"mean": 6.0, "error": 0.4, "trustworthy": False},
               "acceptance_end": {"mean": 0.615627, "error": 0.0034, "trustworthy": True},
               "acceptance_rotate": {"mean": None, "error": None, "samples": 0, "trustworthy": False}}
    (d / "summary.json").write_text(json.dumps({"temperature": 2.0, "seed": 7, "results": results,
                                                "parameters": {"equilibration_sweeps": 15, "first_sweep": 0,
                                                               "sample_every": 10, "driver": "thermal"}}))
    figures = plots.plot_run(d)
    try:
        series = figures["time_series"]
        assert series.quorvex_data["columns"] == ["H_per_molecule", "largest_aggregate"]
        assert series.quorvex_data["cut"] == 15
        for ax, column in zip(series.axes, ("H_per_molecule", "largest_aggregate")):
            (_, y), = plotted_lines(ax)
            assert np.array_equal(y, quorvex.read_csv(d / "timeseries.csv")[column])
            band = series.quorvex_data[f"{column} band"]
            assert band == {"mean": results[column]["mean"], "error": results[column]["error"]}
            cut_lines = [l for l in ax.lines if list(l.get_xdata()) == [15, 15]]
            assert cut_lines, "the equilibration cut is not marked"
            low, high = ax.collections[-1].get_paths()[0].vertices[:, 1].min(), \
                ax.collections[-1].get_paths()[0].vertices[:, 1].max()
            assert (low, high) == pytest.approx((band["mean"] - band["error"], band["mean"] + band["error"]))
        dist = figures["aggregation_distribution"]
        assert [b.get_height() for b in dist.axes[0].patches] == [0.75, 0.25]
        assert [b.get_x() + b.get_width() / 2 for b in dist.axes[1].patches] == [1, 3]
        assert np.array_equal(dist.quorvex_data["weight_error"], [0.04, 0.03])  # read, not recomputed
        page = (d / "report.html").read_text()
        assert "<h1>27 H<sub>3</sub>T<sub>7</sub> surfactant chains in a 13³ box at k<sub>B</sub>T = 2 ε</h1>" in page
        assert "enthalpy per molecule (ε)</td><td class='num'>-2.12 ± 0.05<" in page
        assert "6.0 ± 0.4 *<" in page and "not trustworthy" in page
        assert "acceptance of end moves</td><td class='num'>0.616 ± 0.003<" in page
        assert "rotate" not in page and "None" not in page  # a move type the run did not use
        assert page.count("<td>seed</td>") == 1
        assert "--temperature 2 --sample-every 10 --equilibrate 15 --seed 7 run</pre>" in page
        assert all(f"<img src='{name}.png'" in page for name in plots.FIGURES)
        assert page.count("<figcaption>") == len(plots.FIGURES)
    finally:
        for fig in figures.values():
            plt.close(fig)


def test_command_line(run_dir, tmp_path: Path, capsys):
    assert main(["plot", str(run_dir["dir"])]) == 0
    assert capsys.readouterr().out.splitlines()[-1].endswith("report.html")
    assert main(["plot", str(tmp_path / "absent")]) == 2
    assert "is not a directory" in capsys.readouterr().err
    assert main(["plot", str(tmp_path)]) == 2  # a directory without run files
    assert "not a run directory" in capsys.readouterr().err
    (tmp_path / "_init.dat").write_text("".join(f"{v} x\n" for v in (M, N, HEADN, EDGE, 0, 0, -1, 0.5)))
    assert main(["plot", str(tmp_path)]) == 2  # run files, no snapshot
    assert "has neither timeseries.csv nor a snapshot" in capsys.readouterr().err


def test_convert_is_handed_to_the_trajectory_module(tmp_path: Path, monkeypatch, capsys):
    calls = []
    fake = types.ModuleType("quorvex.trajectory")
    fake.convert_to_gsd = lambda run_dir, out=None: calls.append((run_dir, out)) or tmp_path / "t.gsd"
    monkeypatch.setitem(sys.modules, "quorvex.trajectory", fake)
    assert main(["convert", str(tmp_path), "--to", "gsd", "--out", str(tmp_path / "t.gsd")]) == 0
    assert calls == [(tmp_path, tmp_path / "t.gsd")]
    assert capsys.readouterr().out.strip() == str(tmp_path / "t.gsd")
    monkeypatch.setitem(sys.modules, "quorvex.trajectory", None)  # an installation without it
    assert main(["convert", str(tmp_path), "--to", "gsd"]) == 1
    assert "GSD conversion is not available" in capsys.readouterr().err
    monkeypatch.delitem(sys.modules, "quorvex.trajectory")
    if importlib.util.find_spec("quorvex.trajectory") and importlib.util.find_spec("gsd"):
        assert main(["convert", str(tmp_path), "--to", "gsd"]) == 2  # the real module, no trajectory
        assert "trajectory.data is missing; convert needs" in capsys.readouterr().err


def test_a_host_program_run_becomes_figures_and_a_report(tmp_path: Path, library_path: Path):
    host = os.environ.get("QUORVEX_RUN")
    if not host:
        pytest.skip("QUORVEX_RUN (the built quorvex-run) is not set; CTest sets it")
    run = tmp_path / "run"
    made = subprocess.run([host, "--sweeps", "400", "--interval", "200", "--library", str(library_path),
                           str(run)], capture_output=True, text=True, timeout=600)
    assert made.returncode == 0, made.stderr
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    drawn = subprocess.run([sys.executable, "-m", "quorvex", "plot", "run"], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=600)
    assert drawn.returncode == 0, drawn.stderr
    for name in plots.FIGURES:
        assert_not_blank(run / f"{name}.png")
        assert_vector_file(run / f"{name}.pdf")
    page = (run / "report.html").read_text()
    assert "200 H<sub>4</sub>T<sub>4</sub> surfactant chains in a 31³ box at k<sub>B</sub>T = 0.6 ε" in page
    assert "None" not in page and "acceptance of library moves" not in page
    # The figures hold the run's files.
    result = quorvex.read_run(run)
    figures = {name: maker(result) for name, maker in plots.MAKERS.items()}
    try:
        table, summary = result.timeseries, result.summary
        series = figures["time_series"].quorvex_data
        assert series["cut"] == summary["parameters"]["equilibration_sweeps"]
        for column in series["columns"]:
            assert np.array_equal(series[column], table[column])
            assert series[f"{column} band"]["mean"] == summary["results"][column]["mean"]
        dist = figures["aggregation_distribution"].quorvex_data
        assert np.array_equal(dist["number"], result.aggregates["number_fraction"])
        # Errors: the blocking errors of aggregates.csv's own columns.
        assert dist["error_source"] == "aggregates.csv"
        assert np.array_equal(dist["number_error"], result.aggregates["number_fraction_error"])
        assert np.array_equal(dist["weight_error"], result.aggregates["weight_fraction_error"])
        assert np.all(np.isfinite(dist["number_error"])) and np.all(dist["number_error"] > 0)
        # Without them (a file of an older run): the count's Poisson error
        # inflated by 1 + 2τ, or the spread of the 2 snapshots where larger.
        csv = (run / "aggregates.csv").read_text().splitlines()
        (run / "aggregates.csv").write_text("".join(",".join(line.split(",")[:4]) + "\n" for line in csv))
        result = quorvex.read_run(run)
        plt.close(figures["aggregation_distribution"])
        figures["aggregation_distribution"] = plots.MAKERS["aggregation_distribution"](result)
        dist = figures["aggregation_distribution"].quorvex_data
        counts, tau = result.aggregates["count"], summary["results"]["aggregates"]["tau"]
        poisson = np.sqrt(counts * (1 + 2 * tau)) / counts.sum()
        per_snapshot = []
        for step in (200, 400):
            d = result.description
            sizes = np.bincount(quorvex.aggregates(result.coordinates(step), d.edge))
            per_snapshot.append(np.bincount(sizes, minlength=d.molecules + 1)[1:] / sizes.size)
        spread = np.std(per_snapshot, axis=0, ddof=1)[dist["aggregation"].astype(int) - 1] / np.sqrt(2)
        np.testing.assert_allclose(dist["number_error"], np.maximum(poisson, spread), rtol=1e-12)
        assert "2 snapshots" in dist["error_source"]
    finally:
        for fig in figures.values():
            plt.close(fig)
    # The report's command repeats the run: the same results in a fresh directory.
    command = re.search(r"<pre>(quorvex-run .*?)</pre>", page).group(1).split()
    again = subprocess.run([host, *command[1:-1], "--library", str(library_path), str(tmp_path / "again")],
                           capture_output=True, text=True, timeout=600)
    assert again.returncode == 0, again.stderr
    repeated = json.loads((tmp_path / "again" / "summary.json").read_text())
    assert repeated["results"] == summary["results"]
