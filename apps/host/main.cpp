// quorvex-run: the host program of the Quorvex library.
//
// It loads Quorvex.so as any outside host does and hands the run to the
// engine (quorvex::Engine): the engine grows the chains or reads a snapshot
// back and runs the Monte Carlo sweeps; this program registers what runs
// after them (the time series, the trajectory, the engine's state and, at
// every analysis interval and at the end, the library's micelle search,
// Surface Evolver picture, radial distribution and snapshot) and reports.
// Everything happens in a run directory described by its "_init.dat",
// "_strategy.dat" and "_run.dat".  A run is checked whole before it writes
// anything: a refused run leaves the directory as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/options.h"
#include "host/picture.h"
#include "host/rundir.h"
#include "quorvex/aggregates.h"
#include "quorvex/analyzers.h"
#include "quorvex/configuration.h"
#include "quorvex/description.h"
#include "quorvex/engine.h"
#include "quorvex/files.h"
#include "quorvex/library.h"
#include "quorvex/sampler.h"
#include "quorvex/system.h"
#include "quorvex/trajectory.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_RUN_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr const char* LIBRARY_LOG = "library.log";

// What the library is doing for the host right now.  The library ends the
// process itself on a run-time error (after its own message); the exit
// handler then adds what the run was doing.
std::string g_stage;
int64_t g_run = 0;  // the run's number in the run log, once it has started

void report_stage() {
    if (g_stage.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: the library ended the run %s (its output: %s)\n", g_stage.c_str(), LIBRARY_LOG);
    if (g_run > 0) host::log_event(g_run, "end: the library ended the run " + g_stage);
}

[[noreturn]] void fail(int status, const std::string& message) {
    g_stage.clear();
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: %s\n", message.c_str());
    if (g_run > 0) host::log_event(g_run, "end: failed (exit status " + std::to_string(status) + "): " + message);
    std::exit(status);
}

// The library beside the program (out/<build>/Quorvex.so next to
// out/<build>/apps/quorvex-run), else the one this program was built with.
std::string default_library() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& p : {exe.parent_path().parent_path() / "Quorvex.so", exe.parent_path() / "Quorvex.so"})
            if (fs::is_regular_file(p, ec)) return p.string();
    }
    return QV_BUILT_LIBRARY;
}

// `mpirun -np K quorvex-run --temperatures ...` (or `--replicas`): every
// rank hands its process to the ensemble host beside this program, with the
// same arguments.  That host needs MPI, which quorvex-run itself does not.
void hand_ensembles_to_the_mpi_host(int argc, char** argv) {
    bool ensemble = false;
    for (int i = 1; i < argc; ++i)
        ensemble = ensemble || std::strcmp(argv[i], "--temperatures") == 0 || std::strcmp(argv[i], "--replicas") == 0;
    if (!ensemble) return;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& p :
             {exe.parent_path() / "quorvex-run-mpi", exe.parent_path() / "mpi" / "quorvex-run-mpi"}) {
            if (!fs::is_regular_file(p, ec)) continue;
            const std::string program = p.string();
            std::vector<char*> args(argv, argv + argc + 1);  // with argv's closing null pointer
            args[0] = const_cast<char*>(program.c_str());
            execv(program.c_str(), args.data());
            fail(EXIT_BAD_INPUT, "cannot start " + program + ": " + std::strerror(errno));
        }
    }
    fail(EXIT_BAD_INPUT,
         "--temperatures and --replicas run an MPI ensemble (mpirun -np K quorvex-run ...), which needs "
         "quorvex-run-mpi beside this program; this build has none (build with MPI, Debian: libopenmpi-dev "
         "openmpi-bin)");
}

std::string read_whole(const std::string& name, bool& ok) {
    std::string s;
    ok = false;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    ok = !std::ferror(f);
    std::fclose(f);
    return s;
}

// Replaced whole and atomically: a run killed meanwhile leaves the old text
// or the new one.
void write_whole(const std::string& name, const std::string& text) {
    try {
        quorvex::write_atomically(name, text);
    } catch (const std::exception& e) {
        fail(EXIT_BAD_INPUT, e.what());
    }
}

// One run file as the run will leave it: its text, and whether it must be
// written (absent, or changed by the command line).
struct RunFile {
    const char* name;
    std::string text;
    bool write = false;
    std::string note;
};

// Reads one run file (the built-in default when absent) and puts the
// command-line values into it; writes nothing.
RunFile settle_run_file(const char* name, quorvex::Description& d,
                        bool (*parse)(const std::string&, quorvex::Description&, std::string&),
                        std::string (*defaults)(const quorvex::Description&),
                        std::string (*rewrite)(const std::string&, const quorvex::Description&),
                        void (*apply)(const host::Options&, quorvex::Description&), const host::Options& o,
                        bool present) {
    RunFile f{name, "", false, ""};
    if (!present) {
        const std::string plain = defaults(d);
        apply(o, d);
        f.text = defaults(d);
        f.write = true;
        // "the default" only when the options changed none of its lines.
        f.note = (f.text == plain ? std::string("wrote the default ") : std::string("wrote ")) + name +
                 (f.text == plain ? "" : " with the values of the options");
        return f;
    }
    bool ok = false;
    const std::string text = read_whole(name, ok);
    if (!ok) fail(EXIT_BAD_INPUT, std::string("cannot read ") + name);
    std::string error;
    if (!parse(text, d, error)) fail(EXIT_BAD_INPUT, error);
    apply(o, d);
    f.text = rewrite(text, d);
    f.write = f.text != text;
    if (f.write) f.note = std::string("wrote the command-line values into ") + name;
    return f;
}

