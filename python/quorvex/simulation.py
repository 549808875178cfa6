"""Sampling at a temperature from Python: the host-side engine at C++ speed.

`Simulation` is a front-end of the engine (quorvex::Engine) in the compiled
module `quorvex._engine` (python/src/engine_module.cpp), as quorvex-run is:
its keyword arguments are the run parameters of quorvex-run's run files (the
engine's parameter table, `Simulation.run_parameters()`), with the same
names, defaults and meanings; the engine checks them as it checks a run, and
its sweep loop (Engine::run) makes the sweeps and the rows of the time
series.  The engine accepts the library's moves with the Metropolis-Hastings
rule on the contact Hamiltonian H = E_TT n_TT + E_HH n_HH + E_HT n_HT (n:
non-bonded nearest-neighbour pairs of two tails, two heads, a head and a
tail).
"""
from __future__ import annotations

import os
import shutil
import tempfile
import warnings
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _console
from .library import MAX_EDGE, default_library_path

PathLike = Union[str, "os.PathLike[str]"]

DEFAULT_STRATEGY = (0.60, 0.65, 0.75, 0.80, 1.0, 1.0, 1.0, 1.0)
"""The strategy vector of the library's own driver (driver="library")."""


def _engine_module():
    try:
        from . import _engine
    except ImportError as error:
        raise ImportError("quorvex._engine is not built: build the target quorvex_python_engine "
                          "(cmake --build out/x86_64 --target quorvex_python_engine) and put "
                          "out/x86_64/python on PYTHONPATH, or install the package with cmake --install "
                          f"(python3-pybind11 installed) ({error})") from None
    return _engine


def timeseries_columns() -> Tuple[str, ...]:
    """Columns of the time series `Simulation.run` returns: those of
    quorvex-run's timeseries.csv, from the engine."""
    return tuple(_engine_module().timeseries_columns())


def __getattr__(name: str) -> Any:
    # TIMESERIES_COLUMNS, the engine's columns, read when first asked for.
    if name == "TIMESERIES_COLUMNS":
        return timeseries_columns()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def growth_problem(molecules: int, segments: int, edge: int) -> Optional[str]:
    """Why these chains could not be grown in this box, or None: the engine's
    check of a run's box (quorvex-run refuses the run with this message)."""
    return _engine_module().box_problem(molecules, segments, edge) or None


def _moves_text(moves: Union[str, Mapping[str, float]]) -> str:
    if isinstance(moves, str):
        return moves
    return ",".join(f"{name}={float(weight)!r}" for name, weight in moves.items())


