"""Readers, checked against files the library writes through Library."""
from __future__ import annotations

import json
import warnings
from pathlib import Path

import numpy as np
import pytest

import oracles
import quorvex
from conftest import EDGE, HEADN, M, N, STRATEGY, sweep, write_run_files


def radial_reference(box: np.ndarray) -> dict:
    """Shares of like pairs per distance bin over the +-10 probe cube, by
    direct counting with periodic shifts of the box."""
    counts = {}
    for dx in range(-10, 11):
        for dy in range(-10, 11):
            for dz in range(-10, 11):
                if dx == dy == dz == 0:
                    continue
                other = np.roll(box, (dx, dy, dz), axis=(0, 1, 2))
                n = int(np.rint(10 * np.sqrt(dx * dx + dy * dy + dz * dz)))
                row = counts.setdefault(n, np.zeros(3))
                for code in range(3):
                    row[code] += np.count_nonzero((box == code) & (other == code))
    return {n: row / row.sum() for n, row in counts.items() if row.sum() > 0}


@pytest.fixture(scope="module")
def written(library_path: Path, tmp_path_factory: pytest.TempPathFactory) -> dict:
    """A configuration moved for a few sweeps, with every kind of library file."""
    directory = tmp_path_factory.mktemp("written")
    write_run_files(directory)
    lib = quorvex.Library(library_path, directory=directory, echo=False)
    for mol in range(1, M + 1):
        lib.saw(mol, M + 1, N, HEADN, EDGE)
    sweep(lib, np.random.default_rng(11), 3)
    lib.dump(M, N, EDGE, 0, 30)
    box, chains = lib.box(EDGE).copy(), lib.chains(M, N).copy()
    lib.radial(EDGE, 0, 30)
    finds = [lib.find(N, M, 0, EDGE, HEADN, 1, 0, 30)]
    sweep(lib, np.random.default_rng(12), 1)
    finds.append(lib.find(N, M, 0, EDGE, HEADN, 1, 0, 40))
    return {"dir": directory, "box": box, "chains": chains, "finds": finds}


def test_snapshot_readers_give_the_arrays_back(written):
    d = written["dir"]
    assert np.array_equal(quorvex.read_lattice(d / "Lattice_S=30_.txt"), written["box"])
    coords = quorvex.read_coordinates(d / "Coord_S=30_.txt", M, N)
    assert coords.dtype == np.int32 and np.array_equal(coords, written["chains"])
    assert quorvex.read_coordinates(d / "Coord_S=30_.txt").shape == (M * N, 4)
    with pytest.raises(ValueError, match="not 5 molecules of 10"):
        quorvex.read_coordinates(d / "Coord_S=30_.txt", 5, N)


def test_coordinates_in_full_fields(tmp_path: Path):
    # Five-character values fill their fields: only the fixed widths separate them.
    (tmp_path / "c.txt").write_text("-1234-5678 1000    1\n   12   -3    0    2\n")
    assert quorvex.read_coordinates(tmp_path / "c.txt").tolist() == [[-1234, -5678, 1000, 1], [12, -3, 0, 2]]
    (tmp_path / "bad.txt").write_text("123456789012 1 1\n")
    with pytest.raises(ValueError, match="line 1"):
        quorvex.read_coordinates(tmp_path / "bad.txt")


def test_global_radial_distribution_equals_direct_count(written):
    radial = quorvex.read_radial(written["dir"] / "Radial_GlobDist_S=30_.txt")
    expected = radial_reference(written["box"])
    assert sorted(expected) == [int(round(10 * d)) for d in radial["distance"]]
    got = np.stack([radial["empty"], radial["tail"], radial["head"]], axis=1)
    want = np.array([expected[n] for n in sorted(expected)])
    np.testing.assert_allclose(got, want, atol=5.1e-8, rtol=0)  # 7 decimals in the file


def test_local_radial_distribution(written):
    d = written["dir"]
    biggest = written["finds"][0].aggregation_numbers
    ranks = [r for r in range(1, 6) if r <= len(biggest) and biggest[r - 1] >= 3]
    assert ranks, "the fixture should hold a micelle of 3 or more"
    for rank in ranks:
        local = quorvex.read_radial(d / f"Radial_LocDistr_S=30_M={rank}.txt")
        assert local["distance"].max() == pytest.approx(20.0)
        total = local["empty"] + local["tail"] + local["head"]
        assert np.all(np.isclose(total, 1.0, atol=3e-7) | (total == 0))
        assert total[0] == pytest.approx(1.0, abs=3e-7)  # the nearest shell lies inside the probe