// Whether files can be created in `dir`, or in the directory that will hold
// it when it does not exist yet.
std::string unwritable(fs::path absolute, const std::string& dir) {
    std::error_code ec;
    if (absolute.filename().empty()) absolute = absolute.parent_path();  // "run/"
    fs::path probe = absolute;
    while (!fs::exists(probe, ec) && probe != probe.parent_path()) probe = probe.parent_path();
    if (!fs::is_directory(probe, ec))
        return "cannot create the run directory " + dir + ": " + probe.string() + " is not a directory";
    if (probe != absolute && probe != absolute.parent_path())
        return "cannot create the run directory " + dir + ": its parent directory " + absolute.parent_path().string() +
               " does not exist (create it first, or check the path)";
    if (access(probe.c_str(), W_OK | X_OK) != 0) {
        const std::string why = std::strerror(errno);
        return probe == absolute ? "the run directory " + dir + " is not writable: " + why
                                 : "cannot create the run directory " + dir + ": " + why;
    }
    return "";
}

using Listing = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

Listing list_directory() {
    Listing l;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) {
        if (!entry.is_regular_file(ec)) continue;
        l[entry.path().filename().string()] = {entry.file_size(ec), entry.last_write_time(ec)};
    }
    return l;
}

// The files of a run, those that differ only in their sweep ("S=<sweep>_")
// on one line each: "Coord_S=<S>_.txt   S = 1000, 2000".
std::vector<std::string> file_groups(const std::vector<std::string>& names) {
    std::map<std::string, std::vector<int64_t>> groups;
    std::vector<std::string> single;
    for (const std::string& name : names) {
        const size_t at = name.find("S=");
        size_t end = at == std::string::npos ? at : name.find('_', at + 2);
        int64_t sweep = 0;
        if (end != std::string::npos && quorvex::parse_whole(name.substr(at + 2, end - at - 2), sweep)) {
            groups[name.substr(0, at + 2) + "<S>" + name.substr(end)].push_back(sweep);
        } else {
            single.push_back(name);
        }
    }
    std::vector<std::string> lines;
    for (auto& [pattern, sweeps] : groups) {
        std::sort(sweeps.begin(), sweeps.end());
        std::string line = pattern;
        line.resize(std::max<size_t>(line.size() + 2, 34), ' ');
        line += "S = ";
        for (size_t i = 0; i < sweeps.size(); ++i) line += (i ? ", " : "") + std::to_string(sweeps[i]);
        lines.push_back(line);
    }
    lines.insert(lines.end(), single.begin(), single.end());
    return lines;
}

// Everything a run needs, settled and checked before anything is written.
struct Plan {
    quorvex::Description d;
    std::vector<RunFile> files;
    std::vector<std::string> notes;
    bool directory_exists = false;
    bool move_aside = false;  // --overwrite over earlier results
    int64_t first_sweep = 0;
    int64_t run = 1;  // number in the run log
    uint32_t seed = 1;
    std::unique_ptr<quorvex::System> system;  // the arrays, sized and cleared
    quorvex::SamplerConfig sampler;
    std::optional<quorvex::EngineState> state;  // saved beside the snapshot a run resumes from
    bool new_seed = false;                      // --seed given: the generator starts anew
};

