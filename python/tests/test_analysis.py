"""quorvex.analysis (the engine's aggregates and the library's per-molecule
energy, through quorvex._engine) against the numpy oracles of oracles.py and
against the library's own _energy."""
from __future__ import annotations

import os
from pathlib import Path

import numpy as np
import pytest

import oracles
import quorvex
from conftest import EDGE, M, N, sweep
from quorvex import analysis

if os.environ.get("QUORVEX_ENGINE_MODULE") != "1":
    pytest.importorskip("quorvex._engine", reason="the engine module is not built in this tree")

SIM_M, SIM_N, SIM_H, SIM_EDGE = 40, 8, 2, 6


def library_offset(chains: np.ndarray, e_tail: float, e_head: float) -> float:
    """Sum over segments of -E_kind * (2 - bonded neighbours of the same kind) / 2:
    the sum of the library's energies minus the like terms of H."""
    kind = np.asarray(chains)[..., 3]
    bonded = np.zeros(kind.shape, dtype=np.int64)
    bonded[:, 1:] += kind[:, 1:] == kind[:, :-1]
    bonded[:, :-1] += kind[:, :-1] == kind[:, 1:]
    e = np.where(kind == oracles.TAIL, e_tail, np.where(kind == oracles.HEAD, e_head, 0.0))
    return float(-(e * (2 - bonded) / 2).sum())


# (seed, e_tail, e_head, e_head_tail, temperature): the engine's H with and
# without a head-tail term, hot and cold (aggregated) boxes.
CASES = [(1, -1.0, 0.5, 0.0, 1.5), (2, -1.0, 0.5, 1.5, 1.5), (3, -2.0, 0.0, 0.0, 0.6), (4, -1.5, -0.25, 0.5, 0.8)]


@pytest.mark.parametrize("seed,e_tail,e_head,e_head_tail,temperature", CASES)
def test_engine_analyses_equal_the_oracles_on_grown_boxes(library_path: Path, seed: int, e_tail: float,
                                                          e_head: float, e_head_tail: float, temperature: float):
    sim = quorvex.Simulation(SIM_M, SIM_N, SIM_H, SIM_EDGE, library=library_path, seed=seed, temperature=temperature,
                             e_tail=e_tail, e_head=e_head, e_head_tail=e_head_tail)
    sim.sweep(40)
    chains, box = sim.chains().copy(), np.array(sim.box())
    # The sweeps carried chains across the faces: the periodic wrap is exercised.
    assert np.any(np.abs(chains[..., :3]) > SIM_EDGE)
    labels = analysis.aggregates(chains, SIM_EDGE)
    # Same convention (0, 1, ... in the order of the aggregates' first molecules): equal as arrays.
    assert np.array_equal(labels, oracles.aggregates(chains, SIM_EDGE))
    assert np.array_equal(labels, sim.aggregates())
    sizes = analysis.aggregate_sizes(labels)
    assert sizes.sum() == SIM_M and sizes.max() >= 2
    energies = analysis.molecule_energies(chains, box, e_tail, e_head)
    np.testing.assert_allclose(energies, oracles.molecule_energies(chains, box, e_tail, e_head), rtol=0, atol=1e-12)
    # Their sum is the like terms of H plus the constant of the kind pattern
    # (the engine's own H when E_HT = 0).
    like = oracles.contact_energy(chains, SIM_EDGE, e_tail, e_head)
    assert energies.sum() == pytest.approx(like + library_offset(chains, e_tail, e_head), abs=1e-9)
    if e_head_tail == 0.0:
        assert energies.sum() == pytest.approx(sim.energy + library_offset(chains, e_tail, e_head), abs=1e-9)
    # Whole box edges added to a chain change neither.
    shifted = chains.copy()
    shifted[::3, :, 0] += 2 * SIM_EDGE + 1
    shifted[1::4, :, 2] -= 3 * (2 * SIM_EDGE + 1)
    assert np.array_equal(analysis.aggregates(shifted, SIM_EDGE), labels)
    np.testing.assert_allclose(analysis.molecule_energies(shifted, box, e_tail, e_head), energies, rtol=0, atol=1e-12)


def test_molecule_energies_equal_the_library_energy(grown: quorvex.Library):
    sweep(grown, np.random.default_rng(11), 3)
    chains, box = grown.chains(M, N), grown.box(EDGE)
    energies = analysis.molecule_energies(chains, box, -1.0, 0.5)  # the energies of conftest's _init.dat
    np.testing.assert_allclose(energies, [grown.energy(m, N, EDGE) for m in range(1, M + 1)], rtol=0, atol=1e-12)
    np.testing.assert_allclose(energies, oracles.molecule_energies(chains, box, -1.0, 0.5), rtol=0, atol=1e-12)
    assert np.any(energies != 0)


def straight(x: int, y: int, z: int, kinds: str) -> list:
    """A chain along +z from (x, y, z): t tail, h head."""
    return [[x, y, z + i, 1 if k == "t" else 2] for i, k in enumerate(kinds)]


def test_aggregates_through_the_boundary_and_without_tails():
    # Edge 3 (sites -3 ... 3): molecules 0 and 2 touch only across the x face
    # (x 3 next to x -3, molecule 2 stored one box edge away); molecule 1 is
    # all heads beside molecule 0's tails (no aggregate); molecule 3 is alone.
    chains = np.array([straight(3, 0, -2, "tthh"), straight(3, 1, -2, "hhhh"),
                       straight(-3 + 7, 0, -1 - 7, "ttth"), straight(0, -3, 0, "thhh")])
    expected = np.array([0, 1, 0, 2])
    assert np.array_equal(oracles.aggregates(chains, 3), expected)
    assert np.array_equal(analysis.aggregates(chains, 3), expected)
    # Molecule 2 moved to x -3 in a box of edge 5: six sites from molecule 0, and no face between.
    far = chains.copy()
    far[2, :, 0] = -3
    far[2, :, 2] += 7
    assert np.array_equal(analysis.aggregates(far, 5), np.array([0, 1, 2, 3]))
    assert np.array_equal(oracles.aggregates(far, 5), np.array([0, 1, 2, 3]))


def test_empty_and_oversized_configurations():
    assert analysis.aggregates(np.zeros((0, 4, 4), dtype=int), 3).size == 0
    assert analysis.molecule_energies(np.zeros((0, 4, 4), dtype=int), np.zeros((7, 7, 7)), -1.0, 0.5).size == 0
    with pytest.raises(ValueError, match="edge"):
        analysis.aggregates(np.array([straight(0, 0, 0, "th")]), 301)
    with pytest.raises(ValueError, match="odd side"):
        analysis.molecule_energies(np.array([straight(0, 0, 0, "th")]), np.zeros((6, 6, 6)), -1.0, 0.5)
