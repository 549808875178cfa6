#!/usr/bin/env bash
# Runs the same short simulation through the Linux library and through the
# Windows DLL (under wine64) and compares every file and the console output,
# apart from line ends and the lines that carry the date or the time.
# usage: compare_windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR SOURCE_DIR
set -euo pipefail
linux=$1
windows=$2
src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
(cd "$work/linux" && "$linux/tests/sim_host" "$linux/Quorvex.so" > console.txt 2>&1 </dev/null)
(cd "$work/windows" && "$src/cmake/wine64-run.sh" "$windows/sim_host.exe" Quorvex.dll > console.txt 2>&1 </dev/null)
normalise() {
  for f in "$1"/*; do
    tr -d '\r' < "$f" | sed -E 's#[0-9]{1,2}/[0-9]{1,2}/[0-9]{4}#<date>#g; s#[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AP]M)?#<time>#g' > "$f.norm"
    mv "$f.norm" "$f"
  done
}
normalise "$work/linux"
normalise "$work/windows"
ls "$work/linux" > "$work/linux.list"
ls "$work/windows" > "$work/windows.list"
diff "$work/linux.list" "$work/windows.list"
diff -r "$work/linux" "$work/windows"
echo "$(wc -l < "$work/linux.list") files identical apart from line ends and date/time"
