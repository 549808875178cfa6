"""`cmake --install` gives a prefix that works on its own: quorvex-run on the
prefix's bin/, the Python package finding the installed library by itself,
one version everywhere."""
from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = os.environ.get("QUORVEX_BUILD_DIR")


@pytest.mark.skipif(not BUILD or not Path(BUILD, "apps", "quorvex-run").is_file(),
                    reason="needs the build directory with quorvex-run (QUORVEX_BUILD_DIR, set by CTest)")
def test_installed_prefix_runs_without_the_build(tmp_path: Path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    # Nothing may point back into the build tree or the checkout.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVEX_LIBRARY", "QUORVEX_RUN")}
    program = prefix / "bin" / "quorvex-run"
    version = subprocess.run([str(program), "--version"], env=env, capture_output=True, text=True, timeout=60)
    assert version.returncode == 0, version.stderr
    found = re.fullmatch(r"quorvex-run (\S+) \(built from \S+\)\n", version.stdout)
    assert found, version.stdout
    mpi_program = prefix / "bin" / "quorvex-run-mpi"
    if mpi_program.exists():  # started without mpirun: a singleton MPI process
        mpi_version = subprocess.run([str(mpi_program), "--version"], env=env, capture_output=True, text=True,
                                     timeout=60)
        assert mpi_version.returncode == 0, mpi_version.stderr
        assert mpi_version.stdout == version.stdout.replace("quorvex-run", "quorvex-run-mpi", 1)
    run = subprocess.run([str(program), "--sweeps", "20", "--interval", "0", "run"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    summary = json.loads((tmp_path / "run" / "summary.json").read_text())
    assert Path(summary["library"]).resolve() == (prefix / "lib" / "quorvex" / "Quorvex.so").resolve()

    packages = list(prefix.glob("lib/python3*/dist-packages"))
    assert len(packages) == 1, packages
    probe = ("import quorvex; sim = quorvex.Simulation(10, 5, 1, 5); sim.sweep(2); "
             "print(quorvex.__version__, quorvex.__file__, quorvex.default_library_path(), sim.check() == '')")
    done = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=dict(env, PYTHONPATH=str(packages[0])),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    py_version, where, library, sound = done.stdout.split()
    assert py_version == found.group(1)
    assert Path(where).is_relative_to(prefix) and Path(library) == (prefix / "lib/quorvex/Quorvex.so").resolve()
    assert sound == "True"
    assert (prefix / "share" / "man" / "man1" / "quorvex-run.1.gz").is_file() or not Path(BUILD, "man").is_dir()
    assert (prefix / "include" / "quorvex" / "quorvex.h").is_file()