Plan plan_run(const host::Options& o) {
    Plan p;
    std::error_code ec;
    const fs::path absolute = fs::absolute(o.run_dir, ec).lexically_normal();
    p.directory_exists = fs::exists(o.run_dir, ec);
    if (p.directory_exists) {
        if (!fs::is_directory(o.run_dir, ec))
            fail(EXIT_BAD_INPUT, "the run directory " + o.run_dir + " is not a directory");
        if (chdir(o.run_dir.c_str()) != 0)
            fail(EXIT_BAD_INPUT, "cannot enter the run directory " + o.run_dir + ": " + std::strerror(errno));
        const std::string irregular = host::irregular_run_file(".");
        if (!irregular.empty()) fail(EXIT_BAD_INPUT, irregular + " (in " + o.run_dir + ")");
        if (o.resume && o.overwrite)
            fail(EXIT_BAD_INPUT, "--overwrite starts a new run; it cannot be given with --resume");
    }
    const auto present = [&](const char* name) { return p.directory_exists && fs::exists(name, ec); };
    p.files.push_back(settle_run_file("_init.dat", p.d, quorvex::parse_init, quorvex::default_init_text,
                                      quorvex::rewrite_init, host::apply_init, o, present("_init.dat")));
    p.files.push_back(settle_run_file("_strategy.dat", p.d, quorvex::parse_strategy, quorvex::default_strategy_text,
                                      quorvex::rewrite_strategy, host::apply_strategy, o, present("_strategy.dat")));
    p.files.push_back(settle_run_file("_run.dat", p.d, quorvex::parse_run, quorvex::default_run_text,
                                      quorvex::rewrite_run, host::apply_run, o, present("_run.dat")));

    const host::RunRecord record = p.directory_exists ? host::RunRecord::read() : host::RunRecord{};
    p.run = record.last_run + 1;
    if (o.resume) {
        const std::string where = p.directory_exists ? fs::current_path(ec).string() : o.run_dir;
        if (!p.directory_exists)
            fail(EXIT_BAD_INPUT, "nothing to resume: the run directory " + o.run_dir + " does not exist");
        std::optional<int64_t> run;
        if (o.resume_step) {
            p.first_sweep = *o.resume_step;
            const std::string unfinished = host::check_chosen_snapshot(record, p.first_sweep);
            if (!unfinished.empty()) fail(EXIT_BAD_INPUT, "cannot resume: " + unfinished);
            auto it = record.snapshots.find(p.first_sweep);
            if (it != record.snapshots.end()) run = it->second.run;
        } else {
            host::ResumeChoice choice;
            const std::string nothing = host::choose_snapshot(record, host::snapshots_on_disk(), choice);
            if (!nothing.empty()) fail(EXIT_BAD_INPUT, "nothing to resume: " + where + " " + nothing);
            p.first_sweep = choice.sweep;
            run = choice.run;
            p.notes.insert(p.notes.end(), choice.notes.begin(), choice.notes.end());
        }
        if (run) {
            p.run = *run;
            if (auto seed = record.seeds.find(*run); seed != record.seeds.end()) p.seed = seed->second;
        }
    }
    if (o.resume) {
        // The engine's state beside the snapshot: its seed, generator and
        // accumulators.  A directory of an earlier version has none: its
        // seed comes from the run log.
        const std::string state = quorvex::Engine::state_file(p.first_sweep);
        if (fs::exists(state, ec)) {
            try {
                p.state = quorvex::Engine::read_state(state);
            } catch (const std::exception& e) {
                fail(EXIT_BAD_INPUT, std::string("cannot resume: ") + e.what());
            }
            if (p.state->sweep != p.first_sweep)
                fail(EXIT_BAD_INPUT,
                     "cannot resume: " + state + " holds the state of sweep " + std::to_string(p.state->sweep));
            p.seed = static_cast<uint32_t>(p.state->seed);
        } else {
            p.notes.push_back("the snapshot of sweep " + std::to_string(p.first_sweep) + " has no " + state +
                              " (written by an earlier version): the seed comes from run.log, the generator starts "
                              "anew from it and aggregates.csv counts the samples of this run only");
        }
    }
    if (o.seed) p.seed = *o.seed;
    p.new_seed = o.seed.has_value();

    const std::string problem = quorvex::check_run(p.d, p.first_sweep, p.notes);
    if (!problem.empty()) fail(EXIT_BAD_INPUT, "run description: " + problem);
    try {
        p.sampler = quorvex::sampler_config(p.d, p.seed, p.first_sweep);
        p.sampler.validate();
        p.system = std::make_unique<quorvex::System>(
            quorvex::Sizes{static_cast<int32_t>(p.d.molecules), static_cast<int32_t>(p.d.segments),
                           static_cast<int32_t>(p.d.heads), static_cast<int32_t>(p.d.edge)});
    } catch (const std::invalid_argument& e) {
        fail(EXIT_BAD_INPUT, std::string("run description: ") + e.what());
    }
    if (o.resume) {
        // A grand-canonical run's snapshot holds the molecules its engine
        // state records, not the starting number.
        if (p.state && p.state->molecules >= 0) {
            const std::string bad = quorvex::resumed_molecules_problem(p.d, p.state->molecules, p.first_sweep);
            if (!bad.empty()) fail(EXIT_BAD_INPUT, "cannot resume: " + bad);
            p.system->set_molecules(p.state->molecules);
        }
        const quorvex::Sizes s{p.system->sizes().molecules, static_cast<int32_t>(p.d.segments),
                               static_cast<int32_t>(p.d.heads), static_cast<int32_t>(p.d.edge)};
        const std::string bad = quorvex::check_snapshot(p.first_sweep, s);
        if (!bad.empty()) fail(EXIT_BAD_INPUT, "cannot resume: " + bad);
    }
    const std::vector<std::string> earlier =
        p.directory_exists && !o.resume ? host::earlier_results() : std::vector<std::string>{};
    if (!earlier.empty() && !o.overwrite)
        fail(EXIT_BAD_INPUT, "the run directory " + o.run_dir + " holds the results of an earlier run (" +
                                 earlier.front() + (earlier.size() > 1 ? " and more" : "") +
                                 "): continue it with --resume, choose a new directory, or give --overwrite "
                                 "to move them aside into previous-<UTC time>/ and start anew");
    p.move_aside = !earlier.empty();
    const std::string cannot = unwritable(absolute, o.run_dir);
    if (!cannot.empty()) fail(EXIT_BAD_INPUT, cannot);
    return p;
}

