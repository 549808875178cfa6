#!/usr/bin/env bash
# Soak run: 10^8 moves of the library's move driver, then 10^8 of the thermal
# engine, on the default box (100 chains of 20 segments, 4 heads, EDGE 20),
# with a full consistency check every 10^6 moves and a snapshot round trip
# every 10^7.  Stops at the first disagreement with the state saved in the
# run directory (RUN_DIR/library or RUN_DIR/thermal).
# usage: scripts/soak.sh [RUN_DIR] [soak options, e.g. --moves 1000000]
#
# Fault mode: quorvex-run killed with SIGKILL at random moments, its disk
# filled (a small tmpfs, when run as root), and resumed, over and over for
# MINUTES; after every cycle soak/fault_check.py checks that nothing was lost
# or duplicated (time series rows, trajectory frames, complete snapshots).
# Stops at the first fault, leaving the run directory as it was.
# usage: scripts/soak.sh --faults MINUTES [RUN_DIR]
set -euo pipefail
config=()
cd "$(dirname "$0")/.."
root=$PWD
if [ "${1:-}" = "--faults" ]; then
  exec bash scripts/soak_faults.sh "${@:2}"
fi
run_dir=out/soak-run
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  run_dir=$1
  shift
fi
bash scripts/install-deps.sh run
# A fresh build directory is configured without the tests (no GoogleTest
# needed); an existing one keeps its settings.
[ -f out/x86_64/CMakeCache.txt ] || config=(-DQV_BUILD_TESTS=OFF)
cmake -S . -B out/x86_64 -DCMAKE_BUILD_TYPE=Release "${config[@]}" >/dev/null
cmake --build out/x86_64 -j"$(nproc)" --target soak Quorvex
for driver in library thermal; do
  mkdir -p "$run_dir/$driver"
  (cd "$run_dir/$driver" && "$root/out/x86_64/soak/soak" "$root/out/x86_64/Quorvex.so" --driver "$driver" "$@")
done
