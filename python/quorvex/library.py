"""The Quorvex library loaded with ctypes: all 28 exports on numpy arrays.

`Library` owns the two arrays the library works on (the lattice and the
coordinate table), passes them without copying, checks every argument in
Python before the call (the library ends the process on an argument out of
range), and runs the calls that read or write files inside a directory the
caller chose.
"""
from __future__ import annotations

import contextlib
import ctypes as ct
import dataclasses
import os
import shutil
import sys
import tempfile
import warnings
from pathlib import Path
from typing import Iterator, List, Optional, Sequence, Union

import numpy as np

from . import _console

PathLike = Union[str, "os.PathLike[str]"]

SIDE = 601
"""Sites per axis of the lattice array (indices -300 ... 300)."""
MAX_EDGE = 300
"""Largest half edge EDGE of a box the lattice holds."""
MAX_ROWS = 1000
"""Largest molecule number and largest number of segments per molecule."""
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

_LIBRARY_NAME = "Quorvex.dll" if sys.platform == "win32" else "Quorvex.so"


class CCTYPE(ct.Structure):
    """One micelle centre record: x, y, z, aggregation number, score."""

    _fields_ = [("A0", ct.c_int32), ("A1", ct.c_int32), ("A2", ct.c_int32),
                ("A3", ct.c_int32), ("A4", ct.c_double)]


class CTYPE(ct.Structure):
    """The centre list of 50 records that `_Find` returns by value."""

    _fields_ = [("R", CCTYPE * 50)]


class FREETTYPE(ct.Structure):
    """Census of the six neighbour sites of a segment."""

    _fields_ = [("A0", ct.c_int32), ("A1", ct.c_int32), ("A2", ct.c_int32)]


CENTRE_DTYPE = np.dtype([("x", "<i4"), ("y", "<i4"), ("z", "<i4"),
                         ("aggregation", "<i4"), ("score", "<f8")])
"""numpy view of `CCTYPE` (24 bytes, the same layout)."""


class LibraryNotFoundError(FileNotFoundError):
    """No library file at the given path, in QUORVEX_LIBRARY or in the build tree."""


class LibraryCallError(RuntimeError):
    """A library call reported a failure on its console (the text is kept)."""


@dataclasses.dataclass(frozen=True)
class Verdict:
    """Outcome of the consistency test `_Test`: passed or not, and its console text."""

    passed: bool
    text: str

    def __bool__(self) -> bool:
        return self.passed


@dataclasses.dataclass(frozen=True)
class Micelles:
    """The result of `_Find`.

    `records` is a structured array of the 50 centre records (fields x, y, z,
    aggregation, score; `score` is set in record 0 only: the box's peak score
    per core segment); `raw` is the `CTYPE` to pass on to `surev`.
    """

    raw: CTYPE
    records: np.ndarray

    @property
    def count(self) -> int:
        """Number of micelles in the records (records with aggregation number > 0)."""
        return int(np.count_nonzero(self.records["aggregation"] > 0))

    @property
    def centres(self) -> np.ndarray:
        """(count, 3) int array of the centres, largest micelle first."""
        found = self.records[self.records["aggregation"] > 0]
        return np.stack([found["x"], found["y"], found["z"]], axis=1)

    @property
    def aggregation_numbers(self) -> np.ndarray:
        """Aggregation numbers of the micelles found, largest first."""
        return self.records["aggregation"][self.records["aggregation"] > 0].copy()

    @property
    def peak_score(self) -> float:
        """The box's peak score per core segment of a molecule (`A4` of record 1)."""
        return float(self.records["score"][0])


# ---- argument checks -------------------------------------------------------

def _int(export: str, name: str, value: object, lo: int = INT32_MIN, hi: int = INT32_MAX) -> int:
    """Returns value as int after checking it is an integer in lo ... hi."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{export}: argument {name} must be an integer, not {type(value).__name__}")
    v = int(value)
    if not lo <= v <= hi:
        raise ValueError(f"{export}: argument {name} = {v} is outside {lo} ... {hi}")
    return v


def _real(export: str, name: str, value: object) -> float:
    """Returns value as float after checking it is a finite real number."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{export}: argument {name} must be a real number, not {type(value).__name__}")
    v = float(value)
    if not np.isfinite(v):
        raise ValueError(f"{export}: argument {name} = {v} must be finite (it names files)")
    return v


