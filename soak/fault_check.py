"""Checks a quorvex-run directory after a kill, a full disk or a resume:
nothing lost, nothing duplicated.

usage: fault_check.py RUN_DIR SAMPLE_EVERY TRAJECTORY_EVERY MOLECULES SEGMENTS [FINAL_SWEEP]

- timeseries.csv: one row per sample, sweeps SAMPLE_EVERY, 2*SAMPLE_EVERY,
  ... with no gap and no repeat (an unfinished last line, cut by a kill, is
  allowed);
- trajectory.dump: frames at sweeps 0, TRAJECTORY_EVERY, ... with no gap and
  no repeat (an unfinished last frame is allowed);
- every snapshot run.log calls complete is on disk whole: both files, the
  coordinate file with one line per segment;
- with FINAL_SWEEP: the time series and the trajectory reach it exactly, and
  nothing is unfinished.

Prints one line of counts; exits 1 with the first fault found.
"""
import re
import sys
from pathlib import Path


def fail(message: str) -> None:
    print(f"FAULT: {message}")
    sys.exit(1)


def main() -> None:
    run = Path(sys.argv[1])
    sample, every, molecules, segments = (int(v) for v in sys.argv[2:6])
    final = int(sys.argv[6]) if len(sys.argv) > 6 else None

    text = (run / "timeseries.csv").read_text() if (run / "timeseries.csv").exists() else ""
    lines = text.split("\n")
    cut_row = lines[-1] != ""
    rows = [line for line in lines[1:-1]]
    sweeps = [int(float(r.split(",")[0])) for r in rows]
    want = [sample * (k + 1) for k in range(len(sweeps))]
    if sweeps != want:
        bad = next(k for k in range(len(sweeps)) if sweeps[k] != want[k])
        fail(f"timeseries.csv row {bad + 1} is of sweep {sweeps[bad]}, expected {want[bad]} "
             "(a row lost or repeated)")

    frames = []
    cut_frame = False
    dump = run / "trajectory.dump"
    if dump.exists():
        d = dump.read_text().split("\n")
        atoms = molecules * segments
        at = 0
        while at < len(d) - 1:
            block = d[at:at + 9 + atoms]
            if len(block) < 9 + atoms or (at + 9 + atoms == len(d) and d[-1] != ""):
                cut_frame = True
                break
            if block[0] != "ITEM: TIMESTEP" or block[3] != str(atoms):
                fail(f"trajectory.dump line {at + 1}: not a frame of {atoms} atoms")
            frames.append(int(block[1]))
            at += 9 + atoms
        if at == len(d) - 1 and d[-1] != "":
            cut_frame = True
    want = [every * k for k in range(len(frames))]
    if frames != want:
        bad = next(k for k in range(len(frames)) if frames[k] != want[k])
        fail(f"trajectory frame {bad + 1} is of sweep {frames[bad]}, expected {want[bad]} "
             "(a frame lost or repeated)")

    complete = set()
    log = run / "run.log"
    if log.exists():
        for line in log.read_text().splitlines():
            m = re.match(r"\S+ run \d+ snapshot (\d+) complete$", line)
            if m:
                complete.add(int(m.group(1)))
    for s in sorted(complete):
        coord, lattice = run / f"Coord_S={s}_.txt", run / f"Lattice_S={s}_.txt"
        if not coord.exists() or not lattice.exists():
            fail(f"the snapshot of sweep {s} is complete in run.log but not on disk")
        n = len(coord.read_text().splitlines())
        if n != molecules * segments:
            fail(f"{coord.name} has {n} lines, not {molecules * segments}")

    if final is not None:
        if cut_row or cut_frame:
            fail("an unfinished row or frame after a run that ended normally")
        if not sweeps or sweeps[-1] != final:
            fail(f"the time series ends at sweep {sweeps[-1] if sweeps else None}, not {final}")
        if frames and frames[-1] != final - final % every:
            fail(f"the trajectory ends at sweep {frames[-1]}, not {final - final % every}")
    print(f"rows {len(sweeps)} frames {len(frames)} snapshots {len(complete)} "
          f"cut_row {int(cut_row)} cut_frame {int(cut_frame)}")


if __name__ == "__main__":
    main()
