"""Reweighting: MBAR over single-chain runs of the engine against the exact
<H>(T), C(T) and <R^2>(T) of the chain from an enumeration of its walks."""
from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Dict, List

import numpy as np
import pytest

import quorvex

pytest.importorskip("pymbar", reason="python3-pymbar is not installed")
from quorvex.reweight import Reweighting  # noqa: E402
from exact_walks import chain_averages, chain_walks  # noqa: E402

if os.environ.get("QUORVEX_ENGINE_MODULE") != "1":
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")

# One chain of 8 segments (2 heads) with E_TT = -1, E_HH = 0.5 and a
# head-tail term E_HT = 0.25, sampled at five temperatures.
N, HEADS, E_TT, E_HH, E_HT = 8, 2, -1.0, 0.5, 0.25
TEMPERATURES = (0.8, 1.0, 1.25, 1.6, 2.0)
EXACT = chain_walks(N, HEADS, E_TT, E_HH, E_HT)


def exact_averages(t: float) -> Dict[str, float]:
    return chain_averages(EXACT[0], EXACT[1], t)


@pytest.fixture(scope="module")
def chain_runs(library_path: Path) -> List[Dict[str, np.ndarray]]:
    runs = []
    for k, t in enumerate(TEMPERATURES):
        sim = quorvex.Simulation(1, N, HEADS, 10, library=library_path, temperature=t, e_tail=E_TT, e_head=E_HH,
                                 e_head_tail=E_HT, seed=101 + k)
        sim.run(2000, sample_every=10)  # equilibration, left out
        runs.append(sim.run(40000, sample_every=2))
    return runs


def worst_sigmas(rw: Reweighting, temperatures: np.ndarray) -> Dict[str, float]:
    worst = {"H": 0.0, "C": 0.0, "R2": 0.0}
    for t in temperatures:
        exact = exact_averages(float(t))
        for name, (mean, error) in (("H", rw.energy(t)), ("C", rw.heat_capacity(t)), ("R2", rw.expectation("R2", t))):
            assert error > 0
            worst[name] = max(worst[name], abs(mean - exact[name]) / error)
    return worst


def test_enumeration_counts_the_known_walks():
    # 8 segments: 7 steps, 81390 self-avoiding walks of the simple cubic lattice.
    assert 6 * EXACT[0].size == 81390  # each enumerated walk stands for its 6 first directions
    assert exact_averages(1e9)["H"] == pytest.approx(float(EXACT[0].mean()), rel=1e-6)


def test_reweighted_chain_matches_the_exact_curves_and_a_wrong_temperature_does_not(chain_runs):
    temperatures = np.linspace(TEMPERATURES[0], TEMPERATURES[-1], 13)
    rw = Reweighting(chain_runs, TEMPERATURES, columns=["R2"])
    worst = worst_sigmas(rw, temperatures)
    assert max(worst.values()) < 5, worst
    # Precise enough to mean something: <H> to 0.01 (about 2 % of its change
    # over the range; 0.0036 measured), so that 5 sigma is a narrow band.
    assert rw.energy(1.1)[1] < 0.01
    # The runs labelled with temperatures 10 % too high: the check sees it.
    biased = Reweighting(chain_runs, [1.1 * t for t in TEMPERATURES], columns=["R2"])
    inside = temperatures[(temperatures >= 1.1 * TEMPERATURES[0]) & (temperatures <= 1.1 * TEMPERATURES[-1])]
    assert max(worst_sigmas(biased, inside).values()) > 5


def write_run(directory: Path, temperature: float, h: np.ndarray, cut: int) -> None:
    directory.mkdir()
    sweeps = np.arange(1, h.size + 1) * 10
    rows = "".join(f"{s},{temperature!r},{e!r},{e / 4!r}\n" for s, e in zip(sweeps, h))
    (directory / "timeseries.csv").write_text("sweep,temperature,H,H_per_molecule\n" + rows)
    (directory / "summary.json").write_text(json.dumps({"parameters": {"equilibration_sweeps": cut}}))