# A step counter goes into file names with all its digits: beyond this the
# names outgrow what a file system allows and the library ends the process.
MAX_STEP = 1e100


def _step(export: str, name: str, value: object) -> float:
    """Returns a step counter of a file export after checking it is a finite
    real number whose digits fit into a file name."""
    v = _real(export, name, value)
    if not abs(v) < MAX_STEP:
        raise ValueError(f"{export}: argument {name} = {v:g} is too large for a file name "
                         f"(|{name}| must be below {MAX_STEP:g})")
    return v


def _edge(export: str, value: object, name: str = "EDGE") -> int:
    return _int(export, name, value, 0, MAX_EDGE)


def _row(export: str, name: str, value: object, lo: int = 1) -> int:
    return _int(export, name, value, lo, MAX_ROWS)


# ---- the exports' ctypes types ----------------------------------------------

_I, _D, _P = ct.c_int32, ct.c_double, ct.c_void_p
_REF = ct.POINTER(ct.c_void_p)
_MOVE = ([_I, _I, _I, _REF, _I, _REF], _I)

_SIGNATURES = {
    "_Help": ([], None),
    "_RL": ([_I, _I, _I, _I, _P], _I),
    "_WL": ([_I, _I, _I, _I, _I, _REF], None),
    "_SAW": ([_I] * 6 + [_P, _P], None),
    "_SAW_slit": ([_I] * 6 + [_P, _P], None),
    "_Free": ([_I, _I, _P, _I, _P, ct.POINTER(FREETTYPE)], None),
    "_Test": ([_I, _I, _I, _I, _P, _I, _P], None),
    "_Move": ([_I, _I, _I, ct.POINTER(_D), _REF, _I, _REF], _I),
    "_MoveP": ([_I, _I, ct.POINTER(_D), _REF, _I, _REF], _I),
    "_End_move": _MOVE, "_Kink_jump": _MOVE, "_Crankshaft": _MOVE, "_Reptation": _MOVE,
    "_CutAndPaste": _MOVE, "_Pivot": _MOVE, "_Shift": _MOVE, "_Rotate": _MOVE,
    "_RotateTowards0": _MOVE, "_ToCenter": _MOVE, "_Inverse": _MOVE, "_InverseTowards0": _MOVE,
    "_Dump": ([_I, _I, _I, _P, _P, _D, _D, _I], None),
    "_Continue": ([_I, _I, _I, _P, _P, _D, _D], None),
    "_energy": ([_I, _I, _P, _I, _P], _D),
    "_entropy_Zhao_PhC": ([_I, _I, _P, _I, _P], _D),
    "_Radial": ([_I, _P, _D, _D], None),
    "_Find": ([_I, _I, _I, _REF, _I, _REF, _I, _I, _D, _D, _I], CTYPE),
    "_SurEv": ([_P, _I, _I, _I, ct.POINTER(CTYPE), _D, _D, _I, _I, _I], _I),
}
EXPORTS = tuple(_SIGNATURES)
"""The 28 export names."""


