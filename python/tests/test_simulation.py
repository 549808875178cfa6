"""Simulation: the compiled engine, checked against numpy recomputations."""
from __future__ import annotations

import math
import os
from pathlib import Path

import numpy as np
import pytest

import quorvex
from quorvex import analysis

if os.environ.get("QUORVEX_ENGINE_MODULE") != "1":
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")

M, N, H, EDGE = 30, 8, 2, 7
KW = dict(temperature=1.5, e_tail=-1.0, e_head=0.5)


def make(library_path: Path, **kw) -> quorvex.Simulation:
    return quorvex.Simulation(M, N, H, EDGE, library=library_path, **{**KW, **kw})


def like_contacts(chains: np.ndarray, box: np.ndarray, code: int) -> int:
    """Non-bonded pairs of nearest-neighbour sites that both hold `code`."""
    same = box == code
    pairs = sum(int(np.count_nonzero(same & np.roll(same, 1, axis=a))) for a in range(3))
    kinds = chains[..., 3]
    bonded = int(np.count_nonzero((kinds[:, 1:] == code) & (kinds[:, :-1] == code)))
    return pairs - bonded


def test_tracked_energy_equals_a_count_of_the_box(library_path: Path):
    sim = make(library_path, seed=2)
    sim.sweep(20)
    tt, hh = like_contacts(sim.chains(), sim.box(), 1), like_contacts(sim.chains(), sim.box(), 2)
    assert sim.contacts == (tt, hh)
    assert sim.energy == pytest.approx(-1.0 * tt + 0.5 * hh) == sim.recompute_energy()
    assert sim.check() == ""


def test_aggregates_and_chain_size_equal_numpy(library_path: Path):
    sim = make(library_path, seed=4)
    sim.sweep(30)
    chains = sim.chains().copy()
    assert np.array_equal(sim.aggregates(), analysis.aggregates(chains, EDGE))
    ends = chains[:, -1, :3] - chains[:, 0, :3]
    centred = chains[..., :3] - chains[..., :3].mean(axis=1, keepdims=True)
    r2, rg2 = sim.chain_size()
    assert r2 == pytest.approx((ends ** 2).sum(axis=1).mean(), rel=1e-12)
    assert rg2 == pytest.approx((centred ** 2).sum(axis=2).mean(), rel=1e-12)


def test_views_share_the_engine_arrays(library_path: Path):
    sim = make(library_path)
    assert sim.lattice.shape == (601, 601, 601) and sim.table.shape == (1001, 1000, 4)
    before = sim.chains().copy()
    view = sim.chains()
    sim.sweep(2)
    assert not np.array_equal(view, before)  # the view follows the engine's moves
    site = (view[..., :3] + EDGE) % (2 * EDGE + 1)
    assert np.array_equal(sim.box()[site[..., 0], site[..., 1], site[..., 2]], view[..., 3])


def test_same_seed_same_run_whether_looped_in_python_or_cpp(library_path: Path):
    looped, native, other = make(library_path, seed=9), make(library_path, seed=9), make(library_path, seed=10)
    for _ in range(5):
        looped.sweep()
    native.sweep(5)
    other.sweep(5)
    assert np.array_equal(looped.chains(), native.chains()) and looped.state() == native.state()
    assert not np.array_equal(other.chains(), native.chains())


def test_run_returns_the_time_series(library_path: Path):
    sim = make(library_path, seed=6)
    series = sim.run(40, sample_every=8)
    assert list(series) == list(quorvex.simulation.TIMESERIES_COLUMNS)
    assert np.array_equal(series["sweep"], [8, 16, 24, 32, 40])
    assert series["H"][-1] == sim.energy and np.all(series["temperature"] == 1.5)
    assert np.allclose(series["H_per_molecule"], series["H"] / M)
    assert np.all((series["acceptance"] > 0) & (series["acceptance"] < 1))
    sizes = np.bincount(sim.aggregates())
    assert series["largest_aggregate"][-1] == sizes.max() and series["free_chains"][-1] == (sizes == 1).sum()
    assert series["aggregates"][-1] == sizes.size
    assert np.array_equal(sim.run(7, sample_every=3)["sweep"], [43, 46]) and sim.sweeps_done == 47
    with pytest.raises(ValueError, match="sample_every = 9"):
        sim.run(8, sample_every=9)


