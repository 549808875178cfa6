#!/usr/bin/python3
"""Long check of `python3 -m quorvex cmc`: the documented example (H4T4,
E_TT = -1, E_HH = +2, T = 0.65, boxes of half edge 10 and 13, the command's
defaults), both estimates of the critical micelle concentration per box and
whether they agree.

    /usr/bin/python3 validation/validate_cmc.py BUILD_DIR [SERIES_DIR] [cmc options...]
    mpirun -n R /usr/bin/python3 validation/validate_cmc.py BUILD_DIR SERIES_DIR

BUILD_DIR is a build tree (apps/quorvex-run, python/quorvex/); the series goes
into SERIES_DIR (default a temporary directory; a finished series is read,
not run again).  Prints the processor time, one line per box (cmc (a)
canonical, cmc (b) grand-canonical, their difference in combined standard
errors) and the agreement of the two boxes; exit status 1 when an estimate
is missing.  The results are in docs/cmc.md.
"""
from __future__ import annotations

import json
import math
import os
import resource
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    series = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(tempfile.mkdtemp(prefix="qv-cmc-"))
    sys.path[:0] = [str(ROOT / "python"), str(build / "python")]
    os.environ.setdefault("QUORVEX_RUN", str(build / "apps" / "quorvex-run"))
    os.environ.setdefault("MPLBACKEND", "Agg")
    from quorvex.cmc import main as cmc
    from quorvex.plots import format_with_error

    status = cmc([*sys.argv[3:], str(series)])
    if status != 0 or os.environ.get("OMPI_COMM_WORLD_RANK", "0") != "0":
        return status
    usage = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = sum(u.ru_utime + u.ru_stime for u in usage)
    result = json.loads((series / "cmc.json").read_text())
    print(f"processor time (this process and its runs): {cpu / 60:.1f} min")
    missing = False
    for b in result["boxes"]:
        a, g = b["cmc_canonical"], b["cmc_grand_canonical"]
        missing |= a["value"] is None or g["value"] is None
        print(f"edge {b['edge']} ({b['volume']} sites): cmc (a) {format_with_error(a['value'], a['error'])}, "
              f"(b) {format_with_error(g['value'], g['error'])} chains/site; {b['agree_text']}")
    for key in ("cmc_canonical", "cmc_grand_canonical"):
        values = [(b[key]["value"], b[key]["error"]) for b in result["boxes"]]
        if len(values) == 2 and all(v is not None and e and math.isfinite(e) for v, e in values):
            (v1, e1), (v2, e2) = values
            print(f"{key}: boxes differ by {(v1 - v2) / math.hypot(e1, e2):+.1f} combined standard errors")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
