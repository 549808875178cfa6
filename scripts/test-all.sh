#!/usr/bin/env bash
# Builds every configuration and runs every test: x86-64, i386 (under
# qemu-i386) and x86-64 with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  echo "=== $dir ==="
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_build out/x86_64 -DCMAKE_BUILD_TYPE=Release
run_build out/i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
run_build out/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
echo "All builds passed."
