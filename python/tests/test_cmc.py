"""`python3 -m quorvex cmc`: a tiny dilute series (H2T2 at T = 2, far below any
cmc, two boxes) run once; its outputs, two physics checks, the resume of an
interrupted point, and the refusal of bad options."""
from __future__ import annotations

import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

from typing import Tuple

import numpy as np
import pytest

import quorvex
from quorvex.__main__ import main, run_program
from quorvex.readers import read_csv
from quorvex.reweight import production_series

TINY = ["--segments", "4", "--heads", "2", "--temperature", "2.0", "--e-head", "0", "--edges", "5,6",
        "--concentrations", "1.5e-3,3e-3", "--gc-free", "5e-4,1.5e-3,3e-3", "--sweeps", "3000",
        "--gc-sweeps", "3000", "--q1-sweeps", "4000", "--sample-every", "5", "--widom", "10",
        "--bootstrap", "8", "--grid", "40", "--seed", "3"]


@pytest.fixture(scope="module")
def series(tmp_path_factory: pytest.TempPathFactory) -> Path:
    try:
        run_program()
    except FileNotFoundError as error:
        pytest.skip(str(error))
    d = tmp_path_factory.mktemp("cmc") / "series"
    assert main(["cmc", *TINY, str(d)]) == 0
    return d


def test_outputs_exist_and_describe_the_series(series: Path):
    for name in ["cmc.json", "free_vs_total.csv", "pressure.csv", "distributions.csv", "gc_check.csv",
                 "report.html", "free_vs_total.png", "pressure.png", "distributions.png"]:
        assert (series / name).stat().st_size > 0, name
    result = json.loads((series / "cmc.json").read_text())
    assert [b["edge"] for b in result["boxes"]] == [5, 6]
    assert [b["volume"] for b in result["boxes"]] == [1331, 2197]
    assert result["model"] == {"segments": 4, "heads": 2, "e_tail": -1.0, "e_head": 0.0, "e_head_tail": 0.0,
                               "temperature": 2.0}
    assert result["q1"]["value"] > 0 and 0 < result["q1"]["error"] < 0.02 * result["q1"]["value"]
    table = read_csv(series / "free_vs_total.csv")
    assert sorted(table["molecules"].tolist()) == [2, 3, 4, 7]  # round(c V) of both boxes
    assert "Critical micelle concentration" in (series / "report.html").read_text()


def test_corrected_free_concentration_equals_the_free_chains_of_a_dilute_series(series: Path):
    # Far below the cmc no micelles form: every chain is free, and z q1 (the
    # free-chain concentration of an ideal solution at the Widom chemical
    # potential) must equal it within the errors.  A q1 10 % too large fails here.
    table = read_csv(series / "free_vs_total.csv")
    for corr, corr_err, raw, raw_err, fraction in zip(table["rho1_corr"], table["rho1_corr_error"],
                                                      table["rho1_raw"], table["rho1_raw_error"],
                                                      table["micelle_fraction"]):
        assert fraction < 0.01
        assert abs(corr - raw) <= 5 * math.hypot(corr_err, raw_err), (corr, corr_err, raw, raw_err)
        assert corr_err < 0.02 * corr


def test_reweighted_density_matches_each_runs_own_mean_and_the_pressure_its_dilute_limit(series: Path):
    check = read_csv(series / "gc_check.csv")
    assert check["run"].size == 6
    for mbar, mbar_err, direct, direct_err in zip(check["rho_mbar"], check["rho_mbar_error"],
                                                  check["rho_direct"], check["rho_direct_error"]):
        assert abs(mbar - direct) <= 5 * math.hypot(mbar_err, direct_err), (mbar, direct)
    # beta Pi = rho in the dilute limit: the pressure is fixed by the empty box,
    # not set to it, so this checks the normalisation.
    p = read_csv(series / "pressure.csv")
    for edge in (5, 6):
        rows = p["edge"] == edge
        i = int(p["rho"][rows].argmin())
        beta_pi = p["Pi"][rows][i] / 2.0
        rho = p["rho"][rows][i]
        assert abs(beta_pi - rho) <= 5 * math.hypot(p["Pi_error"][rows][i] / 2.0, p["rho_error"][rows][i])
        assert p["Pi"][rows][i] > 0


