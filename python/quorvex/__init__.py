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

__version__ = "0.1.0"

__all__ = ["EXPORTS", "Library", "LibraryCallError", "LibraryNotFoundError", "Micelles", "Run",
           "RunDescription", "Simulation", "Verdict", "__version__", "estimate", "growth_problem", "aggregates", "default_library_path",
           "molecule_energies", "read_coordinates", "read_csv", "read_description", "read_lattice",
           "read_micelle_data", "read_micelle_file", "read_radial", "read_run", "snapshot_steps"]
