"""`pip install ./python` works offline, into an environment that sees Debian's packages."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def test_pip_installs_the_package_offline(tmp_path: Path, library_path: Path):
    # A copy of the parts of the checkout the build reads, so the source tree stays clean.
    checkout = tmp_path / "checkout"
    shutil.copytree(SOURCE / "python", checkout / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
    for part in ("engine", "src/library"):
        if (SOURCE / part).is_dir():
            shutil.copytree(SOURCE / part, checkout / part)
    # The installed copy, not the tree's; pip as on a fresh machine (no extra wheel directories).
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_FIND_LINKS")}
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                              "./python"], cwd=checkout, env=env, capture_output=True, text=True, timeout=1200)
    assert install.returncode == 0, install.stdout + install.stderr
    probe = ("import quorvex, sys; lib = quorvex.Library(sys.argv[1], echo=False); "
             "sim = quorvex.Simulation(10, 5, 1, 5, library=sys.argv[1]); sim.sweep(2); "
             "print(quorvex.__version__, quorvex.__file__, lib.rl(0, 0, 0, 5), sim.check() == '')")
    done = subprocess.run([str(python), "-c", probe, str(library_path)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    version, where, site, sound = done.stdout.split()
    assert version == __import__("quorvex").__version__ and site == "0" and sound == "True"
    assert Path(where).is_relative_to(venv)
    cli = subprocess.run([str(venv / "bin" / "quorvex"), "plot", str(tmp_path / "absent")],
                         env=env, capture_output=True, text=True, timeout=300)
    assert cli.returncode == 2 and "is not a directory" in cli.stderr
