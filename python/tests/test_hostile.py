"""Hostile input to the Python API: every case raises its exception, and the
interpreter lives on.

The cases run one after the other in a child interpreter (a case that ended
the process must not end the test run); the child reports each case's
outcome, then that it is still alive.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

# name: (statement, the exception expected, or None for a call that must
# succeed, and a part of its message)
CASES = {
    # The arrays belong to the Library for its life.
    "reassign lattice": ("lib.lattice = np.zeros(1, np.uint8)", "AttributeError", "cannot be replaced"),
    "reassign table": ("lib.table = np.zeros((2, 2, 4), np.int32)", "AttributeError", "cannot be replaced"),
    "grow after reassignment": ("gc.collect(); lib.clear(); lib.saw(1, 8, 5, 1, 4)", None, ""),
    # Step counters that name files.
    "dump step 1e300": ("lib.dump(4, 5, 4, 0, 1e300)", "ValueError", "too large for a file name"),
    "dump step -1e300": ("lib.dump(4, 5, 4, -1e300, 0)", "ValueError", "too large for a file name"),
    "dump step nan": ("lib.dump(4, 5, 4, 0, float('nan'))", "ValueError", "must be finite"),
    "radial step 1e300": ("lib.radial(4, 0, 1e300)", "ValueError", "too large for a file name"),
    "continue step inf": ("lib.continue_(4, 5, 4, 0, float('inf'))", "ValueError", "must be finite"),
    "find step 1e200": ("lib.find(5, 4, 1, 4, 1, 1, 1e200, 0)", "ValueError", "too large for a file name"),
    "surev step 1e101": ("lib.surev(4, 5, 4, lib.find(5, 4, 1, 4, 1, 1, 0, 1), 0, 1e101, 0, 1, 0)",
                         "ValueError", "too large for a file name"),
    "dump step 1e99": ("lib.dump(4, 5, 4, 0, 1e99)", None, ""),
    # The box a move works in is at least the box the chains were grown in.
    "grow in EDGE 10": ("lib.clear(); lib.saw(1, 8, 5, 1, 10); lib.saw(2, 8, 5, 1, 10)", None, ""),
    "kink jump in a smaller box": ("lib.kink_jump(2, 5, 1, 5)", "ValueError", "smaller than the EDGE = 10"),
    "driver in a smaller box": ("lib.move(2, 5, 1, STRATEGY, 9)", "ValueError", "smaller than the EDGE = 10"),
    "shift in a smaller box": ("lib.shift(0, 5, 1, 0)", "ValueError", "smaller than the EDGE = 10"),
    "driver in the same box": ("lib.move(2, 5, 1, STRATEGY, 10)", None, ""),
    # A box with no room: the library would end the process.
    "grow into a full box": ("lib.clear(); lib.box(2)[...] = 255; lib.saw(1, 1, 3, 1, 2)",
                             "LibraryCallError", "cannot grow molecule 1"),
    "grow after the full box": ("lib.clear(); lib.saw(1, 1, 3, 1, 2)", None, ""),
    # Types, dtypes, shapes, extremes.
    "string argument": ("lib.saw('1', 8, 5, 1, 4)", "TypeError", "must be an integer"),
    "float argument": ("lib.saw(1.0, 8, 5, 1, 4)", "TypeError", "must be an integer"),
    "bool argument": ("lib.saw(True, 8, 5, 1, 4)", "TypeError", "must be an integer"),
    "numpy integer": ("lib.clear(); lib.saw(np.int64(1), np.int32(8), np.uint8(5), 1, 4)", None, ""),
    "huge integer": ("lib.saw(10**20, 8, 5, 1, 4)", "ValueError", "is outside"),
    "negative EDGE": ("lib.saw(1, 8, 5, 1, -1)", "ValueError", "is outside"),
    "EDGE beyond the lattice": ("lib.rl(0, 0, 0, 301)", "ValueError", "is outside"),
    "string step": ("lib.radial(4, 0, '7')", "TypeError", "must be a real number"),
    "short strategy": ("lib.move(2, 5, 1, STRATEGY[:7], 10)", "ValueError", "8 cumulative thresholds"),
    "strategy of strings": ("lib.move(2, 5, 1, ['a'] * 8, 10)", "ValueError", ""),
    "strategy of two rows": ("lib.move(2, 5, 1, [STRATEGY, STRATEGY], 10)", "ValueError", "8 cumulative"),
    "non-contiguous strategy": ("lib.move(2, 5, 1, np.repeat(np.array(STRATEGY), 2)[::2], 10)", None, ""),
    "centre record of another type": ("lib.surev(4, 5, 4, np.zeros(50), 0, 1, 0, 1, 0)", "TypeError",
                                      "must be the result of find()"),
    # The library file.
    "library that is no library": ("quorvex.Library(path='/etc/passwd', echo=False)", "OSError",
                                   "cannot load the library /etc/passwd"),
    "library that is missing": ("quorvex.Library(path='/nonexistent/Quorvex.so', echo=False)",
                                "LibraryNotFoundError", "/nonexistent/Quorvex.so"),
    # Readers.
    "dump announcing 20000000 atoms": ("list(trajectory.read_frames(write('big.dump', DUMP % '20000000')))",
                                       None, ""),
    "dump announcing -5 atoms": ("list(trajectory.read_frames(write('neg.dump', DUMP % '-5')))",
                                 "TrajectoryFormatError", "cannot be negative"),
    "dump announcing many atoms": ("list(trajectory.read_frames(write('x.dump', DUMP % 'many')))",
                                   "TrajectoryFormatError", "is not a count"),
    "data file with a negative count": ("trajectory.read_topology(write('t.data', 'T\\n-5 atoms\\n'))",
                                        "TrajectoryFormatError", "cannot be negative"),
    "coordinates beyond 32 bits": ("readers.read_coordinates(write('c.txt', '99999999999 1 1 1\\n'))",
                                   "ValueError", "not four"),
    "lattice of words": ("readers.read_lattice(write('l.txt', 'a\\n'))", "ValueError", "not an integer"),
    "run that is a file": ("readers.read_run('/etc/passwd')", "NotADirectoryError", "is a file"),
}

CHILD = textwrap.dedent("""
    import gc, json, sys, tempfile, os
    import numpy as np
    import quorvex
    from quorvex import readers, trajectory
    from quorvex.library import LibraryCallError, LibraryNotFoundError
    STRATEGY = [0.6, 0.65, 0.75, 0.8, 1.0, 1.0, 1.0, 1.0]
    DUMP = ("ITEM: TIMESTEP\\n0\\nITEM: NUMBER OF ATOMS\\n%s\\nITEM: BOX BOUNDS pp pp pp\\n"
            "-3.5 3.5\\n-3.5 3.5\\n-3.5 3.5\\nITEM: ATOMS id mol type xu yu zu x y z ix iy iz\\n")
    work = tempfile.mkdtemp()
    os.chdir(work)
    for name in ("_init.dat", "_strategy.dat"):
        open(name, "w").write("1\\n" * 8)

    def write(name, text):
        open(name, "w").write(text)
        return name

    lib = quorvex.Library(directory=work, echo=False)
    for name, statement in json.loads(sys.argv[1]):
        print("CASE " + json.dumps(name), flush=True)
        try:
            exec(statement)
            outcome = [None, ""]
        except BaseException as e:
            outcome = [type(e).__name__, str(e)]
        print("DONE " + json.dumps([name] + outcome), flush=True)
    print("ALIVE", flush=True)