class Simulation:
    """A box of amphiphilic chains sampled at a temperature by the engine.

    Parameters
    ----------
    molecules, segments, heads, edge:
        M chains of N segments, the first `heads` of each a head segment, in
        the periodic box -edge ... edge (also as the first four positional
        arguments).
    **parameters:
        Any run parameter of quorvex-run's run files under its key
        (`Simulation.run_parameters()`: temperature, e_tail, e_head,
        e_head_tail, moves, driver, anneal_sweeps, anneal_start,
        sample_every, trials, activity, max_molecules, start, widom, ...),
        with quorvex-run's default when not given.  ``moves`` is the text of
        ``--moves`` ("standard" or "type=weight,...") or a mapping {type:
        weight}; a grand-canonical run (activity > 0) adds insertion and
        deletion as quorvex-run does.  ``interval`` folds the chains into the
        box every that many sweeps, where quorvex-run folds them before its
        analysis.  A description quorvex-run refuses raises ValueError with
        its message.
    strategy:
        The eight cumulative thresholds of the library driver (driver="library").
    seed:
        The run's seed, as quorvex-run's --seed: the engine's generator and
        the growth of the starting box (start="grown").
    library:
        The library file; default as `quorvex.Library`.  Each Simulation
        loads its own copy, so its library generator starts from its seed.
    directory, resume:
        With `resume` = S the configuration is read from the snapshot of
        sweep S in `directory` (Lattice_S=<S>_.txt, Coord_S=<S>_.txt) instead
        of being grown; with quorvex-run's engine state beside it
        (Engine_S=<S>_.txt) the generator goes on from that state.
    echo:
        Whether the library's console text at load and resume is printed.

    The engine checks table against lattice after growth and resume and
    raises when they disagree.
    """

    def __init__(self, molecules: Optional[int] = None, segments: Optional[int] = None,
                 heads: Optional[int] = None, edge: Optional[int] = None, *, seed: int = 1,
                 strategy: Optional[Sequence[float]] = None, library: Optional[PathLike] = None,
                 directory: Optional[PathLike] = None, resume: Optional[int] = None, echo: bool = False,
                 **parameters: Any) -> None:
        engine = _engine_module()
        values: Dict[str, Any] = {k: v for k, v in (("molecules", molecules), ("segments", segments),
                                                    ("heads", heads), ("edge", edge)) if v is not None}
        if "moves" in parameters and parameters["moves"] is None:
            warnings.warn("Simulation(moves=None) meant the standard mix; it now means quorvex-run's default mix "
                          "(quorvex.Simulation.run_parameters()); pass moves='standard' for the standard one",
                          DeprecationWarning, stacklevel=2)
            parameters["moves"] = "standard"
        if "moves" in parameters:
            parameters["moves"] = _moves_text(parameters["moves"])
        if strategy is not None:
            thresholds = list(strategy)
            if len(thresholds) != 8:
                raise ValueError(f"Simulation: strategy must hold 8 cumulative thresholds, not {len(thresholds)}")
            values.update({f"strategy_{k}": v for k, v in enumerate(thresholds, 1)})
        values.update(parameters)
        if values.get("trajectory_every", 0) != 0:
            raise ValueError("Simulation: trajectory_every: a Simulation writes no trajectory (quorvex-run does)")
        if resume is not None and directory is None:
            raise ValueError("Simulation: resume needs the directory that holds the snapshot")
        if isinstance(resume, bool) or not isinstance(resume, (type(None), int, np.integer)):
            raise TypeError(f"Simulation: resume must be a sweep, not {type(resume).__name__}")
        first = 0 if resume is None else int(resume)
        self.echo = echo
        self.load_output = ""
        self._engine = self._load(engine, Path(library) if library else default_library_path(), values, seed, first)
        self.parameters: Dict[str, str] = dict(self._engine.parameters())
        """Every run parameter of this simulation as the run files write it."""
        d = self.parameters
        self.sizes = (int(d["molecules"]), int(d["segments"]), int(d["heads"]), int(d["edge"]))
        self._restore_or_grow(directory, resume)
        self._engine.start()

    # ---- construction ----------------------------------------------------------

    @staticmethod
    def move_names() -> List[str]:
        """The engine's move types, in the order of `counters()`."""
        return list(_engine_module().move_names())

    @staticmethod
    def run_parameters() -> List[dict]:
        """The run parameters of quorvex-run's run files, from the engine's table.

        One dict per line of "_init.dat", "_strategy.dat" and "_run.dat", in
        file order: ``key`` (its name in summary.json and Simulation's
        keyword), ``file``, ``option`` (the command-line option without
        "--", "" when another option sets it), ``label``, ``help``, ``kind``
        ("whole", "real" or "word") and ``default`` (as the file writes it).
        """
        return [dict(p) for p in _engine_module().run_parameters()]

    def _load(self, engine, path: Path, values: Dict[str, Any], seed: int, first: int):
        text: List[str] = []
        with tempfile.TemporaryDirectory(prefix="quorvex-") as tmp:
            copy = Path(tmp) / path.name
            shutil.copyfile(path, copy)
            with _console.captured(text):
                loaded = engine.Engine(str(copy), values, seed, first)
        self._show(text)
        missing = loaded.missing_exports()
        if missing:
            raise RuntimeError(f"{path} lacks the exports {', '.join(missing)}: not a Quorvex library")
        return loaded

    def _restore_or_grow(self, directory: Optional[PathLike], resume: Optional[int]) -> None:
        if resume is None:
            self._engine.grow()
            return
        assert directory is not None
        step = int(resume)
        for name in (f"Lattice_S={step}_.txt", f"Coord_S={step}_.txt"):
            if not (Path(directory) / name).is_file():
                raise RuntimeError(f"Simulation: no snapshot of sweep {step} in {directory}: "
                                   f"{name} is missing")
        state = Path(directory) / f"Engine_S={step}_.txt"
        previous = os.getcwd()
        text: List[str] = []
        os.chdir(Path(directory))
        try:
            with _console.captured(text):
                self._engine.load_snapshot(state.name if state.is_file() else "")
        finally:
            os.chdir(previous)
            self._show(text)

    def _show(self, text: List[str]) -> None:
        self.load_output += "".join(text)
        if self.echo and text:
            print("".join(text), end="")

    # ---- sampling -----------------------------------------------------------------

    @property
    def sweeps_done(self) -> int:
        """The last sweep made (the snapshot's sweep of a resumed simulation before any)."""
        return int(self._engine.sweep_done())

    def sweep(self, sweeps: int = 1) -> None:
        """Runs `sweeps` sweeps through the engine's loop (one sweep: molecules x
        segments attempts)."""
        self._engine.run(sweeps)

    def run(self, sweeps: Optional[int] = None, sample_every: Optional[int] = None) -> Dict[str, np.ndarray]:
        """Runs `sweeps` sweeps (default the description's `sweeps`) and returns
        the time series {column: array} of the rows the engine took meanwhile:
        the columns and rows of quorvex-run's timeseries.csv
        (`timeseries_columns()`), a row at every sweep that is a multiple of
        `sample_every` (default the description's; a new value holds for the
        sweeps after this call too), counted from the start of the run."""
        if sample_every is not None:
            self._engine.set_sample_every(sample_every)
        self._engine.take_rows()
        self._engine.run(int(self.parameters["sweeps"]) if sweeps is None else sweeps)
        rows = self._engine.take_rows()
        return {name: rows[:, i].copy() for i, name in enumerate(timeseries_columns())}

    def sample(self) -> Tuple[float, ...]:
        """One row of the time series (`timeseries_columns()`) for the present
        configuration; its acceptances are those of the moves since the last
        `reset_counters`."""
        return tuple(float(v) for v in self._engine.sample_row())

    # ---- state and measures ----------------------------------------------------------

    @property
    def temperature(self) -> float:
        """k_B T of the sampler now (the schedule's, while annealing); settable
        (finite, > 0): the sweeps to come then hold that temperature."""
        return float(self._engine.temperature())

    @temperature.setter
    def temperature(self, value: float) -> None:
        self._engine.set_temperature(value)

    @property
    def molecules(self) -> int:
        """The molecules in the box now (a grand-canonical run changes them)."""
        return int(self._engine.molecules())

    @property
    def energy(self) -> float:
        """H of the present configuration."""
        return float(self._engine.energy())

    def recompute_energy(self) -> float:
        """H counted over the whole box afresh (equals `energy` unless the tracking is wrong)."""
        return float(self._engine.recompute_energy())

    @property
    def contacts(self) -> Tuple[int, int]:
        """(tail-tail, head-head) non-bonded like contacts behind H."""
        return tuple(self._engine.contacts())  # type: ignore[return-value]

    def counters(self) -> Tuple[np.ndarray, np.ndarray]:
        """Attempted and accepted moves per type (order of `move_names()`) since
        the last `reset_counters` or `run` sample."""
        attempted, accepted = self._engine.counters()
        return np.array(attempted), np.array(accepted)

    def reset_counters(self) -> None:
        """Sets the move counters to zero."""
        self._engine.reset_counters()

    def acceptance(self) -> Dict[str, float]:
        """Accepted share per move type that was attempted."""
        attempted, accepted = self.counters()
        return {name: accepted[i] / attempted[i] for i, name in enumerate(self.move_names()) if attempted[i]}

    def aggregates(self) -> np.ndarray:
        """Aggregate label of every molecule (tail-tail contacts through the
        periodic boundary), 0, 1, ... by lowest molecule."""
        return self._engine.aggregates()[0].copy()

    def chain_size(self) -> Tuple[float, float]:
        """(<R^2>, <Rg^2>) over the molecules, from the unwrapped coordinates."""
        return tuple(self._engine.chain_size())  # type: ignore[return-value]

    def check(self) -> str:
        """The first fault of table against lattice, or "" when they agree."""
        return self._engine.check()

    def state(self) -> str:
        """The engine generator's state as text (to continue a run exactly)."""
        return self._engine.state()

    def set_state(self, text: str) -> None:
        """Restores a state from `state()`."""
        self._engine.set_state(text)

    # ---- arrays ---------------------------------------------------------------------

    @property
    def lattice(self) -> np.ndarray:
        """The engine's lattice, uint8 (601, 601, 601), a view (no copy)."""
        return self._engine.lattice

    @property
    def table(self) -> np.ndarray:
        """The engine's table, int32 (1001, 1000, 4), a view (no copy)."""
        return self._engine.table

    def box(self) -> np.ndarray:
        """View of the box: [x+edge, y+edge, z+edge]."""
        e = self.sizes[3]
        return self.lattice[MAX_EDGE - e:MAX_EDGE + e + 1, MAX_EDGE - e:MAX_EDGE + e + 1,
                            MAX_EDGE - e:MAX_EDGE + e + 1]

    def chains(self) -> np.ndarray:
        """View (molecules, segments, 4) of the molecules in the box now: x, y, z
        (unwrapped) and kind."""
        m, n = self.molecules, self.sizes[1]
        return self.table[1:n + 1, :m, :].transpose(1, 0, 2)


def estimate(values: Sequence[float]) -> Dict[str, float]:
    """Mean of a correlated series with its error by blocking and its integrated
    autocorrelation time: keys mean, error, naive_error, tau, tau_error,
    samples, blocks, trustworthy (False when there are too few independent
    blocks for the error bar)."""
    return dict(_engine_module().estimate(np.asarray(values, dtype=float)))
