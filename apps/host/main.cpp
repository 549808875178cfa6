// quorvex-run: the host program of the Quorvex library.
//
// It loads Quorvex.so as any outside host does, owns the lattice and the
// coordinate table, grows the chains, runs Monte Carlo sweeps with the move
// driver and, at every analysis interval and at the end, searches the
// micelles, writes the Surface Evolver picture, the radial distribution and a
// snapshot.  Everything happens in a run directory described by its
// "_init.dat" and "_strategy.dat".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/configuration.h"
#include "host/description.h"
#include "host/exports.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_RUN_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

const char* const kUsage =
    "Usage: quorvex-run [options] [RUN_DIR]\n"
    "\n"
    "Runs a lattice Monte Carlo simulation of amphiphilic chains with the Quorvex\n"
    "library in RUN_DIR (default: ./run, created if absent).  The run is described\n"
    "by RUN_DIR/_init.dat and RUN_DIR/_strategy.dat; a missing file is written with\n"
    "the built-in defaults.  Options override values of these files, and the\n"
    "values the run uses are written back into them.\n"
    "\n"
    "Run description (_init.dat):\n"
    "  --molecules M    number of molecules, 1 ... 1000 (default 100)\n"
    "  --segments N     segments per molecule, 1 ... 1000 (default 20)\n"
    "  --heads H        head segments per molecule, 0 ... N-1 (default 4)\n"
    "  --edge E         half edge of the box, sites -E ... E, 0 ... 300 (default 20)\n"
    "  --sweeps S       Monte Carlo sweeps of M*N moves each (default 5000)\n"
    "  --interval I     analyse and dump every I sweeps, 0: at the end only (default 1000)\n"
    "  --e-tail X       contact energy of two tail segments (default -1.0)\n"
    "  --e-head X       contact energy of two head segments (default 0.5)\n"
    "Moves (_strategy.dat):\n"
    "  --strategy a,b,c,d,e,f,g,h\n"
    "                   cumulative thresholds of the eight move classes\n"
    "                   (default 0.60,0.65,0.75,0.80,1,1,1,1)\n"
    "Run control:\n"
    "  --seed K         seed of the host's choice of molecule and segment (default 1)\n"
    "  --resume [STEP]  continue from the snapshot of sweep STEP (default: the latest)\n"
    "                   and run S more sweeps\n"
    "  --library PATH   the library to load (default: Quorvex.so of the build)\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 done, 1 the run failed, 2 bad command line or run description.\n";

struct Options {
    std::string run_dir = "run";
    bool run_dir_given = false;
    std::string library;
    std::optional<int64_t> whole[6];  // lines 1 ... 6 of _init.dat
    std::optional<double> e_tail, e_head;
    std::optional<std::array<double, 8>> strategy;
    uint32_t seed = 1;
    bool resume = false;
    std::optional<int64_t> resume_step;
    bool help = false;
};

// What the library is doing for the host right now.  The library ends the
// process itself on a run-time error (after its own message); the exit
// handler then adds what the run was doing.
std::string g_stage;

