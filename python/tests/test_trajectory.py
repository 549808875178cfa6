"""The trajectory of a run as the tools scientists use read it.

trajectory_sample (a program of the build, named by QV_TRAJECTORY_SAMPLE)
runs 60 sweeps of 6 chains of 5 segments in a box of EDGE 4 and is then
resumed at sweep 30 for 50 more, with a frame and a library snapshot
(Coord_S=<sweep>_.txt) every 10 sweeps and the chains folded into the box
before each.  MDAnalysis and gsd must see the same atoms, molecules, bonds
and frames, at the positions of the snapshots.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import gsd.hoomd
import MDAnalysis as mda
import numpy as np
import pytest

from quorvex.trajectory import TrajectoryFormatError, convert_to_gsd, read_frames

MOLECULES, SEGMENTS, EDGE = 6, 5, 4
SIDE = 2 * EDGE + 1
STEPS = list(range(0, 81, 10))

SAMPLE = os.environ.get("QV_TRAJECTORY_SAMPLE")
pytestmark = pytest.mark.skipif(not SAMPLE, reason="QV_TRAJECTORY_SAMPLE names no trajectory_sample program")


def run_sample(run_dir: Path, first: int, sweeps: int) -> None:
    subprocess.run([SAMPLE, str(run_dir), str(first), str(sweeps), "10"], check=True, capture_output=True, timeout=300)


@pytest.fixture(scope="module")
def run(tmp_path_factory) -> dict:
    run_dir = tmp_path_factory.mktemp("run")
    run_sample(run_dir, 0, 60)
    first_dump = (run_dir / "trajectory.dump").read_text()
    run_sample(run_dir, 30, 50)
    return {"dir": run_dir, "first_dump": first_dump}


def universe(run_dir: Path, convention: str = "auto") -> mda.Universe:
    return mda.Universe(
        str(run_dir / "trajectory.data"),
        str(run_dir / "trajectory.dump"),
        format="LAMMPSDUMP",
        lammps_coordinate_convention=convention,
    )


def snapshot(run_dir: Path, step: int) -> np.ndarray:
    """The library's coordinate snapshot: (molecule, row, x y z kind)."""
    values = np.array((run_dir / f"Coord_S={step}_.txt").read_text().split(), dtype=np.int64)
    return values.reshape(MOLECULES, SEGMENTS, 4)


def topology_types(run_dir: Path) -> np.ndarray:
    lines = (run_dir / "trajectory.data").read_text().split("Atoms # molecular\n\n")[1].splitlines()
    return np.array([int(line.split()[2]) for line in lines[: MOLECULES * SEGMENTS]]).reshape(MOLECULES, SEGMENTS)


def atoms_of(run_dir: Path, step: int) -> tuple[np.ndarray, int]:
    """The snapshot's coordinates in atom order, and how many molecules read
    reversed: atom a of a molecule is row a, or row SEGMENTS+1-a when the
    molecule's kinds read reversed against the topology's types."""
    rows = snapshot(run_dir, step)
    types = topology_types(run_dir)
    atoms = np.empty((MOLECULES, SEGMENTS, 3), dtype=np.int64)
    reversed_count = 0
    for m in range(MOLECULES):
        if np.array_equal(rows[m, :, 3], types[m]):
            atoms[m] = rows[m, :, :3]
        else:
            assert np.array_equal(rows[m, ::-1, 3], types[m]), f"molecule {m + 1} at sweep {step}"
            atoms[m] = rows[m, ::-1, :3]
            reversed_count += 1
    return atoms.reshape(-1, 3), reversed_count


def offsets_at(run_dir: Path, step: int) -> np.ndarray:
    """Per atom: the sum of the folds recorded up to `step`."""
    per_molecule = np.zeros((MOLECULES, 3), dtype=np.int64)
    for line in (run_dir / "trajectory.state").read_text().splitlines():
        words = line.split()
        if words[0] == "fold" and int(words[1]) <= step:
            per_molecule[int(words[2]) - 1] += np.array(words[3:6], dtype=np.int64)
    return np.repeat(per_molecule, SEGMENTS, axis=0)


