"""The ctypes wrapper: types, arrays, argument checks, directories, console."""
from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import oracles
import quorvex
from conftest import EDGE, HEADN, M, N, STRATEGY, sweep, write_run_files
from quorvex.library import _SIGNATURES

HEADER = Path(__file__).resolve().parents[2] / "src" / "library" / "quorvex.h"


def header_arities() -> dict:
    """Export name -> number of parameters, from the public C header."""
    text = re.sub(r"\s+", " ", HEADER.read_text())
    found = {}
    for name, params in re.findall(r"QV_API [^;(]*?\b(_\w+)\s*\(([^)]*)\)\s*;", text):
        found[name] = 0 if params.strip() in ("", "void") else params.count(",") + 1
    return found


def test_every_export_is_wrapped_with_the_header_arity():
    arities = header_arities()
    assert len(arities) == 28
    assert set(quorvex.EXPORTS) == set(arities)
    for name, (args, _) in _SIGNATURES.items():
        assert len(args) == arities[name], name


def test_arrays_are_passed_without_copying(grown: quorvex.Library):
    chains = grown.chains(M, N)
    assert grown.lattice.shape == (601, 601, 601) and grown.lattice.dtype == np.uint8
    assert grown.table.shape == (1001, 1000, 4) and grown.table.dtype == np.int32
    assert np.shares_memory(chains, grown.table)
    # The library wrote both arrays: every segment's site of the box view holds its kind.
    box = grown.box(EDGE)
    site = (chains[..., :3] + EDGE) % (2 * EDGE + 1)
    assert np.array_equal(box[site[..., 0], site[..., 1], site[..., 2]], chains[..., 3])
    assert np.count_nonzero(box) == M * N
    assert np.count_nonzero(chains[..., 3] == 2) == M * HEADN
    # A write through numpy is what the library reads.
    grown.box(EDGE)[0, 0, 0] = 255
    assert grown.rl(-EDGE, -EDGE, -EDGE, EDGE) == 255
    grown.wl(EDGE + 1, 0, 0, 2, EDGE)  # folds onto x = -EDGE
    assert grown.lattice[300 - EDGE, 300, 300] == 2


def test_each_library_object_starts_its_own_generator(library_path: Path, tmp_path: Path):
    tables = []
    for k in range(2):
        lib = quorvex.Library(library_path, directory=tmp_path / str(k), echo=False)
        for mol in range(1, 6):
            lib.saw(mol, 8, N, HEADN, EDGE)
        made = [lib.move(1 + i % N, N, 1 + i % 5, STRATEGY, EDGE) for i in range(500)]
        tables.append((lib.chains(5, N).copy(), made))
    assert np.array_equal(tables[0][0], tables[1][0])
    assert tables[0][1] == tables[1][1]
    assert any(tables[0][1])


BAD_ARGUMENTS = [
    # (method, arguments, export, argument named)
    ("rl", (0, 0, 0, 301), "_RL", "EDGE"),
    ("wl", (0, 0, 0, 1, -1), "_WL", "EDGE"),
    ("saw", (0, 2, 5, 1, 5), "_SAW", "MOL"),
    ("saw", (1, 0, 5, 1, 5), "_SAW", "MAXM"),
    ("saw", (1, 2, 1001, 1, 300), "_SAW", "N"),
    ("saw", (1, 2, 12, 1, 5), "_SAW", "N"),  # longer than the box edge 11
    ("saw_slit", (1, 2, 5, 1, 301), "_SAW_slit", "EDGE"),
    ("free", (0, 1, 5), "_Free", "N"),
    ("test", (0, 1001, 10, 1, 5), "_Test", "MAXM"),
    ("test", (0, 1000, 10, 2**22, 5), "_Test", "HEADN"),  # HEADN * MAXM overflows
    ("move", (11, 10, 1, STRATEGY, 5), "_Move", "SEGMENT"),
    ("move", (1, 10, 1001, STRATEGY, 5), "_Move", "SURFN"),
    ("move", (1, 10, 1, STRATEGY[:7], 5), "_Move", "STRG"),
    ("move", (1, 10, 1, STRATEGY, 301), "_Move", "BOXL"),
    ("end_move", (1001, 10, 1, 5), "_End_move", "N"),
    ("kink_jump", (2, 0, 1, 5), "_Kink_jump", "MAXN"),
    ("crankshaft", (2, 10, 0, 5), "_Crankshaft", "MOL"),
    ("reptation", (1, 10, 1, 301), "_Reptation", "EDGE"),
    ("cut_and_paste", (11, 10, 1, 5), "_CutAndPaste", "N"),
    ("pivot", (0, 10, 1, 5), "_Pivot", "N"),
    ("shift", (0, 1001, 1, 5), "_Shift", "MAXN"),
    ("rotate", (0, 10, 1001, 5), "_Rotate", "MOL"),
    ("rotate_towards0", (0, 10, 1, -1), "_RotateTowards0", "EDGE"),
    ("to_center", (0, 0, 1, 5), "_ToCenter", "MAXN"),
    ("inverse", (0, 10, 0, 5), "_Inverse", "MOL"),
    ("inverse_towards0", (0, 10, 1, 301), "_InverseTowards0", "EDGE"),
    ("dump", (1001, 10, 5, 0, 0), "_Dump", "MOL"),
    ("dump", (1, 10, 5, 0, float("nan")), "_Dump", "JSTEP"),
    ("continue_", (1, -1, 5, 0, 0), "_Continue", "MAXN"),
    ("energy", (1, 1001, 5), "_energy", "MAXL"),
    ("entropy_zhao_phc", (1, 10, 301), "_entropy_Zhao_PhC", "LL"),
    ("radial", (301, 0, 0), "_Radial", "EDGE"),
    ("find", (10, 5, 0, 5, 10, 1, 0, 0), "_Find", "HEADN"),  # HEADN must stay below MAXN
    ("find", (10, 1001, 0, 5, 3, 1, 0, 0), "_Find", "MOLN"),
    ("surev", (5, 10, 5, None, 0, 0, 0, 1, 51), "_SurEv", "IJM"),
]


