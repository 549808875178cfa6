// quorvex-run's command line: parsing and the help text.
#include "host/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quorvex/params.h"
#include "quorvex/summary.h"

namespace host {

namespace {

// Turns the argument vector into an Options record and lays that record over a run description.
// parse_options makes one pass over the arguments and checks each value as it is read; a bad one
// ends the program through usage_error. Most settings stay empty optionals unless given, so
// apply_init, apply_strategy and apply_run replace just the fields named on the command line and
// leave the rest of the Description as loaded. The help text is joined from two fixed parts around
// a list of the _init.dat options supplied by the library.
const char* const USAGE_HEAD =
    "Usage: quorvex-run [options] [RUN_DIR]\n"
    "\n"
    "Runs a lattice Monte Carlo simulation of amphiphilic chains with the Quorvex\n"
    "library in RUN_DIR (default: ./run, created if absent).  The run is described\n"
    "by RUN_DIR/_init.dat, RUN_DIR/_strategy.dat and RUN_DIR/_run.dat; a missing\n"
    "file is written with the built-in defaults.  Options change the description\n"
    "and are saved into these files, so the directory always describes its run\n"
    "and a later run without options repeats it.  Results, snapshots and logs\n"
    "stay in RUN_DIR.\n"
    "\n"
    "Run description (_init.dat):\n";

// Written by hand, defaults and ranges included: a new branch in parse_options, or a changed limit
// there, has to be repeated here. The _init.dat options are absent because usage() inserts them
// before this part.
const char* const USAGE_TAIL =
    "Moves (_strategy.dat):\n"
    "  --strategy a,b,c,d,e,f,g,h\n"
    "                   cumulative thresholds of the eight move classes\n"
    "                   (default 0.60,0.65,0.75,0.80,1,1,1,1)\n"
    "Sampling (_run.dat):\n"
    "  --temperature T  k_B T of the thermal driver, in the units of the contact\n"
    "                   energies; finite and above 0 (default 0.6)\n"
    "  --anneal T0,T1,K anneal from T0 to T1 (which becomes the temperature) over the\n"
    "                   first K sweeps of the run, 1/T linear in the sweep; 0,0,0: none\n"
    "  --moves LIST     the thermal engine's move mix: standard (end 1, kink 1,\n"
    "                   crankshaft 1, reptation 0.5, pivot 0.25, shift 0.1) or\n"
    "                   type=weight,... of end, kink, crankshaft, reptation, pivot,\n"
    "                   shift, rotate, regrowth, partial_regrowth, insertion, deletion\n"
    "                   (others weigh 0); default: the standard mix with regrowth 0.2\n"
    "                   and partial_regrowth 0.5; --strategy sets the library driver's\n"
    "                   classes only\n"
    "  --e-head-tail X  contact energy of a head and a tail segment, a term of the\n"
    "                   thermal engine's H only (the library's _energy has none; default 0)\n"
    "  --driver D       thermal (default): the library's moves accepted with\n"
    "                   Metropolis-Hastings at T; library: the library's athermal _Move,\n"
    "                   with --start saw the exact draws of earlier versions\n"
    "  --start grown|saw\n"
    "                   the starting box: grown (default) by the engine's Rosenbluth growth\n"
    "                   from the run's seed, so that seeds start from different boxes; saw:\n"
    "                   the library's _SAW growth, the start of earlier versions\n"
    "  --trials k       Rosenbluth trial sites per segment of the engine's growth, its\n"
    "                   regrowth, insertion and Widom moves, 1 ... 64 (default 6)\n"
    "Grand-canonical runs and the chemical potential (_run.dat, see docs/cbmc.md):\n"
    "  --activity z     grand-canonical run at activity z > 0 (mu = T ln z): molecules\n"
    "                   are inserted and deleted; when --moves names neither, insertion\n"
    "                   and deletion join the mix with weight 0.1 each (default 0:\n"
    "                   canonical, the number of molecules fixed)\n"
    "  --max-molecules K\n"
    "                   the most molecules insertion lets in, from the starting number\n"
    "                   of molecules up to 1000 (default 1000)\n"
    "  --widom N        N Widom test insertions per row of timeseries.csv (column\n"
    "                   widom_weight; summary.json: mu), canonical runs only (default 0)\n"
    "Statistics (_run.dat):\n"
    "  --sample-every K a row of timeseries.csv every K sweeps (default 10)\n"
    "  --equilibrate S  leave sweeps up to S out of the statistics (default auto: the\n"
    "                   first 20 % of the run, and at least the annealing schedule)\n"
    "Output (_run.dat):\n"
    "  --trajectory-every K\n"
    "                   a LAMMPS trajectory (trajectory.data, trajectory.dump) with a\n"
    "                   frame every K sweeps; off: none (default off)\n"
    "Run control:\n"
    "  --seed K         seed of the host's choice of molecule and segment (default 1;\n"
    "                   a resumed run keeps the seed of the run it continues)\n"
    "  --resume [STEP]  continue from the snapshot of sweep STEP (default: the latest\n"
    "                   complete snapshot of the directory's run) and run S more sweeps\n"
    "  --overwrite      start a new run in a directory that holds results, after\n"
    "                   moving them aside into previous-<UTC time>/ in it\n"
    "  --picture        draw every Surface Evolver scene as ScrShot_S=<S>_.png\n"
    "                   (needs evolver-nox-d and gs)\n"
    "  --verbose        show the library's own console output (default: library.log)\n"
    "  --progress SEC   when standard error is not a terminal, a progress line every\n"
    "                   SEC seconds (default 60; 0: after every sweep)\n"
    "  --library PATH   the library to load (default: Quorvex.so of the build)\n"
    "  --help           this text\n"
    "  --version        the program's version and the commit it was built from\n"
    "Ensembles (under mpirun, one replica per rank; the run is handed to\n"
    "quorvex-run-mpi with the same arguments, see its --help):\n"
    "  --temperatures T1,...,TK   parallel tempering, K = the number of ranks\n"
    "  --replicas                 independent replicas at one temperature\n"
    "\n"
    "Exit status: 0 done, 1 the run failed, 2 bad command line or run description,\n"
    "or the run directory is in use by another run.\n";

}  // namespace

// The middle part is asked from the library, and parse_options looks the same options up with
// parameter_by_option, so the _init.dat fields need no hand-written help here.
std::string usage() { return USAGE_HEAD + quorvex::options_usage(quorvex::RunFile::init) + USAGE_TAIL; }

namespace {

// Callers rely on this not returning: the code after a failed check uses the value as if it were
// good. Status 2 is the one the help text promises for a bad command line.
[[noreturn]] void usage_error(const std::string& message) {
    // Pushes out buffered standard output first, so that it comes before the error when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvex-run: %s\nTry 'quorvex-run --help'.\n", message.c_str());
    std::exit(2);
}

// Cuts the text at its commas into exactly eight numbers and exits through usage_error on any
// other count.
std::array<double, 8> parse_strategy_option(const std::string& v) {
    std::array<double, 8> s{};
    size_t pos = 0;
    for (size_t k = 0; k < 8; ++k) {
        const size_t comma = v.find(',', pos);
        const std::string item = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // Items 0 to 6 must be followed by a comma and item 7 must not. With "0.6,0.65", k = 1
        // finds no comma and both sides are true, an error; with nine items, k = 7 finds a comma
        // and both sides are false, an error too.
        if (!quorvex::parse_real(item, s[k]) || (k < 7) == (comma == std::string::npos))
            usage_error("--strategy " + v + ": eight real numbers separated by commas expected");
        // After the last item comma is npos and this wraps to 0, which does no harm because the
        // loop ends there.
        pos = comma + 1;
    }
    return s;
}

}  // namespace

// Walks the arguments from left to right; an option whose value is a separate argument moves i
// past it. The argument strings are copied, so the result does not depend on argv afterwards.
// Nothing is written to a run description here: the values wait in Options until the apply
// functions are called.
Options parse_options(int argc, char** argv) {
    Options o;
    // Recorded before parsing and without the program name: "quorvex-run --seed 7 out" gives
    // "--seed 7 out".
    for (int i = 1; i < argc; ++i) o.command_line += std::string(i > 1 ? " " : "") + argv[i];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Whatever does not begin with two dashes is a run directory or an error. A lone "-"
        // counts as a directory name, while "-v" is refused as an unknown option.
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') {
            if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a);
            // The flag is needed because run_dir already holds its default, "run", so its content
            // cannot tell whether a directory was given.
            if (o.run_dir_given) usage_error("more than one run directory given: " + o.run_dir + " and " + a);
            o.run_dir = a;
            o.run_dir_given = true;
            continue;
        }
        std::string name = a.substr(2), value;
        bool has_value = false;
        // Splits at the first '=' only, since a value may contain more of them:
        // "--moves=end=1,kink=2" gives the name "moves" and the value "end=1,kink=2".
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            // Kept apart from value so that "--library=" counts as given with an empty value and
            // does not swallow the next argument.
            has_value = true;
        }
        // Yields the text after '=' or else consumes the next argument, whatever it looks like, so
        // "--e-head-tail -0.5" works. Because i is captured by reference and advanced, a branch
        // must call this just once.
        auto take = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) usage_error("option --" + name + " needs a value");
            return argv[++i];
        };
        // For options that are switches: "--verbose=1" is an error, not a way to set or clear the
        // flag.
        auto flag = [&](bool& target) {
            if (has_value) usage_error("option --" + name + " takes no value");
            target = true;
        };
        if (name == "help") {
            // Only recorded; parsing goes on, so a mistake later on the line still ends with
            // status 2.
            flag(o.help);
        } else if (name == "version") {
            // Answers at once, so arguments after --version are not looked at, while a mistake
            // before it is still reported.
            std::printf("quorvex-run %s (built from %s)\n", QV_VERSION, quorvex::program_version());
            std::exit(0);
        } else if (name == "verbose") {
            flag(o.verbose);
        } else if (name == "picture") {
            flag(o.picture);
        } else if (name == "overwrite") {
            flag(o.overwrite);
        } else if (name == "resume") {
            // The step is optional, so take() does not fit here. Without a step, resume_step stays
            // empty, which is how a plain --resume differs from --resume 0.
            o.resume = true;
            int64_t step = 0;
            if (has_value) {
                // A value attached with '=' can only be meant as the step, so anything but a whole
                // number of 0 or more is an error.
                if (!quorvex::parse_whole(value, step) || step < 0)
                    usage_error("--resume=" + value + ": the step must be a whole number of sweeps");
                o.resume_step = step;
            } else if (i + 1 < argc && quorvex::parse_whole(argv[i + 1], step)) {
                // The next argument is taken only if it reads as a whole number: "--resume out"
                // leaves "out" to be the run directory, "--resume 500" continues from sweep 500. A
                // negative number is reported here instead of being met on the next round as an
                // unknown option.
                if (step < 0) usage_error(std::string("--resume ") + argv[i + 1] + ": the step must not be negative");
                o.resume_step = step;
                ++i;
            }
        } else if (name == "strategy") {
            o.strategy = parse_strategy_option(take());
        } else if (name == "seed") {
            const std::string v = take();
            int64_t n = 0;
            // The range is tested in 64 bits before the cast below; otherwise 4294967296 would
            // wrap to seed 0.
            if (!quorvex::parse_whole(v, n) || n < 0 || n > 0xFFFFFFFFLL)
                usage_error("--seed " + v + ": a whole number in 0 ... 4294967295 expected");
            o.seed = static_cast<uint32_t>(n);
        } else if (name == "progress") {
            const std::string v = take();
            double s = 0;
            if (!quorvex::parse_real(v, s) || s < 0)
                usage_error("--progress " + v + ": a number of seconds, 0 or more, expected");
            o.progress_s = s;
        } else if (name == "temperature") {
            const std::string v = take();
            double t = 0;
            // Written as !(t > 0) rather than t <= 0 so that a NaN would be refused as well.
            if (!quorvex::parse_real(v, t) || !(t > 0))
                usage_error("--temperature " + v + ": a finite real number above 0 expected");
            // T1 of --anneal is stored in the same field, so the two options must agree in
            // whichever order they come: "--anneal 2,0.6,1000 --temperature 0.6" passes, and 0.7
            // in its place is refused.
            if (o.temperature && *o.temperature != t)
                usage_error("--temperature " + v + " contradicts the T1 of --anneal");
            o.temperature = t;
        } else if (name == "anneal") {
            const std::string v = take();
            double t0 = 0, t1 = 0;
            int64_t k = 0;
            // When the first comma is missing, c2 takes over npos; searching from c1 + 1 would
            // wrap to 0 and start again at the front of the text.
            const size_t c1 = v.find(','), c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
            // The comma test comes first, so the substr calls run only with both positions valid.
            const bool read = c2 != std::string::npos && quorvex::parse_real(v.substr(0, c1), t0) &&
                              quorvex::parse_real(v.substr(c1 + 1, c2 - c1 - 1), t1) &&
                              quorvex::parse_whole(v.substr(c2 + 1), k);
            // Only three zeros together switch annealing off; "0,0.6,100" fails the next test
            // because T0 must be above 0.
            const bool none = read && t0 == 0 && t1 == 0 && k == 0;
            if (!none && !(read && t0 > 0 && t1 > 0 && k >= 1))
                usage_error("--anneal " + v +
                            ": T0,T1,K expected: two temperatures above 0 and a whole number of sweeps, "
                            "1 or more (0,0,0: no annealing)");
            if (!none && o.temperature && *o.temperature != t1)
                usage_error("--anneal " + v + ": its T1 contradicts --temperature");
            // "2,0.6,1000" is kept as the pair (2, 1000), with 0.6 going to temperature. For
            // "0,0,0" the pair is (1, 0): K = 0 carries the meaning and 1 merely fills the place
            // of T0, while the temperature is left alone.
            o.anneal = std::make_pair(none ? 1.0 : t0, k);
            if (!none) o.temperature = t1;
        } else if (name == "driver") {
            const std::string v = take();
            if (v != "thermal" && v != "library") usage_error("--driver " + v + ": thermal or library expected");
            // "--driver thermal" stores false, not an empty optional, so it can override a
            // description that asks for the library driver.
            o.library_driver = v == "library";
        } else if (name == "sample-every") {
            const std::string v = take();
            int64_t k = 0;
            if (!quorvex::parse_whole(v, k) || k < 1)
                usage_error("--sample-every " + v + ": a whole number of sweeps, 1 or more, expected");
            o.sample_every = k;
        } else if (name == "moves") {
            const std::string v = take();
            quorvex::MoveMix mix;
            std::string error;
            // The mix is parsed only to check the text and is then dropped; Options keeps the text
            // as written, and that is what apply_run hands to the description.
            if (!quorvex::parse_moves(v, mix, error)) usage_error("--moves " + v + ": " + error);
            o.moves = v;
        } else if (name == "e-head-tail") {
            const std::string v = take();
            double e = 0;
            // Both limits are allowed, and the negated comparison also refuses a NaN.
            if (!quorvex::parse_real(v, e) || !(std::fabs(e) <= 1e6))
                usage_error("--e-head-tail " + v + ": a finite real number within -1e6 ... 1e6 expected");
            o.e_head_tail = e;
        } else if (name == "trials") {
            const std::string v = take();
            int64_t k = 0;
            if (!quorvex::parse_whole(v, k) || k < 1 || k > 64)
                usage_error("--trials " + v + ": a whole number of trial sites in 1 ... 64 expected");
            o.trials = k;
        } else if (name == "activity") {
            const std::string v = take();
            double z = 0;
            if (!quorvex::parse_real(v, z) || !(z > 0))
                usage_error("--activity " + v +
                            ": a finite real number above 0 expected (without --activity "
                            "the run is canonical)");
            o.activity = z;
        } else if (name == "max-molecules") {
            const std::string v = take();
            int64_t k = 0;
            // The help text's lower limit, the starting number of molecules, belongs to the run
            // description, which is not at hand during parsing; only the fixed range is tested
            // here.
            if (!quorvex::parse_whole(v, k) || k < 1 || k > 1000)
                usage_error("--max-molecules " + v +
                            ": a whole number of molecules in 1 ... 1000 expected (the table "
                            "holds 1000)");
            o.max_molecules = k;
        } else if (name == "start") {
            const std::string v = take();
            if (v != "grown" && v != "saw") usage_error("--start " + v + ": grown or saw expected");
            o.start_saw = v == "saw";
        } else if (name == "widom") {
            const std::string v = take();
            int64_t n = 0;
            // 0 is accepted, so that test insertions set in a description can be switched off
            // again.
            if (!quorvex::parse_whole(v, n) || n < 0 || n > 1000000)
                usage_error("--widom " + v + ": a whole number of test insertions in 0 ... 1000000 expected");
            o.widom = n;
        } else if (name == "equilibrate") {
            const std::string v = take();
            // -1 stands for auto. A typed -1 is refused by k < 0, so the marker gets into Options
            // only through the word "auto".
            int64_t k = -1;
            if (v != "auto" && (!quorvex::parse_whole(v, k) || k < 0))
                usage_error("--equilibrate " + v + ": a whole number of sweeps, 0 or more, or auto expected");
            o.equilibrate = k;
        } else if (name == "trajectory-every") {
            const std::string v = take();
            int64_t k = 0;
            // "off" is stored as 0. A typed 0 is refused, which leaves the word as the one way to
            // turn the trajectory off.
            if (v == "off")
                k = 0;
            else if (!quorvex::parse_whole(v, k) || k < 1)
                usage_error("--trajectory-every " + v + ": a whole number of sweeps, 1 or more, or off expected");
            o.trajectory_every = k;
        } else if (name == "library") {
            o.library = take();
        } else if (const quorvex::Param* p = quorvex::parameter_by_option(name);
                   p && p->file == quorvex::RunFile::init) {
            // The fields of _init.dat: read as the file reads them.
            const std::string v = take();
            // A throwaway description: the field's own reader tries the text on it, so an error
            // shows up now, before the real description is touched.
            quorvex::Description scratch;
            if (!p->read(v, scratch))
                usage_error(
                    "--" + name + " " + v +
                    (p->kind == quorvex::ParamKind::real ? ": not a finite real number" : ": not a whole number"));
            // The text is kept with its parameter, since apply_init reads it again into the real
            // description. The pointer is not owned and must stay valid as long as the Options are
            // used.
            o.init.emplace_back(p, v);
        } else {
            usage_error("unknown option --" + name);
        }
    }
    return o;
}