def default_library_path() -> Path:
    """The library file `Library()` loads when no path is given.

    QUORVEX_LIBRARY when set; else the library the package was built or
    installed with (quorvex/_build.py, written by CMake); else the build
    tree's out/x86_64/Quorvex.so of the source checkout this package sits in.  Raises LibraryNotFoundError
    saying how to build it when neither exists.
    """
    env = os.environ.get("QUORVEX_LIBRARY")
    if env:
        path = Path(env)
        if not path.is_file():
            raise LibraryNotFoundError(f"QUORVEX_LIBRARY={env} is not a file; "
                                       "point it at a built Quorvex.so")
        return path
    try:  # the build's own library, or the installed one beside an installed package
        from . import _build
    except ImportError:
        _build = None
    if _build is not None:
        built = ((Path(_build.__file__).resolve().parent / _build.LIBRARY_RELATIVE).resolve() if _build.LIBRARY_RELATIVE
                 else Path(_build.LIBRARY))
        if built.is_file():
            return built
    checkout = Path(__file__).resolve().parents[2]
    candidate = checkout / "out" / "x86_64" / _LIBRARY_NAME
    if candidate.is_file():
        return candidate
    raise LibraryNotFoundError(
        f"{_LIBRARY_NAME} not found: build it in the source checkout with "
        "'cmake -S . -B out/x86_64 && cmake --build out/x86_64 --target Quorvex', "
        "then pass its path to Library(path=...) or set QUORVEX_LIBRARY")


def _load_private_copy(path: Path, load_text: List[str]) -> ct.CDLL:
    """Loads a private copy of the library file.

    Each copy has its own generator, seeded 0 at load, so every Library
    object draws the same sequence for the same calls.
    """
    with tempfile.TemporaryDirectory(prefix="quorvex-") as tmp:
        copy = Path(tmp) / path.name
        shutil.copyfile(path, copy)
        try:
            with _console.captured(load_text):
                cdll = ct.CDLL(str(copy), mode=getattr(os, "RTLD_LOCAL", 0))
        except OSError as e:
            reason = str(e).replace(str(copy), str(path))
            raise OSError(f"cannot load the library {path}: {reason}") from None
    for name, (args, res) in _SIGNATURES.items():
        fn = getattr(cdll, name)
        fn.argtypes, fn.restype = args, res
    return cdll