def test_micelle_files_hold_one_block_per_search(written):
    data = quorvex.read_micelle_data(written["dir"])
    assert set(data) == set(quorvex.readers.MICELLE_FILES)
    assert all(len(blocks) == 2 for blocks in data.values())
    for find, centres, energies in zip(written["finds"], data["R_micelle_data.txt"],
                                       data["R_micelle_data_E.txt"]):
        rec = find.records[find.records["aggregation"] > 1]
        assert list(centres["rank"]) == list(range(1, len(rec) + 1))
        for field in ("x", "y", "z", "aggregation"):
            assert np.array_equal(centres[field], rec[field])
        assert np.array_equal(energies["aggregation"], rec["aggregation"])
    # The first search ran on the snapshot: its mean member energies follow
    # from the members (a tail segment closer than floor(sqrt(N)) to the centre).
    chains = written["chains"]
    energy = oracles.molecule_energies(chains, written["box"], -1.0, 0.5)
    first = data["R_micelle_data.txt"][0]
    for centre, mean in zip(first, data["R_micelle_data_E.txt"][0]["energy"]):
        xyz = np.array([centre["x"], centre["y"], centre["z"]])
        near = (np.linalg.norm(chains[..., :3] - xyz, axis=-1) < int(np.sqrt(N))) & (chains[..., 3] == 1)
        members = near.any(axis=1)
        assert members.sum() == centre["aggregation"]
        assert mean == pytest.approx(energy[members].mean(), abs=5e-4)
    for rg in data["R_micelle_data_RG_3D.txt"]:
        assert np.all(rg["aggregation"] > 4) and np.all(rg["rg_micelle"] >= rg["rg_core"])


def test_micelle_file_with_undefined_densities(tmp_path: Path):
    # Core and micelle radii that coincide make the shell density a division by zero.
    path = tmp_path / "R_micelle_data_RG_3D.txt"
    path.write_text("    1    6     1.250     1.250     4.000      +Inf\n\n\n")  # then a search without micelles
    blocks = quorvex.read_micelle_file(path)
    assert [len(b) for b in blocks] == [1, 0]
    assert blocks[0]["shell_density"][0] == np.inf and blocks[0]["aggregation"][0] == 6
    path.write_text("    1    6     1.250     1.250     4.000      +Inf\n    1    5       Nan\n")
    with pytest.raises(ValueError, match="line 2"):
        quorvex.read_micelle_file(path)


def test_read_run_description_and_snapshots(written):
    run = quorvex.read_run(written["dir"])
    d = run.description
    assert (d.molecules, d.segments, d.heads, d.edge, d.e_tail, d.e_head) == (M, N, HEADN, EDGE, -1.0, 0.5)
    assert d.init[0].label == "molecules"
    assert np.array_equal(d.strategy, STRATEGY)
    assert run.snapshot_steps() == [30]
    assert np.array_equal(run.coordinates(30), written["chains"])
    assert np.array_equal(run.lattice(30), written["box"])


def test_host_result_files_read_by_header(tmp_path: Path):
    write_run_files(tmp_path)
    (tmp_path / "_temperature.dat").write_text("2.5 temperature\n")
    (tmp_path / "timeseries.csv").write_text("sweep,H,largest aggregation number,phase\n"
                                             "10,-3.5,4,equilibration\n20,-4.25,6,production\n")
    (tmp_path / "summary.json").write_text(json.dumps({"temperature": 2.5, "H": {"mean": -4, "error": 0.1}}))
    run = quorvex.read_run(tmp_path)
    ts = run.timeseries
    assert list(ts) == ["sweep", "H", "largest aggregation number", "phase"]
    assert np.array_equal(ts["H"], [-3.5, -4.25]) and ts["phase"].tolist() == ["equilibration", "production"]
    assert run.summary["H"]["error"] == 0.1
    assert run.description.extra["_temperature.dat"][0].value == 2.5
    with pytest.warns(UserWarning, match="aggregates.csv is missing"):
        assert run.aggregates is None
    (tmp_path / "aggregates.csv").write_text("n,fraction\n1,0.5,7\n")
    with pytest.raises(ValueError, match="row 2: 3 fields, the header has 2"):
        quorvex.read_csv(tmp_path / "aggregates.csv")


def test_missing_and_malformed_run_files(tmp_path: Path):
    with pytest.raises(FileNotFoundError, match="not a run directory"):
        quorvex.read_run(tmp_path).description
    (tmp_path / "_init.dat").write_text("100 molecules\ntwenty segments\n")
    with pytest.raises(ValueError, match="line 2"):
        quorvex.read_description(tmp_path)
    (tmp_path / "_init.dat").write_text("100 molecules\n")
    with pytest.raises(ValueError, match=r"line 4 \(edge\) is missing"):
        quorvex.read_description(tmp_path).edge
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="summary.json is missing"):
            quorvex.read_run(tmp_path).summary
