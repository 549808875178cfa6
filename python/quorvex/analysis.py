"""Analyses of one stored configuration: aggregates and contact energies.

Used for pictures and for runs whose directory holds snapshots only.  The
engine computes them (quorvex._engine, the code quorvex-run measures with).
"""
from __future__ import annotations

import numpy as np

TAIL, HEAD = 1, 2

# The six nearest-neighbour offsets of the simple cubic lattice.
NEIGHBOURS = np.array([[0, 0, 1], [0, 0, -1], [0, 1, 0], [0, -1, 0], [1, 0, 0], [-1, 0, 0]])


def wrap(coordinates: np.ndarray, edge: int) -> np.ndarray:
    """Folds coordinates into the periodic box -edge ... edge."""
    side = 2 * edge + 1
    return (np.asarray(coordinates) + edge) % side - edge


def _engine():
    """quorvex._engine, which computes the analyses with the engine's own code."""
    from .simulation import _engine_module
    return _engine_module()


def aggregates(chains: np.ndarray, edge: int) -> np.ndarray:
    """Aggregate label of every molecule of a configuration.

    `chains` is (molecules, segments, 4): unwrapped x, y, z and kind.  Two
    molecules belong to one aggregate when a tail segment of one is a nearest
    neighbour of a tail segment of the other through the periodic boundary.
    Labels are 0, 1, ... in the order of each aggregate's first molecule.
    ValueError for a configuration the engine cannot hold (up to 1000
    molecules of up to 999 segments, edge 1 ... 300).
    """
    chains = np.asarray(chains)
    if chains.shape[0] == 0:
        return np.zeros(0, dtype=np.intp)
    return _engine().aggregate_labels(chains, edge).astype(np.intp)


def aggregate_sizes(labels: np.ndarray) -> np.ndarray:
    """Aggregation number of every aggregate (molecules per label)."""
    return np.bincount(labels)


def molecule_energies(chains: np.ndarray, box: np.ndarray, e_tail: float, e_head: float) -> np.ndarray:
    """Contact energy of every molecule, as the library's `_energy` computes it.

    Each segment of kind c (1 or 2; in a consistent box its site's code) adds
    (neighbours of code c - 2) times the contact energy of that code, halved;
    `box` is the lattice of the box, [x+EDGE, y+EDGE, z+EDGE].  ValueError
    for a box or a configuration the engine cannot hold.
    """
    chains = np.asarray(chains)
    if chains.shape[0] == 0:
        return np.zeros(0)
    return _engine().molecule_energies(chains, np.asarray(box), e_tail, e_head)
