#!/usr/bin/env bash
# Scaling of quorvex-run-mpi on the default system (100 chains of 20 segments,
# EDGE 20).
#
# First, the ensemble's rates: sweeps per second (wall clock) on one rank and
# on two, the sweeps per processor second of a rank, the share of the run
# spent in exchange rounds (waiting for the slowest rank included) and in the
# exchanges themselves, and the peak memory per rank.
#
# Then the same total work: one rank making 2 * SWEEPS sweeps against two
# tempering ranks making SWEEPS each; the ratio is the two ranks' time over
# the one rank's (0.5 is perfect on two free cores), timed as whole mpirun
# calls (wall clock, start-up included) and as the runs alone (the program's
# "sweeps in ... s", the slowest rank's sweeps and exchanges).  The start-up is
# about 1.1 s whatever the ranks (MPI_Init and MPI_Finalize 0.35 s, the
# library's own 0.5 s pause as it loads), so the whole calls reach 0.6, even
# with perfect scaling, only when a rank's sweeps take twice that: SWEEPS >=
# 3100 at 1400 sweeps/s, 5300 at 2430.  Measured
# as the machine is, with Open MPI's mpi_yield_when_idle set, and with one
# extra busy process beside the run (a shell loop, stopped afterwards): as
# is, with mpi_yield_when_idle, and with the ranks not bound to cores.
#
# What bounds the ratio under load: a waiting rank sleeps (wait_for_all,
# apps/mpi/wait.h), so it takes no processor time, but the kernel shares the
# processors fairly between runnable processes, and (autogroup) between
# sessions.  With one busy process of the same session beside it, two ranks
# get 2/3 of a core each and one rank a whole core: the ratio is at best
# 0.75.  With another session keeping the cores busy, the run's session gets
# the same share for one rank as for two: the ratio is at best 1.
#   bash bench/mpi_scaling.sh [BUILD_DIR] [SWEEPS] [REPEATS]
#
# PROGRAM=path overrides the program (to compare builds).  Each configuration
# runs REPEATS times; the figures are the mean and the standard deviation over
# the repeats.  The load average before each part is printed: on a loaded
# machine the ratio says little.
set -euo pipefail
build=${1:-out/x86_64}
sweeps=${2:-300}
repeats=${3:-3}
program=${PROGRAM:-$build/apps/mpi/quorvex-run-mpi}
work=$(mktemp -d)
busy=""
cleanup() {
  if [ -n "$busy" ]; then kill "$busy" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

run() {  # ranks temperatures sweeps [mpirun options...]
  local ranks=$1 temps=$2 n=$3
  shift 3
  rm -rf "$work/run"
  mpirun --allow-run-as-root --oversubscribe -np "$ranks" "$@" "$program" --temperatures "$temps" --sweeps "$n" \
    --exchange-every 10 --sample-every 10 --checkpoint-every 0 "$work/run"
}

measure() {  # ranks temperatures
  local rates=() cpu=() shares=() costs=() memory=""
  for i in $(seq "$repeats"); do
    local out
    out=$(run "$1" "$2" "$sweeps")
    rates+=("$(sed -n 's/.*s: \([0-9.e+]*\) sweeps\/s over all ranks.*/\1/p' <<<"$out")")
    cpu+=("$(sed -n 's/.*ranks, \([0-9.e+]*\) per processor second.*/\1/p' <<<"$out")")
    shares+=("$(sed -n 's/.*exchange rounds took \([0-9.]*\) %.*/\1/p' <<<"$out")")
    costs+=("$(sed -n 's/.*the exchanges themselves \([0-9.]*\) %.*/\1/p' <<<"$out")")
    memory=$(sed -n 's/.*peak memory \([0-9]*\) MB per rank.*/\1/p' <<<"$out")
  done
  /usr/bin/python3 - "$1" "$memory" "${rates[*]}" "${cpu[*]}" "${shares[*]}" "${costs[*]}" <<'PY'
import statistics, sys
ranks, memory = sys.argv[1], sys.argv[2]
rates, cpu, shares, costs = ([float(x) for x in a.split()] for a in sys.argv[3:7])
sd = lambda v: statistics.stdev(v) if len(v) > 1 else float("nan")
f = lambda v, d: f"{statistics.mean(v):.{d}f} +- {sd(v):.{d}f}"
print(f"{ranks} rank(s): {f(rates, 1)} sweeps/s (wall clock); {f(cpu, 1)} sweeps per processor second of a rank; "
      f"exchange rounds {f(shares, 3)} % of the run, exchanges themselves {f(costs, 3)} %; peak memory {memory} MB per rank "
      f"({len(rates)} repeats, +- one standard deviation)")
PY
}

timed() {  # command...: wall seconds of the command, then the run's own (its console line)
  local a b out
  a=$(date +%s.%N)
  out=$("$@")
  b=$(date +%s.%N)
  echo "$(/usr/bin/python3 -c "print($b - $a)") $(sed -n 's/.*sweeps in \([0-9.]*\) s:.*/\1/p' <<<"$out")"
}

same_work() {  # label [mpirun options...]
  local label=$1 one=() two=()
  shift
  for i in $(seq "$repeats"); do  # interleaved pairs
    one+=("$(timed run 1 1 $((2 * sweeps)) "$@")")
    two+=("$(timed run 2 1,1.2 "$sweeps" "$@")")
  done
  /usr/bin/python3 - "$label" "${one[*]}" "${two[*]}" <<'PY'
import statistics, sys
label = sys.argv[1]
one, two = ([float(x) for x in a.split()] for a in sys.argv[2:4])
sd = lambda v: statistics.stdev(v) if len(v) > 1 else float("nan")
m = lambda v: f"{statistics.mean(v):.2f} +- {sd(v):.2f} s"
out = []
for name, k in (("whole calls", 0), ("runs alone", 1)):
    a, b = one[k::2], two[k::2]
    ratios = [y / x for x, y in zip(a, b)]
    out.append(f"{name}: one rank {m(a)}, two ranks {m(b)}, ratio {statistics.mean(ratios):.3f} +- {sd(ratios):.3f} "
               f"(min {min(ratios):.3f}, max {max(ratios):.3f})")
print(f"{label} ({len(one) // 2} interleaved pairs): " + "; ".join(out))
PY
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure 1 1
measure 2 1,1.2
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
same_work "same work, as the machine is"
same_work "same work, mpi_yield_when_idle 1" --mca mpi_yield_when_idle 1
bash -c 'while :; do :; done' &
busy=$!
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (one busy process started)"
same_work "same work, one busy process beside"
same_work "same work, one busy process beside, mpi_yield_when_idle 1" --mca mpi_yield_when_idle 1
same_work "same work, one busy process beside, ranks not bound to cores" --bind-to none