def test_temperature_orders_the_energy(library_path: Path):
    # Tail contacts are attractive: a cold box binds more of them than a hot one.
    cold, hot = make(library_path, seed=1, temperature=0.5), make(library_path, seed=1, temperature=50.0)
    cold_h = cold.run(300, 10)["H"][10:].mean()
    hot_h = hot.run(300, 10)["H"][10:].mean()
    assert cold_h < hot_h - 20
    cold.temperature = 50.0
    assert cold.temperature == 50.0


def test_library_driver_and_counters(library_path: Path):
    sim = make(library_path, driver="library")
    sim.sweep(3)
    attempted, accepted = sim.counters()
    names = sim.move_names()
    assert attempted[names.index("library")] == 3 * M * N and attempted.sum() == 3 * M * N
    assert sim.energy == sim.recompute_energy() and sim.check() == ""
    sim.reset_counters()
    assert sim.counters()[0].sum() == 0


def test_resume_from_a_snapshot_written_by_the_library(library_path: Path, tmp_path: Path):
    sim = make(library_path, seed=8)
    sim.sweep(10)
    lib = quorvex.Library(library_path, directory=tmp_path, echo=False)
    lib.box(EDGE)[...] = sim.box()
    lib.chains(M, N)[...] = sim.chains()
    (tmp_path / "_init.dat").write_text("")
    (tmp_path / "_strategy.dat").write_text("")
    lib.dump(M, N, EDGE, 0, 10)
    resumed = make(library_path, seed=8, directory=tmp_path, resume=10)
    assert np.array_equal(resumed.chains(), sim.chains()) and resumed.energy == sim.energy
    assert resumed.sweeps_done == 10
    with pytest.raises(RuntimeError):
        make(library_path, directory=tmp_path, resume=20)  # no such snapshot
    with pytest.raises(RuntimeError, match="no snapshot of sweep 20 .*Lattice_S=20_.txt is missing"):
        make(library_path, directory=tmp_path, resume=20)


BAD = [
    (dict(molecules=0), ValueError, "molecules = 0"),
    (dict(heads=N + 1), ValueError, "heads"),
    (dict(edge=2), ValueError, "longer than the box edge"),
    (dict(molecules=1000, edge=7), ValueError, "too full"),
    (dict(temperature=0.0), ValueError, "temperature"),
    (dict(temperature=math.nan), ValueError, "temperature"),
    (dict(e_tail=math.inf), ValueError, "e_tail"),
    (dict(moves={"teleport": 1.0}), ValueError, "unknown move 'teleport'"),
    (dict(moves={"end": 0.0}), ValueError, "every move weight is 0"),
    (dict(moves={"kink": -1.0}), ValueError, "kink"),
    (dict(driver="fast"), ValueError, "driver"),
    (dict(heads=N), ValueError, "heads = 8 is outside 0 ... 7"),
    (dict(temperature="hot"), TypeError, "temperature = 'hot' must be a real number, not str"),
    (dict(temperature=1e-320), ValueError, "1/temperature is infinite"),
    (dict(strategy=(0.5,) * 7), ValueError, "strategy"),
    (dict(resume=5), ValueError, "needs the directory"),
    (dict(segments=2.5), TypeError, "segments must be an integer"),
]


@pytest.mark.parametrize("change, error, message", BAD)
def test_bad_parameters_are_refused(library_path: Path, change, error, message):
    args = dict(molecules=M, segments=N, heads=H, edge=EDGE, library=library_path, **KW)
    args.update(change)
    with pytest.raises(error, match=message):
        quorvex.Simulation(**args)


def test_estimate_of_white_noise():
    rng = np.random.default_rng(12)
    x = rng.normal(3.0, 2.0, 4096)
    e = quorvex.estimate(x)
    assert abs(e["mean"] - 3.0) < 5 * 2.0 / 64
    assert e["error"] == pytest.approx(2.0 / 64, rel=0.25) and e["samples"] == 4096
    assert quorvex.estimate(np.full(100, 1.5))["error"] == 0
