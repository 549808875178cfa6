#!/usr/bin/env bash
# Builds the library and the host program, then runs the simulation that the
# run directory ./run describes: a new directory gets the built-in defaults
# (200 chains of 8 segments, 4 of them heads, in a box of EDGE = 15, at
# T = 0.6 with E_TT = -1 and E_HH = +2, 150000 sweeps with regrowth in the
# move mix: free chains beside micelles of 15 to 25, in equilibrium); options
# change the description and are saved there, so a later plain run repeats
# them.  Extra arguments go to quorvex-run, for example:
#   bash scripts/run-main.sh --sweeps 5000 --resume
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B out/x86_64 -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build out/x86_64 -j"$(nproc)" --target quorvex-run
echo "run-main.sh: quorvex-run runs the simulation its run directory describes (./run unless given;" \
     "the built-in defaults in a new one); options are saved there, and the results stay there." >&2
exec out/x86_64/apps/quorvex-run "$@"
