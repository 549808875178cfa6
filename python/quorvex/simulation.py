"""Sampling at a temperature from Python: the host-side engine at C++ speed.

`Simulation` checks and documents; the compiled module `quorvex._engine`
(python/src/engine_module.cpp) runs the sweeps.  The engine accepts the
library's moves with the Metropolis-Hastings rule on the contact Hamiltonian
H = E_TT n_TT + E_HH n_HH + E_HT n_HT (n: non-bonded nearest-neighbour pairs of two tails, two heads,
a head and a tail).
"""
from __future__ import annotations

import math
import os
import shutil
import tempfile
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _console
from .library import MAX_EDGE, default_library_path

PathLike = Union[str, "os.PathLike[str]"]

DEFAULT_STRATEGY = (0.60, 0.65, 0.75, 0.80, 1.0, 1.0, 1.0, 1.0)
"""The strategy vector of the library's own driver (driver="library")."""

TIMESERIES_COLUMNS = ("sweep", "temperature", "H", "H_per_molecule", "acceptance", "aggregates",
                      "largest_aggregate", "free_chains", "mean_aggregation", "R2", "Rg2")
"""Columns of the time series `Simulation.run` returns."""

# Growth gives up on a molecule after 10^7 attempts and ends the process:
# boxes where the last chains would need many attempts are refused first.
_MAX_FILLED_SHARE = 0.4
_MAX_GROWTH_ATTEMPTS = 5.0e5


def _engine_module():
    try:
        from . import _engine
    except ImportError as error:
        raise ImportError("quorvex._engine is not built: build the target quorvex_python_engine "
                          "(cmake --build out/x86_64 --target quorvex_python_engine) and put "
                          "out/x86_64/python on PYTHONPATH, or pip install ./python "
                          f"with python3-pybind11 installed ({error})") from None
    return _engine


def _self_avoiding_share(segments: int) -> float:
    """Share of the growth walks of `segments` segments that avoid themselves."""
    if segments <= 2:
        return 1.0
    n = segments - 1
    return min(5 / 6, 25 / 36 * 1.16 * (4.684 / 5) ** n * n ** 0.157)


def growth_problem(molecules: int, segments: int, edge: int) -> Optional[str]:
    """Why the library could not grow these chains in this box, or None.

    The library ends the process when a chain finds no room; these limits
    keep the expected attempts of the last chain far below its bound."""
    side = 2 * edge + 1
    sites = side ** 3
    if segments > side:
        return (f"chains of {segments} segments are longer than the box edge {side} (2*EDGE+1); "
                "use a larger edge")
    before_last = (molecules - 1) * segments
    free = 1 - before_last / sites
    attempts = math.inf if free <= 0 else 1 / _self_avoiding_share(segments) / free ** segments
    if before_last > _MAX_FILLED_SHARE * sites or attempts > _MAX_GROWTH_ATTEMPTS:
        return (f"the box is too full to grow the chains in: {molecules} chains of {segments} segments "
                f"fill {100 * molecules * segments / sites:.1f}% of its {sites} sites; use a larger edge "
                "or fewer molecules")
    return None


def _check_int(name: str, value: object, lo: int, hi: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"Simulation: {name} must be an integer, not {type(value).__name__}")
    if not lo <= int(value) <= hi:
        raise ValueError(f"Simulation: {name} = {value} is outside {lo} ... {hi}")
    return int(value)


def _check_real(name: str, value: object, positive: bool = False) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"Simulation: {name} = {value!r} must be a real number, not {type(value).__name__}")
    v = float(value)
    if not math.isfinite(v) or (positive and v <= 0) or abs(v) > 1e6:
        raise ValueError(f"Simulation: {name} = {value} must be finite"
                         + (", positive" if positive else "") + " and at most 1e6 in size")
    if positive and not math.isfinite(1.0 / v):
        raise ValueError(f"Simulation: {name} = {value} is so small that 1/{name} is infinite")
    return v


