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


# The six nearest-neighbour offsets, both of each opposite pair.
NEIGHBOURS = np.array([[0, 0, 1], [0, 0, -1], [0, 1, 0], [0, -1, 0], [1, 0, 0], [-1, 0, 0]])


def _components(count: int, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Connected components of `count` nodes joined by the edges a[i]-b[i]:
    each node's label is the smallest node of its component."""
    labels = np.arange(count)
    while True:
        before = labels.copy()
        low = np.minimum(labels[a], labels[b])
        np.minimum.at(labels, a, low)
        np.minimum.at(labels, b, low)
        labels = labels[labels]  # pointer jumping
        if np.array_equal(labels, before):
            return labels


def aggregates(chains: np.ndarray, edge: int) -> np.ndarray:
    """Aggregate label of every molecule: two molecules are joined when a tail
    segment of one is a nearest neighbour of a tail segment of the other through
    the periodic boundary; labels 0, 1, ... in the order of each aggregate's
    first molecule."""
    chains = np.asarray(chains)
    molecules = chains.shape[0]
    owner = np.full((2 * edge + 1) ** 3, -1, dtype=np.int64)
    tails = chains[..., 3] == TAIL
    mol_of = np.broadcast_to(np.arange(molecules)[:, None], tails.shape)[tails]
    tail_xyz = chains[..., :3][tails]
    owner[site_index(tail_xyz, edge)] = mol_of
    a_list, b_list = [], []
    for offset in HALF_NEIGHBOURS:
        other = owner[site_index(tail_xyz + offset, edge)]
        linked = (other >= 0) & (other != mol_of)
        a_list.append(mol_of[linked])
        b_list.append(other[linked])
    roots = _components(molecules, np.concatenate(a_list), np.concatenate(b_list))
    _, labels = np.unique(roots, return_inverse=True)
    return labels


def molecule_energies(chains: np.ndarray, box: np.ndarray, e_tail: float, e_head: float) -> np.ndarray:
    """The library's _energy of every molecule: each segment on a site of code c
    (1 or 2) adds (neighbours of code c - 2) times the contact energy of that
    code, halved; `box` is the lattice of the box, [x+EDGE, y+EDGE, z+EDGE]."""
    edge = (box.shape[0] - 1) // 2
    flat = np.asarray(box).reshape(-1)
    xyz = np.asarray(chains)[..., :3]
    own = flat[site_index(xyz, edge)].astype(np.int64)
    around = np.stack([flat[site_index(xyz + d, edge)] for d in NEIGHBOURS], axis=-1)
    same = (around == own[..., None]).sum(axis=-1) - 2
    weight = np.where(own == TAIL, e_tail, np.where(own == HEAD, e_head, 0.0))
    return (same * weight / 2).sum(axis=1)
