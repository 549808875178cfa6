#!/usr/bin/env bash
# Runs a Windows x64 program under wine64 with a private prefix.
set -euo pipefail
: "${WINEPREFIX:=${TMPDIR:-/tmp}/quorvex-wine64}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
exec /usr/lib/wine/wine64 "$@"
