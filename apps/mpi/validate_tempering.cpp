// validate_tempering: parallel tempering of one chain against the exact
// enumeration, at every temperature of the ladder.
//
//   validate_tempering [--sweeps S] [--work DIR]
//
// Runs `mpirun -np 4 quorvex-run-mpi` on one chain of 10 segments (2 heads,
// E_TT = -1, E_HH = 0.5) at T = 0.7, 1, 1.5, 2, then compares <H>, Var H,
// <R2> and <Rg2> of every temperature's time series with the exact averages,
// each with its blocking error.  A check passes within 3 standard errors.
// Exit status 0 when every check passed, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exact.h"
#include "quorvex/statistics.h"
#include "quorvex/timeseries.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

const std::vector<double> kTemperatures = {0.7, 1.0, 1.5, 2.0};

std::vector<double> production(const TimeSeries& s, const std::string& column, int64_t after) {
    const std::vector<double>& sweep = s.column("sweep");
    const std::vector<double>& v = s.column(column);
    std::vector<double> kept;
    for (size_t i = 0; i < v.size(); ++i)
        if (sweep[i] > static_cast<double>(after)) kept.push_back(v[i]);
    return kept;
}

bool row(double t, const char* quantity, const Estimate& e, double exact) {
    const double dev = e.error > 0 ? (e.mean - exact) / e.error : 0.0;
    const bool ok = std::fabs(dev) < 3.0;
    std::printf("  T = %-4g %-6s %11.5f +- %8.5f  exact %11.5f  %+6.2f sigma  %s%s\n", t, quantity, e.mean, e.error,
                exact, dev, ok ? "ok" : "FAILED", e.trustworthy ? "" : " (series too short to trust the error)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t sweeps = 400000;
    fs::path work = "validate-tempering";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--sweeps")
            sweeps = std::atoll(argv[i + 1]);
        else if (a == "--work")
            work = argv[i + 1];
    }
    fs::remove_all(work);
    fs::create_directories(work);
    std::ofstream(work / "_init.dat") << "1 molecules\n10 segments\n2 heads\n15 edge\n"
                                      << sweeps << " sweeps\n0 interval\n-1.0 e_tail\n0.5 e_head\n";
    const std::string command = std::string(QV_MPIRUN) + " --allow-run-as-root --oversubscribe -np 4 " +
                                QV_MPI_HOST_PATH + " --temperatures 0.7,1,1.5,2 --seed 17 " + work.string();
    std::printf("%s\n", command.c_str());
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "validate_tempering: the run failed\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const exact::DensityOfStates states = exact::chain_states(10, 2);
    const int64_t equilibration = sweeps / 5;
    int failed = 0;
    for (size_t s = 0; s < kTemperatures.size(); ++s) {
        const double t = kTemperatures[s];
        const exact::Averages ex = exact::averages(states, Energies{-1.0, 0.5}, t);
        const TimeSeries series =
            read_timeseries((work / ("temperature-" + std::to_string(s)) / "timeseries.csv").string());
        const std::vector<double> h = production(series, "energy", equilibration);
        std::vector<double> dh2;
        for (double x : h) dh2.push_back((x - ex.energy) * (x - ex.energy));
        failed += !row(t, "<H>", estimate(h), ex.energy);
        failed += !row(t, "Var H", estimate(dh2), ex.energy_variance);
        failed += !row(t, "<R2>", estimate(production(series, "r2", equilibration)), ex.r2);
        failed += !row(t, "<Rg2>", estimate(production(series, "rg2", equilibration)), ex.rg2);
    }
    std::printf("%d check(s) failed; the run took %.0f s (one measurement)\n", failed, seconds);
    return failed == 0 ? 0 : 1;
}