// Creates and enters the run directory and takes its lock: from here on the
// run owns the directory.  Returns the directory's files as they were.
Listing take_directory(const host::Options& o, const Plan& p, host::DirectoryLock& lock) {
    std::error_code ec;
    if (!p.directory_exists) {
        fs::create_directory(o.run_dir, ec);
        if (ec) fail(EXIT_BAD_INPUT, "cannot create the run directory " + o.run_dir + ": " + ec.message());
        if (chdir(o.run_dir.c_str()) != 0)
            fail(EXIT_BAD_INPUT, "cannot enter the run directory " + o.run_dir + ": " + std::strerror(errno));
    }
    std::string error;
    if (!lock.acquire(error)) fail(EXIT_BAD_INPUT, "the run directory " + o.run_dir + " is in use: " + error);
    if (p.move_aside) {
        try {
            const std::string aside = host::move_results_aside();
            std::fprintf(stderr, "quorvex-run: note: moved the earlier run's results into %s/\n", aside.c_str());
        } catch (const std::exception& e) {
            fail(EXIT_BAD_INPUT, e.what());
        }
    }
    return list_directory();
}

// Writes the description the run uses back into its files, once the run has
// got past every check that needs the library (a trajectory that belongs to
// another run is found only then).  The library reads "_init.dat" first in
// the analysis.
void write_run_files(const Plan& p) {
    for (const RunFile& f : p.files)
        if (f.write) {
            write_whole(f.name, f.text);
            std::fprintf(stderr, "quorvex-run: note: %s\n", f.note.c_str());
        }
}

struct Run {
    std::unique_ptr<quorvex::Library> library;
    const quorvex::Exports* fn = nullptr;
    std::unique_ptr<quorvex::Engine> engine;  // the lattice, the table, the sampler and the analyzers
    quorvex::Description d;
    quorvex::Sizes sizes{};
    host::LibraryOutput* output = nullptr;
    const host::Picture* picture = nullptr;
    host::Progress* progress = nullptr;
    int64_t number = 0;
    quorvex::Measurements* measure = nullptr;

    // The host's own check first (a failed _Test would print pages before
    // it), then _Test, whose output goes to the library log.
    void verify(int64_t sweep, const std::string& when) {
        const std::string fault = engine->system().check();
        if (!fault.empty()) fail(EXIT_RUN_FAILED, "the configuration " + when + " is inconsistent: " + fault);
        const int32_t molecules = engine->system().sizes().molecules;
        if (!fn->_Test || molecules == 0) return;  // the library takes 1 molecule or more
        g_stage = "in the consistency test of the configuration " + when;
        host::LibraryOutput::Scope scope(*output);
        fn->_Test(static_cast<int32_t>(sweep), molecules, sizes.segments, sizes.heads, engine->system().table(),
                  sizes.edge, engine->system().lattice());
        g_stage.clear();
    }

    void draw(int64_t sweep) const {
        const std::string scene = "ScrShot_S=" + std::to_string(sweep) + "_.fe";
        const std::string why = picture->render(scene, "picture.log");
        if (!why.empty())
            std::fprintf(stderr, "quorvex-run: warning: no picture of sweep %lld: %s\n", static_cast<long long>(sweep),
                         why.c_str());
    }
};

// The library's own analysis of a sweep: micelle search, Surface Evolver
// picture, radial distribution, snapshot and the summary line, on chains the
// engine has just brought back into the box's own image (the search and the
// picture take no periodic images, and the snapshot's fields hold four
// digits).  The sweep is the step counter of the file names (JSTEP, after
// "S=") and the step the picture shows and "number.txt" keeps (ISTEP); with
// WSK = 0 no name gets the "I=" part.  The radial distribution adds that part
// whenever ISTEP is not 0, so it gets ISTEP = 0, and _Continue, which decides
// the same way, too.  The run log marks the snapshot complete once _Dump
// returned.
class LibraryAnalysis : public quorvex::Analyzer {
public:
    explicit LibraryAnalysis(Run& run) : run_(run) {}