void report_stage() {
    if (g_stage.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: the library ended the run %s\n", g_stage.c_str());
}

void out_line(const std::string& s) {
    std::fputs(s.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(int status, const std::string& message) {
    g_stage.clear();
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: %s\n", message.c_str());
    std::exit(status);
}

[[noreturn]] void usage_error(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: %s\nTry 'quorvex-run --help'.\n", message.c_str());
    std::exit(EXIT_BAD_INPUT);
}

Options parse_options(int argc, char** argv) {
    Options o;
    static const char* const whole_names[6] = {"molecules", "segments", "heads", "edge", "sweeps", "interval"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') {
            if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a);
            if (o.run_dir_given) usage_error("more than one run directory given: " + o.run_dir + " and " + a);
            o.run_dir = a;
            o.run_dir_given = true;
            continue;
        }
        std::string name = a.substr(2), value;
        bool has_value = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        auto take = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) usage_error("option --" + name + " needs a value");
            return argv[++i];
        };
        if (name == "help") {
            o.help = true;
            continue;
        }
        if (name == "resume") {
            o.resume = true;
            int64_t step = 0;
            if (has_value) {
                if (!host::parse_whole(value, step) || step < 0)
                    usage_error("--resume=" + value + ": the step must be a whole number of sweeps");
                o.resume_step = step;
            } else if (i + 1 < argc && host::parse_whole(argv[i + 1], step)) {
                if (step < 0) usage_error(std::string("--resume ") + argv[i + 1] + ": the step must not be negative");
                o.resume_step = step;
                ++i;
            }
            continue;
        }
        bool matched = false;
        for (int k = 0; k < 6; ++k)
            if (name == whole_names[k]) {
                std::string v = take();
                int64_t n = 0;
                if (!host::parse_whole(v, n)) usage_error("--" + name + " " + v + ": not a whole number");
                o.whole[k] = n;
                matched = true;
            }
        if (matched) continue;
        if (name == "e-tail" || name == "e-head") {
            std::string v = take();
            double x = 0;
            if (!host::parse_real(v, x)) usage_error("--" + name + " " + v + ": not a real number");
            (name == "e-tail" ? o.e_tail : o.e_head) = x;
        } else if (name == "strategy") {
            std::string v = take();
            std::array<double, 8> s{};
            size_t pos = 0;
            for (int k = 0; k < 8; ++k) {
                size_t comma = v.find(',', pos);
                std::string item = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!host::parse_real(item, s[static_cast<size_t>(k)]) || (k < 7) == (comma == std::string::npos))
                    usage_error("--strategy " + v + ": eight real numbers separated by commas expected");
                pos = comma + 1;
            }
            o.strategy = s;
        } else if (name == "seed") {
            std::string v = take();
            int64_t n = 0;
            if (!host::parse_whole(v, n) || n < 0 || n > 0xFFFFFFFFLL)
                usage_error("--seed " + v + ": a whole number in 0 ... 4294967295 expected");
            o.seed = static_cast<uint32_t>(n);
        } else if (name == "library") {
            o.library = take();
        } else {
            usage_error("unknown option --" + name);
        }
    }
    return o;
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

std::string read_whole(const std::string& name, bool& ok) {
    std::string s;
    ok = false;
    std::error_code ec;
    if (fs::is_directory(name, ec)) return s;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    ok = !std::ferror(f);
    std::fclose(f);
    return s;
}

void write_whole(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) fail(EXIT_BAD_INPUT, "cannot write " + name + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) fail(EXIT_BAD_INPUT, "cannot write " + name + ": " + std::strerror(errno));
}

// Creates the run directory if needed, checks that files can be created in
// it, and makes it the current directory.
void enter_run_directory(const std::string& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) fail(EXIT_BAD_INPUT, "the run directory " + dir + " is not a directory");
    } else {
        fs::create_directories(dir, ec);
        if (ec) fail(EXIT_BAD_INPUT, "cannot create the run directory " + dir + ": " + ec.message());
    }
    if (chdir(dir.c_str()) != 0)
        fail(EXIT_BAD_INPUT, "cannot enter the run directory " + dir + ": " + std::strerror(errno));
    const char* probe = ".quorvex-run-probe";
    std::FILE* f = std::fopen(probe, "wb");
    if (!f || std::fclose(f) != 0)
        fail(EXIT_BAD_INPUT, "the run directory " + dir + " is not writable: " + std::strerror(errno));
    std::remove(probe);
}

// Reads one run file, writes its default when it is absent, and puts the
// command-line values into it.
void settle_run_file(const char* name, host::Description& d, bool (*parse)(const std::string&, host::Description&, std::string&),
                     std::string (*defaults)(const host::Description&),
                     std::string (*rewrite)(const std::string&, const host::Description&),
                     void (*apply)(const Options&, host::Description&), const Options& o,
                     std::vector<std::string>& notes) {
    std::error_code ec;
    if (!fs::exists(name, ec)) {
        apply(o, d);
        write_whole(name, defaults(d));
        notes.push_back(std::string("wrote the default ") + name);
        return;
    }
    bool ok = false;
    std::string text = read_whole(name, ok);
    if (!ok) fail(EXIT_BAD_INPUT, std::string("cannot read ") + name);
    std::string error;
    if (!parse(text, d, error)) fail(EXIT_BAD_INPUT, error);
    apply(o, d);
    std::string updated = rewrite(text, d);
    if (updated != text) {
        write_whole(name, updated);
        notes.push_back(std::string("wrote the command-line values into ") + name);
    }
}

void apply_init(const Options& o, host::Description& d) {
    int64_t* fields[6] = {&d.molecules, &d.segments, &d.heads, &d.edge, &d.sweeps, &d.interval};
    for (int k = 0; k < 6; ++k)
        if (o.whole[k]) *fields[k] = *o.whole[k];
    if (o.e_tail) d.e_tail = *o.e_tail;
    if (o.e_head) d.e_head = *o.e_head;
}