// Reads the texts in command-line order, so for a field given twice the later value is read last.
// The result of read is not tested because parse_options has already tried the same text.
void apply_init(const Options& o, quorvex::Description& d) {
    for (const auto& [param, text] : o.init) param->read(text, d);
}

// The eight thresholds are replaced together; they are cumulative, so mixing given and loaded ones
// would make little sense.
void apply_strategy(const Options& o, quorvex::Description& d) {
    if (o.strategy) d.strategy = *o.strategy;
}

// The conditions ask whether an option was given, not what its value is, so 0, false and -1 are
// carried over too. Call this after the description has been loaded, or loading would overwrite
// the values.
void apply_run(const Options& o, quorvex::Description& d) {
    if (o.trajectory_every) d.trajectory_every = *o.trajectory_every;
    if (o.temperature) d.temperature = *o.temperature;
    // T0 and K change as a pair; T1 has already arrived through temperature above.
    if (o.anneal) {
        d.anneal_start = o.anneal->first;
        d.anneal_sweeps = o.anneal->second;
    }
    // Tests presence; the star reads the bool. Testing the value instead would lose "--driver
    // thermal".
    if (o.library_driver) d.library_driver = *o.library_driver;
    if (o.sample_every) d.sample_every = *o.sample_every;
    if (o.equilibrate) d.equilibrate = *o.equilibrate;
    if (o.moves) d.moves = *o.moves;
    if (o.e_head_tail) d.e_head_tail = *o.e_head_tail;
    if (o.trials) d.trials = *o.trials;
    if (o.activity) d.activity = *o.activity;
    if (o.max_molecules) d.max_molecules = *o.max_molecules;
    // As with the driver, "--start grown" is a stored false and must still reach the description.
    if (o.start_saw) d.start_saw = *o.start_saw;
    if (o.widom) d.widom = *o.widom;
}

}  // namespace host
