"""The time series of quorvex-run against independent recomputations.

A thermal run samples at the sweeps of its snapshots, so the row of such a
sweep and the library's coordinate snapshot describe the same configuration:
the energy and the aggregates of the row must equal what numpy recomputes
from the snapshot alone.
"""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quorvex
from oracles import aggregates, contact_energy

M, N, HEADS, EDGE = 40, 8, 2, 7
E_TAIL, E_HEAD = -1.0, 0.5


@pytest.fixture(scope="module")
def thermal_run(tmp_path_factory: pytest.TempPathFactory, library_path: Path) -> Path:
    host = os.environ.get("QUORVEX_RUN")
    if not host:
        pytest.skip("QUORVEX_RUN (the built quorvex-run) is not set; CTest sets it")
    run = tmp_path_factory.mktemp("observables") / "run"
    made = subprocess.run([host, "--molecules", str(M), "--segments", str(N), "--heads", str(HEADS), "--edge",
                           str(EDGE), "--e-tail", str(E_TAIL), "--e-head", str(E_HEAD), "--temperature", "0.8",
                           "--sweeps", "60", "--interval", "20", "--sample-every", "10", "--library",
                           str(library_path), str(run)], capture_output=True, text=True, timeout=600)
    assert made.returncode == 0, made.stdout + made.stderr
    return run


@pytest.mark.parametrize("sweep", [20, 40, 60])
def test_time_series_row_equals_the_snapshot_recomputed(thermal_run: Path, sweep: int):
    series = quorvex.read_run(thermal_run).timeseries
    row = {name: values[list(series["sweep"]).index(sweep)] for name, values in series.items()}
    chains = quorvex.readers.read_coordinates(thermal_run / f"Coord_S={sweep}_.txt", M, N)
    sizes = np.bincount(aggregates(chains, EDGE))
    assert row["aggregates"] == len(sizes)
    assert row["largest_aggregate"] == sizes.max()
    assert row["free_chains"] == np.sum(sizes == 1)
    assert row["H"] == pytest.approx(contact_energy(chains, EDGE, E_TAIL, E_HEAD), abs=1e-9)
    assert row["H_per_molecule"] == pytest.approx(row["H"] / M, abs=1e-12)


def test_recomputation_counts_unbonded_like_pairs_through_the_boundary():
    """Two parallel chains of three, tails then a head, one site apart across
    the box face: two tail-tail and one head-head pair between them, none along a bond."""
    edge = 2
    a = [[2, 0, 0, 1], [2, 1, 0, 1], [2, 2, 0, 2]]
    b = [[3, 0, 0, 1], [3, 1, 0, 1], [3, 2, 0, 2]]  # x = 3 is x = -2: next to x = 2 through the face
    chains = np.array([a, b])
    # Two tail-tail and one head-head contact between the chains.
    assert contact_energy(chains, edge, -1.0, 0.5) == pytest.approx(-2.0 + 0.5)
    # One chain alone: its like neighbours are all bonded.
    assert contact_energy(chains[:1], edge, -1.0, 0.5) == 0.0
