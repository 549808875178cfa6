"""The examples of the README and the documentation run as written, in a fresh
directory, so the pages cannot drift from the program."""
from __future__ import annotations

import csv
import importlib.util
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ENGINE = os.environ.get("QUORVEX_ENGINE_MODULE") == "1" or importlib.util.find_spec("quorvex._engine") is not None


def python_blocks(page: Path) -> list:
    return re.findall(r"```python\n(.*?)```", page.read_text(), re.DOTALL)


def run_python(code: str, cwd: Path, library_path: Path) -> str:
    env = dict(os.environ, QUORVEX_LIBRARY=str(library_path), MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, f"example failed:\n{code}\n{done.stderr}"
    return done.stdout


def test_python_page_examples_run(tmp_path: Path, library_path: Path):
    examples = python_blocks(ROOT / "docs" / "python.md")
    assert len(examples) == 3
    if not ENGINE:
        examples = examples[:2]  # the Simulation example needs the engine module, not built here
    outputs = [run_python(code, tmp_path, library_path) for code in examples]
    assert "sites in the box: 270" in outputs[0]
    assert "27 [2000]" in outputs[1]
    assert all("H per molecule = " in out for out in outputs[2:])
    assert (tmp_path / "py-run" / "report.html").is_file()


@pytest.mark.skipif(not ENGINE, reason="needs the engine module")
def test_readme_python_example_runs(tmp_path: Path, library_path: Path):
    (example,) = python_blocks(ROOT / "README.md")
    out = run_python(example, tmp_path, library_path)
    found = re.fullmatch(r"largest aggregation number (\d+\.\d) ± (\d+\.\d)\n", out)
    assert found, out
    assert 2 <= float(found.group(1)) <= 100 and float(found.group(2)) > 0


def tutorial_parts(page: Path):
    """The files the tutorial asks to write (code blocks with a caption) and its shell commands."""
    text = page.read_text()
    files = dict(re.findall(r"```\{code-block\} \w+\n:caption: (\S+)\n\n(.*?)```", text, re.DOTALL))
    commands = re.findall(r"```sh\n(.*?)```", text, re.DOTALL)
    return files, commands


@pytest.mark.skipif(not os.environ.get("QUORVEX_RUN"), reason="needs the build's quorvex-run (QUORVEX_RUN)")
def test_tutorial_runs_and_gives_a_sound_distribution(tmp_path: Path, library_path: Path):
    files, commands = tutorial_parts(ROOT / "docs" / "tutorial.md")
    assert list(files) == ["distribution.py"] and len(commands) == 2
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    # quorvex-run and python3 as an installed system has them: Debian's python3, the build's program.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "quorvex-run").symlink_to(os.environ["QUORVEX_RUN"])
    (bin_dir / "python3").symlink_to(sys.executable)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", QUORVEX_LIBRARY=str(library_path),
               MPLBACKEND="Agg", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    outputs = []
    for command in commands:
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, f"tutorial command failed:\n{command}\n{done.stdout}\n{done.stderr}"
        outputs.append(done.stdout)
    assert outputs[0].startswith("Results after sweep 1000")
    # Four runs of the default system, each with a complete distribution.
    runs = sorted(p for p in tmp_path.glob("seed-*") if p.is_dir())
    assert [p.name for p in runs] == ["seed-1", "seed-2", "seed-3", "seed-4"]
    for run in runs:
        with open(run / "aggregates.csv") as f:
            rows = list(csv.DictReader(f))
        assert abs(sum(float(r["weight_fraction"]) for r in rows) - 1) < 1e-9
        assert sum(int(r["aggregation_number"]) * float(r["number_fraction"]) for r in rows) > 1
        assert json.loads((run / "summary.json").read_text())["parameters"]
    # The script's table: one line per aggregation number, mean and error, fractions summing to 1.
    lines = outputs[1].splitlines()
    assert lines[0] == "4 runs; weight fractions sum to 1.0000"
    table = [re.fullmatch(r"n = +(\d+): w = (\d\.\d{4}) ± (\d\.\d{4})", line) for line in lines[1:-1]]
    assert all(table) and len(table) >= 5, lines
    assert abs(sum(float(m.group(2)) for m in table) - 1) < 0.01
    assert any(float(m.group(3)) > 0 for m in table)
    assert re.fullmatch(r"largest aggregation number: \d+\.\d\d ± \d+\.\d\d", lines[-1])
    png = (tmp_path / "distribution.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000
