"""Readers of a run directory: the run description, the host's CSV and JSON
results, and the library's own text files, as numpy arrays."""
from __future__ import annotations

import csv
import dataclasses
import json
import re
import warnings
from pathlib import Path
from typing import Dict, List, Optional, Tuple, Union, cast

import numpy as np

PathLike = Union[str, Path]

RADIAL_DTYPE = np.dtype([("distance", "f8"), ("empty", "f8"), ("tail", "f8"), ("head", "f8")])
"""Columns of the global and local radial distribution files: distance and the
shares of empty, tail (kind 1) and head (kind 2) sites or pairs."""

# The four micelle property files: their fields and fixed widths.
MICELLE_FILES: Dict[str, Tuple[Tuple[str, int], ...]] = {
    "R_micelle_data.txt": (("rank", 5), ("x", 5), ("y", 5), ("z", 5), ("aggregation", 5)),
    "R_micelle_data_E.txt": (("rank", 5), ("aggregation", 5), ("entropy", 10), ("energy", 10)),
    "R_micelle_data_RG_3D.txt": (("rank", 5), ("aggregation", 5), ("rg_core", 10), ("rg_micelle", 10),
                                 ("core_density", 10), ("shell_density", 10)),
    "R_micelle_data_RG_2D.txt": (("rank", 5), ("aggregation", 5), ("rg_core_xy", 10),
                                 ("rg_micelle_xy", 10)),
}

_INIT_NAMES = ("molecules", "segments", "heads", "edge", "sweeps", "interval", "e_tail", "e_head")


# ---- run description ----------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class NumberLine:
    """One line of a run file: the value it starts with and its free label.

    The value is a number, or a word where the file allows one (quorvex-run's
    _run.dat holds the driver, "thermal" or "library", and "auto")."""

    value: Union[float, str]
    label: str


def read_number_lines(path: PathLike, words: bool = False) -> List[NumberLine]:
    """Reads a run file of "value label" lines (blank lines skipped).

    Raises ValueError naming the file and line when a line does not start
    with a number, unless `words` allows a word there."""
    lines = []
    for index, text in enumerate(Path(path).read_text().splitlines(), start=1):
        if not text.strip():
            continue
        head, _, label = text.strip().partition(" ")
        try:
            value: Union[float, str] = float(head)
        except ValueError:
            if not words:
                raise ValueError(f"{path}, line {index}: {text!r} does not start with a number") from None
            value = head
        lines.append(NumberLine(value, label.strip()))
    return lines


@dataclasses.dataclass
class RunDescription:
    """The run files of a directory.

    `init` holds the lines of _init.dat (molecules, segments, heads, EDGE,
    sweeps, analysis interval, tail and head contact energies; also as the
    named properties below), `strategy` the 8 thresholds of _strategy.dat,
    `extra` the lines of any other `_*.dat` file of the directory.
    """

    init: List[NumberLine]
    strategy: Optional[np.ndarray]
    extra: Dict[str, List[NumberLine]]

    def _value(self, index: int) -> float:
        if index >= len(self.init):
            raise ValueError(f"_init.dat has {len(self.init)} lines; line {index + 1} "
                             f"({_INIT_NAMES[index]}) is missing")
        return cast(float, self.init[index].value)  # _init.dat holds numbers only

    molecules = property(lambda self: int(self._value(0)), doc="Number of molecules.")
    segments = property(lambda self: int(self._value(1)), doc="Segments per molecule.")
    heads = property(lambda self: int(self._value(2)), doc="Head segments per molecule.")
    edge = property(lambda self: int(self._value(3)), doc="Half edge EDGE of the box.")
    sweeps = property(lambda self: int(self._value(4)), doc="Monte Carlo sweeps.")
    interval = property(lambda self: int(self._value(5)), doc="Analysis interval in sweeps.")
    e_tail = property(lambda self: self._value(6), doc="Contact energy of two tail segments.")
    e_head = property(lambda self: self._value(7), doc="Contact energy of two head segments.")

    def as_dict(self) -> Dict[str, float]:
        """The named values of _init.dat present in the file."""
        return {name: cast(float, line.value) for name, line in zip(_INIT_NAMES, self.init)}


def read_description(directory: PathLike) -> RunDescription:
    """Reads _init.dat, _strategy.dat (if present) and other `_*.dat` files."""
    d = Path(directory)
    init_path = d / "_init.dat"
    if not init_path.is_file():
        raise FileNotFoundError(f"{init_path} is missing: not a run directory "
                                "(quorvex-run writes it when it starts)")
    strategy_path = d / "_strategy.dat"
    strategy = None
    if strategy_path.is_file():
        strategy = np.array([line.value for line in read_number_lines(strategy_path)])
    extra = {p.name: read_number_lines(p, words=True) for p in sorted(d.glob("_*.dat"))
             if p.name not in ("_init.dat", "_strategy.dat")}
    return RunDescription(read_number_lines(init_path), strategy, extra)


