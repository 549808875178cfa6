"""`python3 -m quorvex run`: quorvex-run's options and files, and the run
parameters of the engine's table as Python sees them."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import quorvex
from quorvex.__main__ import main, run_program

SMALL = ["--molecules", "8", "--segments", "6", "--heads", "2", "--edge", "5", "--sweeps", "20",
         "--interval", "10", "--sample-every", "2", "--seed", "4", "--progress", "0"]


def _program_or_skip() -> Path:
    try:
        return run_program()
    except FileNotFoundError as error:
        pytest.skip(str(error))


def test_run_takes_quorvex_runs_options_and_writes_its_files(tmp_path: Path):
    program = _program_or_skip()
    direct = subprocess.run([str(program), *SMALL, str(tmp_path / "direct")], capture_output=True, text=True)
    assert direct.returncode == 0, direct.stderr
    package = Path(quorvex.__file__).resolve().parents[1]
    env = {**os.environ, "PYTHONPATH": f"{package}{os.pathsep}{os.environ.get('PYTHONPATH', '')}"}
    through = subprocess.run([sys.executable, "-m", "quorvex", "run", *SMALL, str(tmp_path / "python")],
                             capture_output=True, text=True, env=env)
    assert through.returncode == 0, through.stderr
    for name in ["timeseries.csv", "aggregates.csv", "_init.dat", "_run.dat", "Coord_S=20_.txt"]:
        assert (tmp_path / "python" / name).read_bytes() == (tmp_path / "direct" / name).read_bytes(), name
    # A bad option is quorvex-run's usage error, with its status.
    assert main(["run", "--molecules", "many", str(tmp_path / "bad")]) == 2
    assert not (tmp_path / "bad").exists()


def test_run_help_lists_every_option_of_the_parameter_table(capfd):
    _program_or_skip()
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")
    assert main(["run", "--help"]) == 0
    text = capfd.readouterr().out
    options = [p["option"] for p in quorvex.Simulation.run_parameters() if p["option"]]
    assert "molecules" in options and "sample-every" in options
    for option in options:
        assert f"--{option}" in text, option


def test_run_parameters_describe_every_line_of_the_run_files():
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")
    params = quorvex.Simulation.run_parameters()
    files = [p["file"] for p in params]
    assert [files.count(f) for f in ("_init.dat", "_strategy.dat", "_run.dat")] == [8, 8, 14]
    assert len({p["key"] for p in params}) == len(params)
    by_key = {p["key"]: p for p in params}
    assert by_key["molecules"]["default"] == "200" and by_key["molecules"]["kind"] == "whole"
    assert by_key["e_tail"]["default"] == "-1.0" and by_key["e_tail"]["option"] == "e-tail"
    assert by_key["equilibrate"]["default"] == "auto"
    assert by_key["start"]["default"] == "grown" and by_key["trials"]["default"] == "6"
