"""Cost of driving the engine's sweeps from a Python loop.

Two measurements on the classic box (100 chains of 20 segments, EDGE 20, the
standard mix; quorvex/defaults.h, `classic`):

1. Paired rounds: two simulations with the same seed follow the same
   trajectory (each loads its own copy of the library, so both library
   generators start alike); one runs its sweeps one `sweep()` call at a time
   from Python, the other in one call that loops in C++.  Rounds alternate
   which goes first; times are the process's CPU time, which other processes
   on a shared machine disturb less than wall time.  The overhead is the mean
   of the per-round ratios minus 1, with its standard error.
2. The call itself: the CPU time of `sweep(0)` (the binding and the engine's
   loop, no attempt) against the time of one sweep; this is the
   Python loop's extra cost per sweep without the noise of (1).

Usage: PYTHONPATH=python:out/x86_64/python QUORVEX_LIBRARY=out/x86_64/Quorvex.so \
       /usr/bin/python3 bench/python_sweeps.py [rounds] [sweeps_per_round]
"""
import statistics
import sys
import time

import quorvex


def python_loop(sim: quorvex.Simulation, sweeps: int) -> float:
    start = time.process_time()
    for _ in range(sweeps):
        sim.sweep()
    return time.process_time() - start


def cpp_loop(sim: quorvex.Simulation, sweeps: int) -> float:
    start = time.process_time()
    sim.sweep(sweeps)
    return time.process_time() - start


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    per_round = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    classic = dict(molecules=100, segments=20, heads=4, edge=20, e_head=0.5, moves="standard", temperature=2.0)
    looped = quorvex.Simulation(seed=5, **classic)
    native = quorvex.Simulation(seed=5, **classic)
    ratios, sweep_times = [], []
    for k in range(rounds):
        if k % 2:
            native_time = cpp_loop(native, per_round)
            python_time = python_loop(looped, per_round)
        else:
            python_time = python_loop(looped, per_round)
            native_time = cpp_loop(native, per_round)
        ratios.append(python_time / native_time)
        sweep_times.append(native_time / per_round)
    if looped.energy != native.energy or looped.state() != native.state():
        raise SystemExit("the two simulations diverged: the comparison is not of the same work")
    mean = statistics.fmean(ratios)
    error = statistics.stdev(ratios) / len(ratios) ** 0.5
    sweep = statistics.fmean(sweep_times)
    sweep_error = statistics.stdev(sweep_times) / len(sweep_times) ** 0.5

    calls = 100_000
    start = time.process_time()
    for _ in range(calls):
        native.sweep(0)
    per_call = (time.process_time() - start) / calls

    print(f"one sweep (2000 attempts) in C++: {1000 * sweep:.2f} ms +- {1000 * sweep_error:.2f} ms "
          f"(standard error of {rounds} rounds of {per_round} sweeps, CPU time)")
    print(f"Python loop against C++ loop, paired rounds: {100 * (mean - 1):+.2f} % +- {100 * error:.2f} %")
    print(f"one sweep() call without work: {1e6 * per_call:.2f} us (mean of {calls} calls), "
          f"{100 * per_call / sweep:.4f} % of a sweep")


if __name__ == "__main__":
    main()