# ---- the host's result files ---------------------------------------------------

def _column(values: List[str]) -> np.ndarray:
    try:
        return np.array([float(v) for v in values], dtype=np.float64)
    except ValueError:
        return np.array(values, dtype=str)


def read_csv(path: PathLike) -> Dict[str, np.ndarray]:
    """Reads a CSV file with a header line into {column name: array}.

    Numeric columns become float64 arrays, others string arrays; lines
    starting with '#' are skipped.  Raises ValueError on a row whose length
    differs from the header's."""
    with open(path, newline="") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].lstrip().startswith("#")]
    if not rows:
        raise ValueError(f"{path} is empty; it needs a header line")
    header = [name.strip() for name in rows[0]]
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(header):
            raise ValueError(f"{path}, row {number}: {len(row)} fields, the header has {len(header)}")
    columns = list(zip(*rows[1:])) if len(rows) > 1 else [() for _ in header]
    return {name: _column([v.strip() for v in values]) for name, values in zip(header, columns)}


# ---- the library's files -------------------------------------------------------

def read_lattice(path: PathLike) -> np.ndarray:
    """Reads a lattice snapshot (Lattice_S=<S>_.txt) into a uint8 array
    [x+EDGE, y+EDGE, z+EDGE]; EDGE follows from the file."""
    rows = [line for line in Path(path).read_text().splitlines() if line.strip()]
    if not rows:
        raise ValueError(f"{path} holds no sites")
    n = len(rows[0].split())
    if len(rows) != n * n:
        raise ValueError(f"{path}: {len(rows)} rows of sites do not form a box of edge {n}")
    try:
        values = np.array(" ".join(rows).split(), dtype=np.int64)
    except (ValueError, OverflowError):
        raise ValueError(f"{path}: a site is not an integer") from None
    if values.size != n ** 3:
        raise ValueError(f"{path}: {len(rows)} rows of sites do not form a box of edge {n}")
    return (values & 0xFF).astype(np.uint8).reshape(n, n, n)


def _fixed_fields(line: str, widths: Tuple[int, ...]) -> Optional[List[str]]:
    """Splits a line of right-aligned fields; None when the fields cannot be told apart."""
    if len(line) == sum(widths):
        out, at = [], 0
        for w in widths:
            out.append(line[at:at + w])
            at += w
        if all(field.strip() for field in out):
            return out
    parts = line.split()
    return parts if len(parts) == len(widths) else None


def read_coordinates(path: PathLike, molecules: Optional[int] = None,
                     segments: Optional[int] = None) -> np.ndarray:
    """Reads a coordinate snapshot (Coord_S=<S>_.txt): int32 rows x, y, z, kind.

    With `molecules` and `segments` the result has shape (molecules,
    segments, 4), else (lines, 4).  Raises ValueError on a line whose four
    fields run together."""
    lines = Path(path).read_text().splitlines()
    data = np.empty((len(lines), 4), dtype=np.int32)
    for i, line in enumerate(lines):
        fields = _fixed_fields(line, (5, 5, 5, 5))
        if fields is None:
            raise ValueError(f"{path}, line {i + 1}: {line!r} is not four integers")
        try:
            values = [int(v) for v in fields]
        except ValueError:
            values = None
        if values is None or not all(-2**31 <= v < 2**31 for v in values):
            raise ValueError(f"{path}, line {i + 1}: {line!r} is not four 32-bit integers")
        data[i] = values
    if molecules is None and segments is None:
        return data
    if molecules is None or segments is None or molecules * segments != len(data):
        raise ValueError(f"{path} has {len(data)} segments, not {molecules} molecules of {segments}")
    return data.reshape(molecules, segments, 4)


def read_radial(path: PathLike) -> np.ndarray:
    """Reads a global (Radial_GlobDist_*) or local (Radial_LocDistr_*) radial
    distribution into a structured array with RADIAL_DTYPE's fields."""
    rows = []
    for i, line in enumerate(Path(path).read_text().splitlines()):
        if not line.strip():
            continue
        fields = _fixed_fields(line, (8, 15, 15, 15))
        if fields is None:
            raise ValueError(f"{path}, line {i + 1}: {line!r} is not four numbers")
        rows.append(tuple(float(v) for v in fields))
    return np.array(rows, dtype=RADIAL_DTYPE)


def read_micelle_file(path: PathLike) -> List[np.ndarray]:
    """Reads one R_micelle_data*.txt file: one structured array per analysis
    (block), in the order the blocks were appended."""
    name = Path(path).name
    if name not in MICELLE_FILES:
        raise ValueError(f"{path}: not one of the micelle property files {sorted(MICELLE_FILES)}")
    fields = MICELLE_FILES[name]
    dtype = np.dtype([(f, "i4" if f in ("rank", "aggregation") else "f8") for f, _ in fields])
    widths = tuple(w for _, w in fields)
    blocks: List[np.ndarray] = []
    current: List[tuple] = []
    for i, line in enumerate(Path(path).read_text().splitlines()):
        if not line.strip():
            blocks.append(np.array(current, dtype=dtype))
            current = []
            continue
        parts = _fixed_fields(line, widths)
        if parts is None:
            raise ValueError(f"{path}, line {i + 1}: {line!r} does not hold {len(widths)} fields")
        current.append(tuple(float(v) for v in parts))
    if current:
        blocks.append(np.array(current, dtype=dtype))
    return blocks


