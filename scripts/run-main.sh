#!/usr/bin/env bash
# Builds the library and the host program, then runs a simulation on the
# built-in defaults (100 chains of 20 segments, 4 of them heads, in a box of
# EDGE = 20) in the run directory ./run.  Extra arguments go to quorvex-run,
# for example: bash scripts/run-main.sh --sweeps 5000 --resume
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B out/x86_64 -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build out/x86_64 -j"$(nproc)" --target quorvex-run
exec out/x86_64/apps/quorvex-run "$@"
