"""Simulation: the engine through its Python front-end, checked against numpy
recomputations and against quorvex-run's time series."""
from __future__ import annotations

import math
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quorvex
import oracles
from oracles import like_contacts

if os.environ.get("QUORVEX_ENGINE_MODULE") != "1":
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")

M, N, H, EDGE = 30, 8, 2, 7
KW = dict(temperature=1.5, e_tail=-1.0, e_head=0.5)


def make(library_path: Path, **kw) -> quorvex.Simulation:
    return quorvex.Simulation(M, N, H, EDGE, library=library_path, **{**KW, **kw})


def test_tracked_energy_equals_a_count_of_the_box(library_path: Path):
    sim = make(library_path, seed=2)
    sim.sweep(20)
    tt, hh = like_contacts(sim.chains(), EDGE)
    assert sim.contacts == (tt, hh)
    assert sim.energy == pytest.approx(-1.0 * tt + 0.5 * hh) == sim.recompute_energy()
    assert sim.check() == ""


def test_aggregates_and_chain_size_equal_numpy(library_path: Path):
    sim = make(library_path, seed=4)
    sim.sweep(30)
    chains = sim.chains().copy()
    assert np.array_equal(sim.aggregates(), oracles.aggregates(chains, EDGE))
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
    assert list(series) == list(quorvex.simulation.TIMESERIES_COLUMNS) == list(quorvex.simulation.timeseries_columns())
    assert np.array_equal(series["sweep"], [8, 16, 24, 32, 40])
    assert series["H"][-1] == sim.energy and np.all(series["temperature"] == 1.5)
    assert np.allclose(series["H_per_molecule"], series["H"] / M)
    for move in ("end", "kink", "crankshaft"):
        assert np.all((series[f"acceptance_{move}"] > 0) & (series[f"acceptance_{move}"] < 1)), move
    assert np.all(np.isnan(series["acceptance_library"]))  # the thermal driver makes no library moves
    sizes = np.bincount(sim.aggregates())
    assert series["largest_aggregate"][-1] == sizes.max() and series["free_chains"][-1] == (sizes == 1).sum()
    assert series["aggregates"][-1] == sizes.size and np.all(series["molecules"] == M)
    row = dict(zip(series, sim.sample()))  # the present configuration: the last row's but for the acceptances
    assert all(np.array_equal(row[c], series[c][-1], equal_nan=True) for c in series
               if not c.startswith("acceptance_")), row
    # Rows at the multiples of sample_every counted from the start of the run, as quorvex-run takes them.
    assert np.array_equal(sim.run(7, sample_every=3)["sweep"], [42, 45]) and sim.sweeps_done == 47
    with pytest.raises(ValueError, match="the time series interval is 0 sweeps; it must be 1 or more"):
        sim.run(8, sample_every=0)


def test_keyword_defaults_are_the_run_parameters_of_quorvex_run(library_path: Path):
    sim = quorvex.Simulation(library=library_path)
    defaults = {p["key"]: p["default"] for p in quorvex.Simulation.run_parameters()}
    assert sim.parameters == defaults
    assert sim.sizes == (int(defaults["molecules"]), int(defaults["segments"]), int(defaults["heads"]),
                         int(defaults["edge"]))
    assert sim.temperature == float(defaults["temperature"]) and sim.chains().shape[:2] == sim.sizes[:2]
    given = quorvex.Simulation(20, 6, 2, 6, library=library_path, moves={"end": 1, "kink": 2.5}, trials=3)
    assert given.parameters["moves"] == "end=1.0,kink=2.5" and given.parameters["trials"] == "3"
    with pytest.raises(TypeError, match="no run parameter is called colour"):
        quorvex.Simulation(20, 6, 2, 6, library=library_path, colour=1)


def test_moves_none_is_the_standard_mix_with_a_deprecation_note(library_path: Path):
    with pytest.deprecated_call(match="moves='standard'"):
        sim = make(library_path, moves=None)
    assert sim.parameters["moves"] == "standard"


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


