"""Build of the package: the pure-Python modules (metadata in pyproject.toml)
and, in a source checkout, the engine module quorvex._engine compiled from the
engine's sources beside this directory with pybind11."""
import os
import subprocess
from pathlib import Path

from setuptools import setup

HERE = Path(__file__).resolve().parent
CHECKOUT = HERE.parent
ENGINE = CHECKOUT / "engine"


def version_source() -> str:
    """Writes the engine's program_version() (git describe of the checkout, else "unknown")."""
    try:
        described = subprocess.run(["git", "-C", str(CHECKOUT), "describe", "--always", "--dirty"],
                                   capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        described = ""
    path = HERE / "build" / "engine_version.cpp"  # ignored by git
    path.parent.mkdir(exist_ok=True)
    path.write_text('#include "quorvex/summary.h"\n\nconst char* quorvex::program_version() { return "'
                    + (described or "unknown") + '"; }\n')
    return _relative(path)


def _relative(path: Path) -> str:
    # setuptools takes source paths relative to this directory only.
    return os.path.relpath(path, HERE)


def engine_extensions() -> list:
    if not (ENGINE / "src").is_dir():
        return []  # a copy of python/ alone: the package without the engine
    from pybind11.setup_helpers import Pybind11Extension

    sources = [_relative(HERE / "src" / "engine_module.cpp"),
               *sorted(_relative(p) for p in (ENGINE / "src").glob("*.cpp")), version_source()]
    return [Pybind11Extension("quorvex._engine", sources, cxx_std=20, libraries=["dl"],
                              include_dirs=[str(ENGINE / "include"), str(CHECKOUT / "src" / "library")])]


setup(ext_modules=engine_extensions())