    // The library's calls take the arrays as non-const pointers, so they are
    // reached through the run's engine; none of them changes a site or a row.
    void analyze(const quorvex::Engine& engine, int64_t sweep) override {
        if (run_.progress) run_.progress->clear();
        const quorvex::Exports* fn = run_.fn;
        // The molecules of the box now: a grand-canonical run changes them.
        quorvex::Sizes sizes = run_.sizes;
        sizes.molecules = engine.system().sizes().molecules;
        const bool open = run_.d.activity > 0;
        if (sizes.molecules == 0) {
            // The library's calls take one molecule or more: no analysis and
            // no snapshot of an empty box (a resume cannot start from it).
            host::out_line("Sweep " + std::to_string(sweep) +
                           ": the box holds no molecules; no analysis and no snapshot of this sweep");
            return;
        }
        _CCC C = run_.engine->system().table();
        _LLL L = run_.engine->system().lattice();
        // The library writes its files with fopen: none of them may have
        // become a link or another file's second name since the run began.
        const std::string foreign = host::irregular_run_file(".");
        if (!foreign.empty())
            fail(EXIT_RUN_FAILED, foreign + "; the analysis of sweep " + std::to_string(sweep) + " was not written");
        g_stage = "during the analysis of sweep " + std::to_string(sweep);
        const double jstep = static_cast<double>(sweep);
        const int32_t fill = 1;  // the micelle core: tail segments
        CTYPE centres;
        std::memset(&centres, 0, sizeof centres);
        int32_t micelles = -1, largest = -1;
        double energy = 0;
        {
            host::LibraryOutput::Scope scope(*run_.output);
            if (fn->_Find) {
                centres = fn->_Find(sizes.segments, sizes.molecules, static_cast<int32_t>(sweep), &C, sizes.edge, &L,
                                    sizes.heads, fill, jstep, jstep, 0);
                micelles = 0;
                largest = centres.R[0].A3;
                for (const CCTYPE& r : centres.R) micelles += r.A3 > 1;
            }
            if (fn->_SurEv) {
                // Only the records of micelles found: the others carry no centre.
                int32_t found = 0;
                while (found < 50 && centres.R[found].A3 > 0) ++found;
                fn->_SurEv(C, sizes.molecules, sizes.segments, sizes.edge, &centres, jstep, jstep, 0, fill, found);
            }
            if (fn->_Radial) fn->_Radial(sizes.edge, L, 0.0, jstep);
            if (fn->_Dump) {
                host::log_event(run_.number, "snapshot " + std::to_string(sweep) + " writing");
                fn->_Dump(sizes.molecules, sizes.segments, sizes.edge, L, C, jstep, jstep, 0);
                host::log_event(run_.number, "snapshot " + std::to_string(sweep) + " complete");
            }
            if (fn->_energy)
                for (int32_t m = 1; m <= sizes.molecules; ++m)
                    energy += fn->_energy(m, sizes.segments, C, sizes.edge, L);
        }
        g_stage.clear();
        // The engine's quantities first, under the names the time series and
        // summary.json use: H per molecule and the tail-contact aggregates.
        // The library's micelle search and its _energy (H per molecule less
        // E_TT and E_HH) follow under their own names: they are other
        // quantities and never stand in for the engine's.
        std::string line = "Sweep " + std::to_string(sweep) + ":";
        if (engine.has_sampler()) {
            const quorvex::Sampler& sampler = engine.sampler();
            if (open) line += " " + std::to_string(sizes.molecules) + " molecules (grand-canonical),";
            line += " H " + host::fixed(sampler.energy() / sizes.molecules, 3) + " per molecule";
            line += run_.d.library_driver ? std::string(" (library driver)")
                                          : " at T " + host::fixed(sampler.temperature(), 3);
            line += ",";
        }
        const quorvex::Aggregates& a = aggregates_.analyze(engine.box());
        line += " " + std::to_string(a.count()) + (a.count() == 1 ? " aggregate" : " aggregates") + " (largest " +
                std::to_string(a.largest) + ", " + std::to_string(a.free_chains) +
                (a.free_chains == 1 ? " free chain)," : " free chains),");
        if (micelles >= 0)
            line += " micelles found by the library's search " + std::to_string(micelles) + " (largest " +
                    std::to_string(largest) + "),";
        if (fn->_energy) line += " library _energy " + host::fixed(energy / sizes.molecules, 3) + " per molecule,";
        if (line.back() == ',') line.pop_back();
        host::out_line(line);
        if (run_.picture && fn->_SurEv) run_.draw(sweep);
    }

private:
    Run& run_;
    quorvex::AggregateAnalyzer aggregates_;
};

// What the loop tells the console: the stage the library could end the run
// in, and the progress line.
class ProgressLine : public quorvex::EngineObserver {
public:
    ProgressLine(host::Progress& progress, int64_t total)
        : progress_(progress), total_(total), started_(std::chrono::steady_clock::now()) {}