def fold(v: np.ndarray) -> np.ndarray:
    return (v + EDGE) % SIDE - EDGE


def consecutive_bonds() -> np.ndarray:
    return np.array([(m * SEGMENTS + a, m * SEGMENTS + a + 1) for m in range(MOLECULES) for a in range(SEGMENTS - 1)])


def test_mdanalysis_sees_atoms_molecules_bonds_and_every_frame_once(run):
    u = universe(run["dir"])
    assert u.atoms.n_atoms == MOLECULES * SEGMENTS
    assert u.residues.n_residues == MOLECULES
    assert np.array_equal(u.atoms.resids, np.repeat(np.arange(1, MOLECULES + 1), SEGMENTS))
    heads = np.tile([2, 2, 1, 1, 1], MOLECULES)  # as grown: 2 heads first
    assert np.array_equal(u.atoms.types.astype(int), heads)
    assert np.array_equal(np.sort(u.bonds.indices, axis=0), consecutive_bonds())
    assert [ts.data["step"] for ts in u.trajectory] == STEPS
    assert np.allclose(u.dimensions, [SIDE, SIDE, SIDE, 90, 90, 90])


def test_resume_keeps_the_frames_up_to_the_resume_sweep_byte_for_byte(run):
    dump = (run["dir"] / "trajectory.dump").read_text()
    kept = run["first_dump"].split("ITEM: TIMESTEP\n40\n")[0]
    assert dump.startswith(kept + "ITEM: TIMESTEP\n40\n")
    assert dump.count("ITEM: TIMESTEP\n") == len(STEPS)


def test_wrapped_positions_are_the_snapshots_folded_into_the_box(run):
    u = universe(run["dir"])
    lower = -EDGE - 0.5  # MDAnalysis puts the lower faces at 0
    reversals = 0
    for ts in u.trajectory:
        atoms, reversed_count = atoms_of(run["dir"], ts.data["step"])
        reversals += reversed_count
        assert np.array_equal(u.atoms.positions + lower, fold(atoms)), f"sweep {ts.data['step']}"
    assert reversals > 0, "no inversion happened: the atom order of reversed molecules went untested"


def test_unwrapped_positions_are_the_snapshots_plus_the_recorded_folds(run):
    u = universe(run["dir"], convention="unwrapped")
    lower = -EDGE - 0.5
    folded = 0
    for ts in u.trajectory:
        step = ts.data["step"]
        atoms, _ = atoms_of(run["dir"], step)
        offsets = offsets_at(run["dir"], step)
        folded += np.count_nonzero(offsets)
        assert np.array_equal(u.atoms.positions + lower, atoms + offsets), f"sweep {step}"
    assert folded > 0, "no chain was folded: the image offsets went untested"


def open_gsd(path: Path):
    try:
        return gsd.hoomd.open(str(path), mode="r")
    except ValueError:  # gsd before 2.8
        return gsd.hoomd.open(str(path), mode="rb")


