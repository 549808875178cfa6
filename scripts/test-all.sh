#!/usr/bin/env bash
# Builds every configuration and runs every test: x86-64, i386 (under
# qemu-i386) and x86-64 with AddressSanitizer and UndefinedBehaviorSanitizer;
# then a part of the suite in a fresh clone, and every fuzz harness for 60 s.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  echo "=== $dir ==="
  cmake -S . -B "$dir" -DQV_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # A first Wine start creates the prefix; do it once before tests run in parallel.
  if [ -f "$dir/frame_test.exe" ]; then
    bash cmake/wine64-run.sh "$dir/frame_test.exe" --gtest_list_tests >/dev/null 2>&1 || true
  fi
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_build out/x86_64 -DCMAKE_BUILD_TYPE=Release
# The documentation (every warning an error), the Debian package checked in a
# scratch root, and mypy on the Python package.
echo "=== docs, package, mypy ==="
bash scripts/build-docs.sh out/x86_64
bash scripts/test-package.sh out/x86_64
/usr/bin/python3 -m mypy python/quorvex
run_build out/i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
run_build out/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF

# Windows DLLs: x64 tested under wine64 (and compared with the x86-64 Linux
# build's files), i686 built and its export table and _Find epilogue checked.
run_build out/win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
  -DQV_BUILD_APPS=OFF -DQV_LINUX_BUILD_DIR="$PWD/out/x86_64"
bash scripts/check-dll-exports.sh x86_64-w64-mingw32-objdump out/win64/Quorvex.dll
echo "=== out/win32 ==="
cmake -S . -B out/win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DQV_BUILD_APPS=OFF -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build out/win32 -j"$jobs" --target Quorvex
bash scripts/check-dll-exports.sh i686-w64-mingw32-objdump out/win32/Quorvex.dll

# A clone of the committed HEAD (uncommitted files do not count) in an empty
# temporary directory with nothing beside it: the README's main command and
# its MPI build there (MPI found after the main command's configure), then a
# few test programs must build and pass: no test may read a file from outside
# the repository.
echo "=== fresh clone ==="
clone_parent=$(mktemp -d)
trap 'rm -rf "$clone_parent"' EXIT
git clone -q --no-checkout "$PWD" "$clone_parent/quorvex"
git -C "$clone_parent/quorvex" checkout -q "$(git rev-parse HEAD)"
(
  cd "$clone_parent/quorvex"
  bash scripts/run-main.sh --sweeps 100 >/dev/null
  cmake -S . -B out/x86_64 >/dev/null && cmake --build out/x86_64 -j"$jobs" --target quorvex-run quorvex-run-mpi
  cmake -S . -B out/x86_64 -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_BUILD_TESTS=ON >/dev/null
  cmake --build out/x86_64 -j"$jobs" --target frame_test host_run_test
  cd out/x86_64 && ctest --output-on-failure -R '^(frame_test|host_run_test)$'
)
rm -rf "$clone_parent"
trap - EXIT

# The fuzz harnesses, 60 s each, on a copy of the seed corpus.
bash scripts/fuzz.sh 60
echo "All builds passed."