def test_finished_points_are_read_and_an_interrupted_one_resumed(series: Path, tmp_path: Path, capsys):
    copy = tmp_path / "series"
    shutil.copytree(series, copy)
    logs = {p: p.read_text() for p in copy.glob("**/run.log")}
    # Interrupt one point after its snapshot of sweep 1500: no summary, no later snapshot.
    point = copy / "edge-5" / "canonical-M0004"
    (point / "summary.json").unlink()
    for late in list(point.glob("*_S=2250_*")) + list(point.glob("*_S=3000_*")):
        late.unlink()
    log = point / "run.log"
    log.write_text("".join(line for line in log.read_text().splitlines(keepends=True)
                           if "snapshot 2250" not in line and "snapshot 3000" not in line and " end:" not in line))
    logs[log] = log.read_text()
    capsys.readouterr()
    assert main(["cmc", *TINY, str(copy)]) == 0
    out = capsys.readouterr().out
    assert "edge-5/canonical-M0004: resumed" in out
    assert out.count(": read") == 10
    for path, before in logs.items():
        if path != log:
            assert path.read_text() == before, path  # not run again
    assert log.read_text().count(" start:") == 2
    summary = json.loads((point / "summary.json").read_text())
    assert summary["parameters"]["last_sweep"] == 3000


HEAT = ["--temperatures", "1.5,2,2.5", "--heat-concentration", "0.02", "--heat-sweeps", "20000"]
HEAT_TEMPERATURES = (1.5, 2.0, 2.5)


