"""A run's trajectory as a GSD file (HOOMD schema).

The run directory holds the LAMMPS data file ``trajectory.data`` (atom style
``molecular`` with image flags: ``id mol type x y z ix iy iz``, type 1 tail,
2 head) and the dump file ``trajectory.dump`` (one frame per recorded sweep,
columns ``id mol type xu yu zu x y z ix iy iz``).  :func:`convert_to_gsd`
writes every complete frame of the dump into ``trajectory.gsd``: particle
types ``tail``/``head``, the bonds (type ``backbone``), wrapped positions as
float32 in the box centred at the origin, image flags, no rigid bodies
(``body`` = -1), the cubic box and the sweep as the step.

A grand-canonical run changes the number of molecules between frames: each
frame of the dump holds molecules 1 ... M of its sweep, the data file those
of the first frame.  Every GSD frame then carries its own particle count,
type ids and bonds.  A molecule id is a table row (a deletion gives the last
molecule the deleted one's row), not an identity across frames.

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
    """One frame of the dump (atoms in id order); frames of a grand-canonical
    run differ in their number of atoms."""

    step: int
    lower: np.ndarray  # (3,) lower faces of the box
    upper: np.ndarray  # (3,) upper faces of the box
    unwrapped: np.ndarray  # (atoms, 3)
    wrapped: np.ndarray  # (atoms, 3)
    image: np.ndarray  # (atoms, 3) integer image flags
    ids: Optional[np.ndarray] = None  # (atoms,) atom ids
    molecules: Optional[np.ndarray] = None  # (atoms,) molecule ids
    types: Optional[np.ndarray] = None  # (atoms,) 1 tail, 2 head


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
    Each frame holds the atoms its own header announces (a grand-canonical
    run changes the count); a count that is not a whole number >= 0, or a
    frame that cannot be read, raises TrajectoryFormatError.  Nothing is
    allocated for atoms the file does not hold: rows are read until the file
    ends.
    """
    path = Path(path)
    with open(path, encoding="ascii", errors="replace") as f:
        while True:
            head = [f.readline() for _ in range(9)]
            if not head[-1].endswith("\n"):
                return
            if head[0].strip() != "ITEM: TIMESTEP" or not head[8].startswith("ITEM: ATOMS "):
                raise TrajectoryFormatError(f"{path}: a frame starts with {head[0].strip()!r}")
            n_atoms = _count(path, head[3].strip(), "atoms")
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
                    ids=pick("id")[:, 0].astype(np.int64),
                    molecules=pick("mol")[:, 0].astype(np.int64),
                    types=pick("type")[:, 0].astype(np.int64),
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


def _chain_bonds(molecules: int, per_molecule: int) -> np.ndarray:
    """The bonds of `molecules` chains of `per_molecule` atoms in id order:
    zero-based pairs (a, a + 1) within each chain."""
    first = np.arange(per_molecule - 1, dtype=np.int64) if per_molecule > 1 else np.zeros(0, dtype=np.int64)
    starts = (np.arange(molecules, dtype=np.int64) * per_molecule)[:, None] + first[None, :]
    flat = starts.reshape(-1)
    return np.stack([flat, flat + 1], axis=1)


def _atoms_per_molecule(topology: Topology) -> Optional[int]:
    """The atoms of a molecule by the data file (None when it has no atoms),
    after checking that its molecules are chains of that many atoms in id
    order and that its bonds are theirs."""
    if len(topology.types) == 0:
        return None
    per_molecule = int(np.count_nonzero(topology.molecules == topology.molecules[0]))
    n = len(topology.types)
    expected = np.arange(n) // per_molecule + 1
    if n % per_molecule or not np.array_equal(topology.molecules, expected):
        raise TrajectoryFormatError(f"the data file's {n} atoms are not molecules of {per_molecule} atoms in id order")
    if not np.array_equal(topology.bonds, _chain_bonds(n // per_molecule, per_molecule)):
        raise TrajectoryFormatError("the data file's bonds are not those of its chains")
    return per_molecule


def _check_frame(path: Path, topology: Topology, frame: Frame, per_molecule: int) -> None:
    """Refuses a frame whose atoms are not whole molecules 1 ... M in id
    order, or whose atoms of the data file's molecules have other types."""
    n = len(frame.wrapped)
    where = f"{path}: the frame of step {frame.step}"
    if n % per_molecule:
        raise TrajectoryFormatError(f"{where} has {n} atoms, not whole molecules of {per_molecule} atoms")
    if frame.ids is None or frame.molecules is None or frame.types is None:
        raise TrajectoryFormatError(f"{where} lacks the id, mol or type column")
    if not np.array_equal(frame.ids, np.arange(1, n + 1)) or not np.array_equal(
        frame.molecules, np.arange(n) // per_molecule + 1
    ):
        raise TrajectoryFormatError(f"{where}: its atoms are not molecules 1 ... {n // per_molecule} in id order")
    known = min(n, len(topology.types))
    if not np.array_equal(frame.types[:known], topology.types[:known]) or not np.all(np.isin(frame.types, (1, 2))):
        raise TrajectoryFormatError(f"{where}: its atom types differ from the data file's or are not 1 and 2")


def _hoomd_frame(frame: Frame, per_molecule: int):
    side = frame.upper - frame.lower
    centre = (frame.upper + frame.lower) / 2
    n_atoms = len(frame.wrapped)
    bonds = _chain_bonds(n_atoms // per_molecule, per_molecule)
    out = _new_frame()
    out.configuration.step = frame.step
    out.configuration.dimensions = 3
    out.configuration.box = [side[0], side[1], side[2], 0, 0, 0]
    out.particles.N = n_atoms
    out.particles.types = PARTICLE_TYPES
    types = np.asarray(frame.types, dtype=np.int64)  # checked by _check_frame
    out.particles.typeid = (types - 1).astype(np.uint32)
    out.particles.position = (frame.wrapped - centre).astype(np.float32)
    out.particles.image = frame.image
    out.particles.body = np.full(n_atoms, -1, dtype=np.int32)
    out.bonds.N = len(bonds)
    out.bonds.types = [BOND_TYPE]
    out.bonds.typeid = np.zeros(len(bonds), dtype=np.uint32)
    out.bonds.group = bonds.astype(np.uint32).reshape(-1, 2)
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
        TrajectoryFormatError: a file is not a run's trajectory: a frame
            whose atoms are not whole molecules 1 ... M in id order, or whose
            atom types differ from the data file's.

    Frames may hold different numbers of molecules (a grand-canonical
    run): each GSD frame has its own ``particles.N``, type ids and bonds.
    """
    run_dir = Path(run_dir)
    target = Path(out) if out is not None else run_dir / GSD_NAME
    topology = read_topology(run_dir / DATA_NAME)
    try:
        per_molecule = _atoms_per_molecule(topology)
    except TrajectoryFormatError as e:
        raise TrajectoryFormatError(f"{run_dir / DATA_NAME}: {e}") from None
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
                if per_molecule is None and frame.molecules is not None and len(frame.molecules):
                    # A data file of an empty box: the first frame with atoms tells.
                    per_molecule = int(np.count_nonzero(frame.molecules == 1))
                _check_frame(run_dir / DUMP_NAME, topology, frame, per_molecule or 1)
                trajectory.append(_hoomd_frame(frame, per_molecule or 1))
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    os.replace(partial, target)
    return target
