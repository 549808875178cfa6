#!/usr/bin/env bash
# Builds the documentation into docs/_build/html (open docs/_build/html/index.html), with
# every warning an error.  It needs the Debian packages of "install-deps.sh docs" and the
# build's quorvex-run (the option reference is generated from its --help), built here
# into BUILD_DIR (default out/x86_64) when missing.
#   bash scripts/build-docs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/x86_64}
bash scripts/install-deps.sh docs
if [ ! -x "$build/apps/quorvex-run" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quorvex-run
fi
export QUORVEX_RUN=$PWD/$build/apps/quorvex-run QUORVEX_PYTHON_BUILD=$PWD/$build/python
[ "${build#/}" = "$build" ] || export QUORVEX_RUN=$build/apps/quorvex-run QUORVEX_PYTHON_BUILD=$build/python
/usr/bin/python3 -m sphinx -E -W --keep-going -q -b html -d docs/_build/doctrees docs docs/_build/html
echo "build-docs.sh: docs/_build/html/index.html"
