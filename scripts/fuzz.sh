#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, in out/fuzz) and runs each for SECONDS
# (default 60), one after the other.
# usage: scripts/fuzz.sh [SECONDS] [HARNESS ...]   (harnesses: the names of fuzz/corpus/)
# libFuzzer stops at an allocation above its malloc limit (2 GB): a reader
# that sizes a buffer by a count in the file, not by the file, is a finding.
#
# Each harness works on its corpus in out/fuzz/corpus/<harness>, which starts
# as a copy of the seed corpus fuzz/corpus/<harness> and keeps what libFuzzer
# adds from run to run; the repository is never written.  An input that
# fails is saved in out/fuzz/findings/<harness>/; once the fault is fixed it
# belongs in fuzz/regressions/<harness>/, which the test suite replays.
# Every run appends a line to out/fuzz/runs.tsv: date, harness, seconds,
# executions, result.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true

CC=clang CXX=clang++ cmake -S . -B out/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  # The readers a resume trusts too: run.log, the time series and the
  # trajectory, and (with MPI) the ensemble's checkpoint.
  harnesses=(snapshot init_energy description sequence run_log resume)
  if cmake --build out/fuzz --target help | grep -q fuzz_ensemble_state; then harnesses+=(ensemble_state); fi
fi
cmake --build out/fuzz -j"$(nproc)" --target "${harnesses[@]/#/fuzz_}"

status=0
for h in "${harnesses[@]}"; do
  corpus=out/fuzz/corpus/$h
  findings=out/fuzz/findings/$h
  log=out/fuzz/$h.log
  mkdir -p "$corpus" "$findings"
  for f in fuzz/corpus/"$h"/*; do [ -e "$corpus/${f##*/}" ] || cp "$f" "$corpus/"; done
  echo "=== fuzz_$h: $seconds s ==="
  result=passed
  if ! out/fuzz/fuzz/fuzz_"$h" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
       -artifact_prefix="$root/$findings/" "$root/$corpus" >"$log" 2>&1; then
    result=FINDING
    status=1
    grep -E "FUZZ FINDING|ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -20 || tail -40 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$h: ${execs:-?} executions, $result (log: $log)"
  printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$h" "$seconds" "${execs:-?}" "$result" >>out/fuzz/runs.tsv
done
exit $status
