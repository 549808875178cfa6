// One replica of the ensemble on its rank: an Engine with quorvex-run's
// analyzers, run between exchange rounds and checkpoints.
#pragma once

#include <cstdio>
#include <vector>

#include "ensemble.h"
#include "plan.h"
#include "quorvex/counters.h"
#include "quorvex/library.h"

namespace qvmpi {

// Wall-clock seconds of the sweeps, of the exchange rounds (waiting for the
// slowest rank included), of the exchanges themselves and of the whole loop;
// processor seconds of the loop.  A round's own cost is the time the rank that
// arrived last spent in it: that rank waited for nobody, so its round time is
// the gather and the decision alone.  Each rank sends its previous round's
// time with its energy, so the minimum comes at no extra meeting.
struct Timing {
    double sweeps = 0, exchanges = 0, exchange_cost = 0, total = 0, processor = 0;
};

// The library writes progress lines on standard output; each rank sends them
// to its replica's "library.log", and returns the console for itself.
std::FILE* take_console();

// What the ensemble's report needs of a replica's run.
struct ReplicaRun {
    Timing timing;
    qvmpi::Ladder ladder;                      // the ladder at the end (the same on every rank)
    std::vector<quorvex::MoveCounters> moves;  // per temperature slot, summed over the ranks (rank 0)
};

// Runs this rank's replica in its directory (the current one) from the
// plan's first sweep to its last, exchanging and checkpointing with the other
// ranks; rank 0 writes the per-temperature time series and the walks, each
// replica its own quorvex-run files.  `console` is rank 0's (null elsewhere).
ReplicaRun run_replica(const Plan& p, quorvex::Library& lib, std::FILE* console);

}  // namespace qvmpi
