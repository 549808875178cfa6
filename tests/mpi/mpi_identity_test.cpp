// One engine owns the run: for the same run description and seed,
// quorvex-run, `python3 -m quorvex run` (which starts it) and quorvex-run-mpi
// with one rank and one replica write the same timeseries.csv and
// aggregates.csv byte for byte and the same summary.json (its library path
// and build version aside), and an MPI run stopped and resumed through the engine's state
// files writes what quorvex-run stopped and resumed at the same sweep writes;
// the same holds for a grand-canonical run (--activity, --max-molecules,
// --trials; stopped and resumed with the molecules it then held) and for a
// canonical run with Widom test insertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.h"

namespace fs = std::filesystem;

namespace {

// Four chains that meet: aggregates, folds and every move type in 300 sweeps.
const char* const kInit =
    "4 molecules\n10 segments\n2 heads\n10 edge\n300 sweeps\n100 interval\n-1.0 e_tail\n0.5 e_head\n";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path fresh_dir(const std::string& name) {
    const fs::path d = fs::absolute("identity_runs") / name;
    fs::remove_all(d);
    fs::create_directories(d);
    std::ofstream(d / "_init.dat", std::ios::binary) << kInit;
    return d;
}

qvtest::ProgramResult mpirun(std::vector<std::string> args) {
    std::vector<std::string> all = {"--allow-run-as-root", "--oversubscribe", "-np", "1"};
    if (!qvtest::emulator().empty()) all.push_back(qvtest::emulator());
    all.push_back(QV_MPI_HOST_PATH);
    all.insert(all.end(), args.begin(), args.end());
    return qvtest::run_program(QV_MPIRUN, all, 600, "", false);
}

// summary.json without the lines that name the library file and the build
// (each program records the version it was linked with).
std::string summary_without_paths(const fs::path& p) {
    std::istringstream in(read(p));
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("\"library\"") == std::string::npos && line.find("\"version\"") == std::string::npos)
            kept += line + "\n";
    return kept;
}

const std::vector<std::string> kRun = {"--seed", "5", "--temperature", "1.3", "--equilibrate", "60"};
const std::vector<std::string> kMpi = {"--seed", "5", "--temperatures", "1.3", "--equilibrate", "60"};
// A resumed run takes its seed and generator from the engine's state.
const std::vector<std::string> kRunResume = {"--temperature", "1.3", "--equilibrate", "60", "--resume"};
const std::vector<std::string> kMpiResume = {"--temperatures", "1.3", "--equilibrate", "60", "--resume"};