    void before_sweep(const quorvex::Engine&, int64_t sweep) override {
        g_stage = "during sweep " + std::to_string(sweep);
    }
    void within_sweep(const quorvex::Engine& engine, int64_t completed) override {
        if (progress_.due()) show(engine, completed);
    }
    void after_sweep(const quorvex::Engine& engine, int64_t sweep) override {
        if (!progress_.on_terminal() && progress_.due()) show(engine, sweep);
    }

private:
    void show(const quorvex::Engine& engine, int64_t sweep) {
        const int64_t done = engine.attempts();
        const double rate = static_cast<double>(done) / std::max(host::seconds_since(started_), 1e-9);
        const double accepted = static_cast<double>(engine.sampler().counters().total_accepted());
        progress_.show("sweep " + std::to_string(sweep) + " of " + std::to_string(engine.last_sweep()) + ", " +
                       host::fixed(rate, 0) + " moves/s, acceptance " +
                       host::fixed(100.0 * accepted / static_cast<double>(done), 1) + "%, " +
                       host::duration_text(static_cast<double>(total_ - done) / rate) + " left");
    }
    host::Progress& progress_;
    int64_t total_;
    std::chrono::steady_clock::time_point started_;
};
// What summary.json records of the run besides its results.
quorvex::RunSummary run_summary(const quorvex::Description& d, const Plan& p, const std::string& library,
                                int64_t last) {
    return quorvex::run_summary(d, p.first_sweep, last, p.seed, library);
}

std::string header_line(const quorvex::Description& d, const host::Options& o, const Plan& p,
                        const std::string& where) {
    return "quorvex-run: " + std::to_string(d.molecules) + " molecules of " + std::to_string(d.segments) +
           " segments (" + std::to_string(d.heads) + " heads) in a box of EDGE " + std::to_string(d.edge) + " (" +
           std::to_string(2 * d.edge + 1) + "^3 sites), " +
           (o.resume ? "resuming at sweep " + std::to_string(p.first_sweep) + ", " : std::string()) +
           std::to_string(d.sweeps) + " sweeps, " +
           (d.interval > 0 ? "analysis every " + std::to_string(d.interval) + " sweeps"
                           : std::string("analysis at the end")) +
           ", seed " + std::to_string(p.seed) +
           (o.resume      ? std::string()
            : d.start_saw ? ", grown by _SAW"
                          : ", grown by the engine from the seed") +
           ", in " + where;
}

// The moves the run attempts, as the sampler is given them.
std::string moves_line(const quorvex::Description& d) {
    if (d.library_driver) {
        std::string t;
        for (double v : d.strategy) t += (t.empty() ? "" : ",") + quorvex::format_real(v);
        return "Moves: the library driver's _Move, strategy thresholds " + t + " (_strategy.dat)";
    }
    const quorvex::MoveMix mix = quorvex::sampler_config(d, 1, 0).mix;  // the mix checked by check_run()
    std::string t;
    for (size_t i = 0; i < quorvex::kAllMoveTypes; ++i) {
        const auto type = static_cast<quorvex::MoveType>(i);
        if (!(mix[type] > 0.0)) continue;
        char w[32];
        std::snprintf(w, sizeof w, "%g", mix[type]);
        t += (t.empty() ? "" : ", ") + std::string(quorvex::move_name(type)) + " " + w;
    }
    std::string line = "Moves: thermal engine, weights " + t +
                       (d.moves == "standard"                  ? " (the standard mix)"
                        : d.moves == quorvex::defaults::kMoves ? " (the default mix)"
                                                               : " (--moves)");
    if (d.activity > 0)
        line += "; grand-canonical at activity z = " + quorvex::format_real(d.activity) + ", at most " +
                std::to_string(d.max_molecules) + " molecules, a sweep " + std::to_string(d.molecules * d.segments) +
                " attempts";
    return line;
}

// Loads the library (its load-time lines go to the library log).
void load_library(Run& run, const std::string& path) {
    try {
        host::LibraryOutput::Scope scope(*run.output);
        run.library = std::make_unique<quorvex::Library>(path);
    } catch (const quorvex::LibraryError& e) {
        fail(EXIT_RUN_FAILED, e.what());
    }
    run.fn = &run.library->fn();
    const std::vector<std::string>& missing = run.library->missing();
    if (missing.empty()) return;
    std::string names;
    for (const std::string& n : missing) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "quorvex-run: warning: %s lacks %s; the steps that need %s are skipped\n", path.c_str(),
                 names.c_str(), missing.size() == 1 ? "it" : "them");
}