class Library:
    """Quorvex.so loaded into this process, with the lattice and the table it works on.

    Parameters
    ----------
    path:
        The library file; default `default_library_path()`.
    directory:
        Where calls that read or write files (`dump`, `continue_`, `energy`,
        `find`, `surev`, `radial`) work unless a call names another
        directory; created here (and any call's directory when the call
        runs) when missing.  Without it those calls need their
        own `directory=` argument.
    echo:
        Whether the library's console text is written to `sys.stdout`.  It is
        always kept in `last_output` (and the text printed at load in
        `load_output`).

    Every object loads its own copy of the library, so its generator starts
    from the seed 0 sequence.  Calls are not thread-safe: the library runs one
    call at a time, and file calls change the process's current directory for
    their duration.

    Arrays (owned here, passed to the library without copying):

    - `lattice`: uint8 (601, 601, 601), site (x, y, z) at [x+300, y+300, z+300];
      codes 0 empty, 1 tail, 2 head, 255 blocked.  `box(edge)` is the view of
      the box -EDGE ... EDGE.
    - `table`: int32 (1001, 1000, 4), [segment, molecule-1, (x, y, z, kind)].
      `chains(molecules, segments)` is the (M, N, 4) view of the chains.

    Methods take the exports' arguments in the exports' order, without the
    arrays.  Arguments are checked first: a value the library would stop the
    process on raises ValueError naming the export and the argument.
    """

    def __init__(self, path: Optional[PathLike] = None, directory: Optional[PathLike] = None,
                 echo: bool = True) -> None:
        self.path = Path(path) if path is not None else default_library_path()
        if not self.path.is_file():
            raise LibraryNotFoundError(f"library file {self.path} does not exist")
        self.directory = None
        if directory is not None:
            self.directory = Path(directory).resolve()
            self.directory.mkdir(parents=True, exist_ok=True)
        self.echo = echo
        self.last_output = ""
        load_text: List[str] = []
        self.cdll = _load_private_copy(self.path, load_text)
        self.load_output = load_text[0]
        if echo:
            sys.stdout.write(self.load_output)
        self._lattice = np.zeros((SIDE, SIDE, SIDE), dtype=np.uint8)
        self._table = np.zeros((1001, MAX_ROWS, 4), dtype=np.int32)
        self._L = ct.c_void_p(self._lattice.ctypes.data)
        self._C = ct.c_void_p(self._table.ctypes.data)
        # The largest EDGE the chains were grown or read back with: a move in
        # a smaller box would fold them into sites the lattice does not mark.
        self._grown_edge = 0

    # The library works on these two arrays for the object's whole life:
    # their contents may be changed in place, the arrays never replaced.
    @property
    def lattice(self) -> np.ndarray:
        """The lattice (uint8, (601, 601, 601)); change it in place, e.g. lattice[...] = 0."""
        return self._lattice

    @lattice.setter
    def lattice(self, value: object) -> None:
        raise AttributeError("Library.lattice is the library's own array for the object's life and cannot be "
                             "replaced; change its contents in place (lib.lattice[...] = values)")

    @property
    def table(self) -> np.ndarray:
        """The coordinate table (int32, (1001, 1000, 4)); change it in place, e.g. table[...] = 0."""
        return self._table

    @table.setter
    def table(self, value: object) -> None:
        raise AttributeError("Library.table is the library's own array for the object's life and cannot be "
                             "replaced; change its contents in place (lib.table[...] = values)")

    # ---- views -------------------------------------------------------------

    def box(self, edge: int) -> np.ndarray:
        """View of the box -edge ... edge: element [x+edge, y+edge, z+edge]."""
        e = _edge("box", edge, "edge")
        return self.lattice[MAX_EDGE - e:MAX_EDGE + e + 1,
                            MAX_EDGE - e:MAX_EDGE + e + 1,
                            MAX_EDGE - e:MAX_EDGE + e + 1]

    def chains(self, molecules: int, segments: int) -> np.ndarray:
        """View (molecules, segments, 4) of the table rows of molecules 1 ... M,
        segments 1 ... N: x, y, z (unwrapped) and kind."""
        m = _row("chains", "molecules", molecules, 0)
        n = _row("chains", "segments", segments, 0)
        return self.table[1:n + 1, :m, :].transpose(1, 0, 2)

    def clear(self) -> None:
        """Empties the lattice and the table (in place; views stay valid)."""
        self._lattice.fill(0)
        self._table.fill(0)
        self._grown_edge = 0

    # ---- console and directory ------------------------------------------------

    @contextlib.contextmanager
    def _console(self, no_input: bool = False) -> Iterator[None]:
        text: List[str] = []
        try:
            with _console.captured(text, no_input):
                yield
        finally:
            self.last_output = "".join(text)
            if self.echo and self.last_output:
                sys.stdout.write(self.last_output)
                sys.stdout.flush()

    def _directory(self, export: str, directory: Optional[PathLike]) -> Path:
        chosen = Path(directory) if directory is not None else self.directory
        if chosen is None:
            raise ValueError(f"{export} reads or writes files: pass directory=... to this call "
                             "or to Library(directory=...)")
        chosen.mkdir(parents=True, exist_ok=True)
        return chosen.resolve()

    @contextlib.contextmanager
    def _in_directory(self, export: str, directory: Optional[PathLike]) -> Iterator[Path]:
        target = self._directory(export, directory)
        previous = os.getcwd()
        os.chdir(target)
        try:
            yield target
        finally:
            os.chdir(previous)

    # ---- frame -------------------------------------------------------------

    def help(self) -> str:
        """`_Help`: the library's banner; returns its text."""
        with self._console():
            self.cdll._Help()
        return self.last_output

    def rl(self, x: int, y: int, z: int, edge: int) -> int:
        """`_RL`: the code of site (x, y, z) folded into the box of half edge `edge`."""
        e = "_RL"
        return self.cdll._RL(_int(e, "X", x), _int(e, "Y", y), _int(e, "Z", z), _edge(e, edge), self._L)

    def wl(self, x: int, y: int, z: int, p: int, edge: int) -> None:
        """`_WL`: writes the low 8 bits of `p` at site (x, y, z) folded into the box."""
        e = "_WL"
        self.cdll._WL(_int(e, "X", x), _int(e, "Y", y), _int(e, "Z", z), _int(e, "P", p),
                      _edge(e, edge), ct.byref(self._L))

    # ---- chains -------------------------------------------------------------

    def _grow(self, export: str, mol: int, maxm: int, n: int, headn: int, edge: int, rn: int) -> None:
        args = (_row(export, "MOL", mol), _int(export, "MAXM", maxm, 1),
                _row(export, "N", n), _int(export, "HEADN", headn), _edge(export, edge),
                _int(export, "RN", rn))
        if args[2] > 2 * args[4] + 1:
            raise ValueError(f"{export}: argument N = {args[2]} is longer than the box edge "
                             f"2*EDGE+1 = {2 * args[4] + 1}; use a larger EDGE or shorter chains")
        self._rehearse(export, args)
        getattr(self.cdll, export)(*args, self._C, self._L)
        self._grown_edge = max(self._grown_edge, args[4])

    def _rehearse(self, export: str, args: tuple) -> None:
        """Runs a growth first in a copy of this process (fork): the library
        ends the process when the box has no room for the molecule, which
        must not end this interpreter.  The copy has the same generator
        state, so the call made here afterwards draws exactly the same."""
        if not hasattr(os, "fork"):
            return
        read_end, write_end = os.pipe()
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:  # the copy: the call, then report how it ended
            try:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 1)
                os.dup2(write_end, 2)
                getattr(self.cdll, export)(*args, self._C, self._L)
            finally:
                os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            message = pipe.read().decode(errors="replace").strip()
        _, status = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8
        if code != 0:
            raise LibraryCallError(f"{export}: the library cannot grow molecule {args[0]} in this box "
                                   f"({message or f'it would end the process with status {code}'}); "
                                   "use a larger EDGE, fewer or shorter molecules")

    def saw(self, mol: int, maxm: int, n: int, headn: int, edge: int, rn: int = 0) -> None:
        """`_SAW`: grows molecule `mol` (N segments, the first HEADN heads) near its
        point of a grid for `maxm` molecules.  The molecule's sites must be empty;
        a box too full to place it makes the library end the process."""
        self._grow("_SAW", mol, maxm, n, headn, edge, rn)

    def saw_slit(self, mol: int, maxm: int, n: int, headn: int, edge: int, rn: int = 0) -> None:
        """`_SAW_slit`: as `saw`, start drawn across the whole box; reseeds the
        generator from the clock, so later draws are not reproducible."""
        self._grow("_SAW_slit", mol, maxm, n, headn, edge, rn)

    def free(self, n: int, mol: int, edge: int) -> tuple:
        """`_Free`: (empty, tail, head) counts of the six neighbour sites of segment n."""
        e = "_Free"
        ft = FREETTYPE()
        self.cdll._Free(_row(e, "N", n), _row(e, "MOL", mol), self._C, _edge(e, edge), self._L,
                        ct.byref(ft))
        return ft.A0, ft.A1, ft.A2

    def test(self, move: int, maxm: int, maxn: int, headn: int, edge: int) -> Verdict:
        """`_Test`: checks table against lattice for molecules 1 ... maxm.

        The library's wait for the Enter key after a failure is answered at
        once (standard input reads end of file during the call).
        """
        e = "_Test"
        m = _row(e, "MAXM", maxm)
        h = _int(e, "HEADN", headn)
        if not INT32_MIN <= h * m <= INT32_MAX:
            raise ValueError(f"{e}: argument HEADN = {h} times MAXM = {m} overflows 32 bits")
        with self._console(no_input=True):
            self.cdll._Test(_int(e, "MOVE", move), m, _row(e, "MAXN", maxn), h, self._C,
                            _edge(e, edge), self._L)
        return Verdict("Test passed." in self.last_output, self.last_output)

    # ---- moves --------------------------------------------------------------

    def _strategy(self, export: str, strategy: Sequence[float]) -> "ct.Array[ct.c_double]":
        values = np.asarray(strategy, dtype=np.float64)
        if values.shape != (8,):
            raise ValueError(f"{export}: argument STRG must hold 8 cumulative thresholds, "
                             f"got shape {values.shape}")
        return (ct.c_double * 8)(*values)

    def move(self, segment: int, maxl: int, surfn: int, strategy: Sequence[float], boxl: int) -> int:
        """`_Move`: one move of segment `segment` of molecule `surfn` (chains of
        `maxl` segments), the class drawn by the 8 cumulative thresholds; > 0 when made."""
        e = "_Move"
        n = _row(e, "MAXL", maxl)
        return self.cdll._Move(_int(e, "SEGMENT", segment, 1, n), n, _row(e, "SURFN", surfn),
                               self._strategy(e, strategy), ct.byref(self._C), self._box_edge(e, boxl, "BOXL"),
                               ct.byref(self._L))

    def move_p(self, maxl: int, surfn: int, strategy: Sequence[float], boxl: int) -> int:
        """`_MoveP`: makes no move and returns 0."""
        e = "_MoveP"
        return self.cdll._MoveP(_int(e, "MAXL", maxl), _int(e, "SURFN", surfn), self._strategy(e, strategy),
                                ct.byref(self._C), _int(e, "BOXL", boxl), ct.byref(self._L))

    def _box_edge(self, export: str, edge: object, name: str = "EDGE") -> int:
        """EDGE of a move: not smaller than the box the chains were grown in."""
        e = _edge(export, edge, name)
        if e < self._grown_edge:
            raise ValueError(f"{export}: argument {name} = {e} is smaller than the EDGE = {self._grown_edge} the "
                             "chains were grown or read back with; the move would corrupt table and lattice")
        return e

    def _move(self, export: str, first: int, maxn: int, mol: int, edge: int) -> int:
        return getattr(self.cdll, export)(first, maxn, _row(export, "MOL", mol), ct.byref(self._C),
                                          self._box_edge(export, edge), ct.byref(self._L))

    def end_move(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_End_move`: end segment n (1 or the last) steps next to its neighbour."""
        e = "_End_move"
        return self._move(e, _row(e, "N", n), _int(e, "MAXN", maxn), mol, edge)

    def _local(self, export: str, n: int, maxn: int, mol: int, edge: int) -> int:
        return self._move(export, _row(export, "N", n), _row(export, "MAXN", maxn), mol, edge)

    def kink_jump(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_Kink_jump`: kink jump of segment n."""
        return self._local("_Kink_jump", n, maxn, mol, edge)

    def crankshaft(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_Crankshaft`: crankshaft move at segment n."""
        return self._local("_Crankshaft", n, maxn, mol, edge)

    def reptation(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_Reptation`: slithering-snake move from end n."""
        return self._local("_Reptation", n, maxn, mol, edge)

    def _chain_segment(self, export: str, n: int, maxn: int, mol: int, edge: int) -> int:
        m = _row(export, "MAXN", maxn)
        return self._move(export, _int(export, "N", n, 1, m), m, mol, edge)

    def cut_and_paste(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_CutAndPaste`: cut-and-paste move at segment n (1 ... maxn)."""
        return self._chain_segment("_CutAndPaste", n, maxn, mol, edge)

    def pivot(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_Pivot`: pivot move about segment n (1 ... maxn)."""
        return self._chain_segment("_Pivot", n, maxn, mol, edge)

    def _whole(self, export: str, first: int, maxn: int, mol: int, edge: int, name: str) -> int:
        return self._move(export, _int(export, name, first), _row(export, "MAXN", maxn), mol, edge)

    def shift(self, drop: int, maxn: int, mol: int, edge: int) -> int:
        """`_Shift`: translates molecule `mol` by 1 ... 3 sites along one axis (`drop` is not used)."""
        return self._whole("_Shift", drop, maxn, mol, edge, "DROP")

    def rotate(self, drop: int, maxn: int, mol: int, edge: int) -> int:
        """`_Rotate`: permutes the coordinate axes of molecule `mol` (`drop` is not used)."""
        return self._whole("_Rotate", drop, maxn, mol, edge, "DROP")

    def rotate_towards0(self, drop: int, maxn: int, mol: int, edge: int) -> int:
        """`_RotateTowards0`: `_Rotate` behind an end-position precondition (`drop` is not used)."""
        return self._whole("_RotateTowards0", drop, maxn, mol, edge, "DROP")

    def to_center(self, drop: int, maxn: int, mol: int, edge: int) -> int:
        """`_ToCenter`: translates molecule `mol` 1 ... 5 sites towards the origin per axis (`drop` is not used)."""
        return self._whole("_ToCenter", drop, maxn, mol, edge, "DROP")

    def inverse(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_Inverse`: reverses the segment numbering of molecule `mol` (`n` is not used)."""
        return self._whole("_Inverse", n, maxn, mol, edge, "N")

    def inverse_towards0(self, n: int, maxn: int, mol: int, edge: int) -> int:
        """`_InverseTowards0`: `_Inverse` behind an end-position precondition (`n` is not used)."""
        return self._whole("_InverseTowards0", n, maxn, mol, edge, "N")

    # ---- snapshots ------------------------------------------------------------

    def dump(self, mol: int, maxn: int, edge: int, istep: float, jstep: float, wsk: int = 0,
             directory: Optional[PathLike] = None) -> None:
        """`_Dump`: writes the snapshot Lattice_S=<jstep>_.txt / Coord_S=<jstep>_.txt
        (with "I=<istep>" when wsk != 0), copies _init.dat and _strategy.dat and
        writes number.txt.  Both run files must exist in the directory."""
        e = "_Dump"
        args = (_row(e, "MOL", mol, 0), _row(e, "MAXN", maxn, 0), _edge(e, edge))
        reals = (_step(e, "ISTEP", istep), _step(e, "JSTEP", jstep))
        flag = _int(e, "WSK", wsk)
        with self._in_directory(e, directory) as where:
            for name in ("_init.dat", "_strategy.dat"):
                if not (where / name).is_file():
                    raise FileNotFoundError(f"{e}: {where / name} is missing; the snapshot copies it "
                                            "(write the run description first)")
            with self._console():
                self.cdll._Dump(*args, self._L, self._C, *reals, flag)

    def continue_(self, mol: int, maxn: int, edge: int, istep: float, jstep: float,
                  directory: Optional[PathLike] = None) -> None:
        """`_Continue`: reads a snapshot back into the lattice and the table
        (file names with "I=<istep>" when istep != 0).  Raises FileNotFoundError
        when a file is missing and LibraryCallError when the library could not
        read them; the arrays are then unchanged."""
        e = "_Continue"
        args = (_row(e, "MOL", mol, 0), _row(e, "MAXN", maxn, 0), _edge(e, edge))
        reals = (_step(e, "ISTEP", istep), _step(e, "JSTEP", jstep))
        with self._in_directory(e, directory) as where:
            with self._console():
                self.cdll._Continue(*args, self._L, self._C, *reals)
        if "Previous steps will be continued..." in self.last_output:
            self._grown_edge = max(self._grown_edge, args[2])
        if "File does not exist." in self.last_output:
            raise FileNotFoundError(f"{e}: no snapshot for JSTEP={reals[1]:g}, ISTEP={reals[0]:g} in "
                                    f"{where} ({self.last_output.strip()})")
        if "Previous steps will be continued..." not in self.last_output:
            raise LibraryCallError(f"{e}: the snapshot in {where} could not be read: "
                                   f"{self.last_output.strip()}")

    # ---- analysis ---------------------------------------------------------------

    def energy(self, mol: int, maxl: int, ll: int, directory: Optional[PathLike] = None) -> float:
        """`_energy`: contact energy of molecule `mol`, with the contact energies of
        lines 7 and 8 of the directory's _init.dat.  Raises LibraryCallError when
        the library finds _init.dat missing or malformed."""
        e = "_energy"
        args = (_row(e, "MOL", mol), _int(e, "MAXL", maxl, INT32_MIN, MAX_ROWS))
        edge = _edge(e, ll, "LL")
        with self._in_directory(e, directory) as where:
            with self._console():
                value = self.cdll._energy(*args, self._C, edge, self._L)
        if "Inconsistency in _init.dat" in self.last_output:
            raise LibraryCallError(f"{e}: {where / '_init.dat'} is missing or has no contact energies "
                                   "on lines 7 and 8")
        return value

    def entropy_zhao_phc(self, mol: int, maxl: int, ll: int) -> float:
        """`_entropy_Zhao_PhC`: entropy estimate of molecule `mol`."""
        e = "_entropy_Zhao_PhC"
        return self.cdll._entropy_Zhao_PhC(_row(e, "MOL", mol), _int(e, "MAXL", maxl, INT32_MIN, MAX_ROWS),
                                           self._C, _edge(e, ll, "LL"), self._L)

    def radial(self, edge: int, istep: float, jstep: float, directory: Optional[PathLike] = None) -> Path:
        """`_Radial`: writes Radial_GlobDist_S=<jstep>_[I=<istep>].txt; returns its path."""
        e = "_Radial"
        edge_v = _int(e, "EDGE", edge, INT32_MIN, MAX_EDGE)
        reals = (_step(e, "ISTEP", istep), _step(e, "JSTEP", jstep))
        with self._in_directory(e, directory) as where:
            with self._console():
                self.cdll._Radial(edge_v, self._L, *reals)
        suffix = f"I={_counter(reals[0])}" if reals[0] != 0.0 else ""
        return where / f"Radial_GlobDist_S={_counter(reals[1])}_{suffix}.txt"

    def find(self, maxn: int, moln: int, step: int, edge: int, headn: int, fill: int,
             istep: float, jstep: float, wsk: int = 0, directory: Optional[PathLike] = None) -> Micelles:
        """`_Find`: micelle search (core segments of kind `fill`); appends the
        R_micelle_data*.txt files and writes the local radial distributions.
        Warns when the directory's _init.dat gives no contact energies."""
        e = "_Find"
        n = _row(e, "MAXN", maxn)
        args = (n, _row(e, "MOLN", moln, 0), _int(e, "STEP", step))
        edge_v = _edge(e, edge)
        tail = (_int(e, "HEADN", headn, 0, n - 1), _int(e, "FILL", fill),
                _step(e, "ISTEP", istep), _step(e, "JSTEP", jstep), _int(e, "WSK", wsk))
        with self._in_directory(e, directory) as where:
            with self._console():
                raw = self.cdll._Find(*args, ct.byref(self._C), edge_v, ct.byref(self._L), *tail)
        if "Inconsistency in _init.dat" in self.last_output:
            warnings.warn(f"{e}: {where / '_init.dat'} is missing or has no contact energies: the mean "
                          "energies in R_micelle_data_E.txt are 0", stacklevel=2)
        records = np.frombuffer(raw, dtype=CENTRE_DTYPE, count=50)
        return Micelles(raw, records)

    def surev(self, maxm: int, maxn: int, edge: int, center: Union[Micelles, CTYPE], istep: float,
              jstep: float, wsk: int, fill: int, ijm: int, directory: Optional[PathLike] = None) -> int:
        """`_SurEv`: writes the Surface Evolver datafile ScrShot_S=<jstep>_.fe and
        _sphere.inc for the first `ijm` micelles of `center`; returns the library's count."""
        e = "_SurEv"
        raw = center.raw if isinstance(center, Micelles) else center
        if not isinstance(raw, CTYPE):
            raise TypeError(f"{e}: argument CENTER must be the result of find(), not {type(center).__name__}")
        args = (_row(e, "MAXM", maxm, 0), _row(e, "MAXN", maxn, 0), _edge(e, edge))
        tail = (_step(e, "ISTEP", istep), _step(e, "JSTEP", jstep), _int(e, "WSK", wsk),
                _int(e, "FILL", fill), _int(e, "IJM", ijm, 0, 50))
        with self._in_directory(e, directory):
            with self._console():
                return self.cdll._SurEv(self._C, *args, ct.byref(raw), *tail)


def _counter(value: float) -> str:
    """A step counter as the library writes it in file names: rounded, no sign on zero."""
    text = f"{value:.0f}"
    return "0" if text == "-0" else text
