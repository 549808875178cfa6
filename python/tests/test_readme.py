"""The README's Python examples run as written, in a fresh directory."""
from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def python_examples() -> list:
    """The ```python blocks of the README's Python section, in order."""
    text = README.read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.DOTALL)


def test_readme_python_examples_run(tmp_path: Path, library_path: Path):
    examples = python_examples()
    assert len(examples) == 3
    if os.environ.get("QUORVEX_ENGINE_MODULE") != "1" and importlib.util.find_spec("quorvex._engine") is None:
        examples = examples[:2]  # the Simulation example needs the engine module, not built here
    env = dict(os.environ, QUORVEX_LIBRARY=str(library_path), MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    outputs = []
    for number, code in enumerate(examples, start=1):
        done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, f"README example {number} failed:\n{done.stderr}"
        outputs.append(done.stdout)
    assert "sites in the box: 270" in outputs[0]
    assert "27 [2000]" in outputs[1]
    assert all("H per molecule = " in out for out in outputs[2:])
    assert (tmp_path / "py-run" / "report.html").is_file()
