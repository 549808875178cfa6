// One engine owns the run: for the same run description and seed,
// quorvex-run, `python3 -m quorvex run` (which starts it) and quorvex-run-mpi
// with one rank and one replica write the same timeseries.csv and
// aggregates.csv byte for byte and the same summary.json (its library path
// and build version aside), and an MPI run stopped and resumed through the engine's state
// files writes what quorvex-run stopped and resumed at the same sweep writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

TEST(Identity, QuorvexRunPythonAndOneMpiReplicaWriteTheSameFiles) {
    const fs::path reference = fresh_dir("quorvex-run");
    auto r = qvtest::run_program(QV_RUN_PATH, with(kRun, {reference.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string series = read(reference / "timeseries.csv");
    ASSERT_EQ(std::count(series.begin(), series.end(), '\n'), 31);  // header and a row every 10 sweeps

    struct Case {
        std::string name;
        fs::path files;      // where the run's timeseries.csv, aggregates.csv and summary.json are
        fs::path reference;  // quorvex-run's run of the same sweeps
    };
    std::vector<Case> cases;

    const fs::path mpi = fresh_dir("mpi");
    r = mpirun(with(kMpi, {mpi.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    cases.push_back({"quorvex-run-mpi, one rank", mpi / "replica-0", reference});

    // Stopped at sweep 200 and resumed for 100 more, by quorvex-run and by
    // the MPI program: the engine's state carries the sampler's generator and
    // the sums on (the library's own generator starts afresh in both).
    const fs::path run_resumed = fresh_dir("quorvex-run-resumed");
    r = qvtest::run_program(QV_RUN_PATH, with(kRun, {"--sweeps", "200", run_resumed.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = qvtest::run_program(QV_RUN_PATH, with(kRunResume, {"--sweeps", "100", run_resumed.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path resumed = fresh_dir("mpi-resumed");
    r = mpirun(with(kMpi, {"--sweeps", "200", resumed.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(resumed / "replica-0" / "Engine_S=200_.txt"));
    r = mpirun(with(kMpiResume, {"--sweeps", "100", resumed.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    cases.push_back({"quorvex-run-mpi, resumed at 200", resumed / "replica-0", run_resumed});

    if (qvtest::emulator().empty()) {  // the package runs on the build machine's Python only
        const fs::path python = fresh_dir("python");
        std::vector<std::string> args = {"-m", "quorvex", "run"};
        args.insert(args.end(), kRun.begin(), kRun.end());
        args.push_back(python.string());
        r = qvtest::run_program("/usr/bin/python3", args, 600, "", false,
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
