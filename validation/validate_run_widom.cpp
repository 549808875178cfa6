// validate_run_widom: the chemical potential quorvex-run measures, used as
// the activity of a quorvex-run grand-canonical run of the same box.
//
//   validate_run_widom [--scale X] [--host PATH]
//
// A canonical run of M molecules with --widom gives mu = T ln (M / <weight>)
// in summary.json; a grand-canonical run at --activity exp(mu / T) must then
// hold <M> = M within the error bars: its own blocking error and the shift
// the activity's error causes, d<M>/d ln z * d ln z = Var M * dmu / T (Var M
// from the run's molecules column).  The runs go through the built program
// (default: ../apps/quorvex-run beside this program), in a directory of
// their own under the current one.  Exit status 0 when <M> agrees within
// 3 standard errors, 1 otherwise (2 when a run fails).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "measure.h"
#include "quorvex/timeseries.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void run(const std::string& command) {
    std::printf("$ %s\n", command.c_str());
    std::fflush(stdout);
    if (std::system((command + " > /dev/null").c_str()) != 0) {
        std::fprintf(stderr, "validate_run_widom: the run failed: %s\n", command.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    std::error_code ec;
    std::string host =
        (fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "apps" / "quorvex-run").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (a == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else {
            std::fprintf(stderr, "usage: validate_run_widom [--scale X] [--host PATH]\n");
            return 2;
        }
    }
    const auto sweeps = [&](long n) { return std::to_string(std::max(200L, static_cast<long>(n * scale))); };
    // 30 molecules of 8 (2 heads) in 15^3 sites at T = 1.5, the standard
    // mix with regrowth and partial regrowth: the box of validate_cbmc's
    // engine-level check.
    const int molecules = 30;
    const double temperature = 1.5;
    const std::string box =
        " --molecules 30 --segments 8 --heads 2 --edge 7 --e-tail -1 --e-head 0.5 --temperature "
        "1.5 --trials 6 --interval 0 --sample-every 1 --equilibrate 2000 --seed 11";
    const std::string mix =
        "end=1,kink=1,crankshaft=1,reptation=0.5,pivot=0.25,shift=0.1,regrowth=0.5,"
        "partial_regrowth=0.5";
    const fs::path dir = "validate_run_widom";
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    const auto t0 = std::chrono::steady_clock::now();
    run(host + box + " --moves " + mix + " --widom 20 --sweeps " + sweeps(22000) + " " + (dir / "canonical").string());
    const double canonical_s = seconds_since(t0);
    const std::string s1 = slurp((dir / "canonical" / "summary.json").string());
    const quorvex::check::Estimate w = quorvex::check::summary_result(s1, "widom_weight"),
                                   mu = quorvex::check::summary_result(s1, "mu");
    std::printf("canonical M = %d, T %.1f: <weight> = %.6g +- %.2g, mu = %.5f +- %.5f (%.0f s)\n", molecules,
                temperature, w.mean, w.error, mu.mean, mu.error, canonical_s);
    if (!std::isfinite(mu.mean) || !(mu.error > 0)) {
        std::fprintf(stderr, "validate_run_widom: no mu in the canonical run's summary.json\n");
        return 2;
    }

    const double z = std::exp(mu.mean / temperature);
    char activity[64];
    std::snprintf(activity, sizeof activity, "%.17g", z);
    const auto t1 = std::chrono::steady_clock::now();
    run(host + box + " --moves " + mix + ",insertion=0.5,deletion=0.5 --activity " + activity +
        " --max-molecules 60 --sweeps " + sweeps(22000) + " " + (dir / "open").string());
    const double open_s = seconds_since(t1);
    const quorvex::check::Estimate m =
        quorvex::check::summary_result(slurp((dir / "open" / "summary.json").string()), "molecules");
    const quorvex::TimeSeries series = quorvex::read_timeseries((dir / "open" / "timeseries.csv").string());
    const std::vector<double>& sweep = series.column("sweep");
    const std::vector<double>& count = series.column("molecules");
    double sum = 0, sum2 = 0, n = 0;
    for (size_t i = 0; i < count.size(); ++i) {
        if (sweep[i] <= 2000) continue;
        sum += count[i], sum2 += count[i] * count[i], n += 1;
    }
    const double var = sum2 / n - (sum / n) * (sum / n);
    const double from_mu = var * mu.error / temperature;
    const double error = std::sqrt(m.error * m.error + from_mu * from_mu);
    const double sigmas = (m.mean - molecules) / error;
    std::printf(
        "grand-canonical at z = exp(mu / T) = %s: <M> = %.3f +- %.3f sampled, +- %.3f from mu (Var M %.3f), "
        "so %.3f +- %.3f against %d: %+.2f sigma (%.0f s)\n",
        activity, m.mean, m.error, from_mu, var, m.mean, error, molecules, sigmas, open_s);
    const bool ok = std::fabs(sigmas) < 3.0;
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