def test_runs_are_read_from_their_directories_after_the_equilibration_cut(tmp_path: Path):
    rng = np.random.default_rng(3)
    dirs = []
    for k, t in enumerate((1.0, 1.5, 2.0)):
        h = 0.5 * t * rng.chisquare(3, 2000)  # three harmonic degrees of freedom: <H> = 1.5 T, C = 1.5
        h[:100] = 50.0  # the equilibration: far off, and cut by summary.json
        write_run(tmp_path / f"T{k}", t, h, cut=1000)
        dirs.append(tmp_path / f"T{k}")
    rw = Reweighting.from_runs(dirs)
    assert list(rw.samples) == pytest.approx([1900, 1900, 1900], abs=1000)  # thinned, never more than the rows
    for t in (1.0, 1.3, 1.9):
        mean, error = rw.energy(t)
        assert abs(mean - 1.5 * t) < 5 * error
        c, c_error = rw.heat_capacity(t)
        assert abs(c - 1.5) < 5 * c_error
    with pytest.raises(ValueError, match="outside the sampled range"):
        rw.energy(2.5)
    with pytest.raises(KeyError):
        rw.expectation("R2", 1.2)
    h = rng.normal(size=50)
    write_run(tmp_path / "annealed", 1.0, h, cut=0)
    text = (tmp_path / "annealed" / "timeseries.csv").read_text().replace("\n10,1.0,", "\n10,3.0,")
    (tmp_path / "annealed" / "timeseries.csv").write_text(text)
    with pytest.raises(ValueError, match="temperature changes"):
        Reweighting.from_runs([tmp_path / "annealed"])


# A lattice gas of independent sites with site energies EPS: at activity z
# each site holds a molecule with probability q / (1 + q), q = z exp(-eps/T),
# and Xi(z) = prod over sites (1 + q), exactly.
EPS = np.array([0.0, 0.0, -1.0, -1.0, 0.5, 0.5])
ACTIVITIES = (0.05, 0.2, 0.6, 1.5)


def lattice_gas(z: float, samples: int, rng: np.random.Generator) -> Dict[str, np.ndarray]:
    q = z * np.exp(-EPS)
    occupied = rng.random((samples, EPS.size)) < q / (1 + q)
    return {"molecules": occupied.sum(axis=1).astype(float), "H": occupied.astype(float) @ EPS}


def test_osmotic_pressure_of_a_lattice_gas_and_a_wrong_activity_is_seen():
    from quorvex.reweight import GrandCanonicalReweighting

    rng = np.random.default_rng(17)
    series = [lattice_gas(z, 5000, rng) for z in ACTIVITIES]
    gc = GrandCanonicalReweighting(series, ACTIVITIES, temperature=1.0, volume=EPS.size)
    worst, worst_biased = 0.0, 0.0
    biased = GrandCanonicalReweighting(series, [1.3 * z for z in ACTIVITIES], temperature=1.0, volume=EPS.size)
    for z in np.geomspace(ACTIVITIES[0] * 1.3, ACTIVITIES[-1], 9):
        q = z * np.exp(-EPS)
        pressure, error = gc.osmotic_pressure(z)
        worst = max(worst, abs(pressure - np.log1p(q).sum() / EPS.size) / error)
        m, m_error = gc.molecules(z)
        worst = max(worst, abs(m - (q / (1 + q)).sum()) / m_error)
        b, b_error = biased.osmotic_pressure(z)
        worst_biased = max(worst_biased, abs(b - np.log1p(q).sum() / EPS.size) / b_error)
    assert worst < 5
    assert worst_biased > 5
    with pytest.raises(ValueError, match="outside the sampled range"):
        gc.osmotic_pressure(3.0)
    with pytest.raises(ValueError, match="empty box"):
        GrandCanonicalReweighting([lattice_gas(1e3, 100, rng)], [1e3], temperature=1.0, volume=EPS.size)


def test_a_large_system_is_solved_where_mbar_from_zero_free_energies_stops_at_once():
    # 8000 independent two-level units (energy -1 with probability p = 1/(1 + e^(-1/T)))
    # at five temperatures: H/T differs by hundreds between the states, and pymbar
    # started from f = 0 returns f = 0 unchanged for these samples (seed 1).  From
    # the thermodynamic-integration start, C(T) = N p (1 - p) / T^2 and <H>(T) = -N p
    # are met on the whole range; the unsolved f = 0 is refused.
    import math

    import pymbar

    from quorvex.reweight import _check_solved

    units, temperatures = 8000, (0.6, 0.65, 0.7, 0.75, 0.8)
    rng = np.random.default_rng(1)
    p = [1.0 / (1.0 + math.exp(-1.0 / t)) for t in temperatures]
    rw = Reweighting([{"H": -rng.binomial(units, q, size=200).astype(float)} for q in p], temperatures)
    u_kn = rw._h[np.newaxis, :] / rw.temperatures[:, np.newaxis]
    assert np.all(rw._mbar.f_k[1:] > 100)
    with pytest.raises(ValueError, match="did not converge"):
        _check_solved(u_kn, rw.samples, np.zeros(len(temperatures)))
    for t in np.linspace(0.6, 0.8, 9):
        q = 1.0 / (1.0 + math.exp(-1.0 / t))
        c, c_error = rw.heat_capacity(t)
        assert abs(c - units * q * (1 - q) / t ** 2) <= 5 * c_error, t
        h, h_error = rw.energy(t)
        assert abs(h + units * q) <= 5 * h_error, t
        assert c_error < 0.25 * c


