"""numpy recomputations the tests compare the engine's measurements with:
independent of the engine and of the package's own analyses."""
from __future__ import annotations

from typing import Tuple

import numpy as np

TAIL, HEAD = 1, 2
# One of each opposite pair of the six nearest-neighbour offsets: each unordered pair of sites once.
HALF_NEIGHBOURS = np.array([[0, 0, 1], [0, 1, 0], [1, 0, 0]])


def site_index(xyz: np.ndarray, edge: int) -> np.ndarray:
    """Index of the box site of unwrapped coordinates, through the periodic boundary."""
    side = 2 * edge + 1
    w = (np.asarray(xyz) + edge) % side
    return (w[..., 0] * side + w[..., 1]) * side + w[..., 2]


def like_contacts(chains: np.ndarray, edge: int) -> Tuple[int, int]:
    """(tail-tail, head-head) contacts: unordered pairs of nearest-neighbour sites
    through the periodic box whose segments are alike and not bonded to each other.
    `chains` is (molecules, segments, 4): unwrapped x, y, z and kind."""
    chains = np.asarray(chains)
    molecules, segments = chains.shape[:2]
    flat = chains.reshape(-1, 4)
    mol = np.repeat(np.arange(molecules), segments)
    seg = np.tile(np.arange(segments), molecules)
    owner = np.full((2 * edge + 1) ** 3, -1, dtype=np.int64)
    owner[site_index(flat[:, :3], edge)] = np.arange(len(flat))
    tails = heads = 0
    for offset in HALF_NEIGHBOURS:
        other = owner[site_index(flat[:, :3] + offset, edge)]
        hit = other >= 0
        i, j = np.nonzero(hit)[0], other[hit]
        counted = (flat[i, 3] == flat[j, 3]) & ~((mol[i] == mol[j]) & (np.abs(seg[i] - seg[j]) == 1))
        tails += int(np.sum(counted & (flat[i, 3] == TAIL)))
        heads += int(np.sum(counted & (flat[i, 3] == HEAD)))
    return tails, heads


def contact_energy(chains: np.ndarray, edge: int, e_tail: float, e_head: float) -> float:
    """H = E_TT * (tail-tail contacts) + E_HH * (head-head contacts)."""
    tails, heads = like_contacts(chains, edge)
    return e_tail * tails + e_head * heads
