#include "options.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "ensemble.h"

namespace fs = std::filesystem;

namespace qvmpi {

// The options of "_run.dat", each with its label and default, from the table.
std::string run_options_usage() {
    const quorvex::RunParameters defaults;
    std::string s;
    for (const quorvex::Param* p : quorvex::parameters_of(quorvex::RunFile::run)) {
        if (!*p->option) continue;
        std::string head = std::string("  --") + p->option + " " + p->metavar;
        head.resize(std::max<size_t>(head.size() + 1, 19), ' ');
        s += head + p->label + " (default " + p->text(defaults) + ")\n";
    }
    return s;
}

// The usage text: the ensemble's own options, then those of the run
// description, from the engine's parameter table (names, meanings and
// defaults as quorvex-run's).
std::string usage() {
    return "Usage: mpirun -np K quorvex-run-mpi (--temperatures T1,...,TK | --replicas) [options] RUN_DIR\n"
           "\n"
           "Runs K replicas of the system described by RUN_DIR/_init.dat and RUN_DIR/_run.dat\n"
           "(built-in defaults when absent) with the thermal engine, one replica per MPI rank,\n"
           "each in RUN_DIR/replica-<k>/ with the files quorvex-run writes (timeseries.csv;\n"
           "aggregates.csv and summary.json of a replica that kept one temperature).\n"
           "  --temperatures LIST  parallel tempering: one temperature per rank, increasing;\n"
           "                       neighbouring temperatures attempt an exchange every\n"
           "                       --exchange-every sweeps, even and odd pairs in turn\n"
           "  --replicas           K independent replicas at --temperature with different seeds\n"
           "  --exchange-every X   sweeps between exchange rounds (default 10)\n"
           "  --seed K             seed of the ensemble (default 1; on --resume the run's own)\n"
           "  --resume             continue the ensemble from its last snapshot for S more sweeps\n"
           "  --library PATH       the library file (default: Quorvex.so of an installation\n"
           "                       (../Quorvex.so from this program), else the one it was built with)\n"
           "  --version            the program's version and the commit it was built from\n"
           "  --help               this text\n"
           "Run description (as quorvex-run, whose help tells more; --interval is the\n"
           "snapshot interval of the ensemble, --temperature the temperature of --replicas):\n" +
           quorvex::options_usage(quorvex::RunFile::init) + run_options_usage() +
           "(--equilibration and --checkpoint-every, earlier names of --equilibrate and\n"
           "--interval, are still read, with a note)\n";
}

// Options of this program's earlier versions and the table's names for them.
const std::pair<const char*, const char*> kEarlierNames[] = {{"equilibration", "equilibrate"},
                                                             {"checkpoint-every", "interval"}};

// An installed program sits in <libdir>/quorvex/bin/ beside its library in
// <libdir>/quorvex/; in a build tree it loads the library it was built with.
std::string default_library() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::is_regular_file(exe.parent_path().parent_path() / "Quorvex.so", ec))
        return (exe.parent_path().parent_path() / "Quorvex.so").string();
    return QV_BUILT_LIBRARY;
}

// The bounds quorvex-run puts on the configurational-bias and
// grand-canonical options of its command line (in a file, activity 0 means
// canonical; on the command line it is refused), with its messages.
struct OptionBound {
    const char* option;
    double lo, hi;
    const char* expected;
};
const OptionBound kBounds[] = {
    {"activity", std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
     "a finite real number above 0 expected (without --activity the run is canonical)"},
    {"max-molecules", 1, 1000, "a whole number of molecules in 1 ... 1000 expected (the table holds 1000)"},
    {"trials", 1, 64, "a whole number of trial sites in 1 ... 64 expected"},
    {"widom", 0, 1000000, "a whole number of test insertions in 0 ... 1000000 expected"},
};

// The value of a bounded option as the description holds it.
double bounded_value(const std::string& option, const quorvex::Description& d) {
    if (option == "activity") return d.activity;
    if (option == "max-molecules") return static_cast<double>(d.max_molecules);
    if (option == "trials") return static_cast<double>(d.trials);
    return static_cast<double>(d.widom);
}

int64_t whole_option(const std::string& name, const std::string& text, int64_t lo) {
    int64_t v = 0;
    if (!quorvex::parse_whole(text, v) || v < lo)
        throw std::invalid_argument(name + " needs a whole number of at least " + std::to_string(lo) + ", not \"" +
                                    text + "\"");
    return v;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : "";
        for (const auto& [earlier, now] : kEarlierNames)
            if (name == earlier) {
                o.notes.push_back("--" + name + " is read as --" + now + ", the name quorvex-run uses");
                name = now;
            }
        if (a == "--temperatures")
            o.temperatures = qvmpi::parse_temperatures(value());
        else if (a == "--replicas")
            o.replicas = true;
        else if (a == "--exchange-every")
            o.exchange_every = whole_option(a, value(), 1);
        else if (a == "--sweeps")
            o.sweeps = whole_option(a, value(), 1);
        else if (a == "--seed")
            o.seed = static_cast<uint64_t>(whole_option(a, value(), 0));
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--library")
            o.library = value();
        else if (const quorvex::Param* p = name.empty() ? nullptr : quorvex::parameter_by_option(name)) {
            const std::string v = value();
            quorvex::Description scratch;
            if (!p->read(v, scratch))
                throw std::invalid_argument("--" + name + " \"" + v + "\": " + p->label + " expected");
            for (const OptionBound& b : kBounds)
                if (name == b.option && !(bounded_value(name, scratch) >= b.lo && bounded_value(name, scratch) <= b.hi))
                    throw std::invalid_argument("--" + name + " " + v + ": " + b.expected);
            o.given.emplace_back(p, v);
        } else if (!a.empty() && a[0] == '-')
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

// The options that are fields of the description put into it, on every
// rank alike, so that summary.json records them as quorvex-run does.
void apply_options(const Options& o, quorvex::Description& d) {
    for (const auto& [param, text] : o.given) param->read(text, d);
    if (o.temperatures && o.temperatures->size() == 1) d.temperature = o.temperatures->front();
}

}  // namespace qvmpi
