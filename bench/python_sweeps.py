"""Cost of driving the engine's sweeps from a Python loop.

Two simulations with the same seed follow the same trajectory (each loads
its own copy of the library, so both library generators start alike); one
runs its sweeps one `sweep()` call at a time from Python, the other in one
call that loops in C++.  Rounds alternate between the two and the overhead
is the mean of the per-round time ratios minus 1, with its standard error.

Usage: PYTHONPATH=python:out/x86_64/python QUORVEX_LIBRARY=out/x86_64/Quorvex.so \
       /usr/bin/python3 bench/python_sweeps.py [rounds] [sweeps_per_round]
"""
import statistics
import sys
import time

import quorvex


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    per_round = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    loop = quorvex.Simulation(temperature=2.0, seed=5)    # default box: 100 chains of 20, EDGE 20
    native = quorvex.Simulation(temperature=2.0, seed=5)
    ratios = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(per_round):
            loop.sweep()
        python_time = time.perf_counter() - start
        start = time.perf_counter()
        native.sweep(per_round)
        native_time = time.perf_counter() - start
        ratios.append(python_time / native_time)
    if loop.energy != native.energy or loop.state() != native.state():
        raise SystemExit("the two simulations diverged: the comparison is not of the same work")
    mean = statistics.fmean(ratios)
    error = statistics.stdev(ratios) / len(ratios) ** 0.5
    sweep_ms = 1000 * native_time / per_round
    print(f"{rounds} rounds of {per_round} sweeps (2000 attempts each), {sweep_ms:.2f} ms per sweep in C++")
    print(f"Python loop overhead: {100 * (mean - 1):+.2f} % +- {100 * error:.2f} % (standard error of {rounds} rounds)")


if __name__ == "__main__":
    main()
