"""Exact averages of one chain from an enumeration of all its self-avoiding
walks: the oracle of the reweighting test and of validation/validate_reweighting.py."""
from __future__ import annotations

from typing import Dict, List, Tuple

import numpy as np

STEPS = ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1))


def chain_walks(n: int, heads: int, e_tt: float, e_hh: float, e_ht: float) -> Tuple[np.ndarray, np.ndarray]:
    """H and end-to-end distance squared of every self-avoiding walk of n
    segments from the origin with its first step along +x (segment i a head
    for i < heads); each stands for 6 walks, one per first direction."""
    energies: List[float] = []
    r2: List[float] = []
    kind = [2 if i < heads else 1 for i in range(n)]
    energy_of = {(1, 1): e_tt, (2, 2): e_hh, (1, 2): e_ht, (2, 1): e_ht}
    walk = [(0, 0, 0), (1, 0, 0)]
    where = {walk[0]: 0, walk[1]: 1}

    def extend(h: float) -> None:
        i = len(walk)
        if i == n:
            energies.append(h)
            r2.append(float(sum(c * c for c in walk[-1])))
            return
        x, y, z = walk[-1]
        for dx, dy, dz in STEPS:
            p = (x + dx, y + dy, z + dz)
            if p in where:
                continue
            gained = 0.0
            for sx, sy, sz in STEPS:
                j = where.get((p[0] + sx, p[1] + sy, p[2] + sz), -1)
                if j >= 0 and j != i - 1:
                    gained += energy_of[(kind[i], kind[j])]
            walk.append(p)
            where[p] = i
            extend(h + gained)
            walk.pop()
            del where[p]

    extend(0.0)
    return np.array(energies), np.array(r2)


def chain_averages(e: np.ndarray, r2: np.ndarray, t: float) -> Dict[str, float]:
    """<H>, the heat capacity C and <R^2> at temperature t over the walks."""
    w = np.exp(-(e - e.min()) / t)
    w /= w.sum()
    mean = float(w @ e)
    return {"H": mean, "C": float(w @ (e - mean) ** 2) / t ** 2, "R2": float(w @ r2)}
