"""Figures, report and the command line, on run directories written through Library."""
from __future__ import annotations

import importlib.util
import itertools
import json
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


def brute_force_largest(chains: np.ndarray) -> int:
    """Largest aggregate by checking every pair of tail segments (periodic)."""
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
    return max(np.bincount([root(i) for i in range(M)]))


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


def test_plot_run_writes_every_figure_and_the_report(run_dir):
    d = run_dir["dir"]
    figures = plots.plot_run(d)
    try:
        assert set(figures) == set(plots.FIGURES)
        for name, fig in figures.items():
            assert_not_blank(d / f"{name}.png")
            assert fig._suptitle.get_text() == f"{M} chains of {N} segments ({HEADN} heads), box 13³ (EDGE 6), 30 sweeps"
            for ax in fig.axes:  # labels carry their units in parentheses
                assert "(" in ax.get_ylabel(), name
            assert "(" in fig.axes[-1].get_xlabel(), name
        page = (d / "report.html").read_text()
        assert all(f'src="{name}.png"' in page for name in plots.FIGURES)
        assert "no results with error bars" in page and "molecules" in page

        series = figures["energy_and_largest"].quorvex_data
        assert np.array_equal(series["sweep"], STEPS)
        np.testing.assert_allclose(series["energy"], run_dir["energy"], atol=1e-12, rtol=0)
        assert np.array_equal(series["largest"], run_dir["largest"])
        line = figures["energy_and_largest"].axes[0].lines[0]
        assert np.array_equal(line.get_ydata(), series["energy"])

        radial = figures["radial_shares"].quorvex_data
        on_file = quorvex.read_radial(d / "Radial_GlobDist_S=30_.txt")
        assert np.array_equal(radial["distance"], on_file["distance"])
        assert np.array_equal(radial["tail"], on_file["tail"])

        dist = figures["aggregation_distribution"].quorvex_data
        assert dist["share"].sum() == pytest.approx(1.0)
        assert dist["aggregation"].max() == run_dir["largest"][-1]

        picture = figures["configuration"].quorvex_data
        assert np.array_equal(picture["chains"], quorvex.read_coordinates(d / "Coord_S=30_.txt", M, N))
        assert np.bincount(picture["labels"]).max() == run_dir["largest"][-1]
    finally:
        for fig in figures.values():
            plt.close(fig)


def test_host_result_files_are_plotted_with_error_bars(run_dir, tmp_path: Path):
    d = tmp_path / "run"
    shutil.copytree(run_dir["dir"], d)
    (d / "timeseries.csv").write_text("sweep,temperature,H,H per molecule,largest aggregation number\n"
                                      "100,2,-50,-1.5,3\n200,2,-60,-2.0,5\n300,2,-66,-2.5,8\n")
    (d / "aggregates.csv").write_text("aggregation number,number fraction,weight fraction\n"
                                      "1,0.75,0.5\n2,0.25,0.5\n")
    (d / "summary.json").write_text(json.dumps({"temperature": 2.0, "seed": 1,
                                                "results": {"H per molecule": {"mean": -2.1, "error": 0.05},
                                                            "R2": {"mean": 30.5, "error": 1.5,
                                                                   "trustworthy": False},
                                                            "largest": {"mean": 6, "error": None,
                                                                        "note": "too few blocks"}}}))
    (d / "_temperature.dat").write_text("2 temperature k_B T\n")
    figures = plots.plot_run(d)
    try:
        series = figures["energy_and_largest"].quorvex_data
        assert np.array_equal(series["energy"], [-1.5, -2.0, -2.5])
        assert np.array_equal(series["largest"], [3, 5, 8])
        dist = figures["aggregation_distribution"].quorvex_data
        assert np.array_equal(dist["share"], [0.75, 0.25])
        page = (d / "report.html").read_text()
        assert "results.H per molecule</td><td>-2.1 ± 0.05" in page
        assert "6 (no error bar: too few blocks)" in page
        assert "30.5 ± 1.5 (too few independent blocks" in page
        assert "_temperature.dat: temperature k_B T</td><td>2<" in page
        assert "T = 2" in figures["radial_shares"]._suptitle.get_text()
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
    page = (run / "report.html").read_text()
    assert "100 chains of 20 segments (4 heads), box 41³ (EDGE 20), 400 sweeps" in page
    # The host's analysis lines give the library's mean energy per molecule.
    said = [float(v) for v in re.findall(r"mean energy (-?[\d.]+) per molecule", made.stdout)]
    series = plots.series_from_snapshots(quorvex.read_run(run))
    assert np.array_equal(series["sweep"], [200, 400])
    np.testing.assert_allclose(series["energy"], said, atol=5e-4, rtol=0)