std::vector<std::string> joined(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The ensembles both programs run from the same options.  At the
// grand-canonical activity the box holds 1 ... 7 molecules in the run (the
// tails attract: a larger z fills all 16 rows allowed), so that insertions
// and deletions both act.
struct Ensemble {
    std::string name;
    std::vector<std::string> options;
    bool resume;         // also stopped at sweep 200 and resumed
    std::string column;  // a column of timeseries.csv the options bring in, with a value in every row
};
const std::vector<Ensemble> kEnsembles = {
    {"canonical", {}, true, "H"},
    {"grand-canonical", {"--activity", "1e-10", "--max-molecules", "16", "--trials", "3"}, true, "molecules"},
    {"Widom insertions", {"--widom", "3", "--trials", "2"}, false, "widom_weight"},
};

// The values of one column of a time series, row by row (none without the column).
std::vector<std::string> column_values(const std::string& series, const std::string& column) {
    std::istringstream in(series);
    std::string line, cell;
    std::getline(in, line);
    std::istringstream head(line);
    size_t at = 0;
    while (std::getline(head, cell, ',') && cell != column) ++at;
    std::vector<std::string> values;
    if (cell != column) return values;  // no such column
    while (std::getline(in, line)) {
        std::istringstream row(line);
        for (size_t k = 0; k <= at && std::getline(row, cell, ','); ++k) {
        }
        values.push_back(cell);
    }
    return values;
}

TEST(Identity, QuorvexRunPythonAndOneMpiReplicaWriteTheSameFiles) {
    struct Case {
        std::string name;
        fs::path files;      // where the run's timeseries.csv, aggregates.csv and summary.json are
        fs::path reference;  // quorvex-run's run of the same sweeps
    };
    std::vector<Case> cases;
    fs::path reference;
    for (const Ensemble& e : kEnsembles) {
        const fs::path run = fresh_dir("quorvex-run " + e.name);
        auto r = qvtest::run_program(QV_RUN_PATH, joined(kRun, joined(e.options, {run.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        if (reference.empty()) reference = run;
        const std::string series = read(run / "timeseries.csv");
        ASSERT_EQ(std::count(series.begin(), series.end(), '\n'), 31) << e.name;  // header, a row every 10 sweeps
        const std::vector<std::string> values = column_values(series, e.column);
        ASSERT_EQ(values.size(), 30u) << e.name;
        for (const std::string& v : values) ASSERT_NE(v, "nan") << e.name << ": " << e.column;
        if (e.column == "molecules")  // the molecules change in the run
            EXPECT_NE(std::set<std::string>(values.begin(), values.end()).size(), 1u) << series;

        const fs::path mpi = fresh_dir("mpi " + e.name);
        r = mpirun(joined(kMpi, joined(e.options, {mpi.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        cases.push_back({"quorvex-run-mpi, one rank, " + e.name, mpi / "replica-0", run});
        if (!e.resume) continue;

        // Stopped at sweep 200 and resumed for 100 more, by quorvex-run and by
        // the MPI program: the engine's state carries the sampler's generator,
        // the sums and the molecules on (the library's own generator starts
        // afresh in both).
        const fs::path run_resumed = fresh_dir("quorvex-run resumed " + e.name);
        r = qvtest::run_program(QV_RUN_PATH,
                                joined(kRun, joined(e.options, {"--sweeps", "200", run_resumed.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        r = qvtest::run_program(QV_RUN_PATH,
                                joined(kRunResume, joined(e.options, {"--sweeps", "100", run_resumed.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        const fs::path resumed = fresh_dir("mpi resumed " + e.name);
        r = mpirun(joined(kMpi, joined(e.options, {"--sweeps", "200", resumed.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        ASSERT_TRUE(fs::exists(resumed / "replica-0" / "Engine_S=200_.txt"));
        r = mpirun(joined(kMpiResume, joined(e.options, {"--sweeps", "100", resumed.string()})));
        ASSERT_EQ(r.status, 0) << e.name << r.err;
        cases.push_back({"quorvex-run-mpi, resumed at 200, " + e.name, resumed / "replica-0", run_resumed});
    }

    if (qvtest::emulator().empty()) {  // the package runs on the build machine's Python only
        const fs::path python = fresh_dir("python");
        std::vector<std::string> args = {"-m", "quorvex", "run"};
        args.insert(args.end(), kRun.begin(), kRun.end());
        args.push_back(python.string());
        const auto r =
            qvtest::run_program("/usr/bin/python3", args, 600, "", false,
                                {"PYTHONPATH=" QV_PYTHONPATH, "QUORVEX_RUN=" QV_RUN_PATH, "PYTHONDONTWRITEBYTECODE=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        cases.push_back({"python3 -m quorvex run", python, reference});
    }

    for (const Case& c : cases) {
        EXPECT_EQ(read(c.files / "timeseries.csv"), read(c.reference / "timeseries.csv")) << c.name;
        EXPECT_EQ(read(c.files / "aggregates.csv"), read(c.reference / "aggregates.csv")) << c.name;
        EXPECT_EQ(summary_without_paths(c.files / "summary.json"), summary_without_paths(c.reference / "summary.json"))
            << c.name;
    }
}

}  // namespace