@pytest.fixture(scope="module")
def heat_series(series: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The tiny series again with --temperatures: its finished points are read, the
    three heat points (27 chains in the edge-5 box, 20000 sweeps each) run."""
    d = tmp_path_factory.mktemp("cmc-heat") / "series"
    shutil.copytree(series, d)
    assert main(["cmc", *TINY, *HEAT, str(d)]) == 0
    return d


def fluctuation_estimate(h: np.ndarray, temperature: float, molecules: int, blocks: int = 10) -> Tuple[float, float]:
    """Var(H) / T^2 per molecule of one run, its error from the scatter of the
    block values (blocks of 1600 sweeps, far beyond the correlation time)."""
    values = [np.var(b) / temperature ** 2 / molecules for b in np.array_split(h, blocks)]
    return float(np.var(h) / temperature ** 2 / molecules), float(np.std(values, ddof=1) / math.sqrt(blocks))


def test_heat_capacity_at_the_sampled_temperatures_matches_each_runs_own_fluctuations(heat_series: Path):
    # MBAR over the three runs must give, at each run's temperature, that run's
    # own Var(H)/T^2 and mean energy.  A C(T) divided by T instead of T^2, or the
    # runs' temperatures swapped, fails here.
    table = read_csv(heat_series / "heat_capacity.csv")
    t = table["temperature"]
    assert t[0] == 1.5 and t[-1] == 2.5 and np.all(np.diff(t) > 0) and t.size >= 40
    assert np.isclose(t[table["sampled"] == 1], HEAT_TEMPERATURES).all()
    assert np.all(table["heat_capacity"] > 0) and np.all(table["heat_capacity_error"] > 0)
    for temperature in HEAT_TEMPERATURES:
        run = heat_series / "edge-5" / f"heat-T{temperature:g}"
        rows, run_t = production_series(run)
        assert run_t == temperature
        molecules = int(rows["molecules"][0])
        assert molecules == 27  # round(0.02 x 1331)
        i = int(np.flatnonzero(np.isclose(t, temperature))[0])
        c, c_err = table["heat_capacity"][i], table["heat_capacity_error"][i]
        direct, direct_err = fluctuation_estimate(rows["H"], temperature, molecules)
        assert c_err < 0.05 * c and direct_err < 0.05 * direct
        assert abs(c - direct) <= 5 * math.hypot(c_err, direct_err), (temperature, c, c_err, direct, direct_err)
        own = json.loads((run / "summary.json").read_text())["results"]["H_per_molecule"]
        h, h_err = table["energy"][i], table["energy_error"][i]
        assert abs(h - own["mean"]) <= 5 * math.hypot(h_err, own["error"]), (temperature, h, own)
    # C falls with T in this range (the contacts melt): 1.5 against 2.5, far beyond the errors.
    assert table["heat_capacity"][0] - table["heat_capacity"][-1] > 10 * math.hypot(
        table["heat_capacity_error"][0], table["heat_capacity_error"][-1])


def test_temperatures_add_the_heat_capacity_and_leave_the_other_outputs_unchanged(series: Path, heat_series: Path):
    for name in ["free_vs_total.csv", "pressure.csv", "distributions.csv", "gc_check.csv"]:
        assert (heat_series / name).read_bytes() == (series / name).read_bytes(), name
    plain = json.loads((series / "cmc.json").read_text())
    result = json.loads((heat_series / "cmc.json").read_text())
    heat = result.pop("heat_capacity")
    assert result == plain
    assert "heat_capacity" not in plain and not (series / "heat_capacity.csv").exists()
    assert (heat["edge"], heat["molecules"], heat["temperatures"]) == (5, 27, [1.5, 2.0, 2.5])
    assert [r["run"] for r in heat["runs"]] == [f"edge-5/heat-T{t:g}" for t in HEAT_TEMPERATURES]
    assert (heat_series / "heat_capacity.png").stat().st_size > 0
    page = (heat_series / "report.html").read_text()
    assert "<h2>Heat capacity</h2>" in page and "heat_capacity.png" in page
    assert "Heat capacity" not in (series / "report.html").read_text()


@pytest.mark.parametrize("options, message", [
    (["--edges", "0"], "--edges"),
    (["--edges", "ten"], "--edges"),
    (["--micelle-min-size", "1"], "--micelle-min-size"),
    (["--temperature", "-1"], "--temperature"),
    (["--concentrations", "abc"], "--concentrations"),
    (["--concentrations", "0.4"], "--concentrations"),
    (["--gc-free", "1e-3"], "--gc-free"),
    (["--sweeps", "0"], "--sweeps"),
    (["--temperatures", "1.5"], "--temperatures"),
    (["--temperatures", "1.5,1.5"], "--temperatures"),
    (["--temperatures", "1,-2"], "--temperatures"),
    (["--temperatures", "1,2", "--heat-concentration", "0.2"], "--heat-concentration"),
    (["--heat-concentration", "1e-3"], "need --temperatures"),
    (["--temperatures", "1,2", "--heat-sweeps", "0"], "--heat-sweeps"),
])
def test_bad_options_exit_2_with_a_message(options, message, tmp_path: Path, capsys):
    assert main(["cmc", *options, str(tmp_path / "never")]) == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "never").exists()


def test_a_file_as_series_directory_is_refused(tmp_path: Path, capsys):
    f = tmp_path / "file"
    f.write_text("x")
    assert main(["cmc", str(f)]) == 2
    assert "not a series directory" in capsys.readouterr().err


@pytest.mark.skipif(not os.environ.get("QUORVEX_MPIEXEC"), reason="QUORVEX_MPIEXEC (mpiexec of the build) not set")
def test_ranks_share_the_points_and_give_the_serial_results(series: Path, tmp_path: Path):
    # Each point is its own quorvex-run with its own seed, so two ranks running
    # points k, k + 2, ... must write the serial series' numbers exactly.
    package = Path(quorvex.__file__).resolve().parents[1]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(package), os.environ.get("PYTHONPATH", "")])}
    done = subprocess.run([os.environ["QUORVEX_MPIEXEC"], "--allow-run-as-root", "--oversubscribe", "-np", "2",
                           sys.executable, "-m", "quorvex", "cmc", *TINY, str(tmp_path / "ranks")],
                          capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("[rank 0] ") == 7 and done.stdout.count("[rank 1] ") == 6  # 11 points + a total each
    for name in ["free_vs_total.csv", "gc_check.csv", "pressure.csv"]:
        assert (tmp_path / "ranks" / name).read_text() == (series / name).read_text(), name


def test_a_series_of_another_model_is_not_reused(series: Path, capsys):
    other = [("2.5" if a == "2.0" else a) for a in TINY]  # the temperature
    before = sorted(p.stat().st_mtime_ns for p in series.glob("**/run.log"))
    assert main(["cmc", *other, str(series)]) == 2
    assert "holds a run with temperature 2, not 2.5" in capsys.readouterr().err
    assert sorted(p.stat().st_mtime_ns for p in series.glob("**/run.log")) == before
