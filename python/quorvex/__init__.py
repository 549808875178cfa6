"""Quorvex from Python: the library on numpy arrays, run readers and plots.

`Library` loads Quorvex.so and wraps its 28 exports; `read_run` and the
`read_*` functions read a run directory; `plots.plot_run` (also
``python3 -m quorvex plot RUN_DIR``) draws a run.
"""
from .analysis import aggregates, molecule_energies
from .library import (EXPORTS, Library, LibraryCallError, LibraryNotFoundError, Micelles, Verdict,
                      default_library_path)
from .readers import (Run, RunDescription, read_coordinates, read_csv, read_description, read_lattice,
                      read_micelle_data, read_micelle_file, read_radial, read_run, snapshot_steps)

__version__ = "0.1.0"

__all__ = ["EXPORTS", "Library", "LibraryCallError", "LibraryNotFoundError", "Micelles", "Run",
           "RunDescription", "Verdict", "__version__", "aggregates", "default_library_path",
           "molecule_energies", "read_coordinates", "read_csv", "read_description", "read_lattice",
           "read_micelle_data", "read_micelle_file", "read_radial", "read_run", "snapshot_steps"]
