// quorvex-run-mpi: ensembles of thermal runs on MPI, one replica per rank.
//
//   mpirun -np K quorvex-run-mpi --temperatures T1,...,TK RUN_DIR   parallel tempering
//   mpirun -np K quorvex-run-mpi --replicas [--temperature T] RUN_DIR
//
// Every rank loads the library itself (the library keeps one generator per
// loaded copy) and works in RUN_DIR/replica-<k>/.  Ranks talk only through
// MPI.  Rank 0 checks the whole command and the run directory before any
// rank writes, and writes the ensemble's own files.
#include <mpi.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ensemble.h"
#include "quorvex/analyzers.h"
#include "quorvex/engine.h"
#include "quorvex/files.h"
#include "host/configuration.h"
#include "host/description.h"
#include "quorvex/observables.h"
#include "quorvex/sampler.h"
#include "quorvex/statistics.h"
#include "quorvex/summary.h"
#include "quorvex/system.h"
#include "quorvex/timeseries.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

constexpr int kExitBadInput = 2;
constexpr const char* kStateFile = "ensemble.state";
constexpr const char* kReplicaFile = "replica.txt";

const char* const kUsage =
    "Usage: mpirun -np K quorvex-run-mpi (--temperatures T1,...,TK | --replicas) [options] RUN_DIR\n"
    "\n"
    "Runs K replicas of the system described by RUN_DIR/_init.dat (built-in defaults\n"
    "when absent) with the thermal engine, one replica per MPI rank, each in\n"
    "RUN_DIR/replica-<k>/.\n"
    "  --temperatures LIST  parallel tempering: one temperature per rank, increasing;\n"
    "                       neighbouring temperatures attempt an exchange every\n"
    "                       --exchange-every sweeps, even and odd pairs in turn\n"
    "  --replicas           K independent replicas at --temperature with different seeds\n"
    "  --temperature T      temperature of --replicas (default: _run.dat's, else 1)\n"
    "  --exchange-every X   sweeps between exchange rounds (default 10)\n"
    "  --sweeps S           sweeps of this run (default: line 5 of _init.dat)\n"
    "  --sample-every N     sweeps between samples of the time series (default: _run.dat's,\n"
    "                       else 10, as quorvex-run)\n"
    "  --equilibrate N      sweeps left out of the statistics (default: the first 20 %;\n"
    "                       --equilibration, its earlier name, is still read)\n"
    "  --checkpoint-every C sweeps between snapshots of the whole ensemble\n"
    "                       (default: line 6 of _init.dat; 0: at the end only)\n"
    "  --seed K             seed of the ensemble (default 1; on --resume the run's own)\n"
    "  --resume             continue the ensemble from its last snapshot for S more sweeps\n"
    "  --library PATH       the library file (default: Quorvex.so of an installation\n"
    "                       (../Quorvex.so from this program), else the one it was built with)\n"
    "  --version            the program's version and the commit it was built from\n"
    "  --help               this text\n";

// An installed program sits in <libdir>/quorvex/bin/ beside its library in
// <libdir>/quorvex/; in a build tree it loads the library it was built with.
std::string default_library() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::is_regular_file(exe.parent_path().parent_path() / "Quorvex.so", ec))
        return (exe.parent_path().parent_path() / "Quorvex.so").string();
    return QV_BUILT_LIBRARY;
}

struct Options {
    std::string run_dir;
    std::optional<std::vector<double>> temperatures;
    bool replicas = false;
    std::optional<double> temperature;  // default: the description's (_run.dat)
    int64_t exchange_every = 10;
    std::optional<int64_t> sweeps, equilibration, checkpoint_every, sample_every;
    std::optional<uint64_t> seed;
    bool resume = false;
    std::string library = default_library();
    std::vector<std::string> notes;  // about the command line
};

int64_t whole_option(const std::string& name, const std::string& text, int64_t lo) {
    int64_t v = 0;
    if (!host::parse_whole(text, v) || v < lo)
        throw std::invalid_argument(name + " needs a whole number of at least " + std::to_string(lo) + ", not \"" +
                                    text + "\"");
    return v;
}

// Throws std::invalid_argument with the message for the user.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--temperatures")
            o.temperatures = qvmpi::parse_temperatures(value());
        else if (a == "--replicas")
            o.replicas = true;
        else if (a == "--temperature") {
            const std::string t = value();
            double v = 0;
            if (!host::parse_real(t, v)) throw std::invalid_argument("--temperature \"" + t + "\" is no number");
            o.temperature = v;
        } else if (a == "--exchange-every")
            o.exchange_every = whole_option(a, value(), 1);
        else if (a == "--sweeps")
            o.sweeps = whole_option(a, value(), 1);
        else if (a == "--sample-every")
            o.sample_every = whole_option(a, value(), 1);
        else if (a == "--equilibrate")
            o.equilibration = whole_option(a, value(), 0);
        else if (a == "--equilibration") {  // quorvex-run's name is the one to use
            o.equilibration = whole_option(a, value(), 0);
            o.notes.push_back("--equilibration is read as --equilibrate, the name quorvex-run uses");
        } else if (a == "--checkpoint-every")
            o.checkpoint_every = whole_option(a, value(), 0);
        else if (a == "--seed")
            o.seed = static_cast<uint64_t>(whole_option(a, value(), 0));
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--library")
            o.library = value();
        else if (!a.empty() && a[0] == '-')
            throw std::invalid_argument("unknown option " + a);
        else if (o.run_dir.empty())
            o.run_dir = a;
        else
            throw std::invalid_argument("one run directory only (" + o.run_dir + ", then " + a + ")");
    }
    if (o.run_dir.empty()) throw std::invalid_argument("no run directory given");
    if (o.temperatures.has_value() == o.replicas)
        throw std::invalid_argument("give either --temperatures or --replicas");
    return o;
}