@pytest.mark.parametrize("method, args, export, name", BAD_ARGUMENTS)
def test_out_of_range_arguments_raise_before_the_call(shared_lib, method, args, export, name):
    if method == "surev":
        args = args[:3] + (shared_lib.find(10, 0, 0, 5, 3, 1, 0, 0),) + args[4:]
    with pytest.raises(ValueError, match=rf"^{export}: argument {name}\b"):
        getattr(shared_lib, method)(*args)


def test_boundary_values_and_types(shared_lib):
    lib = shared_lib
    assert lib.rl(2**31 - 1, -(2**31), 0, 300) == 0  # the fold takes any int32
    with pytest.raises(ValueError, match="_RL: argument X"):
        lib.rl(2**31, 0, 0, 5)
    with pytest.raises(TypeError, match="_Free: argument N must be an integer"):
        lib.free(1.0, 1, 5)
    with pytest.raises(TypeError, match="_Move: argument SEGMENT"):
        lib.move(True, 10, 1, STRATEGY, 5)
    assert lib.move_p(0, 0, STRATEGY, -7) == 0  # _MoveP checks nothing and makes no move


def test_consistency_verdicts(grown: quorvex.Library):
    verdict = grown.test(0, M, N, HEADN, EDGE)
    assert verdict.passed and verdict.text.strip() == "Test passed."
    grown.table[2, 0, 0] += 3  # breaks a bond and the site record of molecule 1
    broken = grown.test(7, M, N, HEADN, EDGE)
    assert not broken
    assert "Test failed" in broken.text and "after move 7" in broken.text