def test_gsd_holds_the_same_frames(run):
    path = convert_to_gsd(run["dir"])
    assert path == run["dir"] / "trajectory.gsd"
    types = topology_types(run["dir"]).reshape(-1)
    with open_gsd(path) as trajectory:
        assert len(trajectory) == len(STEPS)
        for frame, step in zip(trajectory, STEPS):
            atoms, _ = atoms_of(run["dir"], step)
            unwrapped = atoms + offsets_at(run["dir"], step)
            assert frame.configuration.step == step
            assert np.allclose(frame.configuration.box, [SIDE, SIDE, SIDE, 0, 0, 0])
            assert frame.particles.N == MOLECULES * SEGMENTS
            assert list(frame.particles.types) == ["tail", "head"]
            assert np.array_equal(frame.particles.typeid, types - 1)
            assert frame.particles.position.dtype == np.float32
            assert np.array_equal(frame.particles.position, fold(atoms))
            assert np.array_equal(frame.particles.image, (unwrapped - fold(unwrapped)) // SIDE)
            assert np.all(frame.particles.body == -1)
            assert frame.bonds.N == MOLECULES * (SEGMENTS - 1)
            assert list(frame.bonds.types) == ["backbone"]
            assert np.array_equal(frame.bonds.typeid, np.zeros(frame.bonds.N))
            assert np.array_equal(frame.bonds.group, consecutive_bonds())


def test_convert_writes_where_asked_and_leaves_out_an_unfinished_frame(run, tmp_path):
    copy = tmp_path / "copy"
    shutil.copytree(run["dir"], copy, ignore=shutil.ignore_patterns("*.gsd"))
    with open(copy / "trajectory.dump", "a") as f:
        f.write("ITEM: TIMESTEP\n90\nITEM: NUMBER OF ATOMS\n30\nITEM: BOX BO")
    out = convert_to_gsd(copy, tmp_path / "elsewhere.gsd")
    assert out == tmp_path / "elsewhere.gsd"
    assert not (copy / "trajectory.gsd").exists()
    with open_gsd(out) as trajectory:
        assert [frame.configuration.step for frame in trajectory] == STEPS


def _without_atom_30(copy: Path) -> None:
    """The data file of a box without atom 30 (and its bond)."""
    lines = (copy / "trajectory.data").read_text().splitlines()
    lines = [line for line in lines if not line.startswith("30 6 ") and line != "24 1 29 30"]
    text = "\n".join(lines) + "\n"
    (copy / "trajectory.data").write_text(text.replace("30 atoms", "29 atoms").replace("24 bonds", "23 bonds"))


def _frame_of_29_atoms(copy: Path) -> None:
    """The last frame cut to 29 atoms, its count announced."""
    dump = (copy / "trajectory.dump").read_text()
    head = dump.rindex("ITEM: NUMBER OF ATOMS\n30\n")
    last = dump[head:].replace("ITEM: NUMBER OF ATOMS\n30\n", "ITEM: NUMBER OF ATOMS\n29\n")
    (copy / "trajectory.dump").write_text(dump[:head] + "\n".join(last.splitlines()[:-1]) + "\n")


def _head_made_tail(copy: Path) -> None:
    """Atom 1 of the first frame (a head in the data file) typed as a tail."""
    dump = (copy / "trajectory.dump").read_text()
    (copy / "trajectory.dump").write_text(dump.replace("\n1 1 2 ", "\n1 1 1 ", 1))


@pytest.mark.parametrize(
    "damage, message",
    [
        (_without_atom_30, "not molecules of 5 atoms in id order"),
        (_frame_of_29_atoms, "has 29 atoms, not whole molecules of 5 atoms"),
        (_head_made_tail, "atom types differ from the data file's"),
    ],
)
def test_convert_refuses_a_dump_that_does_not_fit_the_data_file_keeping_the_earlier_file(run, tmp_path, damage,
                                                                                          message):
    copy = tmp_path / "copy"
    shutil.copytree(run["dir"], copy, ignore=shutil.ignore_patterns("*.gsd"))
    damage(copy)
    (copy / "trajectory.gsd").write_text("earlier")
    with pytest.raises(TrajectoryFormatError, match=message):
        convert_to_gsd(copy)
    assert sorted(p.name for p in copy.glob("trajectory.gsd*")) == ["trajectory.gsd"]
    assert (copy / "trajectory.gsd").read_text() == "earlier"


# A grand-canonical run: trajectory_sample's "grand-canonical" mode takes
# molecules of 5 segments (2 heads) out and grows new ones in by the engine's
# moves, so that the frames of sweeps 0, 10, 20, 30 hold 3, 1, 0 and 2
# molecules, and writes the table of each frame (Table_S=<sweep>_.txt).
GC_STEPS = [0, 10, 20, 30]
GC_MOLECULES = [3, 1, 0, 2]


@pytest.fixture(scope="module")
def gc_run(tmp_path_factory) -> Path:
    run_dir = tmp_path_factory.mktemp("grand_canonical")
    subprocess.run([SAMPLE, str(run_dir), "grand-canonical"], check=True, capture_output=True, timeout=300)
    return run_dir


def gc_table(run_dir: Path, step: int) -> np.ndarray:
    """The table of a frame's sweep: (molecule, row, x y z kind)."""
    text = (run_dir / f"Table_S={step}_.txt").read_text()
    values = np.array(text.split(), dtype=np.int64).reshape(-1, 6)
    return values[:, 2:].reshape(-1, SEGMENTS, 4)


def test_frames_of_a_grand_canonical_run_hold_their_own_molecule_counts(gc_run):
    frames = list(read_frames(gc_run / "trajectory.dump"))
    assert [f.step for f in frames] == GC_STEPS
    assert [len(f.wrapped) for f in frames] == [m * SEGMENTS for m in GC_MOLECULES]
    for frame, m in zip(frames, GC_MOLECULES):
        assert np.array_equal(frame.ids, np.arange(1, m * SEGMENTS + 1))
        assert np.array_equal(frame.molecules, np.repeat(np.arange(1, m + 1), SEGMENTS))


def test_gsd_of_a_grand_canonical_run_carries_each_frames_particles_types_and_bonds(gc_run):
    path = convert_to_gsd(gc_run)
    with open_gsd(path) as trajectory:
        assert len(trajectory) == len(GC_STEPS)
        for frame, step, m in zip(trajectory, GC_STEPS, GC_MOLECULES):
            table = gc_table(gc_run, step)
            assert table.shape == (m, SEGMENTS, 4)
            assert frame.configuration.step == step
            assert frame.particles.N == m * SEGMENTS
            assert list(frame.particles.types) == ["tail", "head"]
            # Every molecule is grown heads first and no move here reverses one.
            assert np.array_equal(frame.particles.typeid, np.tile([1, 1, 0, 0, 0], m))
            assert np.array_equal(table[:, :, 3].reshape(-1), np.tile([2, 2, 1, 1, 1], m))
            assert np.array_equal(frame.particles.position.reshape(-1, 3), fold(table[:, :, :3].reshape(-1, 3)))
            assert frame.bonds.N == m * (SEGMENTS - 1)
            bonds = np.array([(k * SEGMENTS + a, k * SEGMENTS + a + 1) for k in range(m) for a in range(SEGMENTS - 1)])
            assert np.array_equal(frame.bonds.group.reshape(-1, 2), bonds.reshape(-1, 2))
            # The image flags give every chain a continuous unwrapped path.
            unwrapped = frame.particles.position.reshape(-1, 3) + SIDE * frame.particles.image.reshape(-1, 3)
            steps = np.abs(np.diff(unwrapped.reshape(m, SEGMENTS, 3), axis=1)).sum(axis=2)
            assert np.array_equal(steps, np.ones((m, SEGMENTS - 1)))


def test_mdanalysis_reads_the_first_frame_and_refuses_a_changed_atom_count(gc_run):
    # MDAnalysis 2.4 keeps one atom count per Universe: the data file's
    # frame is read, the next frame of another count raises ValueError.
    # (docs/howto/trajectories.md says so and points to gsd.)
    u = universe(gc_run)
    assert u.atoms.n_atoms == GC_MOLECULES[0] * SEGMENTS
    table = gc_table(gc_run, 0)
    assert np.array_equal(u.atoms.positions + (-EDGE - 0.5), fold(table[:, :, :3].reshape(-1, 3)))
    with pytest.raises(ValueError, match="Number of atoms in trajectory changed"):
        for _ in u.trajectory[1:]:
            pass