// Grows the chains or reads the snapshot back, checks the configuration,
// sets up the sampler and registers the engine's steps: the time series,
// the fold of the chains, the trajectory and the library's analysis.
void start_configuration(Run& run, Plan& plan, bool resume, int64_t last) {
    const quorvex::Description& d = run.d;
    run.engine = std::make_unique<quorvex::Engine>(*run.library, std::move(plan.system), plan.sampler,
                                                   quorvex::schedule(d), plan.first_sweep);
    quorvex::Engine& engine = *run.engine;
    if (!resume) {
        std::fputs(("Growing " + std::to_string(run.sizes.molecules) + " chains...").c_str(), stdout);
        std::fflush(stdout);
    }
    try {
        host::LibraryOutput::Scope scope(*run.output);
        if (resume) {
            g_stage = "while reading the snapshot of sweep " + std::to_string(plan.first_sweep);
            engine.load_snapshot();
        } else {
            // The library's _SAW may end the process in a crowded box; the
            // engine's own growth throws instead.
            g_stage =
                d.start_saw ? "while growing the chains (a crowded box: try a larger EDGE or fewer molecules)" : "";
            quorvex::grow_start_box(engine, d, plan.seed);
        }
        g_stage.clear();
        if (d.sweeps > 0) engine.start_sampler();
    } catch (const std::exception& e) {
        fail(EXIT_RUN_FAILED, e.what());
    }
    const std::string from = "the snapshot of sweep " + std::to_string(plan.first_sweep);
    run.verify(plan.first_sweep, resume ? "read back from " + from : std::string("after growth"));

    // The trajectory starts at the first sweep of a new run, or continues
    // the one in the directory at the snapshot a run resumes from; a
    // trajectory of another run is refused before anything is changed.
    std::unique_ptr<quorvex::TrajectoryAnalyzer> trajectory;
    if (d.trajectory_every > 0) {
        try {
            trajectory = std::make_unique<quorvex::TrajectoryAnalyzer>(".", d.trajectory_every, engine.box(),
                                                                       plan.first_sweep, resume);
        } catch (const quorvex::TrajectoryError& e) {
            fail(EXIT_BAD_INPUT, std::string("cannot continue the trajectory: ") + e.what());
        } catch (const std::exception& e) {
            fail(EXIT_RUN_FAILED, std::string("cannot write the trajectory: ") + e.what());
        }
    }
    host::out_line(resume ? "Read " + from + "." : std::string(" done."));

    // The time series, new or continued at the snapshot a run resumes from;
    // a file of another run (other columns) is refused and left as it is.
    if (engine.has_sampler()) {
        auto measure = std::make_unique<quorvex::Measurements>(quorvex::equilibration_sweeps(d, last));
        try {
            const std::string note = measure->open(resume, plan.first_sweep);
            if (!note.empty()) std::fprintf(stderr, "quorvex-run: note: %s\n", note.c_str());
        } catch (const std::exception& e) {
            fail(EXIT_BAD_INPUT,
                 std::string(resume ? "cannot continue the time series: " : "cannot write the time series: ") +
                     e.what());
        }
        measure->set_open(d.activity > 0);
        if (d.widom > 0) {
            // The test insertions' generator from the seed and the sweep the
            // run starts at, so that a resumed run draws new ones.
            const uint64_t widom_seed = (static_cast<uint64_t>(plan.first_sweep) << 32) | plan.seed;
            try {
                measure->set_widom(engine.system(), static_cast<int32_t>(d.trials), quorvex::contact_energies(d),
                                   widom_seed, d.widom);
            } catch (const std::invalid_argument& e) {
                fail(EXIT_BAD_INPUT, std::string("run description: ") + e.what());
            }
        }
        run.measure = &engine.add(std::move(measure), quorvex::Trigger::every(d.sample_every));
    }
    const quorvex::Trigger analysis =
        d.interval > 0 ? quorvex::Trigger::every(d.interval) | quorvex::Trigger::at_end() : quorvex::Trigger::at_end();
    engine.add_fold(analysis);
    if (trajectory) {
        const quorvex::Trigger when = trajectory->trigger(analysis);
        engine.add(std::move(trajectory), when);
    }
    // The engine's state beside every snapshot, written before it.
    if (engine.has_sampler()) engine.add_checkpoint(analysis);
    engine.add(std::make_unique<LibraryAnalysis>(run), analysis);
    if (plan.state && engine.has_sampler()) {
        try {
            engine.restore(*plan.state, plan.new_seed);
        } catch (const std::exception& e) {
            fail(EXIT_BAD_INPUT, std::string("cannot resume: ") + e.what());
        }
        if (run.measure && !run.measure->distribution_restored())
            std::fprintf(stderr,
                         "quorvex-run: note: the statistics now leave out sweeps up to %lld, the run resumed "
                         "left out others: aggregates.csv counts the samples of this run only\n",
                         static_cast<long long>(quorvex::equilibration_sweeps(d, last)));
    }
}