// ---- MPI helpers -----------------------------------------------------------

int g_rank = 0, g_ranks = 1;

void bcast_text(std::string& s) {
    int64_t n = static_cast<int64_t>(s.size());
    MPI_Bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    s.resize(static_cast<size_t>(n));
    MPI_Bcast(s.data(), static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
}

// Every rank's text, on rank 0 (empty elsewhere).
std::vector<std::string> gather_text(const std::string& s) {
    const int n = static_cast<int>(s.size());
    std::vector<int> sizes(static_cast<size_t>(g_ranks)), offsets(sizes.size());
    MPI_Gather(&n, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string all;
    if (g_rank == 0) {
        int total = 0;
        for (size_t r = 0; r < sizes.size(); ++r) offsets[r] = total, total += sizes[r];
        all.resize(static_cast<size_t>(total));
    }
    MPI_Gatherv(s.data(), n, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<std::string> out;
    if (g_rank == 0)
        for (size_t r = 0; r < sizes.size(); ++r)
            out.push_back(all.substr(static_cast<size_t>(offsets[r]), static_cast<size_t>(sizes[r])));
    return out;
}

// Every rank's row of `width` doubles, on rank 0, rank after rank.
std::vector<double> gather_rows(const std::vector<double>& row) {
    std::vector<double> all(g_rank == 0 ? row.size() * static_cast<size_t>(g_ranks) : 0);
    MPI_Gather(row.data(), static_cast<int>(row.size()), MPI_DOUBLE, all.data(), static_cast<int>(row.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

// ---- Files -----------------------------------------------------------------

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) { quorvex::write_atomically(p.string(), text); }

fs::path replica_dir(const fs::path& run, int k) { return run / ("replica-" + std::to_string(k)); }
fs::path temperature_dir(const fs::path& run, int slot) { return run / ("temperature-" + std::to_string(slot)); }

// ---- The plan of a run, settled by rank 0 and shared with every rank ------

struct Plan {
    Options options;
    host::Description description;
    std::string init_text;  // the _init.dat every replica gets
    std::string run_text;   // the run directory's _run.dat, or its default
    qvmpi::Identity identity;
    int64_t first_sweep = 0;  // the sweep the run starts from
    int64_t last_sweep = 0;
    int64_t checkpoint_every = 0;  // 0: at the end only
    SamplingPlan sampling;
    std::string state_text;          // the checkpoint resumed from (empty for a fresh run)
    std::vector<std::string> notes;  // warnings of the description's checks (rank 0)
    bool tempering() const { return identity.mode == "tempering"; }
};

// The ensemble's checkpoint: the identity, the sweep, the ladder and the
// exchange generator, one per line; each replica's engine keeps its own
// state (generator, time series' sums) in its Engine_S=<S>_.txt.
struct Checkpoint {
    qvmpi::Identity identity;
    int64_t sweep = 0;
    std::string ladder, exchange;

    std::string to_text() const {
        return identity.to_text() + "\nsweep " + std::to_string(sweep) + "\n" + ladder + "\nexchange " + exchange +
               "\n";
    }
    static Checkpoint from_text(const std::string& text) {
        std::istringstream in(text);
        std::string line, word;
        Checkpoint c;
        auto next = [&]() {
            if (!std::getline(in, line)) throw std::invalid_argument("the ensemble's checkpoint is cut short");
            return line;
        };
        c.identity = qvmpi::Identity::from_text(next());
        std::istringstream sw(next());
        if (!(sw >> word >> c.sweep) || word != "sweep" || c.sweep < 0)
            throw std::invalid_argument("the ensemble's checkpoint has no sweep");
        c.ladder = next();
        c.exchange = next().substr(std::string("exchange ").size());
        return c;
    }
};

// The options that are fields of the description put into it, on every
// rank alike, so that summary.json records them as quorvex-run does.
void apply_options(const Options& o, int64_t sweeps, int64_t checkpoint_every, host::Description& d) {
    d.sweeps = sweeps;
    d.interval = checkpoint_every;
    if (o.sample_every) d.sample_every = *o.sample_every;
    if (o.equilibration) d.equilibrate = *o.equilibration;
    if (o.replicas && o.temperature) d.temperature = *o.temperature;
    if (o.temperatures && o.temperatures->size() == 1) d.temperature = o.temperatures->front();
}

// "_run.dat" of the run directory (sampling, moves, driver, temperature of
// --replicas), else its built-in default.
std::string read_run_file(const fs::path& run, host::Description& d, std::string& run_text) {
    const fs::path file = run / "_run.dat";
    const std::optional<std::string> text = read_text(file);
    if (!text) {
        if (fs::exists(file)) return "cannot read " + file.string();
        run_text = host::default_run_text(d);
        return "";
    }
    run_text = *text;
    std::string error;
    if (!host::parse_run(*text, d, error)) return error;
    return "";
}

std::string read_description(const fs::path& run, host::Description& d, std::string& init_text) {
    const fs::path init = run / "_init.dat";
    const std::optional<std::string> text = read_text(init);
    if (!text) {
        if (fs::exists(init)) return "cannot read " + init.string();
        init_text = host::default_init_text(d);
        return "";
    }
    init_text = *text;
    std::string error;
    if (!host::parse_init(*text, d, error)) return error;
    return "";
}

// Replica directories and checkpoint of an earlier run in RUN_DIR.
std::vector<std::string> earlier_run_files(const fs::path& run) {
    std::vector<std::string> found;
    if (!fs::is_directory(run)) return found;
    for (const auto& e : fs::directory_iterator(run)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("replica-", 0) == 0 || name.rfind("temperature-", 0) == 0 || name == kStateFile)
            found.push_back(name);
    }
    return found;
}

std::string check_replica_identity(const fs::path& run, int k, const qvmpi::Identity& id) {
    const fs::path f = replica_dir(run, k) / kReplicaFile;
    const std::optional<std::string> text = read_text(f);
    if (!text) return replica_dir(run, k).string() + " does not belong to this ensemble: it has no " + kReplicaFile;
    try {
        const std::string diff = id.difference(qvmpi::Identity::from_text(text->substr(0, text->find('\n'))));
        if (!diff.empty()) return replica_dir(run, k).string() + " belongs to another run (" + diff + ")";
    } catch (const std::invalid_argument& e) {
        return f.string() + ": " + e.what();
    }
    return "";
}

std::string check_resume(Plan& p, const fs::path& run) {
    const std::optional<std::string> text = read_text(run / kStateFile);
    if (!text) return "nothing to resume: " + (run / kStateFile).string() + " is missing";
    Checkpoint c;
    try {
        c = Checkpoint::from_text(*text);
        qvmpi::Ladder::from_text(c.ladder);
    } catch (const std::invalid_argument& e) {
        return (run / kStateFile).string() + ": " + e.what();
    }
    if (!p.options.seed) p.identity.seed = c.identity.seed;
    const std::string diff = c.identity.difference(p.identity);
    if (!diff.empty()) return run.string() + " holds another ensemble: this command gives " + diff;
    for (int k = 0; k < p.identity.replicas; ++k) {
        const std::string bad = check_replica_identity(run, k, p.identity);
        if (!bad.empty()) return bad;
        const fs::path dir = replica_dir(run, k);
        if (read_text(dir / "_init.dat") != p.init_text)
            return (run / "_init.dat").string() + " differs from the description " + dir.string() + " ran with";
        if (!fs::exists(dir / host::lattice_file(c.sweep)) || !fs::exists(dir / host::coord_file(c.sweep)))
            return dir.string() + " lacks the snapshot of sweep " + std::to_string(c.sweep);
        if (!fs::exists(dir / Engine::state_file(c.sweep)))
            return dir.string() + " lacks the engine's state of sweep " + std::to_string(c.sweep) + " (" +
                   Engine::state_file(c.sweep) + ")";
    }
    if (fs::exists(replica_dir(run, p.identity.replicas)))
        return replica_dir(run, p.identity.replicas).string() + " belongs to a run with more replicas";
    p.first_sweep = c.sweep;
    p.state_text = *text;
    return "";
}

// Everything that can be refused before a file is written.  Rank 0 only.
std::string prepare(Plan& p, int argc, char** argv) {
    try {
        p.options = parse_options(argc, argv);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what()) + "\n\n" + kUsage;
    }
    const Options& o = p.options;
    p.identity.replicas = g_ranks;
    p.identity.seed = o.seed.value_or(1);
    if (o.temperatures) {
        p.identity.mode = "tempering";
        p.identity.temperatures = *o.temperatures;
        const std::string bad = qvmpi::check_ladder(*o.temperatures, g_ranks);
        if (!bad.empty()) return bad;
    } else {
        p.identity.mode = "replicas";
        if (g_ranks < 2) return "--replicas needs at least 2 ranks (mpirun -np K with K >= 2)";
        try {
            validate_temperature(o.temperature.value_or(1.0));
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    if (g_ranks > 65536) return "at most 65536 ranks";
    const fs::path run = o.run_dir;
    if (fs::exists(run) && !fs::is_directory(run)) return run.string() + " is not a directory";
    if (fs::is_directory(run)) {
        const std::string foreign = qvmpi::foreign_in_ensemble(run.string());
        if (!foreign.empty()) return foreign + ": an ensemble run writes only files of its own";
    }
    std::string bad = read_description(run, p.description, p.init_text);
    if (!bad.empty()) return bad;
    bad = read_run_file(run, p.description, p.run_text);
    if (!bad.empty()) return bad;
    if (!o.temperatures) p.identity.temperatures = {o.temperature.value_or(p.description.temperature)};
    bad = host::check(p.description, 0, p.notes);
    if (!bad.empty()) return bad;
    p.notes.insert(p.notes.end(), o.notes.begin(), o.notes.end());
    try {
        Energies{p.description.e_tail, p.description.e_head}.validate();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    if (o.resume) {
        bad = check_resume(p, run);
        if (!bad.empty()) return bad;
    } else {
        const std::vector<std::string> earlier = earlier_run_files(run);
        if (!earlier.empty())
            return run.string() + " already holds an ensemble run (" + earlier.front() +
                   "): add --resume to continue it, or choose a new directory";
    }
    const int64_t sweeps = o.sweeps.value_or(p.description.sweeps);
    if (sweeps < 1) return "the run has no sweeps";
    p.last_sweep = p.first_sweep + sweeps;
    p.checkpoint_every = o.checkpoint_every.value_or(p.description.interval);
    apply_options(o, sweeps, p.checkpoint_every, p.description);
    const host::Description& d = p.description;
    try {
        p.sampling = plan_sampling(p.last_sweep, d.sample_every,
                                   d.equilibrate >= 0 ? std::optional<int64_t>(d.equilibrate) : std::nullopt);
        p.sampling.equilibration = host::equilibration_sweeps(d, p.last_sweep);  // as quorvex-run cuts
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Shares rank 0's plan: every rank parses the same command line, then takes
// the settled values from rank 0.
void share_plan(Plan& p, int argc, char** argv) {
    std::string text;
    if (g_rank == 0) {
        std::ostringstream s;
        s << p.identity.to_text() << '\n'
          << p.first_sweep << ' ' << p.last_sweep << ' ' << p.checkpoint_every << ' ' << p.sampling.sample_every << ' '
          << p.sampling.equilibration << '\n';
        text = s.str();
    }
    bcast_text(text);
    bcast_text(p.init_text);
    bcast_text(p.run_text);
    bcast_text(p.state_text);
    if (g_rank == 0) return;
    p.options = parse_options(argc, argv);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    p.identity = qvmpi::Identity::from_text(line);
    in >> p.first_sweep >> p.last_sweep >> p.checkpoint_every >> p.sampling.sample_every >> p.sampling.equilibration;
    std::string error;
    host::parse_init(p.init_text, p.description, error);
    host::parse_run(p.run_text, p.description, error);
    apply_options(p.options, p.last_sweep - p.first_sweep, p.checkpoint_every, p.description);
}

// Rank 0 lays out a fresh run directory; every rank then works in its own.
void lay_out(const Plan& p) {
    const fs::path run = p.options.run_dir;
    if (g_rank == 0 && p.state_text.empty()) {
        fs::create_directories(run);
        for (int k = 0; k < g_ranks; ++k) {
            const fs::path dir = replica_dir(run, k);
            fs::create_directory(dir);
            write_text(dir / "_init.dat", p.init_text);
            write_text(dir / "_strategy.dat", host::default_strategy_text(p.description));
            write_text(dir / "_run.dat", p.run_text);
            write_text(dir / kReplicaFile, p.identity.to_text() + "\nreplica " + std::to_string(k) + "\n");
        }
        if (p.tempering())
            for (int s = 0; s < g_ranks; ++s) fs::create_directory(temperature_dir(run, s));
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// ---- The run ---------------------------------------------------------------

const std::vector<std::string> kQuantities = {"energy", "tail_tail", "head_head", "r2", "rg2"};
// Samples a rank holds at most before they go to rank 0 (doubles).
constexpr size_t kMaxPendingValues = 1 << 16;

std::vector<double> measure(const Sampler& s, const System& sys) {
    const Contacts c = s.contacts();
    const ChainSize size = chain_size(sys.view());
    return {s.energy(), static_cast<double>(c.tail_tail), static_cast<double>(c.head_head), size.r2, size.rg2};
}

// The library writes progress lines on standard output; each rank sends them
// to its replica's "library.log", and rank 0 keeps the console for itself.
std::FILE* take_console() {
    std::fflush(stdout);
    const int console = dup(1);
    std::FILE* log = nullptr;
    try {
        log = quorvex::fopen_own("library.log", true);
    } catch (const std::exception&) {
    }
    if (console < 0 || !log) throw std::runtime_error("cannot open library.log");
    dup2(fileno(log), 1);
    std::fclose(log);
    return fdopen(console, "w");
}

// Wall-clock seconds of the sweeps, of the exchange rounds (waiting for the
// slowest rank included), of the exchanges themselves and of the whole loop;
// processor seconds of the loop.  A round's own cost is the time the rank that
// arrived last spent in it: that rank waited for nobody, so its round time is
// the gather and the decision alone.  Each rank sends its previous round's
// time with its energy, so the minimum comes at no extra meeting.
struct Timing {
    double sweeps = 0, exchanges = 0, exchange_cost = 0, total = 0, processor = 0;
};

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The samples of the per-temperature time series: each row waits on its
// rank, with the temperature slot its replica held, until the ranks meet.
class TemperatureSamples : public Analyzer {
public:
    TemperatureSamples(const qvmpi::Ladder& ladder, std::vector<double>& pending)
        : ladder_(ladder), pending_(pending) {}
    void analyze(const Engine& engine, int64_t sweep) override {
        const std::vector<double> row = measure(engine.sampler(), engine.system());
        pending_.push_back(static_cast<double>(sweep));
        pending_.push_back(static_cast<double>(ladder_.slot_of(g_rank)));
        pending_.insert(pending_.end(), row.begin(), row.end());
    }

private:
    const qvmpi::Ladder& ladder_;
    std::vector<double>& pending_;
};

// One replica's run, on its rank, in its replica's directory (the run
// directory is absolute by then).  The replica is an Engine with the
// analyzers quorvex-run registers (the time series, the fold); the sweeps
// between exchange rounds and checkpoints are Engine::run calls.
class Run {
public:
    Run(const Plan& p, Library& lib)
        : p_(p), run_(p.options.run_dir), lib_(lib), ladder_(ladder_temperatures(p)), exchange_gen_(p.identity.seed) {
        const host::Description& d = p.description;
        const Sizes sizes{static_cast<int32_t>(d.molecules), static_cast<int32_t>(d.segments),
                          static_cast<int32_t>(d.heads), static_cast<int32_t>(d.edge)};
        std::optional<EngineState> state;
        if (!p.state_text.empty()) {
            const Checkpoint c = Checkpoint::from_text(p.state_text);
            ladder_ = qvmpi::Ladder::from_text(c.ladder);
            std::istringstream(c.exchange) >> exchange_gen_;
            state = Engine::read_state(Engine::state_file(c.sweep));
            if (state->sweep != c.sweep)
                throw std::runtime_error(Engine::state_file(c.sweep) + " holds the state of sweep " +
                                         std::to_string(state->sweep));
            last_checkpoint_ = c.sweep;
        }
        host::Description mine = d;
        mine.temperature = ladder_.temperature_of(g_rank);
        mine.anneal_sweeps = 0;
        SamplerConfig config = host::sampler_config(mine, qvmpi::replica_seed(p.identity.seed, g_rank), p.first_sweep);
        engine_ = std::make_unique<Engine>(lib_, std::make_unique<System>(sizes), config, host::schedule(mine),
                                           p.first_sweep);
        if (state)
            engine_->load_snapshot();
        else
            engine_->grow();
        engine_->start_sampler();
        const std::string fault = engine_->system().check();
        if (!fault.empty()) throw std::runtime_error("the configuration is inconsistent: " + fault);
        // The steps in quorvex-run's order: the time series, then the fold at
        // every checkpoint (the fold moves chains, and so the moves after it).
        auto measure = std::make_unique<Measurements>(p.sampling.equilibration);
        std::string note = measure->open(state.has_value(), p.first_sweep);
        if (!note.empty()) std::fprintf(stderr, "quorvex-run-mpi: replica %d: note: %s\n", g_rank, note.c_str());
        measure_ = &engine_->add(std::move(measure), Trigger::every(p.sampling.sample_every));
        if (p.tempering())
            engine_->add(std::make_unique<TemperatureSamples>(ladder_, pending_),
                         Trigger::every(p.sampling.sample_every));
        std::vector<int64_t> checkpoints;
        for (int64_t s = p.first_sweep + 1; s <= p.last_sweep; ++s)
            if (checkpoint_due(s)) checkpoints.push_back(s);
        engine_->add_fold(Trigger::at(checkpoints));
        // As quorvex-run: a --seed given on resume starts the generator anew.
        if (state) engine_->restore(*state, p.options.seed.has_value());
    }

    void open_series(std::FILE* console) {
        if (!p_.tempering()) return;
        if (g_rank == 0) {
            std::vector<std::string> columns = {"sweep", "replica"};
            columns.insert(columns.end(), kQuantities.begin(), kQuantities.end());
            for (int s = 0; s < g_ranks; ++s)
                series_.push_back(open(temperature_dir(run_, s) / "timeseries.csv", columns, console));
            std::vector<std::string> walk = {"sweep"};
            for (int k = 0; k < g_ranks; ++k) walk.push_back("replica-" + std::to_string(k));
            walks_.emplace(open(run_ / "walks.csv", walk, console));
        }
    }

    Timing go() {
        Timing t;
        double last_round = 0;
        int64_t rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        const double processor_start = processor_seconds();
        const int64_t x = p_.options.exchange_every;
        while (engine_->sweep() < p_.last_sweep) {
            // The sweeps up to the next exchange round, checkpoint or the end.
            int64_t next = p_.last_sweep;
            if (p_.tempering()) next = std::min(next, (engine_->sweep() / x + 1) * x);
            if (p_.checkpoint_every > 0)
                next = std::min(next, (engine_->sweep() / p_.checkpoint_every + 1) * p_.checkpoint_every);
            const auto a = std::chrono::steady_clock::now();
            engine_->run(next - engine_->sweep());
            const auto b = std::chrono::steady_clock::now();
            t.sweeps += std::chrono::duration<double>(b - a).count();
            const bool exchanging = p_.tempering() && next % x == 0;
            if (exchanging) {
                t.exchange_cost += exchange(last_round, next);
                last_round = std::chrono::duration<double>(std::chrono::steady_clock::now() - b).count();
                t.exchanges += last_round;
                ++rounds;
            }
            // Samples travel to rank 0 when the ranks meet anyway (an exchange
            // round or a checkpoint), so that sampling adds no meeting.
            const bool checkpointing = checkpoint_due(next);
            if (p_.tempering() && (exchanging || checkpointing || pending_.size() >= kMaxPendingValues))
                flush_samples();
            if (checkpointing) checkpoint(next);
        }
        t.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.processor = processor_seconds() - processor_start;
        qvmpi::wait_for_all(MPI_COMM_WORLD);  // ranks finish apart
        attribute_moves();
        if (rounds > 0) {  // the last round's own cost (every rank held the same rounds)
            double cheapest = 0;
            MPI_Allreduce(&last_round, &cheapest, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
            t.exchange_cost += cheapest;
        }
        series_.clear();
        walks_.reset();
        return t;
    }

    // The replica's own aggregates.csv and summary.json, as quorvex-run
    // writes them, when it sampled one temperature (independent replicas, or
    // tempering on one rank): a replica that moved between temperatures has
    // its results in the temperature-<s>/ directories instead.
    void finish_replica() {
        if (ladder_.slots() > 1 && p_.tempering()) return;
        const host::Description& d = p_.description;
        measure_->finish(host::run_summary(d, p_.first_sweep, p_.last_sweep,
                                           qvmpi::replica_seed(p_.identity.seed, g_rank), p_.options.library));
    }

    const qvmpi::Ladder& ladder() const { return ladder_; }

    // The moves of every replica summed over the ranks per temperature slot
    // (on rank 0; the others get an empty list).
    std::vector<MoveCounters> moves_by_slot() const {
        const size_t slots = by_slot_.size(), n = 2 * kMoveTypes;
        std::vector<int64_t> mine(slots * n), all(slots * n);
        for (size_t s = 0; s < slots; ++s)
            for (size_t t = 0; t < kMoveTypes; ++t) {
                mine[s * n + t] = by_slot_[s].attempted[t];
                mine[s * n + kMoveTypes + t] = by_slot_[s].accepted[t];
            }
        MPI_Reduce(mine.data(), all.data(), static_cast<int>(mine.size()), MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
        std::vector<MoveCounters> out;
        if (g_rank != 0) return out;
        out.resize(slots);
        for (size_t s = 0; s < slots; ++s)
            for (size_t t = 0; t < kMoveTypes; ++t) {
                out[s].attempted[t] = all[s * n + t];
                out[s].accepted[t] = all[s * n + kMoveTypes + t];
            }
        return out;
    }

private:
    static std::vector<double> ladder_temperatures(const Plan& p) {
        return p.tempering() ? p.identity.temperatures
                             : std::vector<double>(static_cast<size_t>(g_ranks), p.identity.temperatures[0]);
    }

    bool checkpoint_due(int64_t sweep) const {
        return sweep == p_.last_sweep || (p_.checkpoint_every > 0 && sweep % p_.checkpoint_every == 0);
    }

    TimeSeriesWriter open(const fs::path& path, const std::vector<std::string>& columns, std::FILE* console) {
        if (p_.state_text.empty()) return TimeSeriesWriter(path.string(), columns);
        std::string note;
        TimeSeriesWriter w = TimeSeriesWriter::resume(path.string(), columns, p_.first_sweep, note);
        if (!note.empty() && console) std::fprintf(console, "%s: %s\n", path.string().c_str(), note.c_str());
        return w;
    }

    // One exchange round after `sweep`; sends this rank's time in the
    // previous round along and returns that round's own cost (the shortest of
    // those times).  A sample of `sweep` goes under the slot after the round,
    // the temperature the configuration goes on at.
    double exchange(double previous_round, int64_t sweep) {
        const double mine[2] = {engine_->sampler().energy(), previous_round};
        std::vector<double> all(2 * static_cast<size_t>(g_ranks));
        qvmpi::wait_for_all(MPI_COMM_WORLD);
        MPI_Allgather(mine, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, MPI_COMM_WORLD);
        std::vector<double> energies(static_cast<size_t>(g_ranks));
        double cheapest = all[1];
        for (size_t k = 0; k < energies.size(); ++k) {
            energies[k] = all[2 * k];
            cheapest = std::min(cheapest, all[2 * k + 1]);
        }
        attribute_moves();
        ladder_.exchange(energies, exchange_gen_);
        engine_->set_temperature(ladder_.temperature_of(g_rank));
        const size_t width = 2 + kQuantities.size();
        if (pending_.size() >= width && pending_[pending_.size() - width] == static_cast<double>(sweep))
            pending_[pending_.size() - width + 1] = static_cast<double>(ladder_.slot_of(g_rank));
        return cheapest;
    }

    // Rank 0 writes the samples every rank holds (the same sweeps on every
    // rank): each row into the time series of the temperature it was taken
    // at, and each sweep's temperatures into the walks.
    void flush_samples() {
        const size_t width = 2 + kQuantities.size();  // sweep, slot, quantities
        const size_t rows = pending_.size() / width;
        const std::vector<double> all = gather_rows(pending_);
        pending_.clear();
        if (g_rank != 0) return;
        for (size_t i = 0; i < rows; ++i) {
            const double sweep = all[i * width];
            std::vector<double> walk = {sweep};
            for (size_t k = 0; k < static_cast<size_t>(g_ranks); ++k) {
                const double* r = &all[(k * rows + i) * width];
                std::vector<double> out = {sweep, static_cast<double>(k)};
                out.insert(out.end(), r + 2, r + width);
                series_[static_cast<size_t>(r[1])].append(out);
                walk.push_back(ladder_.temperatures()[static_cast<size_t>(r[1])]);
            }
            walks_->append(walk);
        }
    }

    // Every replica writes its engine's state (Engine_S=<S>_.txt, as
    // quorvex-run) and its snapshot; rank 0 then records the ensemble's state
    // (ladder and exchange generator) beside them, and the previous
    // checkpoint's files go.
    void checkpoint(int64_t sweep) {
        engine_->save_state(Engine::state_file(sweep));
        std::fflush(stdout);
        const Sizes& z = engine_->system().sizes();
        lib_.fn()._Dump(z.molecules, z.segments, z.edge, engine_->system().lattice(), engine_->system().table(), 0.0,
                        static_cast<double>(sweep), 0);
        std::fflush(stdout);
        qvmpi::wait_for_all(MPI_COMM_WORLD);
        if (g_rank == 0) {
            std::ostringstream gen;
            gen << exchange_gen_;
            const Checkpoint c{p_.identity, sweep, ladder_.to_text(), gen.str()};
            write_text(run_ / kStateFile, c.to_text());
        }
        MPI_Barrier(MPI_COMM_WORLD);
        if (last_checkpoint_ && *last_checkpoint_ != sweep) {
            fs::remove(host::lattice_file(*last_checkpoint_));
            fs::remove(host::coord_file(*last_checkpoint_));
            fs::remove(Engine::state_file(*last_checkpoint_));
        }
        last_checkpoint_ = sweep;
    }

    const Plan& p_;
    fs::path run_;
    Library& lib_;
    qvmpi::Ladder ladder_;
    std::mt19937_64 exchange_gen_;
    std::unique_ptr<Engine> engine_;
    Measurements* measure_ = nullptr;
    std::vector<TimeSeriesWriter> series_;
    std::optional<TimeSeriesWriter> walks_;
    std::vector<double> pending_;  // samples not yet sent to rank 0, rows of sweep, slot, quantities
    std::optional<int64_t> last_checkpoint_;
    std::vector<MoveCounters> by_slot_;  // this replica's moves at each temperature slot
    MoveCounters counted_;               // the sampler's counters already in by_slot_

    // Puts the moves since the last call under the slot the replica holds.
    void attribute_moves() {
        if (by_slot_.empty()) by_slot_.resize(static_cast<size_t>(ladder_.slots()));
        by_slot_[static_cast<size_t>(ladder_.slot_of(g_rank))] += engine_->sampler().counters() - counted_;
        counted_ = engine_->sampler().counters();
    }
};

// ---- Results ---------------------------------------------------------------

RunSummary base_summary(const Plan& p, double temperature) {
    RunSummary s;
    s.seed = p.identity.seed;
    s.temperature = temperature;
    s.library = p.options.library;
    const host::Description& d = p.description;
    s.parameters = {{"mode", p.identity.mode},
                    {"replicas", int64_t{p.identity.replicas}},
                    {"molecules", d.molecules},
                    {"segments", d.segments},
                    {"heads", d.heads},
                    {"edge", d.edge},
                    {"e_tail", d.e_tail},
                    {"e_head", d.e_head},
                    {"sweeps", p.last_sweep},
                    {"sample_every", p.sampling.sample_every},
                    {"equilibration", p.sampling.equilibration}};
    if (p.tempering()) s.parameters["exchange_every"] = p.options.exchange_every;
    return s;
}

// The statistics of a time series file, without the bookkeeping columns.
std::vector<std::pair<std::string, Estimate>> quantity_results(const fs::path& file, const Plan& p) {
    std::vector<std::pair<std::string, Estimate>> all =
        summarize(read_timeseries(file.string()), p.sampling.equilibration);
    std::vector<std::pair<std::string, Estimate>> kept;
    for (auto& r : all)
        if (r.first != "replica" && r.first != "temperature") kept.push_back(r);
    return kept;
}

std::string timing_json(const Timing& t, double sweeps_per_second, double per_processor_second, double peak_mb) {
    return "{\"seconds\": " + json_number(t.total) + ", \"sweeps_per_second\": " + json_number(sweeps_per_second) +
           ", \"sweeps_per_processor_second\": " + json_number(per_processor_second) +
           ", \"exchange_share\": " + json_number(t.total > 0 ? t.exchanges / t.total : 0) +
           ", \"exchange_cost_share\": " + json_number(t.total > 0 ? t.exchange_cost / t.total : 0) +
           ", \"peak_memory_mb_per_rank\": " + json_number(peak_mb) +
           ", \"note\": \"one wall-clock measurement of rank 0, no error bar\"}";
}

// The acceptance of every move type at each temperature, on the console
// (binomial error) and as the JSON list "moves" of summary.json (per type:
// attempted, accepted, their share and its binomial error).
std::string report_moves(const std::vector<double>& temperatures, const std::vector<MoveCounters>& moves,
                         std::FILE* console) {
    std::fprintf(
        console,
        "\nmove acceptance over this run's sweeps (summed over the ranks; binomial error, ignores correlation):\n");
    std::string json;
    for (size_t s = 0; s < moves.size(); ++s) {
        std::fprintf(console, "  T = %g:\n", temperatures[s]);
        std::string types;
        for (size_t t = 0; t < kMoveTypes; ++t) {
            const MoveCounters& m = moves[s];
            if (m.attempted[t] == 0) continue;
            const char* name = move_name(static_cast<MoveType>(t));
            const qvmpi::Acceptance a = qvmpi::acceptance(m.accepted[t], m.attempted[t]);
            std::fprintf(console, "    %-12s %s\n", name,
                         qvmpi::acceptance_text(m.accepted[t], m.attempted[t]).c_str());
            types += std::string(types.empty() ? "" : ", ") + "\"" + name +
                     "\": {\"attempted\": " + std::to_string(m.attempted[t]) +
                     ", \"accepted\": " + std::to_string(m.accepted[t]) + ", \"share\": " + json_number(a.ratio) +
                     ", \"share_error\": " + json_number(a.error) + "}";
        }
        json += std::string(s ? ",\n  " : "  ") + "{\"temperature\": " + json_number(temperatures[s]) +
                ", \"types\": {" + types + "}}";
    }
    return json;
}

void report_tempering(const Plan& p, const qvmpi::Ladder& ladder, const std::vector<MoveCounters>& moves,
                      const std::string& timing, std::FILE* console) {
    const fs::path run = p.options.run_dir;
    std::string by_t, pairs;
    std::fprintf(console, "\n");
    for (int s = 0; s < ladder.slots(); ++s) {
        RunSummary sum = base_summary(p, ladder.temperatures()[static_cast<size_t>(s)]);
        sum.results = quantity_results(temperature_dir(run, s) / "timeseries.csv", p);
        write_summary_json((temperature_dir(run, s) / "summary.json").string(), sum);
        by_t += std::string(s ? ",\n  " : "  ") + summary_json(sum);
        const Estimate& h = sum.results[0].second;
        const Estimate& rg = sum.results[4].second;
        std::fprintf(console, "T = %-8g <H> = %s, <Rg2> = %s\n", sum.temperature, format_estimate(h).c_str(),
                     format_estimate(rg).c_str());
    }
    std::fprintf(console, "\nexchange acceptance (binomial error, ignores correlation between rounds):\n");
    for (int s = 0; s + 1 < ladder.slots(); ++s) {
        const qvmpi::Acceptance a = qvmpi::acceptance(ladder.accepted(s), ladder.attempted(s));
        std::fprintf(console, "  %g <-> %g: %s\n", ladder.temperatures()[static_cast<size_t>(s)],
                     ladder.temperatures()[static_cast<size_t>(s) + 1],
                     qvmpi::acceptance_text(ladder.accepted(s), ladder.attempted(s)).c_str());
        pairs += std::string(s ? ",\n    " : "    ") +
                 "{\"low\": " + json_number(ladder.temperatures()[static_cast<size_t>(s)]) +
                 ", \"high\": " + json_number(ladder.temperatures()[static_cast<size_t>(s) + 1]) +
                 ", \"attempted\": " + std::to_string(ladder.attempted(s)) +
                 ", \"accepted\": " + std::to_string(ladder.accepted(s)) + ", \"acceptance\": " + json_number(a.ratio) +
                 ", \"acceptance_error\": " + json_number(a.error) +
                 ", \"acceptance_limit_95\": " + json_number(a.limit) + "}";
    }
    const std::string moves_json = report_moves(ladder.temperatures(), moves, console);
    std::string temps;
    for (size_t s = 0; s < ladder.temperatures().size(); ++s)
        temps += (s ? ", " : "") + json_number(ladder.temperatures()[s]);
    write_text(run / "summary.json",
               "{\n\"mode\": \"tempering\",\n\"version\": \"" + std::string(program_version()) + "\",\n\"seed\": " +
                   std::to_string(p.identity.seed) + ",\n\"replicas\": " + std::to_string(p.identity.replicas) +
                   ",\n\"sweeps\": " + std::to_string(p.last_sweep) +
                   ",\n\"exchange_every\": " + std::to_string(p.options.exchange_every) + ",\n\"temperatures\": [" +
                   temps + "],\n\"pairs\": [\n" + pairs + "\n],\n\"moves\": [\n" + moves_json +
                   "\n],\n\"timing\": " + timing + ",\n\"by_temperature\": [\n" + by_t + "\n]\n}\n");
}

// Each rank summarises its replica; rank 0 merges the means.
void report_replicas(const Plan& p, const std::vector<MoveCounters>& moves_by_slot, const std::string& timing,
                     std::FILE* console) {
    const fs::path run = p.options.run_dir;
    RunSummary sum = base_summary(p, p.identity.temperatures[0]);
    sum.seed = qvmpi::replica_seed(p.identity.seed, g_rank);
    sum.results = quantity_results(replica_dir(run, g_rank) / "timeseries.csv", p);
    const std::vector<std::string> texts = gather_text(summary_json(sum));
    std::vector<double> row;
    for (const auto& r : sum.results) row.insert(row.end(), {r.second.mean, r.second.error});
    const std::vector<double> all = gather_rows(row);
    if (g_rank != 0) return;
    std::fprintf(console, "\n%-10s %-30s %-14s %s\n", "quantity", "mean +- error from the spread", "blocking error",
                 "ratio");
    std::string results;
    for (size_t q = 0; q < sum.results.size(); ++q) {
        std::vector<Estimate> per_replica(static_cast<size_t>(g_ranks));
        for (size_t k = 0; k < per_replica.size(); ++k) {
            per_replica[k].mean = all[k * row.size() + 2 * q];
            per_replica[k].error = all[k * row.size() + 2 * q + 1];
        }
        const qvmpi::Merged m = qvmpi::merge_replicas(per_replica);
        const std::string& name = sum.results[q].first;
        std::fprintf(console, "%-10s %14.6g +- %-12.3g %-14.3g %.2f\n", name.c_str(), m.mean, m.spread_error,
                     m.blocking_error, m.blocking_error > 0 ? m.spread_error / m.blocking_error : NAN);
        results += std::string(q ? ",\n  " : "  ") + "\"" + name + "\": {\"mean\": " + json_number(m.mean) +
                   ", \"spread_error\": " + json_number(m.spread_error) +
                   ", \"blocking_error\": " + json_number(m.blocking_error) + "}";
    }
    std::fprintf(console, "(spread error from %d replicas: itself uncertain by about 1/sqrt(2(K-1)) = %.0f %%)\n",
                 g_ranks, 100.0 / std::sqrt(2.0 * (g_ranks - 1)));
    MoveCounters moves;  // every replica at the one temperature
    for (const MoveCounters& m : moves_by_slot) moves += m;
    const std::string moves_json = report_moves(p.identity.temperatures, {moves}, console);
    std::string by_r;
    for (size_t k = 0; k < texts.size(); ++k) by_r += std::string(k ? ",\n  " : "  ") + texts[k];
    write_text(run / "summary.json",
               "{\n\"mode\": \"replicas\",\n\"version\": \"" + std::string(program_version()) +
                   "\",\n\"seed\": " + std::to_string(p.identity.seed) + ",\n\"replicas\": " + std::to_string(g_ranks) +
                   ",\n\"temperature\": " + json_number(p.identity.temperatures[0]) + ",\n\"sweeps\": " +
                   std::to_string(p.last_sweep) + ",\n\"results\": {\n" + results + "\n},\n\"moves\": [\n" +
                   moves_json + "\n],\n\"timing\": " + timing + ",\n\"by_replica\": [\n" + by_r + "\n]\n}\n");
}

double peak_memory_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in kB
}

void start_line(const Plan& p, std::FILE* console) {
    const host::Description& d = p.description;
    std::string temps;
    for (double t : p.identity.temperatures) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%g", temps.empty() ? "" : ",", t);
        temps += buf;
    }
    std::fprintf(console,
                 "quorvex-run-mpi: %s, %d replicas, T = %s; %lld molecules of %lld segments (%lld heads), EDGE %lld;"
                 " sweeps %lld ... %lld; seed %llu\n",
                 p.tempering() ? "parallel tempering" : "independent replicas", p.identity.replicas, temps.c_str(),
                 static_cast<long long>(d.molecules), static_cast<long long>(d.segments),
                 static_cast<long long>(d.heads), static_cast<long long>(d.edge),
                 static_cast<long long>(p.first_sweep + 1), static_cast<long long>(p.last_sweep),
                 static_cast<unsigned long long>(p.identity.seed));
    for (const std::string& note : p.notes) std::fprintf(console, "note: %s\n", note.c_str());
    std::fflush(console);
}

int run_ensemble(Plan& p) {
    p.options.run_dir = fs::absolute(p.options.run_dir).string();
    lay_out(p);
    fs::current_path(replica_dir(p.options.run_dir, g_rank));
    std::FILE* console = take_console();
    if (g_rank == 0) start_line(p, console);
    Library lib(p.options.library);
    Run run(p, lib);
    run.open_series(g_rank == 0 ? console : nullptr);
    const Timing t = run.go();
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
    run.finish_replica();
    const std::vector<MoveCounters> moves = run.moves_by_slot();
    if (p.tempering()) {
        if (g_rank == 0) report_tempering(p, run.ladder(), moves, timing, console);
    } else {
        report_replicas(p, moves, timing, console);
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_ranks);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "--version") {
            if (g_rank == 0 && std::string(argv[i]) == "--help") std::fputs(kUsage, stdout);
            if (g_rank == 0 && std::string(argv[i]) == "--version")
                std::printf("quorvex-run-mpi %s (built from %s)\n", QV_VERSION, quorvex::program_version());
            MPI_Finalize();
            return 0;
        }
    Plan plan;
    std::string error;
    if (g_rank == 0) error = prepare(plan, argc, argv);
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