class Simulation:
    """A box of amphiphilic chains sampled at a temperature.

    Parameters
    ----------
    molecules, segments, heads, edge:
        M chains of N segments, the first `heads` of each a head segment, in
        the periodic box -edge ... edge.
    temperature:
        k_B T in the units of the contact energies.
    e_tail, e_head:
        Contact energies of two non-bonded tail (head) segments on
        neighbouring sites.
    e_head_tail:
        Contact energy of a non-bonded head and tail segment (0: the
        library's model).
    moves:
        Relative weights of the move types ({name: weight}, names in
        `Simulation.move_names()`); default the engine's standard mix.
    seed:
        Seed of the engine's generator (the molecule, segment and move choices).
    driver:
        "thermal" (Metropolis-Hastings) or "library" (the library's athermal
        `_Move` with `strategy`, every move it makes kept).
    library:
        The library file; default as `quorvex.Library`.  Each Simulation
        loads its own copy, so its library generator starts from its seed.
    directory, resume:
        With `resume` = S the configuration is read from the snapshot of
        sweep S in `directory` (Lattice_S=<S>_.txt, Coord_S=<S>_.txt) instead
        of being grown.
    echo:
        Whether the library's console text at load and resume is printed.

    The engine checks table against lattice after growth and resume and
    raises when they disagree.
    """

    def __init__(self, molecules: int = 100, segments: int = 20, heads: int = 4, edge: int = 20, *,
                 temperature: float = 1.0, e_tail: float = -1.0, e_head: float = 0.5, e_head_tail: float = 0.0,
                 moves: Optional[Mapping[str, float]] = None, seed: int = 1, driver: str = "thermal",
                 strategy: Sequence[float] = DEFAULT_STRATEGY, library: Optional[PathLike] = None,
                 directory: Optional[PathLike] = None, resume: Optional[int] = None, echo: bool = False) -> None:
        engine = _engine_module()
        m = _check_int("molecules", molecules, 1, 1000)
        n = _check_int("segments", segments, 1, 999)
        h = _check_int("heads", heads, 0, n - 1)  # at least one tail segment, as the command line demands
        e = _check_int("edge", edge, 1, MAX_EDGE)
        problem = growth_problem(m, n, e)
        if problem and resume is None:
            raise ValueError(f"Simulation: {problem}")
        if driver not in ("thermal", "library"):
            raise ValueError(f"Simulation: driver = {driver!r} must be 'thermal' or 'library'")
        weights = self._weights(engine, moves)
        strategy_v = np.asarray(strategy, dtype=float)
        if strategy_v.shape != (8,) or not np.all((strategy_v >= 0) & (strategy_v <= 1)):
            raise ValueError("Simulation: strategy must hold 8 cumulative thresholds in 0 ... 1")
        seed_v = _check_int("seed", seed, 0, 2**64 - 1)
        self.sizes = (m, n, h, e)
        self.echo = echo
        self.load_output = ""
        self._engine = self._load(engine, Path(library) if library else default_library_path())
        self._restore_or_grow(directory, resume)
        self._temperature = _check_real("temperature", temperature, positive=True)
        self._engine.start(self._temperature,
                           _check_real("e_tail", e_tail), _check_real("e_head", e_head), weights, seed_v,
                           0 if resume is None else _check_int("resume", resume, 0, 2**31 - 1), driver,
                           list(strategy_v), _check_real("e_head_tail", e_head_tail))
        self.sweeps_done = 0 if resume is None else int(resume)

    # ---- construction ----------------------------------------------------------

    @staticmethod
    def move_names() -> List[str]:
        """The engine's move types, in the order of `counters()`."""
        return list(_engine_module().move_names())

    @staticmethod
    def run_parameters() -> List[dict]:
        """The run parameters of quorvex-run's run files, from the engine's table.

        One dict per line of "_init.dat", "_strategy.dat" and "_run.dat", in
        file order: ``key`` (its name in summary.json), ``file``, ``option``
        (the command-line option without "--", "" when another option sets
        it), ``label``, ``help``, ``kind`` ("whole", "real" or "word") and
        ``default`` (as the file writes it).
        """
        return [dict(p) for p in _engine_module().run_parameters()]

    @staticmethod
    def _weights(engine, moves: Optional[Mapping[str, float]]) -> List[float]:
        names = list(engine.move_names())
        if moves is None:
            return list(engine.standard_mix())
        weights = [0.0] * len(names)
        for name, weight in moves.items():
            if name not in names or name == "library":
                raise ValueError(f"Simulation: unknown move {name!r}; moves are "
                                 f"{', '.join(x for x in names if x != 'library')}")
            w = float(weight)
            if not math.isfinite(w) or w < 0:
                raise ValueError(f"Simulation: the weight of move {name!r} is {weight}; it must be finite and >= 0")
            weights[names.index(name)] = w
        if not any(weights):
            raise ValueError("Simulation: every move weight is 0; give at least one move a positive weight")
        return weights

    def _load(self, engine, path: Path):
        m, n, h, e = self.sizes
        text: List[str] = []
        with tempfile.TemporaryDirectory(prefix="quorvex-") as tmp:
            copy = Path(tmp) / path.name
            shutil.copyfile(path, copy)
            with _console.captured(text):
                loaded = engine.Engine(str(copy), m, n, h, e)
        self._show(text)
        missing = loaded.missing_exports()
        if missing:
            raise RuntimeError(f"{path} lacks the exports {', '.join(missing)}: not a Quorvex library")
        return loaded

    def _restore_or_grow(self, directory: Optional[PathLike], resume: Optional[int]) -> None:
        if resume is None:
            self._engine.grow()
            return
        if directory is None:
            raise ValueError("Simulation: resume needs the directory that holds the snapshot")
        step = _check_int("resume", resume, 0, 2**31 - 1)
        for name in (f"Lattice_S={step}_.txt", f"Coord_S={step}_.txt"):
            if not (Path(directory) / name).is_file():
                raise RuntimeError(f"Simulation: no snapshot of sweep {step} in {directory}: "
                                   f"{name} is missing")
        previous = os.getcwd()
        text: List[str] = []
        os.chdir(Path(directory))
        try:
            with _console.captured(text):
                self._engine.load_snapshot(int(resume))
        finally:
            os.chdir(previous)
            self._show(text)

    def _show(self, text: List[str]) -> None:
        self.load_output += "".join(text)
        if self.echo and text:
            print("".join(text), end="")

    # ---- sampling -----------------------------------------------------------------

    def sweep(self, sweeps: int = 1) -> None:
        """Runs `sweeps` sweeps (one sweep: molecules x segments attempts) in C++."""
        count = _check_int("sweeps", sweeps, 0, 2**62)
        self._engine.run(count)
        self.sweeps_done += count

    def run(self, sweeps: int, sample_every: int = 10) -> Dict[str, np.ndarray]:
        """Runs `sweeps` sweeps, sampling after every `sample_every` of them (the
        sweeps after the last whole interval run unsampled); returns the time
        series {column: array} with the columns of TIMESERIES_COLUMNS
        (acceptance: accepted share of the attempts since the previous sample)."""
        total = _check_int("sweeps", sweeps, 1, 2**62)
        every = _check_int("sample_every", sample_every, 1, total)
        rows = []
        for _ in range(total // every):
            self._engine.reset_counters()
            self.sweep(every)
            rows.append(self.sample())
        self.sweep(total % every)
        return {name: np.array([row[i] for row in rows]) for i, name in enumerate(TIMESERIES_COLUMNS)}

    def sample(self) -> Tuple[float, ...]:
        """One row of the time series for the present configuration."""
        attempted, accepted = self.counters()
        labels, sizes = self._engine.aggregates()
        multi = sizes[sizes > 1]
        r2, rg2 = self._engine.chain_size()
        energy = self.energy
        return (float(self.sweeps_done), self.temperature, energy, energy / self.sizes[0],
                accepted.sum() / max(attempted.sum(), 1), float(sizes.size), float(sizes.max()),
                float((sizes == 1).sum()), float(multi.mean()) if multi.size else math.nan, r2, rg2)

    # ---- state and measures ----------------------------------------------------------

    @property
    def temperature(self) -> float:
        """k_B T of the sampler; settable (finite, > 0)."""
        return self._temperature

    @temperature.setter
    def temperature(self, value: float) -> None:
        t = _check_real("temperature", value, positive=True)
        self._engine.set_temperature(t)
        self._temperature = t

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
        """View (molecules, segments, 4): x, y, z (unwrapped) and kind."""
        m, n = self.sizes[:2]
        return self.table[1:n + 1, :m, :].transpose(1, 0, 2)


def estimate(values: Sequence[float]) -> Dict[str, float]:
    """Mean of a correlated series with its error by blocking and its integrated
    autocorrelation time: keys mean, error, naive_error, tau, tau_error,
    samples, blocks, trustworthy (False when there are too few independent
    blocks for the error bar)."""
    return dict(_engine_module().estimate(np.asarray(values, dtype=float)))
