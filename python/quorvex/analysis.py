"""Analyses of one configuration in numpy: aggregates and contact energies.

Used for pictures and for runs whose directory holds snapshots only.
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


def _site_index(xyz: np.ndarray, edge: int) -> np.ndarray:
    side = 2 * edge + 1
    w = wrap(xyz, edge) + edge
    return (w[..., 0] * side + w[..., 1]) * side + w[..., 2]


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
    """Aggregate label of every molecule of a configuration.

    `chains` is (molecules, segments, 4): unwrapped x, y, z and kind.  Two
    molecules belong to one aggregate when a tail segment of one is a nearest
    neighbour of a tail segment of the other through the periodic boundary.
    Labels are 0, 1, ... in the order of each aggregate's first molecule.
    """
    chains = np.asarray(chains)
    molecules = chains.shape[0]
    side = 2 * edge + 1
    owner = np.full(side ** 3, -1, dtype=np.int64)
    tails = chains[..., 3] == TAIL
    mol_of = np.broadcast_to(np.arange(molecules)[:, None], tails.shape)[tails]
    tail_xyz = chains[..., :3][tails]
    owner[_site_index(tail_xyz, edge)] = mol_of
    a_list, b_list = [], []
    for offset in NEIGHBOURS[::2]:  # one of each opposite pair suffices
        other = owner[_site_index(tail_xyz + offset, edge)]
        linked = (other >= 0) & (other != mol_of)
        a_list.append(mol_of[linked])
        b_list.append(other[linked])
    roots = _components(molecules, np.concatenate(a_list), np.concatenate(b_list))
    _, labels = np.unique(roots, return_inverse=True)
    return labels


def aggregate_sizes(labels: np.ndarray) -> np.ndarray:
    """Aggregation number of every aggregate (molecules per label)."""
    return np.bincount(labels)


def molecule_energies(chains: np.ndarray, box: np.ndarray, e_tail: float, e_head: float) -> np.ndarray:
    """Contact energy of every molecule, as the library's `_energy` computes it.

    Each segment on a site of code c (1 or 2) adds (neighbours of code c - 2)
    times the contact energy of that code, halved; `box` is the lattice of
    the box, [x+EDGE, y+EDGE, z+EDGE].
    """
    edge = (box.shape[0] - 1) // 2
    flat = box.reshape(-1)
    xyz = np.asarray(chains)[..., :3]
    own = flat[_site_index(xyz, edge)].astype(np.int64)
    around = np.stack([flat[_site_index(xyz + d, edge)] for d in NEIGHBOURS], axis=-1)
    same = (around == own[..., None]).sum(axis=-1) - 2
    weight = np.where(own == TAIL, e_tail, np.where(own == HEAD, e_head, 0.0))
    return (same * weight / 2).sum(axis=1)