// The Monte Carlo sweeps, run by the engine, and the check of the
// configuration they leave.
void run_sweeps(Run& run, host::Progress& progress) {
    const quorvex::Description& d = run.d;
    ProgressLine line(progress, d.molecules * d.segments * d.sweeps);
    run.progress = &progress;
    run.engine->set_observer(&line);
    try {
        run.engine->run(d.sweeps);
    } catch (const quorvex::RunError& e) {
        fail(EXIT_RUN_FAILED, e.what());
    }
    run.engine->set_observer(nullptr);
    g_stage.clear();
    progress.clear();
    run.verify(run.engine->sweep(), "at the end of the run");
}
// The closing lines: moves and time, the results with their error bars,
// the files written.
void report(Run& run, const Plan& plan, const std::string& library, const Listing& before, double wall) {
    const quorvex::Description& d = run.d;
    const int64_t last = plan.first_sweep + d.sweeps, total = d.molecules * d.segments * d.sweeps;
    std::string line = "Run finished: " + std::to_string(d.sweeps) + " sweeps (" + std::to_string(total) + " moves)";
    if (total > 0)
        line += ", " +
                host::fixed(100.0 * static_cast<double>(run.engine->sampler().counters().total_accepted()) /
                                static_cast<double>(total),
                            1) +
                "% accepted";
    host::out_line(line + ", wall time " + host::duration_text(wall) + "; table and lattice consistent.");
    if (run.measure) {
        std::vector<std::string> lines;
        try {
            lines = run.measure->finish(run_summary(d, plan, library, last));
        } catch (const std::exception& e) {
            fail(EXIT_RUN_FAILED, std::string("cannot write the statistics: ") + e.what());
        }
        host::out_line("Results after sweep " + std::to_string(quorvex::equilibration_sweeps(d, last)) +
                       " (mean ± standard error by blocking, from " + quorvex::Measurements::TIMESERIES + "):");
        for (const std::string& l : lines) host::out_line(l);
    }
    std::vector<std::string> written;
    for (const auto& [name, info] : list_directory()) {
        if (name[0] == '.') continue;  // the lock file
        auto it = before.find(name);
        if (it == before.end() || it->second != info) written.push_back(name);
    }
    std::error_code ec;
    host::out_line("Files written in " + fs::current_path(ec).string() + " (" + std::to_string(written.size()) + "):");
    for (const std::string& l : file_groups(written)) host::out_line("  " + l);
    const size_t missing = run.library->missing().size();
    if (missing > 0)
        host::out_line("Note: the library lacks " + std::to_string(missing) +
                       " exports; the steps that need them were skipped.");
    // The verdict last, where it is read: a run that ended before its
    // results could be trusted says so in one line (and summary.json's
    // "equilibrated" is false).
    if (run.measure && !run.measure->untrustworthy().empty()) {
        std::string names;
        for (const std::string& n : run.measure->untrustworthy()) names += (names.empty() ? "" : ", ") + n;
        host::out_line("NOT EQUILIBRATED: the run ended before its results could be trusted (" + names +
                       "); run longer.");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    hand_ensembles_to_the_mpi_host(argc, argv);
    const host::Options o = host::parse_options(argc, argv);
    if (o.help) {
        std::fputs(host::usage().c_str(), stdout);
        return 0;
    }
    // The host reads no input; the library's _Test waits for a line after a
    // failed test, which must never stop a run at a terminal.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    std::error_code ec;
    std::string library = o.library.empty() ? default_library() : o.library;
    if (library.find('/') != std::string::npos) library = fs::absolute(library, ec).string();

    Plan plan = plan_run(o);
    // A library that is not there is reported before the run directory is
    // created or changed.
    if (library.find('/') != std::string::npos && access(library.c_str(), R_OK) != 0)
        fail(EXIT_RUN_FAILED, "cannot load the library " + library + ": " + std::strerror(errno));
    host::DirectoryLock lock;
    const Listing before = take_directory(o, plan, lock);
    for (const std::string& n : plan.notes) std::fprintf(stderr, "quorvex-run: note: %s\n", n.c_str());
    Run run;
    run.d = plan.d;
    run.number = plan.run;
    run.sizes = {static_cast<int32_t>(plan.d.molecules), static_cast<int32_t>(plan.d.segments),
                 static_cast<int32_t>(plan.d.heads), static_cast<int32_t>(plan.d.edge)};
    const int64_t last = plan.first_sweep + plan.d.sweeps;
    host::LibraryOutput output(LIBRARY_LOG, o.verbose);
    std::string error;
    if (!output.open(error)) fail(EXIT_BAD_INPUT, error);
    run.output = &output;
    const host::Picture picture;
    if (o.picture && picture.available()) run.picture = &picture;
    if (o.picture && !picture.available())
        std::fprintf(stderr, "quorvex-run: note: no pictures: %s not found\n", picture.missing().c_str());

    g_run = run.number;
    host::log_event(run.number, "start: pid " + std::to_string(getpid()) + ", seed " + std::to_string(plan.seed) +
                                    ", sweeps " + std::to_string(plan.first_sweep) + " ... " + std::to_string(last) +
                                    (o.resume ? " from the snapshot of sweep " + std::to_string(plan.first_sweep)
                                              : std::string(" from grown chains")) +
                                    ": quorvex-run " + o.command_line);
    host::out_line(header_line(run.d, o, plan, fs::current_path(ec).string()));
    host::out_line(moves_line(run.d));
    std::atexit(report_stage);
    load_library(run, library);
    start_configuration(run, plan, o.resume, last);
    write_run_files(plan);
    host::Progress progress(o.progress_s);
    run_sweeps(run, progress);

    const double wall = host::seconds_since(started);
    report(run, plan, library, before, wall);
    host::log_event(run.number, "end: sweeps " + std::to_string(plan.first_sweep) + " ... " + std::to_string(last) +
                                    " done, wall time " + host::duration_text(wall));
    g_run = 0;
    return 0;
}
