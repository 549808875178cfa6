"""Command line: python3 -m quorvex run [options] [RUN_DIR] | plot RUN_DIR | convert RUN_DIR --to gsd |
cmc [options] SERIES_DIR."""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import List, Optional


# What each command reads, for the message when a file is missing.
_NEEDS = {
    "plot": "plot needs a run directory of quorvex-run or of a Library session "
            "(_init.dat, timeseries.csv or snapshots Coord_S=<S>_.txt), of quorvex-run-mpi (summary.json, "
            "temperature-<k>/ or replica-<k>/), or a directory of finished runs",
    "convert": "convert needs the run's trajectory.data and trajectory.dump (written by runs that "
               "record a trajectory)",
}


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m quorvex", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("run", add_help=False,
                        help="run a simulation: quorvex-run with the same options and files "
                             "(python3 -m quorvex run --help lists them)")
    plot = commands.add_parser("plot", help="write the figures (PNG, PDF) and report.html of a run, a tempering "
                               "or replica run, or a directory of runs into RUN_DIR")
    plot.add_argument("run_dir", type=Path, metavar="RUN_DIR")
    commands.add_parser("cmc", add_help=False, help="the critical micelle concentration from canonical and "
                        "grand-canonical series (python3 -m quorvex cmc --help)")
    convert = commands.add_parser("convert", help="convert the run's trajectory to another format")
    convert.add_argument("run_dir", type=Path, metavar="RUN_DIR")
    convert.add_argument("--to", choices=["gsd"], required=True, help="target format")
    convert.add_argument("--out", type=Path, default=None, help="output file (default: in RUN_DIR)")
    return parser


def _plot(run_dir: Path) -> int:
    import matplotlib.pyplot as plt

    from .ensemble_plots import ensemble_kind, plot_ensemble, plot_series
    from .plots import plot_run

    kind = ensemble_kind(run_dir)
    if kind is None and (run_dir / "summary.json").is_file() and not (run_dir / "_init.dat").is_file() \
            and run_dir.name.startswith("temperature-"):
        raise ValueError(f"{run_dir} is one temperature slot of a tempering run: plot the run directory "
                         f"{run_dir.parent} (its figures draw every temperature)")
    plot = {"tempering": plot_ensemble, "replicas": plot_ensemble, "series": plot_series}.get(kind or "", plot_run)
    figures = plot(run_dir)
    for name, fig in figures.items():
        print(run_dir / f"{name}.png")
        plt.close(fig)
    print(run_dir / "report.html")
    return 0


def _convert(run_dir: Path, out: Optional[Path]) -> int:
    try:
        from .trajectory import convert_to_gsd
    except ImportError as error:
        print(f"quorvex convert: GSD conversion is not available in this installation ({error})",
              file=sys.stderr)
        return 1
    print(convert_to_gsd(run_dir, out))
    return 0


def run_program() -> Path:
    """The quorvex-run program `run` starts: QUORVEX_RUN when set, else the
    build tree's beside the library (out/x86_64/apps/quorvex-run), else
    quorvex-run on PATH."""
    env = os.environ.get("QUORVEX_RUN")
    if env:
        return Path(env)
    try:
        from .library import default_library_path

        beside = default_library_path().parent / "apps" / "quorvex-run"
        if beside.is_file():
            return beside
    except Exception:  # no library in the build tree: try PATH
        pass
    found = shutil.which("quorvex-run")
    if found:
        return Path(found)
    raise FileNotFoundError("quorvex-run not found: build it (cmake --build out/x86_64 --target quorvex-run), "
                            "put it on PATH or set QUORVEX_RUN")


def _run(arguments: List[str]) -> int:
    """`run`: quorvex-run with exactly these arguments (its options, defaults
    and files); its exit status."""
    try:
        program = run_program()
    except FileNotFoundError as error:
        print(f"quorvex run: {error}", file=sys.stderr)
        return 2
    return subprocess.run([str(program), *arguments]).returncode


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line; returns the exit status (0 done, 1 failed, 2 bad input)."""
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "run":  # every further argument is quorvex-run's
        return _run(argv[1:])
    if argv and argv[0] == "cmc":  # its own options (quorvex.cmc)
        from .cmc import main as cmc_main

        return cmc_main(argv[1:])
    args = _parser().parse_args(argv)
    if not args.run_dir.is_dir():
        print(f"quorvex {args.command}: {args.run_dir} is not a directory; give a run directory "
              "(quorvex-run writes ./run by default)", file=sys.stderr)
        return 2
    try:
        if args.command == "plot":
            return _plot(args.run_dir)
        return _convert(args.run_dir, args.out)
    except FileNotFoundError as error:
        what = f"{error.filename} is missing" if error.filename else str(error)
        print(f"quorvex {args.command}: {what}; {_NEEDS[args.command]}", file=sys.stderr)
        return 2
    except ValueError as error:
        print(f"quorvex {args.command}: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