def read_micelle_data(directory: PathLike) -> Dict[str, List[np.ndarray]]:
    """The micelle property files present in a directory: {file name: blocks}."""
    d = Path(directory)
    return {name: read_micelle_file(d / name) for name in MICELLE_FILES if (d / name).is_file()}


_SNAPSHOT = re.compile(r"^Coord_S=(-?\d+)_\.txt$")


def snapshot_steps(directory: PathLike) -> List[int]:
    """Sweeps S of the snapshots (Coord_S=<S>_.txt with its Lattice_S=<S>_.txt), increasing."""
    d = Path(directory)
    steps = []
    for p in d.glob("Coord_S=*_.txt"):
        m = _SNAPSHOT.match(p.name)
        if m and (d / f"Lattice_S={m.group(1)}_.txt").is_file():
            steps.append(int(m.group(1)))
    return sorted(steps)


# ---- a whole run ------------------------------------------------------------------

class Run:
    """A run directory, read lazily.

    `description` (RunDescription), `timeseries` and `aggregates` ({column:
    array} from timeseries.csv and aggregates.csv), `summary` (summary.json as
    a dict).  A missing result file gives None and a warning saying which file
    is missing; the library's files are read by the methods below.
    """

    def __init__(self, directory: PathLike) -> None:
        self.directory = Path(directory)
        if self.directory.exists() and not self.directory.is_dir():
            raise NotADirectoryError(f"{self.directory} is a file, not a run directory")
        if not self.directory.is_dir():
            raise FileNotFoundError(f"run directory {self.directory} does not exist")
        self._cache: Dict[str, object] = {}

    def _optional(self, name: str, reader) -> object:
        if name not in self._cache:
            path = self.directory / name
            if path.is_file():
                self._cache[name] = reader(path)
            else:
                warnings.warn(f"{path} is missing: the run did not write it (runs of the sampling "
                              "engine write timeseries.csv, aggregates.csv and summary.json)",
                              stacklevel=3)
                self._cache[name] = None
        return self._cache[name]

    @property
    def description(self) -> RunDescription:
        """The run description (_init.dat, _strategy.dat, other _*.dat files)."""
        if "description" not in self._cache:
            self._cache["description"] = read_description(self.directory)
        return self._cache["description"]  # type: ignore[return-value]

    @property
    def timeseries(self) -> Optional[Dict[str, np.ndarray]]:
        """timeseries.csv as {column: array}, or None when absent."""
        return self._optional("timeseries.csv", read_csv)  # type: ignore[return-value]

    @property
    def aggregates(self) -> Optional[Dict[str, np.ndarray]]:
        """aggregates.csv as {column: array}, or None when absent."""
        return self._optional("aggregates.csv", read_csv)  # type: ignore[return-value]

    @property
    def summary(self) -> Optional[dict]:
        """summary.json as a dict, or None when absent."""
        return self._optional("summary.json", lambda p: json.loads(p.read_text()))  # type: ignore

    def snapshot_steps(self) -> List[int]:
        """Sweeps of the coordinate and lattice snapshots present."""
        return snapshot_steps(self.directory)

    def coordinates(self, step: int) -> np.ndarray:
        """Coord_S=<step>_.txt as (molecules, segments, 4) int32 (x, y, z, kind)."""
        d = self.description
        return read_coordinates(self.directory / f"Coord_S={step}_.txt", d.molecules, d.segments)

    def lattice(self, step: int) -> np.ndarray:
        """Lattice_S=<step>_.txt as uint8 [x+EDGE, y+EDGE, z+EDGE]."""
        return read_lattice(self.directory / f"Lattice_S={step}_.txt")

    def radial(self, step: int) -> np.ndarray:
        """Radial_GlobDist_S=<step>_.txt (RADIAL_DTYPE)."""
        return read_radial(self.directory / f"Radial_GlobDist_S={step}_.txt")

    def local_radial(self, step: int, rank: int) -> np.ndarray:
        """Radial_LocDistr_S=<step>_M=<rank>.txt (RADIAL_DTYPE)."""
        return read_radial(self.directory / f"Radial_LocDistr_S={step}_M={rank}.txt")

    def micelles(self) -> Dict[str, List[np.ndarray]]:
        """The micelle property files: {file name: one array per analysis}."""
        return read_micelle_data(self.directory)


def read_run(directory: PathLike) -> Run:
    """Opens a run directory; see `Run`."""
    return Run(directory)
