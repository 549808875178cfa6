"""Sphinx configuration of the Quorvex documentation (scripts/build-docs.sh builds it).

Two pages are generated at every build, so that they cannot drift from the
program: the option reference (from quorvex-run's own help text) and the C
interface (from src/library/quorvex.h).  Pages added to docs/ later are picked
up by the index's last table of contents.
"""
from __future__ import annotations

import os
import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS))
sys.path.insert(0, str(ROOT / "python"))
if os.environ.get("QUORVEX_PYTHON_BUILD"):  # the build's compiled engine module and _build.py
    sys.path.insert(1, os.environ["QUORVEX_PYTHON_BUILD"])

import generate  # noqa: E402  (docs/generate.py)
import quorvex  # noqa: E402

project = "Quorvex"
author = "the Quorvex developers"
copyright = "2026, " + author
release = version = quorvex.__version__

# napoleon reads both docstring styles the package uses (NumPy's, and Google's in trajectory.py).
extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon", "sphinx.ext.mathjax"]
myst_enable_extensions = ["dollarmath", "colon_fence", "deflist"]
myst_heading_anchors = 3
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "_generated"]
html_theme = "furo"
html_title = f"Quorvex {release}"
html_static_path = ["_static"]
autodoc_member_order = "bysource"
autodoc_typehints = "none"
suppress_warnings = ["myst.header"]

generate.write_generated(DOCS / "_generated")


def setup(app):
    app.connect("source-read", generate.fill_later_pages)
