/*
 * Turns the command line and the run files into a checked plan, gives every rank the same plan and
 * creates the directories the replicas run in. The order is prepare on rank 0, share_plan on all
 * ranks, then lay_out on all ranks. prepare reports a problem as a returned message, empty when
 * the plan stands, so that main can broadcast it and all ranks stop together. The plan's texts of
 * the run files and of the checkpoint are what later steps parse, write and compare, and a
 * non-empty checkpoint text marks a resumed run.
 */
#include "plan.h"

#include <mpi.h>

#include <sstream>

#include "comm.h"
#include "quorvex/configuration.h"
#include "quorvex/engine.h"
#include "quorvex/files.h"
#include "quorvex/hamiltonian.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace quorvex;

namespace qvmpi {

// Keeps a file that cannot be opened (nullopt) apart from an empty one (""); read_run_file and
// check_resume rely on the difference.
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

namespace {

// One run file of the run directory ("_init.dat": the box and energies;
// "_run.dat": sampling, moves, driver, temperature of --replicas) read into
// the description, or its built-in default when the file is absent.
std::string read_run_file(const fs::path& file, quorvex::Description& d, std::string& text,
                          bool (*parse)(const std::string&, quorvex::Description&, std::string&),
                          std::string (*default_text)(const quorvex::Description&)) {
    const std::optional<std::string> read = read_text(file);
    if (!read) {
        // A file that is there but cannot be opened is an error; falling through would run the
        // built-in defaults in place of the user's description.
        if (fs::exists(file)) return "cannot read " + file.string();
        // The default is kept as text too, since share_plan broadcasts it and lay_out writes it
        // into every replica's directory.
        text = default_text(d);
        return "";
    }
    text = *read;
    std::string error;
    if (!parse(*read, d, error)) return error;
    return "";
}

// Replica directories and checkpoint of an earlier run in RUN_DIR.
std::vector<std::string> earlier_run_files(const fs::path& run) {
    std::vector<std::string> found;
    // A run directory that does not exist yet holds nothing earlier; iterating over it would
    // throw.
    if (!fs::is_directory(run)) return found;
    for (const auto& e : fs::directory_iterator(run)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("replica-", 0) == 0 || name.rfind("temperature-", 0) == 0 || name == kStateFile)
            found.push_back(name);
    }
    return found;
}

// Returns an empty string when directory k carries this run's identity, otherwise the message for
// the user. A missing identity file, an unreadable identity and a different one each get their own
// message.
std::string check_replica_identity(const fs::path& run, int k, const qvmpi::Identity& id) {
    const fs::path f = replica_dir(run, k) / kReplicaFile;
    const std::optional<std::string> text = read_text(f);
    if (!text) return replica_dir(run, k).string() + " does not belong to this ensemble: it has no " + kReplicaFile;
    try {
        // Only the first line is the identity; lay_out puts "replica <k>" on the second. Without a
        // newline find gives npos and substr takes the whole text.
        const std::string diff = id.difference(qvmpi::Identity::from_text(text->substr(0, text->find('\n'))));
        if (!diff.empty()) return replica_dir(run, k).string() + " belongs to another run (" + diff + ")";
    } catch (const std::invalid_argument& e) {
        return f.string() + ": " + e.what();
    }
    return "";
}

// The molecules a replica's state records against the description, as
// quorvex-run checks them: a grand-canonical box changes its molecules, and
// an empty one has no snapshot.
std::string check_resumed_molecules(const quorvex::Description& d, const fs::path& dir, int64_t sweep) {
    EngineState state;
    try {
        state = Engine::read_state((dir / Engine::state_file(sweep)).string());
    } catch (const std::exception& e) {
        return e.what();
    }
    const std::string bad = quorvex::resumed_molecules_problem(d, state.molecules, sweep);
    return bad.empty() ? "" : dir.string() + ": " + bad;
}

// Checks that the checkpoint and every replica directory belong to this command and agree on one
// sweep, and only then sets first_sweep and state_text. The first problem found is returned.
std::string check_resume(Plan& p, const fs::path& run) {
    const std::optional<std::string> text = read_text(run / kStateFile);
    if (!text) return "nothing to resume: " + (run / kStateFile).string() + " is missing";
    Checkpoint c;
    try {
        c = Checkpoint::from_text(*text);
        // The parsed ladder is discarded: the call is there so that a malformed one is refused
        // here, through the same catch, before any rank starts.
        qvmpi::Ladder::from_text(c.ladder);
    } catch (const std::invalid_argument& e) {
        return (run / kStateFile).string() + ": " + e.what();
    }
    // Must come before the comparison. prepare has put in the default seed 1, so resuming a run of
    // seed 7 without --seed would otherwise be refused as another ensemble.
    if (!p.options.seed) p.identity.seed = c.identity.seed;
    const std::string diff = c.identity.difference(p.identity);
    if (!diff.empty()) return run.string() + " holds another ensemble: this command gives " + diff;
    for (int k = 0; k < p.identity.replicas; ++k) {
        const std::string bad = check_replica_identity(run, k, p.identity);
        if (!bad.empty()) return bad;
        const fs::path dir = replica_dir(run, k);
        // The comparison is byte for byte with the text lay_out wrote; a missing file (nullopt)
        // equals no string and is reported as differing too.
        if (read_text(dir / "_init.dat") != p.init_text)
            return (run / "_init.dat").string() + " differs from the description " + dir.string() + " ran with";
        if (!fs::exists(dir / Engine::state_file(c.sweep)))
            return dir.string() + " lacks the engine's state of sweep " + std::to_string(c.sweep) + " (" +
                   Engine::state_file(c.sweep) + ")";
        const std::string molecules = check_resumed_molecules(p.description, dir, c.sweep);
        if (!molecules.empty()) return molecules;
        if (!fs::exists(dir / quorvex::lattice_file(c.sweep)) || !fs::exists(dir / quorvex::coord_file(c.sweep)))
            return dir.string() + " lacks the snapshot of sweep " + std::to_string(c.sweep);
    }
    // Replicas count from 0, so a run of 4 ends at replica-3 and an existing replica-4 shows that
    // more ranks took part.
    if (fs::exists(replica_dir(run, p.identity.replicas)))
        return replica_dir(run, p.identity.replicas).string() + " belongs to a run with more replicas";
    p.first_sweep = c.sweep;
    p.state_text = *text;
    return "";
}

}  // namespace