# The engine's checks of a run description, with quorvex-run's messages.
BAD = [
    (dict(molecules=0), ValueError, "the number of molecules is 0; it must lie in 1 ... 1000"),
    (dict(heads=N + 1), ValueError, "HEADN = 9 head segments leave no tail segment"),
    (dict(edge=2), ValueError, "longer than the box edge"),
    (dict(molecules=300, edge=7), ValueError, "too full"),
    (dict(molecules=1000, edge=7), ValueError, "cannot hold 1000 chains"),
    (dict(temperature=0.0), ValueError, "temperature"),
    (dict(temperature=math.nan), ValueError, "temperature = nan is not a finite real number"),
    (dict(e_tail=math.inf), ValueError, "e_tail"),
    (dict(moves={"teleport": 1.0}), ValueError, 'unknown move type "teleport"'),
    (dict(moves={"end": 0.0}), ValueError, "at least one positive weight"),
    (dict(moves={"kink": -1.0}), ValueError, "kink"),
    (dict(moves={"insertion": 1.0, "deletion": 1.0}), ValueError, "needs an activity"),
    (dict(driver="fast"), ValueError, "driver"),
    (dict(heads=N), ValueError, "HEADN = 8 head segments"),
    (dict(temperature="hot"), TypeError, "temperature = 'hot' must be a real number, not str"),
    (dict(temperature=1e-320), ValueError, "1/T is infinite"),
    (dict(strategy=(0.5,) * 7), ValueError, "strategy"),
    (dict(strategy=(0.5,) * 8), ValueError, "choose the moves of the library driver only"),
    (dict(activity=0.1, driver="library"), ValueError, "needs the thermal driver"),
    (dict(widom=3, activity=0.1), ValueError, "Widom test insertions"),
    (dict(max_molecules=M - 1, activity=0.1), ValueError, "the most molecules K is 29"),
    (dict(sample_every=0), ValueError, "the time series interval is 0"),
    (dict(resume=5), ValueError, "needs the directory"),
    (dict(segments=2.5), TypeError, "segments must be an integer"),
    (dict(start="drawn"), ValueError, "start"),
    (dict(trajectory_every=5), ValueError, "writes no trajectory"),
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


# Options of quorvex-run and the same keywords of Simulation: a grand-canonical
# run (its molecule count moves between insertions and deletions), Widom test
# insertions in a canonical one, and the library driver, whose moves towards
# the centre see where the fold at every analysis interval left the chains
# (without that fold at sweeps 20, 40, ... its rows differ).
SAME_RUN = [
    dict(activity=1e-7, max_molecules=60),
    dict(widom=4, e_head_tail=0.25),
    dict(driver="library", strategy=(0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 1.0), start="saw", interval=20),
]


@pytest.mark.parametrize("options", SAME_RUN, ids=["grand-canonical", "widom", "library-driver"])
def test_simulation_gives_the_time_series_of_quorvex_run(library_path: Path, tmp_path: Path, options):
    program = os.environ.get("QUORVEX_RUN")
    if not program:
        pytest.skip("needs the build's quorvex-run (QUORVEX_RUN)")
    common = dict(molecules=M, segments=N, heads=H, edge=EDGE, temperature=1.5, e_head=0.5, sweeps=200,
                  interval=0, sample_every=10)
    args = [program, "--library", str(library_path), "--seed", "6"]
    for key, value in {**common, **options}.items():
        if key == "strategy":
            (tmp_path / "run").mkdir()
            (tmp_path / "run" / "_strategy.dat").write_text("".join(f"{v} class\n" for v in value))
            continue
        args += [f"--{key.replace('_', '-')}", str(value)]
    done = subprocess.run(args + [str(tmp_path / "run")], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    written = quorvex.read_csv(tmp_path / "run" / "timeseries.csv")
    series = quorvex.Simulation(library=library_path, seed=6, **{**common, **options}).run()
    assert list(series) == list(written) and series["sweep"].size == 20
    for column in written:
        assert np.array_equal(series[column], written[column], equal_nan=True), column
    if "activity" in options:
        assert np.unique(series["molecules"]).size > 3  # insertions and deletions happened
    if "widom" in options:
        assert np.all(series["widom_weight"] > 0)


def test_resume_goes_on_as_quorvex_run_resumes(library_path: Path, tmp_path: Path):
    program = os.environ.get("QUORVEX_RUN")
    if not program:
        pytest.skip("needs the build's quorvex-run (QUORVEX_RUN)")
    options = dict(molecules=M, segments=N, heads=H, edge=EDGE, temperature=1.5, e_head=0.5, sample_every=10,
                   interval=50)
    args = [program, "--library", str(library_path), "--seed", "3"]
    for key, value in options.items():
        args += [f"--{key.replace('_', '-')}", str(value)]
    first = subprocess.run(args + ["--sweeps", "50", str(tmp_path / "run")], capture_output=True, text=True)
    assert first.returncode == 0, first.stderr
    shutil.copytree(tmp_path / "run", tmp_path / "copy")
    resumed = subprocess.run([program, "--library", str(library_path), "--resume", "--sweeps", "50",
                              str(tmp_path / "run")], capture_output=True, text=True)
    assert resumed.returncode == 0, resumed.stderr
    written = quorvex.read_csv(tmp_path / "run" / "timeseries.csv")
    # Simulation takes the snapshot of sweep 50 with the engine's state beside it (the generator, the
    # counters since the last row) and goes on as quorvex-run --resume did.
    sim = quorvex.Simulation(library=library_path, seed=3, directory=tmp_path / "copy", resume=50, **options)
    assert sim.sweeps_done == 50
    series = sim.run(50)
    assert np.array_equal(series["sweep"], [60, 70, 80, 90, 100])
    for column in written:
        assert np.array_equal(series[column], written[column][5:], equal_nan=True), column
    # The saved generator decides, whatever the seed, as in quorvex-run --resume without --seed.
    other_seed = quorvex.Simulation(library=library_path, seed=4, directory=tmp_path / "copy", resume=50, **options)
    assert np.array_equal(other_seed.run(50)["H"], series["H"])