""")


@pytest.fixture(scope="module")
def outcomes():
    """Runs the cases in a child; when a case ends the child, it is recorded
    as such and a new child takes up the cases after it."""
    cases = [[name, statement] for name, (statement, _, _) in CASES.items()]
    done, deaths = {}, {}
    while cases:
        child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases)], capture_output=True, text=True,
                               timeout=600, env=dict(os.environ))
        started = None
        for line in child.stdout.splitlines():
            if line.startswith("CASE "):
                started = json.loads(line[5:])
            elif line.startswith("DONE "):
                name, kind, message = json.loads(line[5:])
                done[name] = (kind, message)
                started = None
        if child.returncode == 0 and child.stdout.rstrip().endswith("ALIVE"):
            break
        if started is None:  # ended outside every case: nothing more to learn
            deaths["<setup>"] = (child.returncode, child.stderr[-2000:])
            break
        deaths[started] = (child.returncode, child.stderr[-2000:])
        cases = cases[[name for name, _ in cases].index(started) + 1:]
    return done, deaths


def test_the_interpreter_outlives_every_case(outcomes):
    _, deaths = outcomes
    assert not deaths, "the interpreter ended in: " + "; ".join(
        f"{name} (status {status}: {err.strip()[-300:]})" for name, (status, err) in deaths.items())


@pytest.mark.parametrize("name", list(CASES))
def test_hostile_call(outcomes, name):
    done, deaths = outcomes
    assert name not in deaths, f"{name}: the interpreter ended with status {deaths[name][0]}"
    assert name in done, f"{name}: never run"
    kind, message = done[name]
    _, expected, part = CASES[name]
    assert kind == expected, f"{name}: {kind}: {message}"
    assert part in message, f"{name}: {message!r} lacks {part!r}"