# Grand-canonical runs of the engine on a box whose partition function is
# enumerated here: dimers (a head and a tail) in the periodic box of side 3,
# at most two of them.  A state of M labelled dimers weighs z^M / M! exp(-H/T),
# so Xi(z) = 1 + z P + z^2 / 2 * sum over ordered pairs of placements that
# share no site of exp(-H/T), P = 27 * 6 placements (first segment, step).
SIDE, E_HT_OPEN = 3, 0.3
OPEN_ACTIVITIES = (0.002, 0.006, 0.02)


def dimer_placements() -> List[tuple]:
    steps = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    sites = [(x, y, z) for x in range(SIDE) for y in range(SIDE) for z in range(SIDE)]
    return [(s, tuple((a + b) % SIDE for a, b in zip(s, d))) for s in sites for d in steps]


def open_box_xi() -> tuple:
    """(P, S2): one dimer's placements and the Boltzmann sum over ordered pairs."""
    def touching(a: tuple, b: tuple) -> bool:
        return sum(min((p - q) % SIDE, (q - p) % SIDE) for p, q in zip(a, b)) == 1

    placements = dimer_placements()
    pairs = 0.0
    for head_a, tail_a in placements:
        for head_b, tail_b in placements:
            if len({head_a, tail_a, head_b, tail_b}) < 4:
                continue
            h = (E_TT * touching(tail_a, tail_b) + E_HH * touching(head_a, head_b)
                 + E_HT_OPEN * (touching(head_a, tail_b) + touching(tail_a, head_b)))
            pairs += np.exp(-h)  # T = 1
    return float(len(placements)), pairs


def test_grand_canonical_runs_reweighted_give_the_exact_pressure_of_an_enumerated_box(library_path: Path):
    from quorvex.reweight import GrandCanonicalReweighting

    placements, pairs = open_box_xi()
    volume = float(SIDE ** 3)

    def exact(z: float, labelled: float = 2.0) -> tuple:
        terms = np.array([1.0, z * placements, z * z / labelled * pairs])
        xi = terms.sum()
        return np.log(xi) / volume, float((terms * np.arange(3)).sum() / xi)  # beta Pi, <M>

    series = []
    for k, z in enumerate(OPEN_ACTIVITIES):
        sim = quorvex.Simulation(1, 2, 1, 1, library=library_path, temperature=1.0, e_tail=E_TT, e_head=E_HH,
                                 e_head_tail=E_HT_OPEN, activity=z, max_molecules=2, seed=211 + k,
                                 moves="end=1,regrowth=1,insertion=1,deletion=1")
        sim.run(1000, sample_every=10)  # equilibration, left out
        series.append(sim.run(60000, sample_every=2))
    gc = GrandCanonicalReweighting(series, OPEN_ACTIVITIES, temperature=1.0, volume=volume)
    worst, worst_wrong = 0.0, 0.0
    for z in np.geomspace(OPEN_ACTIVITIES[0], OPEN_ACTIVITIES[-1], 7):
        pressure, m = exact(float(z))
        p, p_error = gc.osmotic_pressure(float(z))
        n, n_error = gc.molecules(float(z))
        assert p_error > 0 and n_error > 0
        worst = max(worst, abs(p - pressure) / p_error, abs(n - m) / n_error)
        # Without the 1/M! of labelled molecules the pair term doubles.
        wrong_m = exact(float(z), labelled=1.0)[1]
        worst_wrong = max(worst_wrong, abs(n - wrong_m) / n_error)
    print(f"worst deviation {worst:.2f} errors; from the ensemble without 1/M! {worst_wrong:.1f} errors")
    assert worst < 5, worst
    assert worst_wrong > 5, worst_wrong  # the runs tell the two ensembles apart
