"""A run's trajectory as a GSD file (HOOMD schema).

The run directory holds the LAMMPS data file ``trajectory.data`` (atom style
``molecular`` with image flags: ``id mol type x y z ix iy iz``, type 1 tail,
2 head) and the dump file ``trajectory.dump`` (one frame per recorded sweep,
columns ``id mol type xu yu zu x y z ix iy iz``).  :func:`convert_to_gsd`
writes every complete frame of the dump into ``trajectory.gsd``: particle
types ``tail``/``head``, the bonds (type ``backbone``), wrapped positions as
float32 in the box centred at the origin, image flags, no rigid bodies
(``body`` = -1), the cubic box and the sweep as the step.

This module imports nothing else from the package, so that it can be used on
its own.
"""

from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Union

import gsd.hoomd
import numpy as np

DATA_NAME = "trajectory.data"
DUMP_NAME = "trajectory.dump"
GSD_NAME = "trajectory.gsd"
PARTICLE_TYPES = ["tail", "head"]
BOND_TYPE = "backbone"

PathLike = Union[str, "os.PathLike[str]"]


class TrajectoryFormatError(ValueError):
    """A data or dump file that is not the trajectory of a run."""


@dataclass
class Topology:
    """What the data file fixes for the whole run (atoms in id order)."""

    types: np.ndarray  # per atom: 1 tail, 2 head
    molecules: np.ndarray  # per atom: molecule id
    bonds: np.ndarray  # (bonds, 2): zero-based atom indices


@dataclass
class Frame:
    """One frame of the dump (atoms in id order)."""

    step: int
    lower: np.ndarray  # (3,) lower faces of the box
    upper: np.ndarray  # (3,) upper faces of the box
    unwrapped: np.ndarray  # (atoms, 3)
    wrapped: np.ndarray  # (atoms, 3)
    image: np.ndarray  # (atoms, 3) integer image flags


def _content_lines(path: Path) -> List[str]:
    """The lines of a LAMMPS data file after its title line, without
    comments and blank lines."""
    with open(path, encoding="ascii") as f:
        lines = [line.partition("#")[0].strip() for line in f.readlines()[1:]]
    return [line for line in lines if line]


def _count(path: Path, text: str, what: str) -> int:
    """A count of a header line: a whole number, not negative."""
    try:
        n = int(text)
    except ValueError:
        raise TrajectoryFormatError(f"{path}: {text!r} {what} is not a count") from None
    if n < 0:
        raise TrajectoryFormatError(f"{path}: {n} {what} announced; a count cannot be negative")
    return n


def read_topology(path: PathLike) -> Topology:
    """Reads atom types, molecule ids and bonds from a run's data file."""
    path = Path(path)
    lines = _content_lines(path)
    counts: Dict[str, int] = {}
    sections: Dict[str, List[str]] = {}
    current: Optional[str] = None
    # A header line is "<count> <keyword>"; a section is its name and its rows.
    for line in lines:
        if line in ("Masses", "Atoms", "Bonds"):
            current = line
            sections[current] = []
        elif current is None:
            words = line.split()
            if len(words) == 2 and words[1] in ("atoms", "bonds"):
                counts[words[1]] = _count(path, words[0], words[1])
        else:
            sections[current].append(line)
    n_atoms = counts.get("atoms")
    atoms = sections.get("Atoms", [])
    if n_atoms is None or len(atoms) != n_atoms:
        raise TrajectoryFormatError(f"{path}: {n_atoms} atoms announced, {len(atoms)} atom lines")
    try:
        table = np.array([line.split()[:3] for line in atoms], dtype=np.int64).reshape(-1, 3)
    except (ValueError, OverflowError):
        raise TrajectoryFormatError(f"{path}: an atom line does not start with three integers") from None
    order = np.argsort(table[:, 0])
    table = table[order]
    if not np.array_equal(table[:, 0], np.arange(1, n_atoms + 1)):
        raise TrajectoryFormatError(f"{path}: atom ids are not 1 ... {n_atoms}")
    bond_lines = sections.get("Bonds", [])
    if len(bond_lines) != counts.get("bonds", 0):
        raise TrajectoryFormatError(f"{path}: {counts.get('bonds', 0)} bonds announced, {len(bond_lines)} bond lines")
    try:
        bonds = np.array([line.split()[2:4] for line in bond_lines], dtype=np.int64).reshape(-1, 2) - 1
    except (ValueError, OverflowError):
        raise TrajectoryFormatError(f"{path}: a bond line does not hold two atom ids") from None
    return Topology(types=table[:, 2], molecules=table[:, 1], bonds=bonds)