void apply_strategy(const Options& o, host::Description& d) {
    if (o.strategy) d.strategy = *o.strategy;
}

// The host's own random choice of molecule and segment: MT19937 and the
// high half of u*n, the same in both builds.
class Chooser {
public:
    Chooser(uint32_t seed, int64_t first_sweep) {
        std::seed_seq seq{seed, static_cast<uint32_t>(first_sweep), static_cast<uint32_t>(first_sweep >> 32)};
        gen_.seed(seq);
    }
    int32_t pick(int32_t n) {
        return static_cast<int32_t>((static_cast<uint64_t>(gen_()) * static_cast<uint64_t>(n)) >> 32) + 1;
    }

private:
    std::mt19937 gen_;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Progress line on standard error, only when it is a terminal.
class Progress {
public:
    Progress() : tty_(isatty(2) != 0) {}
    bool active() const { return tty_; }
    void show(const std::string& text) {
        if (!tty_) return;
        std::string s = "\r" + text;
        if (text.size() < width_) s.append(width_ - text.size(), ' ');
        width_ = text.size();
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
    }
    void clear() {
        if (!tty_ || width_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
        std::fflush(stderr);
        width_ = 0;
    }

private:
    bool tty_;
    size_t width_ = 0;
};

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string duration_text(double s) {
    if (s < 120) return fixed(s, s < 10 ? 1 : 0) + " s";
    if (s < 7200) return fixed(s / 60, 1) + " min";
    return fixed(s / 3600, 1) + " h";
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
        if (end != std::string::npos && host::parse_whole(name.substr(at + 2, end - at - 2), sweep)) {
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

struct Run {
    host::Library lib;
    host::Description d;
    host::Sizes sizes{};
    _LLL L = nullptr;
    _CCC C = nullptr;

    // Calls _Test and the host's own check; a fault ends the run.
    void verify(int64_t sweep, const std::string& when) {
        g_stage = "in the consistency test of the configuration " + when;
        if (lib.fn._Test)
            lib.fn._Test(static_cast<int32_t>(sweep), sizes.molecules, sizes.segments, sizes.heads, C, sizes.edge, L);
        g_stage.clear();
        std::string fault = host::check_configuration(L, C, sizes);
        if (!fault.empty()) fail(EXIT_RUN_FAILED, "the configuration " + when + " is inconsistent: " + fault);
    }

    // Micelle search, Surface Evolver picture, radial distribution, snapshot
    // and the summary line of one sweep, with every chain first brought back
    // into the box's own image (the search and the picture take no periodic
    // images, and the snapshot's fields hold four digits).  The sweep is the step counter of
    // the file names (JSTEP, after "S=") and the step the picture shows and
    // "number.txt" keeps (ISTEP); with WSK = 0 no name gets the "I=" part.
    // The radial distribution adds that part whenever ISTEP is not 0, so it
    // gets ISTEP = 0, and _Continue, which decides the same way, too.
    void analyse(int64_t sweep) {
        host::fold_chains(C, sizes);
        g_stage = "during the analysis of sweep " + std::to_string(sweep);
        const double jstep = static_cast<double>(sweep);
        const int32_t fill = 1;  // the micelle core: tail segments
        CTYPE centres;
        std::memset(&centres, 0, sizeof centres);
        int32_t micelles = -1, largest = -1;
        if (lib.fn._Find) {
            centres = lib.fn._Find(sizes.segments, sizes.molecules, static_cast<int32_t>(sweep), &C, sizes.edge, &L,
                                   sizes.heads, fill, jstep, jstep, 0);
            micelles = 0;
            largest = centres.R[0].A3;
            for (const CCTYPE& r : centres.R) micelles += r.A3 > 1;
        }
        if (lib.fn._SurEv) {
            // Only the records of micelles found: the others carry no centre.
            int32_t found = 0;
            while (found < 50 && centres.R[found].A3 > 0) ++found;
            lib.fn._SurEv(C, sizes.molecules, sizes.segments, sizes.edge, &centres, jstep, jstep, 0, fill, found);
        }
        if (lib.fn._Radial) lib.fn._Radial(sizes.edge, L, 0.0, jstep);
        if (lib.fn._Dump) lib.fn._Dump(sizes.molecules, sizes.segments, sizes.edge, L, C, jstep, jstep, 0);
        std::string line = "Sweep " + std::to_string(sweep) + ":";
        if (micelles >= 0)
            line += std::string(" ") + std::to_string(micelles) + (micelles == 1 ? " micelle" : " micelles") +
                    ", largest aggregation number " + std::to_string(largest) + ",";
        if (lib.fn._energy) {
            double sum = 0;
            for (int32_t m = 1; m <= sizes.molecules; ++m) sum += lib.fn._energy(m, sizes.segments, C, sizes.edge, L);
            line += " mean energy " + fixed(sum / sizes.molecules, 3) + " per molecule";
        }
        if (line.back() == ',') line.pop_back();
        g_stage.clear();
        out_line(line);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    Options o = parse_options(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::error_code ec;
    std::string library = o.library.empty() ? default_library() : o.library;
    if (library.find('/') != std::string::npos) library = fs::absolute(library, ec).string();

    // Run directory and run description, checked before the library is loaded.
    enter_run_directory(o.run_dir);
    const std::string run_path = fs::current_path(ec).string();
    const Listing before = list_directory();
    std::vector<std::string> notes;
    Run run;
    host::Description& d = run.d;
    settle_run_file("_init.dat", d, host::parse_init, host::default_init_text, host::rewrite_init, apply_init, o, notes);
    settle_run_file("_strategy.dat", d, host::parse_strategy, host::default_strategy_text, host::rewrite_strategy,
                    apply_strategy, o, notes);

    int64_t first_sweep = 0;
    if (o.resume) {
        if (o.resume_step) {
            first_sweep = *o.resume_step;
        } else {
            auto latest = host::latest_snapshot();
            if (!latest)
                fail(EXIT_BAD_INPUT, "nothing to resume: " + run_path +
                                         " holds no snapshot (Lattice_S=<sweep>_.txt with Coord_S=<sweep>_.txt)");
            first_sweep = *latest;
        }
    }
    std::string problem = host::check(d, first_sweep, notes);
    if (!problem.empty()) fail(EXIT_BAD_INPUT, "run description: " + problem);
    run.sizes = {static_cast<int32_t>(d.molecules), static_cast<int32_t>(d.segments), static_cast<int32_t>(d.heads),
                 static_cast<int32_t>(d.edge)};
    const host::Sizes& s = run.sizes;
    if (o.resume) {
        problem = host::check_snapshot(first_sweep, s);
        if (!problem.empty()) fail(EXIT_BAD_INPUT, "cannot resume: " + problem);
    }
    for (const std::string& n : notes) std::fprintf(stderr, "quorvex-run: note: %s\n", n.c_str());

    const int64_t side = 2 * d.edge + 1;
    out_line("quorvex-run: " + std::to_string(d.molecules) + " molecules of " + std::to_string(d.segments) +
             " segments (" + std::to_string(d.heads) + " heads) in a box of EDGE " + std::to_string(d.edge) + " (" +
             std::to_string(side) + "^3 sites), " +
             (o.resume ? "resuming at sweep " + std::to_string(first_sweep) + ", " : std::string()) +
             std::to_string(d.sweeps) + " sweeps, " +
             (d.interval > 0 ? "analysis every " + std::to_string(d.interval) + " sweeps" : std::string("analysis at the end")) +
             ", seed " + std::to_string(o.seed) + ", in " + run_path);

    // The library, every export looked up by name.
    std::atexit(report_stage);
    std::string error;
    if (!host::load_library(library, run.lib, error)) fail(EXIT_RUN_FAILED, error);
    const host::Exports& fn = run.lib.fn;
    auto require = [&](void* f, const char* name, const char* why) {
        if (!f) fail(EXIT_RUN_FAILED, library + " lacks the export " + name + ", needed " + why);
    };
    if (o.resume)
        require(reinterpret_cast<void*>(fn._Continue), "_Continue", "to resume");
    else
        require(reinterpret_cast<void*>(fn._SAW), "_SAW", "to grow the chains");
    if (d.sweeps > 0) require(reinterpret_cast<void*>(fn._Move), "_Move", "for the Monte Carlo sweeps");
    if (!run.lib.missing.empty()) {
        std::string names;
        for (const std::string& n : run.lib.missing) names += (names.empty() ? "" : ", ") + n;
        std::fprintf(stderr, "quorvex-run: warning: %s lacks %s; the steps that need %s are skipped\n",
                     library.c_str(), names.c_str(), run.lib.missing.size() == 1 ? "it" : "them");
    }

    // The host's arrays: the lattice cleared, the table zero.
    run.L = static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE)));
    run.C = static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)));
    if (!run.L || !run.C) fail(EXIT_RUN_FAILED, "cannot allocate the lattice and the coordinate table (233 MB)");

