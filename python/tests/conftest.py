"""Shared fixtures: the library under test and a small grown configuration."""
from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import quorvex

STRATEGY = (0.6, 0.65, 0.75, 0.8, 1.0, 1.0, 1.0, 1.0)
# 27 chains of 10 segments (3 heads) in a box of EDGE 6: dense enough for
# aggregates, small enough for quick analyses.
M, N, HEADN, EDGE = 27, 10, 3, 6


def write_run_files(directory: Path, sweeps: int = 0, e_tail: float = -1.0, e_head: float = 0.5) -> None:
    """Writes _init.dat and _strategy.dat as the host program lays them out."""
    values = [M, N, HEADN, EDGE, sweeps, 0, e_tail, e_head]
    names = ["molecules", "segments", "heads", "EDGE", "sweeps", "interval", "tail contact", "head contact"]
    (directory / "_init.dat").write_text("".join(f"{v} {n}\n" for v, n in zip(values, names)))
    (directory / "_strategy.dat").write_text("".join(f"{v} class {k}\n" for k, v in enumerate(STRATEGY, 1)))


def sweep(lib: quorvex.Library, rng: np.random.Generator, sweeps: int) -> None:
    """Moves with the driver: one move per segment of the box per sweep."""
    for _ in range(sweeps * M * N):
        lib.move(int(rng.integers(1, N + 1)), N, int(rng.integers(1, M + 1)), STRATEGY, EDGE)


@pytest.fixture(scope="session")
def library_path() -> Path:
    """The built Quorvex.so (QUORVEX_LIBRARY, else the build tree's)."""
    return quorvex.default_library_path()


@pytest.fixture(scope="session")
def shared_lib(library_path: Path, tmp_path_factory: pytest.TempPathFactory) -> quorvex.Library:
    """One loaded library for tests that need no particular state or generator."""
    return quorvex.Library(library_path, directory=tmp_path_factory.mktemp("shared"), echo=False)


@pytest.fixture
def lib(library_path: Path, tmp_path: Path) -> quorvex.Library:
    """A freshly loaded library working in a temporary directory, console kept quiet."""
    return quorvex.Library(library_path, directory=tmp_path, echo=False)


@pytest.fixture
def grown(lib: quorvex.Library, tmp_path: Path) -> quorvex.Library:
    """The library with M chains grown and the run files written."""
    write_run_files(tmp_path)
    for mol in range(1, M + 1):
        lib.saw(mol, M + 1, N, HEADN, EDGE)
    return lib
