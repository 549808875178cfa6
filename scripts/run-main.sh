#!/usr/bin/env bash
# Builds the library and runs the host program on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B out/x86_64 -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/x86_64 -j"$(nproc)"
exec out/x86_64/apps/minimal_host out/x86_64/Quorvex.so
