"""Quorvex from Python: the library on numpy arrays, the sampling engine,
run readers and plots.

`Library` loads Quorvex.so and wraps its 28 exports; `Simulation` samples at a
temperature with the compiled engine; `read_run` and the `read_*` functions
read a run directory; `plots.plot_run` (also ``python3 -m quorvex plot
RUN_DIR``) draws a run.
"""
import pkgutil

# A build tree keeps the compiled module in <build>/python/quorvex/: any
# quorvex/ directory on sys.path is part of this package.
__path__ = pkgutil.extend_path(__path__, __name__)
from .analysis import aggregates, molecule_energies
from .library import (EXPORTS, Library, LibraryCallError, LibraryNotFoundError, Micelles, Verdict,
                      default_library_path)
from .simulation import Simulation, estimate, growth_problem
from .readers import (Run, RunDescription, read_coordinates, read_csv, read_description, read_lattice,
                      read_micelle_data, read_micelle_file, read_radial, read_run, snapshot_steps)

try:  # written by the build (CMake's project version), in the build tree or the installed package
    from ._build import __version__
except ImportError:  # a source checkout without a build: the same version, read from CMakeLists.txt
    import re as _re
    from pathlib import Path as _Path

    _found = _re.search(r"project\(Quorvex VERSION ([0-9.]+)",
                        (_Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
                        if (_Path(__file__).resolve().parents[2] / "CMakeLists.txt").is_file() else "")
    __version__ = _found.group(1) if _found else "unknown"

__all__ = ["EXPORTS", "Library", "LibraryCallError", "LibraryNotFoundError", "Micelles", "Run",
           "RunDescription", "Simulation", "Verdict", "__version__", "estimate", "growth_problem", "aggregates", "default_library_path",
           "molecule_energies", "read_coordinates", "read_csv", "read_description", "read_lattice",
           "read_micelle_data", "read_micelle_file", "read_radial", "read_run", "snapshot_steps"]
