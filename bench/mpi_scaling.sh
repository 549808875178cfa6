#!/usr/bin/env bash
# Scaling of quorvex-run-mpi: the ensemble's sweeps per second (wall clock)
# on one rank and on two, the sweeps per processor second of a rank (what a
# rank does with a core of its own), the share of the run spent in exchange
# rounds (waiting for the slowest rank included) and in the exchanges
# themselves, and the peak memory per rank, for the default system (100
# chains of 20 segments, EDGE 20).
#
#   bash bench/mpi_scaling.sh [BUILD_DIR] [SWEEPS] [REPEATS]
#
# Each configuration runs REPEATS times; the figures are the mean and the
# standard deviation over the repeats.
set -euo pipefail
build=${1:-out/x86_64}
sweeps=${2:-300}
repeats=${3:-3}
program=$build/apps/mpi/quorvex-run-mpi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # ranks temperatures
  local rates=() cpu=() shares=() costs=() memory=""
  for i in $(seq "$repeats"); do
    rm -rf "$work/run"
    local out
    out=$(mpirun --allow-run-as-root --oversubscribe -np "$1" "$program" --temperatures "$2" --sweeps "$sweeps" \
      --exchange-every 10 --sample-every 10 --checkpoint-every 0 "$work/run")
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

measure 1 1
measure 2 1,1.2
