#!/usr/bin/env bash
# The fault mode of scripts/soak.sh (see there): quorvex-run killed, its disk
# filled and resumed for MINUTES, checked after every cycle.
# usage: scripts/soak_faults.sh MINUTES [RUN_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:?minutes}
base=${2:-out/soak-faults}
host=$root/out/x86_64/apps/quorvex-run
python=/usr/bin/python3
check=$root/soak/fault_check.py
[ -x "$host" ] || cmake --build out/x86_64 --target quorvex-run Quorvex >/dev/null

M=20 N=10 H=3 E=8 SAMPLE=1 EVERY=5
box=(--molecules $M --segments $N --heads $H --edge $E --interval 20 --sample-every $SAMPLE
     --trajectory-every $EVERY --progress 0)

mkdir -p "$base"
base=$(cd "$base" && pwd)
disk=$base/disk
tmpfs=0
mkdir -p "$disk"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=512m quorvex-soak "$disk" 2>/dev/null; then
  tmpfs=1
  trap 'cd /; umount "$disk" 2>/dev/null || true' EXIT
else
  echo "not root or no tmpfs: no full-disk cycles"
fi
run=$disk/run
rm -rf "$run"
log=$base/soak.log
: >"$log"

end=$(($(date +%s) + minutes * 60))
cycles=0 kills=0 full=0 full_failed=0 resumes=0 fresh=0 finished=0 checks=0
sweep_of_run=0
started=$(date +%s)
while [ "$(date +%s)" -lt "$end" ]; do
  cycles=$((cycles + 1))
  sweeps=$((RANDOM % 400 + 50))
  if [ -d "$run" ] && grep -q "snapshot [0-9]* complete" "$run/run.log" 2>/dev/null; then
    args=(--resume --sweeps $sweeps --progress 0 "$run")
    resumes=$((resumes + 1))
  else
    args=("${box[@]}" --sweeps $sweeps --overwrite "$run")
    fresh=$((fresh + 1))
  fi
  mode=kill
  [ $((RANDOM % 5)) = 0 ] && mode=none  # left to end by itself
  if [ $tmpfs = 1 ] && [ $((RANDOM % 5)) = 0 ]; then
    mode=full
    used=$(df --output=used -B1 "$disk" | tail -1)
    mount -o remount,size=$((used + (RANDOM % 48 + 4) * 4096)) "$disk"
    full=$((full + 1))
  fi
  "$host" "${args[@]}" >"$base/out.txt" 2>"$base/err.txt" &
  pid=$!
  if [ $mode = kill ]; then
    sleep "$((RANDOM % 3)).$((RANDOM % 10))$((RANDOM % 10))"
    if kill -9 $pid 2>/dev/null; then kills=$((kills + 1)); fi
  fi
  set +e
  { wait $pid; } 2>/dev/null
  status=$?
  set -e
  [ $status = 0 ] && finished=$((finished + 1))
  if [ $mode = full ]; then
    mount -o remount,size=512m "$disk"
    if [ $status != 0 ]; then
      full_failed=$((full_failed + 1))
      if ! grep -qE "No space left on device|Runtime error 10[01]|disk write" "$base/err.txt"; then
        echo "cycle $cycles: the full disk ended the run without naming the cause:" | tee -a "$log"
        cat "$base/err.txt" | tee -a "$log"
        exit 1
      fi
    fi
  fi
  if [ $status != 0 ] && { [ $mode = none ] || { [ $mode = kill ] && [ $status != 137 ]; }; }; then
    echo "cycle $cycles: exit $status:" | tee -a "$log"
    cat "$base/err.txt" | tee -a "$log"
    exit 1
  fi
  result=$($python "$check" "$run" $SAMPLE $EVERY $M $N) || {
    echo "cycle $cycles ($mode, exit $status): $result" | tee -a "$log"
    exit 1
  }
  checks=$((checks + 1))
  echo "cycle $cycles $mode exit $status: $result" >>"$log"
done

# The end: one more resume, run to its end, and the whole directory checked.
last=$(sed -n 's/.* snapshot \([0-9]*\) complete$/\1/p' "$run/run.log" 2>/dev/null | tail -1)
if [ -n "$last" ]; then
  "$host" --resume --sweeps 100 --progress 0 "$run" >"$base/out.txt" 2>"$base/err.txt"
else
  last=0
  "$host" "${box[@]}" --sweeps 100 --overwrite "$run" >"$base/out.txt" 2>"$base/err.txt"
fi
final=$((last + 100))
result=$($python "$check" "$run" $SAMPLE $EVERY $M $N $final)
checks=$((checks + 1))
elapsed=$(($(date +%s) - started))
summary="fault soak: $((elapsed / 60)) min, $cycles cycles ($resumes resumes, $fresh fresh starts, $kills kills, \
$full full-disk runs of which $full_failed stopped, $finished ended normally), $checks checks passed; \
final sweep $final: $result"
echo "$summary" | tee -a "$log"