std::string prepare(Plan& p, int argc, char** argv) {
    try {
        p.options = parse_options(argc, argv);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what()) + "\n\n" + usage();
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
    }
    // replica_seed gives distinct seeds only for replica numbers below 65536, that is ranks 0 to
    // 65535.
    if (g_ranks > 65536) return "at most 65536 ranks";
    const fs::path run = o.run_dir;
    if (fs::exists(run) && !fs::is_directory(run)) return run.string() + " is not a directory";
    if (fs::is_directory(run)) {
        const std::string foreign = qvmpi::foreign_in_ensemble(run.string());
        if (!foreign.empty()) return foreign + ": an ensemble run writes only files of its own";
    }
    std::string bad =
        read_run_file(run / "_init.dat", p.description, p.init_text, quorvex::parse_init, quorvex::default_init_text);
    if (!bad.empty()) return bad;
    bad = read_run_file(run / "_run.dat", p.description, p.run_text, quorvex::parse_run, quorvex::default_run_text);
    if (!bad.empty()) return bad;
    // Applied after both files, so that a value on the command line overrides the one in the file.
    apply_options(o, p.description);
    if (!o.temperatures) {
        try {
            validate_temperature(p.description.temperature);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        // Known only now, after files and options are merged; it has to be in the identity before
        // check_resume compares it.
        p.identity.temperatures = {p.description.temperature};
    }
    bad = quorvex::check_run(p.description, 0, p.notes);
    if (!bad.empty()) return bad;
    if (p.description.library_driver)
        return "an ensemble samples at temperatures: the library's athermal driver (--driver library) has none";
    // A ladder of one temperature passes, since its replica has no neighbour to exchange with.
    if (p.description.widom > 0 && o.temperatures && o.temperatures->size() > 1)
        return "Widom test insertions (--widom) measure at the temperature of a replica that stays there: run "
               "them with --replicas, or --temperatures with one temperature";
    if (p.description.anneal_sweeps > 0)
        return "an ensemble holds its temperatures: _run.dat anneals over " +
               std::to_string(p.description.anneal_sweeps) + " sweeps";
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
    // --sweeps counts further sweeps: resuming at sweep 1000 with --sweeps 500 gives last_sweep
    // 1500, while the description's sweeps become 500.
    const int64_t sweeps = o.sweeps.value_or(p.description.sweeps);
    if (sweeps < 1) return "the run has no sweeps";
    p.last_sweep = p.first_sweep + sweeps;
    p.description.sweeps = sweeps;
    p.checkpoint_every = p.description.interval;
    const quorvex::Description& d = p.description;
    try {
        // A negative equilibrate stands for "not given" and is passed as nullopt. The
        // equilibration planned here is replaced by the next statement; the sampling interval
        // stays.
        p.sampling = plan_sampling(p.last_sweep, d.sample_every,
                                   d.equilibrate >= 0 ? std::optional<int64_t>(d.equilibrate) : std::nullopt);
        p.sampling.equilibration = quorvex::equilibration_sweeps(d, p.last_sweep);  // as quorvex-run cuts
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Collective: every rank must make the four broadcasts in this order. The other ranks rebuild the
// description from rank 0's texts instead of reading the run directory, so all hold the same one
// even if a file changes meanwhile.
void share_plan(Plan& p, int argc, char** argv) {
    std::string text;
    if (g_rank == 0) {
        std::ostringstream s;
        // The identity takes exactly one line, which getline reads back; the five numbers follow
        // in the order the extraction below expects.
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
    // Not examined afterwards, because rank 0 has already accepted these texts in prepare.
    std::string error;
    quorvex::parse_init(p.init_text, p.description, error);
    quorvex::parse_run(p.run_text, p.description, error);
    apply_options(p.options, p.description);
    // --sweeps is not among the options apply_options puts in, so the count is recovered from the
    // shared range.
    p.description.sweeps = p.last_sweep - p.first_sweep;
}

// Only rank 0 writes, and only for a new run; on resume the directories stay as check_resume found
// them.
void lay_out(const Plan& p) {
    const fs::path run = p.options.run_dir;
    if (g_rank == 0 && p.state_text.empty()) {
        fs::create_directories(run);
        for (int k = 0; k < g_ranks; ++k) {
            const fs::path dir = replica_dir(run, k);
            fs::create_directory(dir);
            write_text(dir / "_init.dat", p.init_text);
            write_text(dir / "_strategy.dat", quorvex::default_strategy_text(p.description));
            write_text(dir / "_run.dat", p.run_text);
            write_text(dir / kReplicaFile, p.identity.to_text() + "\nreplica " + std::to_string(k) + "\n");
        }
        if (p.tempering())
            for (int s = 0; s < g_ranks; ++s) fs::create_directory(temperature_dir(run, s));
    }
    // Holds every rank until the directories exist, since main next changes into the rank's own
    // one and would throw if it were missing.
    wait_for_all(MPI_COMM_WORLD);
}

}  // namespace qvmpi