    Progress progress;
    if (o.resume) {
        g_stage = "while reading the snapshot of sweep " + std::to_string(first_sweep);
        fn._Continue(s.molecules, s.segments, s.edge, run.L, run.C, 0.0, static_cast<double>(first_sweep));
        g_stage.clear();
        run.verify(first_sweep, "read back from the snapshot of sweep " + std::to_string(first_sweep));
    } else {
        // On a terminal the progress line counts the chains and the console
        // line comes whole at the end; elsewhere it is written in two parts,
        // so that a log shows where a slow growth stands.
        const int32_t maxm = host::grid_maxm(s.molecules);
        const std::string growing = "Growing " + std::to_string(s.molecules) + " chains...";
        if (!progress.active()) {
            std::fputs(growing.c_str(), stdout);
            std::fflush(stdout);
        }
        for (int32_t m = 1; m <= s.molecules; ++m) {
            g_stage = "while growing molecule " + std::to_string(m) + " of " + std::to_string(s.molecules) +
                      " (a crowded box: try a larger EDGE or fewer molecules)";
            fn._SAW(m, maxm, s.segments, s.heads, s.edge, 0, run.C, run.L);
            if (progress.active() && (m % 10 == 0 || m == s.molecules))
                progress.show("grown " + std::to_string(m) + " of " + std::to_string(s.molecules) + " chains");
        }
        g_stage.clear();
        progress.clear();
        out_line(progress.active() ? growing + " done." : std::string(" done."));
        run.verify(0, "after growth");
    }

