"""report.html in a real browser: headless Chromium loads it without errors
and shows every figure; a screenshot is kept for a person to look at."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import matplotlib.image
import matplotlib.pyplot as plt
import numpy as np
import pytest

import quorvex
from conftest import EDGE, HEADN, M, N, sweep, write_run_files
from quorvex import plots

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def chromium(page: Path, *args: str) -> subprocess.CompletedProcess:
    """Runs headless Chromium on a local page; its console goes to stderr."""
    profile = page.parent / ".chromium-profile"
    command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
               "--no-first-run", f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
               "--allow-file-access-from-files", "--virtual-time-budget=5000", *args, page.as_uri()]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def console_errors(stderr: str) -> list:
    """Page errors Chromium reports: uncaught script errors and files that did not load."""
    return [line for line in stderr.splitlines()
            if re.search(r"CONSOLE.*(Uncaught|Error)|ERR_FILE_NOT_FOUND|Failed to load|Not allowed to load", line)]


@pytest.fixture(scope="module")
def report(library_path: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    directory = tmp_path_factory.mktemp("browser") / "run"
    directory.mkdir()
    write_run_files(directory, sweeps=20)
    lib = quorvex.Library(library_path, directory=directory, echo=False)
    for mol in range(1, M + 1):
        lib.saw(mol, M + 1, N, HEADN, EDGE)
    rng = np.random.default_rng(5)
    for step in (10, 20):
        sweep(lib, rng, 1)
        lib.dump(M, N, EDGE, 0, step)
    for fig in plots.plot_run(directory).values():
        plt.close(fig)
    return directory / "report.html"


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (scripts/install-deps.sh installs it)")
def test_report_loads_in_chromium_with_every_figure(report: Path, tmp_path: Path):
    out = Path(os.environ.get("QUORVEX_TEST_OUTPUT", tmp_path))
    out.mkdir(parents=True, exist_ok=True)
    shot = out / "report.png"
    taken = chromium(report, f"--screenshot={shot}", "--window-size=1000,2400", "--hide-scrollbars")
    assert taken.returncode == 0 and shot.is_file(), taken.stderr[-2000:]
    assert console_errors(taken.stderr) == []
    pixels = matplotlib.image.imread(shot)
    assert pixels.shape[:2] == (2400, 1000) and pixels[..., :3].var() > 1e-3  # drawn, not blank

    dom = chromium(report, "--dump-dom")
    assert dom.returncode == 0, dom.stderr[-2000:]
    assert console_errors(dom.stderr) == []
    assert f'data-figures-loaded="{len(plots.FIGURES)}"' in dom.stdout
    assert 'data-figures-missing=""' in dom.stdout
    title = re.search(r"<title>(.*?)</title>", dom.stdout).group(1)
    assert title == f"{M} H{HEADN}T{N - HEADN} surfactant chains in a {2 * EDGE + 1}³ box"

    # The same check sees a figure that is not there.
    (report.parent / "configuration.png").rename(report.parent / "moved.png")
    try:
        dom = chromium(report, "--dump-dom")
        assert f'data-figures-loaded="{len(plots.FIGURES) - 1}"' in dom.stdout
        assert 'data-figures-missing="configuration.png"' in dom.stdout
        assert "figure configuration.png is missing" in dom.stdout
    finally:
        (report.parent / "moved.png").rename(report.parent / "configuration.png")
