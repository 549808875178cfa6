// The ensemble's results: summary.json of the run directory and of every
// temperature (tempering) or the replicas' merged means (independent
// replicas), the move and exchange acceptances, the timing, the start line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plan.h"
#include "quorvex/counters.h"
#include "replica.h"

namespace qvmpi {

std::string timing_json(const Timing& t, double sweeps_per_second, double per_processor_second, double peak_mb);
// Rank 0.
void report_tempering(const Plan& p, const qvmpi::Ladder& ladder, const std::vector<quorvex::MoveCounters>& moves,
                      const std::string& timing, std::FILE* console);
// Every rank (rank 0 merges).
void report_replicas(const Plan& p, const std::vector<quorvex::MoveCounters>& moves_by_slot, const std::string& timing,
                     std::FILE* console);
double peak_memory_mb();
void start_line(const Plan& p, std::FILE* console);

}  // namespace qvmpi