    // Monte Carlo sweeps: one move per segment of the box, molecule and
    // segment drawn by the host.
    Chooser choose(o.seed, first_sweep);
    const int64_t per_sweep = d.molecules * d.segments;
    const int64_t total = per_sweep * d.sweeps;
    int64_t done = 0, accepted = 0;
    const auto sweeps_started = std::chrono::steady_clock::now();
    auto last_shown = sweeps_started;
    int64_t analysed = -1;
    for (int64_t k = 1; k <= d.sweeps; ++k) {
        g_stage = "during sweep " + std::to_string(first_sweep + k);
        for (int64_t i = 0; i < per_sweep; ++i) {
            const int32_t mol = choose.pick(s.molecules);
            const int32_t seg = choose.pick(s.segments);
            if (fn._Move(seg, s.segments, mol, d.strategy.data(), &run.C, s.edge, &run.L) > 0) ++accepted;
            ++done;
            if (progress.active() && (done & 4095) == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_shown > std::chrono::milliseconds(250)) {
                    last_shown = now;
                    const double elapsed = seconds_since(sweeps_started);
                    const double rate = done / elapsed;
                    progress.show("sweep " + std::to_string(first_sweep + k - 1) + " of " +
                                  std::to_string(first_sweep + d.sweeps) + ", " + fixed(rate, 0) +
                                  " moves/s, acceptance " + fixed(100.0 * accepted / done, 1) + "%, " +
                                  duration_text((total - done) / rate) + " left");
                }
            }
        }
        const int64_t sweep = first_sweep + k;
        if ((d.interval > 0 && sweep % d.interval == 0) || k == d.sweeps) {
            progress.clear();
            run.analyse(sweep);
            analysed = sweep;
        }
    }
    g_stage.clear();
    progress.clear();
    const int64_t last = first_sweep + d.sweeps;
    if (analysed != last) run.analyse(last);
    run.verify(last, "at the end of the run");

    // Report.
    const double wall = seconds_since(started);
    std::string report = "Run finished: " + std::to_string(d.sweeps) + " sweeps (" + std::to_string(total) +
                         " moves)";
    if (total > 0) report += ", " + fixed(100.0 * static_cast<double>(accepted) / static_cast<double>(total), 1) + "% accepted";
    report += ", wall time " + duration_text(wall) + ".";
    out_line(report);
    const Listing after = list_directory();
    std::vector<std::string> written;
    for (const auto& [name, info] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != info) written.push_back(name);
    }
    out_line("Files written in " + run_path + " (" + std::to_string(written.size()) + "):");
    for (const std::string& line : file_groups(written)) out_line("  " + line);
    if (!run.lib.missing.empty())
        out_line("Note: the library lacks " + std::to_string(run.lib.missing.size()) +
                 " exports; the steps that need them were skipped.");
    std::free(run.L);
    std::free(run.C);
    return 0;
}
