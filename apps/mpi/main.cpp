// quorvex-run-mpi: ensembles of thermal runs on MPI, one replica per rank.
//
//   mpirun -np K quorvex-run-mpi --temperatures T1,...,TK RUN_DIR   parallel tempering
//   mpirun -np K quorvex-run-mpi --replicas [--temperature T] RUN_DIR
//
// Every rank loads the library itself (the library keeps one generator per
// loaded copy) and drives an Engine in RUN_DIR/replica-<k>/ with the
// analyzers quorvex-run registers, so that a replica writes quorvex-run's
// files; Engine::run makes the sweeps between exchange rounds.  Ranks talk
// only through MPI.  Rank 0 checks the whole command and the run directory
// before any rank writes, and writes the ensemble's own files.
//   options.{h,cpp}  the command line (the description's options from the parameter table)
//   plan.{h,cpp}     the plan, checked on rank 0 and shared; the checkpoint and its resume checks
//   replica.{h,cpp}  the replica's engine, exchanges, samples per temperature, checkpoints
//   report.{h,cpp}   summaries and console report
//   comm.{h,cpp}     texts and rows between the ranks; wait.{h,cpp} the polled barrier
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "comm.h"
#include "plan.h"
#include "quorvex/library.h"
#include "quorvex/summary.h"
#include "replica.h"
#include "report.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace qvmpi;

namespace {

int run_ensemble(Plan& p) {
    p.options.run_dir = fs::absolute(p.options.run_dir).string();
    lay_out(p);
    fs::current_path(replica_dir(p.options.run_dir, g_rank));
    std::FILE* console = take_console();
    if (g_rank == 0) start_line(p, console);
    quorvex::Library lib(p.options.library);
    const ReplicaRun run = run_replica(p, lib, g_rank == 0 ? console : nullptr);
    const Timing& t = run.timing;
    // The ensemble's speed: every rank's sweeps over the slowest rank's time.
    double slowest = 0, peak = 0, processor = 0;
    const double mine = peak_memory_mb();
    MPI_Reduce(&t.total, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&t.processor, &processor, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&mine, &peak, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    const double sweeps = static_cast<double>(p.last_sweep - p.first_sweep) * g_ranks;
    const double rate = slowest > 0 ? sweeps / slowest : NAN;
    const double per_processor = processor > 0 ? sweeps / processor : NAN;
    const std::string timing = timing_json(t, rate, per_processor, peak);
    if (p.tempering()) {
        if (g_rank == 0) report_tempering(p, run.ladder, run.moves, timing, console);
    } else {
        report_replicas(p, run.moves, timing, console);
    }
    if (g_rank == 0)
        std::fprintf(console,
                     "\n%.0f sweeps in %.2f s: %.4g sweeps/s over all ranks, %.4g per processor second of a rank;"
                     " exchange rounds took %.2f %% of rank 0's run, the exchanges themselves %.3f %%"
                     " (the rest is waiting for the slowest rank); peak memory %.0f MB per rank"
                     " (one measurement, no error bar)\n",
                     sweeps, slowest, rate, per_processor, t.total > 0 ? 100.0 * t.exchanges / t.total : 0.0,
                     t.total > 0 ? 100.0 * t.exchange_cost / t.total : 0.0, peak);
    std::fflush(console);
    wait_for_all(MPI_COMM_WORLD);  // rank 0 reports alone; MPI_Finalize polls too
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_ranks);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "--version") {
            if (g_rank == 0 && std::string(argv[i]) == "--help") std::fputs(usage().c_str(), stdout);
            if (g_rank == 0 && std::string(argv[i]) == "--version")
                std::printf("quorvex-run-mpi %s (built from %s)\n", QV_VERSION, quorvex::program_version());
            MPI_Finalize();
            return 0;
        }
    Plan plan;
    std::string error;
    if (g_rank == 0) error = prepare(plan, argc, argv);
    wait_for_all(MPI_COMM_WORLD);  // rank 0 checks the command and the run directory alone
    bcast_text(error);
    if (!error.empty()) {
        if (g_rank == 0) std::fprintf(stderr, "quorvex-run-mpi: %s\n", error.c_str());
        MPI_Finalize();
        return kExitBadInput;
    }
    share_plan(plan, argc, argv);
    try {
        const int status = run_ensemble(plan);
        MPI_Finalize();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvex-run-mpi: replica %d: %s\n", g_rank, e.what());
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
}
