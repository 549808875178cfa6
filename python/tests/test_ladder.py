"""The tempering ladder: the Gaussian exchange acceptance, the placement of
temperatures, and a ladder from pilot runs that exchanges in a real run."""
from __future__ import annotations

import json
import math
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

from quorvex import ladder


@pytest.mark.parametrize("t_a, t_b, mean_a, var_a, mean_b, var_b", [
    (1.0, 1.2, -100.0, 40.0, -90.0, 55.0),     # typical neighbours
    (1.0, 1.05, -100.0, 40.0, -99.0, 42.0),    # close: most exchanges accepted
    (1.0, 2.0, -100.0, 40.0, -60.0, 90.0),     # far apart: few
    (0.5, 0.6, -20.0, 1e-6, -19.0, 1e-6),      # sharp energies: exp(m)
])
def test_gaussian_acceptance_matches_sampled_energies(t_a, t_b, mean_a, var_a, mean_b, var_b):
    rng = np.random.default_rng(11)
    size = 400_000
    e_a = rng.normal(mean_a, math.sqrt(var_a), size)
    e_b = rng.normal(mean_b, math.sqrt(var_b), size)
    accepted = np.minimum(1.0, np.exp((1 / t_a - 1 / t_b) * (e_a - e_b)))
    predicted = ladder.exchange_acceptance(t_a, t_b, mean_a, var_a, mean_b, var_b)
    assert abs(predicted - accepted.mean()) < 5 * accepted.std() / math.sqrt(size) + 1e-9


def test_ladder_has_the_fewest_temperatures_with_equal_acceptance():
    def moments(t):  # energy rising with T, variance k_B T² C with C = 300
        return -1000.0 + 250.0 * t, 300.0 * t * t

    for target in (0.2, 0.3, 0.4):
        temps = ladder.place_ladder(moments, 1.0, 2.0, target)
        assert temps[0] == 1.0 and temps[-1] == 2.0 and all(np.diff(temps) > 0)
        rates = [ladder.exchange_acceptance(a, b, *moments(a), *moments(b)) for a, b in zip(temps, temps[1:])]
        assert min(rates) >= target - 1e-6
        assert max(rates) - min(rates) < 1e-3  # spaced for equal acceptance
        # One temperature fewer, spaced at best, cannot reach the target: the ladder is the shortest.
        fewer = ladder._walk(moments, 1.0, 2.0, target, len(temps) - 2)
        assert fewer[-1] < 2.0
    assert len(ladder.place_ladder(moments, 1.0, 2.0, 0.4)) > len(ladder.place_ladder(moments, 1.0, 2.0, 0.2))
    with pytest.raises(ValueError, match="0 < T0 < T1"):
        ladder.place_ladder(moments, 2.0, 1.0)


def test_pilot_ladder_exchanges_in_a_tempering_run(tmp_path: Path, library_path: Path):
    host, mpiexec, mpi = (os.environ.get(k) for k in ("QUORVEX_RUN", "QUORVEX_MPIEXEC", "QUORVEX_RUN_MPI"))
    if not (host and mpiexec and mpi):
        pytest.skip("QUORVEX_RUN, QUORVEX_MPIEXEC and QUORVEX_RUN_MPI (set by CTest with MPI) are needed")
    system = tmp_path / "system"
    system.mkdir()
    init = "20 molecules\n6 segments\n2 heads\n5 EDGE\n3000 sweeps\n0 interval\n-1 tail\n0.5 head\n"
    (system / "_init.dat").write_text(init)
    temps = ladder.choose_ladder(0.8, 3.0, system, target=0.3, pilots=5, sweeps=4000, rounds=2, program=host,
                                 library=str(library_path))
    assert temps[0] == 0.8 and temps[-1] == 3.0 and len(temps) >= 3

    def tempering(name: str, ladder_temps) -> list:
        d = tmp_path / name
        d.mkdir()
        (d / "_init.dat").write_text(init)
        done = subprocess.run([mpiexec, "--allow-run-as-root", "--oversubscribe", "-np", str(len(ladder_temps)), mpi,
                               "--temperatures", ",".join(f"{t:.6g}" for t in ladder_temps), "--sweeps", "3000",
                               "--seed", "2", "--library", str(library_path), str(d)],
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
        return json.loads((d / "summary.json").read_text())["pairs"]

    # 150 attempts per pair: a binomial error of about 0.04 at 30 %; 0.15 is over 3.5 of them below.
    pairs = tempering("chosen", temps)
    assert all(p["acceptance"] >= 0.15 for p in pairs), pairs
    # The same check fails on a ladder with too few temperatures.
    sparse = tempering("sparse", [0.8, 3.0])
    assert sparse[0]["acceptance"] < 0.15, sparse