def read_frames(path: PathLike) -> Iterator[Frame]:
    """Yields the complete frames of a run's dump file, in file order.

    An unfinished last frame (a run stopped while writing it) is left out.
    Every frame must hold as many atoms as the first; a count that is not a
    whole number >= 0, or a frame that cannot be read, raises
    TrajectoryFormatError.  Nothing is allocated for atoms the file does not
    hold: rows are read until the file ends.
    """
    path = Path(path)
    atoms: Optional[int] = None
    with open(path, encoding="ascii", errors="replace") as f:
        while True:
            head = [f.readline() for _ in range(9)]
            if not head[-1].endswith("\n"):
                return
            if head[0].strip() != "ITEM: TIMESTEP" or not head[8].startswith("ITEM: ATOMS "):
                raise TrajectoryFormatError(f"{path}: a frame starts with {head[0].strip()!r}")
            n_atoms = _count(path, head[3].strip(), "atoms")
            if atoms is not None and n_atoms != atoms:
                raise TrajectoryFormatError(f"{path}: a frame of {n_atoms} atoms follows frames of {atoms}")
            atoms = n_atoms
            rows = []
            for _ in range(n_atoms):
                row = f.readline()
                if not row.endswith("\n"):
                    return  # the file ends inside the frame
                rows.append(row)
            try:
                step = int(head[1])
                bounds = np.array([head[k].split()[:2] for k in (5, 6, 7)], dtype=np.float64).reshape(3, 2)
                columns = head[8].split()[2:]
                values = np.array(" ".join(rows).split(), dtype=np.float64).reshape(n_atoms, len(columns))
                values = values[np.argsort(values[:, columns.index("id")])]

                def pick(*names: str) -> np.ndarray:
                    return values[:, [columns.index(n) for n in names]]

                frame = Frame(
                    step=step,
                    lower=bounds[:, 0],
                    upper=bounds[:, 1],
                    unwrapped=pick("xu", "yu", "zu"),
                    wrapped=pick("x", "y", "z"),
                    image=pick("ix", "iy", "iz").astype(np.int32),
                )
            except (ValueError, IndexError, OverflowError) as e:
                raise TrajectoryFormatError(f"{path}: the frame after {head[0].strip()!r} {head[1].strip()!r} "
                                            f"cannot be read: {e}") from None
            yield frame


def _new_frame():
    """An empty HOOMD frame (``Frame`` from gsd 2.8 on, ``Snapshot`` before)."""
    frame_class = getattr(gsd.hoomd, "Frame", None) or gsd.hoomd.Snapshot
    return frame_class()


def _open_for_writing(path: Path):
    """Opens a GSD file for writing (mode ``w``, ``wb`` before gsd 2.8)."""
    try:
        return gsd.hoomd.open(str(path), mode="w")
    except ValueError:
        return gsd.hoomd.open(str(path), mode="wb")


def _hoomd_frame(topology: Topology, frame: Frame):
    side = frame.upper - frame.lower
    centre = (frame.upper + frame.lower) / 2
    n_atoms = len(topology.types)
    out = _new_frame()
    out.configuration.step = frame.step
    out.configuration.dimensions = 3
    out.configuration.box = [side[0], side[1], side[2], 0, 0, 0]
    out.particles.N = n_atoms
    out.particles.types = PARTICLE_TYPES
    out.particles.typeid = (topology.types - 1).astype(np.uint32)
    out.particles.position = (frame.wrapped - centre).astype(np.float32)
    out.particles.image = frame.image
    out.particles.body = np.full(n_atoms, -1, dtype=np.int32)
    out.bonds.N = len(topology.bonds)
    out.bonds.types = [BOND_TYPE]
    out.bonds.typeid = np.zeros(len(topology.bonds), dtype=np.uint32)
    out.bonds.group = topology.bonds.astype(np.uint32)
    return out


def convert_to_gsd(run_dir: PathLike, out: Optional[PathLike] = None) -> Path:
    """Writes the trajectory of the run in ``run_dir`` as a GSD file.

    Args:
        run_dir: the run directory holding ``trajectory.data`` and
            ``trajectory.dump``.
        out: the GSD file to write; ``run_dir/trajectory.gsd`` by default.
            An existing file is replaced once the new one is complete.

    Returns:
        The path of the GSD file written.

    Raises:
        FileNotFoundError: the run directory lacks the data or dump file.
        TrajectoryFormatError: a file is not a run's trajectory, or a frame's
            atom count differs from the data file's.
    """
    run_dir = Path(run_dir)
    target = Path(out) if out is not None else run_dir / GSD_NAME
    topology = read_topology(run_dir / DATA_NAME)
    frames = read_frames(run_dir / DUMP_NAME)
    # Written beside the target and renamed, so that a failure leaves any
    # earlier file as it was.
    partial = target.with_name(target.name + ".part")
    try:
        with _open_for_writing(partial) as trajectory, warnings.catch_warnings():
            # gsd 2.7 compares a types list with its one-element default
            # through numpy, which warns when the lengths differ; the
            # comparison's result (not equal) is right.
            warnings.filterwarnings("ignore", "elementwise comparison failed", FutureWarning)
            for frame in frames:
                if len(frame.wrapped) != len(topology.types):
                    raise TrajectoryFormatError(
                        f"{run_dir / DUMP_NAME}: the frame of step {frame.step} has {len(frame.wrapped)} atoms, "
                        f"the data file {len(topology.types)}"
                    )
                trajectory.append(_hoomd_frame(topology, frame))
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    os.replace(partial, target)
    return target