def test_failed_test_does_not_wait_for_a_key(library_path: Path, tmp_path: Path):
    # Standard input is a pipe that never ends: a read would block forever.
    script = textwrap.dedent(f"""
        import quorvex
        lib = quorvex.Library({str(library_path)!r}, directory={str(tmp_path)!r}, echo=False)
        lib.saw(1, 2, 5, 1, 5)
        lib.table[1, 0, 0] += 2
        print("verdict", lib.test(0, 1, 5, 1, 5).passed)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    try:
        proc.wait(timeout=120)  # stdin stays open throughout
    finally:
        if proc.poll() is None:
            proc.kill()
    out, err = proc.stdout.read(), proc.stderr.read()
    assert proc.returncode == 0, err
    assert "verdict False" in out


def test_file_calls_use_the_chosen_directory(grown: quorvex.Library, tmp_path: Path):
    here = os.getcwd()
    other = tmp_path / "elsewhere" / "deeper"
    path = grown.radial(EDGE, 0, 40, directory=other)
    assert os.getcwd() == here
    assert path == other.resolve() / "Radial_GlobDist_S=40_.txt" and path.is_file()
    assert (tmp_path / "Radial_GlobDist_S=40_.txt").exists() is False
    grown.radial(EDGE, 3, 40)  # the construction directory
    assert (tmp_path / "Radial_GlobDist_S=40_I=3.txt").is_file()
    unbound = quorvex.Library(grown.path, echo=False)
    with pytest.raises(ValueError, match="_Radial reads or writes files: pass directory="):
        unbound.radial(EDGE, 0, 0)


def test_dump_and_continue_restore_both_arrays(grown: quorvex.Library, tmp_path: Path):
    sweep(grown, np.random.default_rng(3), 1)
    box, chains = grown.box(EDGE).copy(), grown.chains(M, N).copy()
    grown.dump(M, N, EDGE, 0, 100)
    assert (tmp_path / "Lattice_S=100_.txt").is_file() and (tmp_path / "_blueprint.txt").is_file()
    grown.clear()
    grown.continue_(M, N, EDGE, 0, 100)
    assert np.array_equal(grown.box(EDGE), box) and np.array_equal(grown.chains(M, N), chains)

    grown.clear()
    with pytest.raises(FileNotFoundError, match="no snapshot for JSTEP=200"):
        grown.continue_(M, N, EDGE, 0, 200)
    (tmp_path / "Coord_S=100_.txt").write_text("  1  2\n")
    with pytest.raises(quorvex.LibraryCallError, match="could not be read"):
        grown.continue_(M, N, EDGE, 0, 100)
    assert not grown.lattice.any() and not grown.table.any()  # untouched by the failed reads

    (tmp_path / "_strategy.dat").unlink()
    with pytest.raises(FileNotFoundError, match="_strategy.dat is missing"):
        grown.dump(M, N, EDGE, 0, 300)


def test_energy_matches_numpy_and_needs_init_dat(grown: quorvex.Library, tmp_path: Path):
    sweep(grown, np.random.default_rng(5), 2)
    energies = [grown.energy(mol, N, EDGE) for mol in range(1, M + 1)]
    expected = oracles.molecule_energies(grown.chains(M, N), grown.box(EDGE), -1.0, 0.5)
    np.testing.assert_allclose(energies, expected, rtol=0, atol=1e-12)
    assert any(e != 0 for e in energies)
    (tmp_path / "_init.dat").unlink()
    with pytest.raises(quorvex.LibraryCallError, match="_init.dat is missing"):
        grown.energy(1, N, EDGE)


def test_free_counts_the_six_neighbours(grown: quorvex.Library):
    chain = grown.chains(M, N)[0]
    for segment in (1, 5, N):
        empty, tail, head = grown.free(segment, 1, EDGE)
        assert empty + tail + head == 6
        neighbours = chain[segment - 1, :3] + quorvex.analysis.NEIGHBOURS
        codes = [grown.rl(*map(int, site), EDGE) for site in neighbours]
        assert (empty, tail, head) == (codes.count(0), codes.count(1), codes.count(2))


def test_find_and_surev(grown: quorvex.Library, tmp_path: Path):
    sweep(grown, np.random.default_rng(7), 2)
    micelles = grown.find(N, M, 0, EDGE, HEADN, 1, 0, 10)
    assert micelles.records.shape == (50,)
    assert micelles.count >= 1 and micelles.peak_score > 0
    assert np.all(np.abs(micelles.centres) <= EDGE)
    assert list(micelles.aggregation_numbers) == sorted(micelles.aggregation_numbers, reverse=True)
    made = grown.surev(M, N, EDGE, micelles, 0, 10, 0, 1, micelles.count)
    assert isinstance(made, int)
    assert (tmp_path / "ScrShot_S=10_.fe").is_file() and (tmp_path / "_sphere.inc").is_file()
    with pytest.raises(TypeError, match="CENTER"):
        grown.surev(M, N, EDGE, [1, 2, 3], 0, 10, 0, 1, 1)
    (tmp_path / "_init.dat").unlink()
    with pytest.warns(UserWarning, match="mean energies in R_micelle_data_E.txt are 0"):
        grown.find(N, M, 0, EDGE, HEADN, 1, 0, 20)


def test_console_is_captured_and_echoed(library_path: Path, tmp_path: Path, capsys):
    quiet = quorvex.Library(library_path, directory=tmp_path, echo=False)
    assert re.search(r"Collecting normalization function", quiet.load_output)
    banner = quiet.help()
    assert banner.splitlines()[0] == "Dynamic Link Library Quorvex.DLL" and len(banner.splitlines()) == 15
    assert capsys.readouterr().out == ""
    loud = quorvex.Library(library_path, directory=tmp_path, echo=True)
    assert capsys.readouterr().out == quiet.load_output
    loud.help()
    assert capsys.readouterr().out == banner


def test_missing_library_says_how_to_build(tmp_path: Path, monkeypatch):
    monkeypatch.setenv("QUORVEX_LIBRARY", str(tmp_path / "nowhere.so"))
    with pytest.raises(quorvex.LibraryNotFoundError, match="point it at a built Quorvex.so"):
        quorvex.Library()
    with pytest.raises(quorvex.LibraryNotFoundError, match="does not exist"):
        quorvex.Library(tmp_path / "nowhere.so")
