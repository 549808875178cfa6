"""Figures of ensembles and series, on small real runs of the built programs."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import matplotlib.image
import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.patches import Rectangle

import quorvex
from quorvex import ensemble_plots
from quorvex.__main__ import main

MPIEXEC, RUN_MPI = os.environ.get("QUORVEX_MPIEXEC"), os.environ.get("QUORVEX_RUN_MPI")
needs_mpi = pytest.mark.skipif(not (MPIEXEC and RUN_MPI), reason="QUORVEX_MPIEXEC and QUORVEX_RUN_MPI "
                               "(set by CTest when MPI is built) are not set")
# 20 chains H2T4 in an 11^3 box: exchanges are accepted between 1.2, 1.5 and 1.9.
SMALL = (20, 6, 2, 5)


def write_init(directory: Path, molecules: int = SMALL[0], sweeps: int = 600) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    m, n, h, e = molecules, *SMALL[1:]
    (directory / "_init.dat").write_text(f"{m} molecules\n{n} segments\n{h} heads\n{e} EDGE\n{sweeps} sweeps\n"
                                         f"{sweeps // 2} interval\n-1 tail\n0.5 head\n")


def mpirun(ranks: int, *args: str) -> None:
    done = subprocess.run([MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-np", str(ranks), RUN_MPI,
                           "--library", str(quorvex.default_library_path()), *args],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]


def check_files(directory: Path, names) -> None:
    for name in names:
        pixels = matplotlib.image.imread(directory / f"{name}.png")
        assert pixels[..., :3].var() > 1e-3, f"{name}.png is blank"
        assert (directory / f"{name}.pdf").read_bytes()[:5] == b"%PDF-"


def close(figures: dict) -> None:
    for fig in figures.values():
        plt.close(fig)


@pytest.fixture(scope="module")
def tempering(tmp_path_factory: pytest.TempPathFactory) -> Path:
    d = tmp_path_factory.mktemp("ensembles") / "pt"
    write_init(d)
    mpirun(3, "--temperatures", "1.2,1.5,1.9", "--sweeps", "600", "--sample-every", "5", "--seed", "4", str(d))
    return d


@needs_mpi
def test_tempering_run_is_drawn_from_its_files(tempering: Path, capsys):
    assert main(["plot", str(tempering)]) == 0
    printed = capsys.readouterr().out
    assert all(str(tempering / f"{n}.png") in printed for n in ensemble_plots.TEMPERING_FIGURES)
    check_files(tempering, ensemble_plots.TEMPERING_FIGURES)
    summary = json.loads((tempering / "summary.json").read_text())
    ens = ensemble_plots.Ensemble(tempering)
    figures = {name: maker(ens) for name, maker in ensemble_plots.TEMPERING_FIGURES.items()}
    try:
        series = figures["temperature_series"].quorvex_data
        assert len(series["members"]) == 3
        for k, drawn in enumerate(series["members"]):
            table = quorvex.read_csv(tempering / f"temperature-{k}" / "timeseries.csv")
            own = json.loads((tempering / f"temperature-{k}" / "summary.json").read_text())
            assert own["temperature"] == summary["temperatures"][k]
            for column in series["columns"]:
                assert np.array_equal(drawn[column], table[column])
                assert drawn[f"{column} band"] == {"mean": own["results"][column]["mean"],
                                                   "error": own["results"][column]["error"]}
            assert drawn["cut"] == own["parameters"]["equilibration"]

        acceptance = figures["exchange_acceptance"].quorvex_data
        pairs = summary["pairs"]
        assert np.array_equal(acceptance["acceptance"], [p["accepted"] / p["attempted"] for p in pairs])
        assert [b.get_height() for b in figures["exchange_acceptance"].axes[0].patches if isinstance(b, Rectangle)] == \
            pytest.approx([p["accepted"] / p["attempted"] for p in pairs])
        assert all(p["accepted"] > 0 for p in pairs), "the small system should exchange"

        walks = quorvex.read_csv(tempering / "walks.csv")
        drawn_walks = figures["replica_walks"].quorvex_data
        stack = np.array([drawn_walks[f"replica-{k}"] for k in range(3)])
        for k in range(3):
            assert np.array_equal(stack[k], walks[f"replica-{k}"])
        assert all(sorted(column) == [1.2, 1.5, 1.9] for column in stack.T)  # a permutation every round
        assert len({tuple(r) for r in stack.T}) > 1  # the replicas moved

        versus = figures["observables_vs_temperature"].quorvex_data
        assert np.array_equal(versus["temperature"], [1.2, 1.5, 1.9])
        for column in ("energy", "rg2"):
            scale = 1 / SMALL[0] if column == "energy" else 1
            expected = [e["results"][column]["mean"] * scale for e in summary["by_temperature"]]
            np.testing.assert_allclose(versus[column], expected, rtol=1e-12)
            line = figures["observables_vs_temperature"].axes[("energy", "rg2").index(column)].lines[0]
            np.testing.assert_allclose(line.get_ydata(), expected, rtol=1e-12)
    finally:
        close(figures)
    page = (tempering / "report.html").read_text()
    assert "Parallel tempering of 20 H<sub>2</sub>T<sub>4</sub> chains in a 11³ box, 3 temperatures" in page
    assert f"({pairs[0]['accepted']} of {pairs[0]['attempted']})" in page
    assert "mpirun -np 3 quorvex-run-mpi --temperatures 1.2,1.5,1.9 --sweeps 600" in page
    assert ("python3 -m quorvex.ladder 1.2,1.9 pt" in page) == any(p["acceptance"] < 0.2 for p in pairs)

    # One temperature slot alone is explained, not misread.
    assert main(["plot", str(tempering / "temperature-0")]) == 2
    assert "one temperature slot of a tempering run" in capsys.readouterr().err


@needs_mpi
def test_replica_run_is_drawn_from_its_files(tmp_path: Path, capsys):
    d = tmp_path / "rep"
    write_init(d)
    mpirun(2, "--replicas", "--temperature", "1.5", "--sweeps", "600", "--sample-every", "5", str(d))
    assert main(["plot", str(d)]) == 0
    check_files(d, ensemble_plots.REPLICA_FIGURES)
    summary = json.loads((d / "summary.json").read_text())
    ens = ensemble_plots.Ensemble(d)
    figures = {name: maker(ens) for name, maker in ensemble_plots.REPLICA_FIGURES.items()}
    try:
        for k, drawn in enumerate(figures["replica_series"].quorvex_data["members"]):
            table = quorvex.read_csv(d / f"replica-{k}" / "timeseries.csv")
            assert np.array_equal(drawn["H"], table["H"])  # quorvex-run's columns
        means = figures["replica_means"].quorvex_data
        for column in ("H", "Rg2"):
            own = [json.loads((d / f"replica-{k}" / "summary.json").read_text())["results"][column]
                   for k in range(2)]
            assert np.array_equal(means[column], [e["mean"] for e in own])
            assert means[f"{column} combined"] == (summary["results"][column]["mean"],
                                                   summary["results"][column]["spread_error"])
            assert np.mean(means[column]) == pytest.approx(summary["results"][column]["mean"])
    finally:
        close(figures)
    assert "2 independent replicas of 20 H<sub>2</sub>T<sub>4</sub>" in (d / "report.html").read_text()
    # A replica directory alone is a run of its own.
    assert main(["plot", str(d / "replica-0")]) == 0


def test_series_of_runs_against_concentration(tmp_path: Path, library_path: Path, capsys):
    host = os.environ.get("QUORVEX_RUN")
    if not host:
        pytest.skip("QUORVEX_RUN (the built quorvex-run) is not set; CTest sets it")
    series = tmp_path / "series"
    for molecules in (30, 10):
        run = series / f"m{molecules}"
        write_init(run, molecules, sweeps=400)
        done = subprocess.run([host, "--sweeps", "400", "--temperature", "1.5", "--library", str(library_path),
                               str(run)], capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr
    assert main(["plot", str(series)]) == 0
    check_files(series, ["observables_vs_concentration"])
    fig = ensemble_plots.observables_vs_concentration(series)
    try:
        data = fig.quorvex_data
        assert list(data["runs"]) == ["m10", "m30"]  # by concentration
        np.testing.assert_allclose(data["fraction"], [10 * 6 / 11 ** 3, 30 * 6 / 11 ** 3])
        for k, name in enumerate(data["runs"]):
            results = json.loads((series / name / "summary.json").read_text())["results"]
            molecules = int(name[1:])
            assert data["free_chains"][k] == pytest.approx(
                100 * results["free_chains"]["mean"] / molecules * data["fraction"][k])
            assert data["H_per_molecule"][k] == pytest.approx(results["H_per_molecule"]["mean"])
        x, y = fig.axes[1].lines[0].get_data()
        np.testing.assert_allclose(x, 100 * data["fraction"])
        np.testing.assert_allclose(y, data["mean_aggregation"])
    finally:
        plt.close(fig)
    assert "A series of 2 runs" in (series / "report.html").read_text()
