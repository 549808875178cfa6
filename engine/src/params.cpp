// The table of run parameters.
#include "quorvex/params.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvex {

namespace {

// Compares characters directly, so the result depends neither on the locale nor on the sign of
// char, as std::isdigit would.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole-number field of RunParameters.
template <int64_t RunParameters::*F>
std::string whole_text(const RunParameters& p) {
    return format_whole(p.*F);
}
// The member pointer is a template argument, so each field gets a plain function of its own that a
// table row can hold without any captured state.
template <int64_t RunParameters::*F>
bool whole_read(const std::string& t, RunParameters& p) {
    return parse_whole(t, p.*F);
}
template <double RunParameters::*F>
std::string real_text(const RunParameters& p) {
    return format_real(p.*F);
}
template <double RunParameters::*F>
bool real_read(const std::string& t, RunParameters& p) {
    return parse_real(t, p.*F);
}
// K counts from 0, while the keys and labels of the thresholds count from 1.
template <size_t K>
std::string strategy_text(const RunParameters& p) {
    return format_real(p.strategy[K]);
}
template <size_t K>
bool strategy_read(const std::string& t, RunParameters& p) {
    return parse_real(t, p.strategy[K]);
}

// Fills the last three members of a row, the kind, the writer and the reader, from one field name,
// so the two functions cannot point at different fields.
#define QV_WHOLE(field) ParamKind::whole, whole_text<&RunParameters::field>, whole_read<&RunParameters::field>
#define QV_REAL(field) ParamKind::real, real_text<&RunParameters::field>, real_read<&RunParameters::field>
// Turns the 1-based number into the 0-based index: QV_STRATEGY(1, ...) has the key "strategy_1"
// and uses strategy[0]. Option and help stay empty, so the thresholds are neither found by
// parameter_by_option() nor listed by options_usage().
#define QV_STRATEGY(k, label, file_label)                                                                        \
    {                                                                                                            \
        RunFile::strategy, "strategy_" #k, "", "", label, file_label, "", ParamKind::real, strategy_text<k - 1>, \
            strategy_read<k - 1>                                                                                 \
    }

// One row per parameter; the option lookup, the usage text and the run summary all walk this
// table. Rows of one file keep their order in parameters_of(), so moving a row moves it there too.
// The vector is built during static initialisation, so static initialisers of other source files
// must not rely on it.
const std::vector<Param> kParameters = {
    {RunFile::init, "molecules", "molecules", "M", "number of molecules", "number of molecules",
     "number of molecules, 1 ... 1000", QV_WHOLE(molecules)},
    {RunFile::init, "segments", "segments", "N", "segments per molecule", "segments per molecule",
     "segments per molecule, 1 ... 1000", QV_WHOLE(segments)},
    {RunFile::init, "heads", "heads", "H", "head segments per molecule",
     "head segments per molecule (the first segments of every chain)", "head segments per molecule, 0 ... N-1",
     QV_WHOLE(heads)},
    {RunFile::init, "edge", "edge", "E", "half edge EDGE of the box",
     "half edge EDGE of the box: sites -EDGE ... EDGE on each axis", "half edge of the box, sites -E ... E, 0 ... 300",
     QV_WHOLE(edge)},
    {RunFile::init, "sweeps", "sweeps", "S", "Monte Carlo sweeps",
     "Monte Carlo sweeps (one sweep: one move per segment of the box)", "Monte Carlo sweeps of M*N moves each",
     QV_WHOLE(sweeps)},
    {RunFile::init, "interval", "interval", "I", "analysis interval in sweeps",
     "analysis interval in sweeps (0: analyse at the end only)", "analyse and dump every I sweeps, 0: at the end only",
     QV_WHOLE(interval)},
    {RunFile::init, "e_tail", "e-tail", "X", "contact energy of two tail segments",
     "E_SOL_SOL: contact energy of two tail segments", "contact energy of two tail segments", QV_REAL(e_tail)},
    {RunFile::init, "e_head", "e-head", "X", "contact energy of two head segments",
     "E_HEAD_SOL: contact energy of two head segments", "contact energy of two head segments", QV_REAL(e_head)},

    QV_STRATEGY(1, "class 1 threshold",
                "cumulative threshold of class 1: local moves (end move, reptation, crankshaft, kink jump)"),
    QV_STRATEGY(2, "class 2 threshold", "class 2: inverse or rotate a whole chain"),
    QV_STRATEGY(3, "class 3 threshold", "class 3: shift a whole chain"),
    QV_STRATEGY(4, "class 4 threshold", "class 4: cut and paste"),
    QV_STRATEGY(5, "class 5 threshold", "class 5: pivot"),
    QV_STRATEGY(6, "class 6 threshold", "class 6: rotate a chain towards the centre"),
    QV_STRATEGY(7, "class 7 threshold", "class 7: inverse a chain towards the centre"),
    QV_STRATEGY(8, "class 8 threshold", "class 8: move a chain to the centre"),

    {RunFile::run, "trajectory_every", "trajectory-every", "K", "trajectory interval in sweeps (0: no trajectory)",
     "trajectory interval in sweeps (0: no trajectory)", "", QV_WHOLE(trajectory_every)},
    {RunFile::run, "temperature", "temperature", "T", "temperature T: k_B T in the units of the contact energies",
     "temperature T: k_B T in the units of the contact energies", "", QV_REAL(temperature)},
    {RunFile::run, "anneal_sweeps", "", "",
     "annealing sweeps K: 1/T goes linearly from 1/T0 to 1/T over sweeps 1 ... K (0: none)",
     "annealing sweeps K: 1/T goes linearly from 1/T0 to 1/T over sweeps 1 ... K (0: none)", "",
     QV_WHOLE(anneal_sweeps)},
    {RunFile::run, "anneal_start", "", "", "annealing start temperature T0", "annealing start temperature T0", "",
     QV_REAL(anneal_start)},
    {RunFile::run, "driver", "driver", "D",
     "driver: thermal (Metropolis-Hastings at T) or library (the library's athermal _Move)",
     "driver: thermal (Metropolis-Hastings at T) or library (the library's athermal _Move)", "", ParamKind::word,
     [](const RunParameters& p) { return std::string(p.library_driver ? "library" : "thermal"); },
     [](const std::string& t, RunParameters& p) {
         // The field is set before the word is judged: an unknown word leaves "thermal" behind and
         // returns false, so the parameters are not to be used after a refusal.
         p.library_driver = t == "library";
         return t == "library" || t == "thermal";
     }},
    {RunFile::run, "sample_every", "sample-every", "K", "time series: a row every K sweeps",
     "time series: a row every K sweeps", "", QV_WHOLE(sample_every)},
    {RunFile::run, "equilibrate", "equilibrate", "S",
     "equilibration: sweeps left out of the statistics (auto: the first 20 % of the run)",
     "equilibration: sweeps left out of the statistics (auto: the first 20 % of the run)", "", ParamKind::word,
     [](const RunParameters& p) { return p.equilibrate < 0 ? std::string("auto") : format_whole(p.equilibrate); },
     [](const std::string& t, RunParameters& p) {
         // A negative value stands for "auto" in the field, which is why a negative number typed
         // in is refused. The text "0" is a real setting and leaves nothing out.
         if (t == "auto") p.equilibrate = -1;
         return t == "auto" || (parse_whole(t, p.equilibrate) && p.equilibrate >= 0);
     }},
    {RunFile::run, "moves", "moves", "LIST", "move mix of the thermal engine",
     "move mix of the thermal engine: standard, or type=weight,...",
     "move mix of the thermal engine: standard, or type=weight,...", ParamKind::word,
     [](const RunParameters& p) { return p.moves; },
     [](const std::string& t, RunParameters& p) {
         // Parsed here only to test it. The text is what gets stored, and sampler_config() parses
         // it again when the engine is set up.
         MoveMix mix;
         std::string error;
         if (!parse_moves(t, mix, error)) return false;
         p.moves = t;
         return true;
     }},
    // The head-tail contact energy: the engine's own term of H, unknown to
    // the library (whose _energy reads "_init.dat"), so a "_run.dat" line.
    {RunFile::run, "e_head_tail", "e-head-tail", "X", "contact energy of a head and a tail segment",
     "contact energy of a head and a tail segment (the engine's H only)",
     "contact energy of a head and a tail segment (the engine's H only)", QV_REAL(e_head_tail)},
    // Configurational bias and the grand-canonical run.
    {RunFile::run, "trials", "trials", "k", "Rosenbluth trial sites per segment",
     "Rosenbluth trial sites per segment of the engine's growth (1 ... 64)", "", QV_WHOLE(trials)},
    {RunFile::run, "activity", "activity", "z", "grand-canonical activity z (0: canonical)",
     "grand-canonical activity z: insertion and deletion of molecules (0: canonical, M fixed)", "", QV_REAL(activity)},
    {RunFile::run, "max_molecules", "max-molecules", "K", "most molecules of a grand-canonical run",
     "most molecules of a grand-canonical run (M ... 1000)", "", QV_WHOLE(max_molecules)},
    {RunFile::run, "start", "start", "grown|saw", "starting box: grown (the engine, from the seed) or saw (_SAW)",
     "starting box: grown (the engine, from the seed) or saw (the library's _SAW)", "", ParamKind::word,
     [](const RunParameters& p) { return std::string(p.start_saw ? "saw" : "grown"); },
     [](const std::string& t, RunParameters& p) {
         // As with the driver, a word that is refused still sets the field, here to "grown".
         p.start_saw = t == "saw";
         return t == "saw" || t == "grown";
     }},
    {RunFile::run, "widom", "widom", "N", "Widom test insertions per time-series row (0: none)",
     "Widom test insertions per time-series row (0: none)", "", QV_WHOLE(widom)},
};

#undef QV_WHOLE
#undef QV_REAL
#undef QV_STRATEGY

}  // namespace

// Reads "standard" or a list such as "end=1,kink=2". The caller's mix is written only on success,
// and `error` only on failure. Types that are not named keep the weight of a default MoveMix. The
// sign of a weight is not tested here; check_run() passes the mix to validate() afterwards.
bool parse_moves(const std::string& text, MoveMix& mix, std::string& error) {
    if (text == "standard") {
        mix = MoveMix::standard();
        return true;
    }
    MoveMix m;
    bool named[kAllMoveTypes] = {};
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        // An empty text or a comma at the end yields an empty item, which has no '=' and is
        // refused below.
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "\"" + item + "\" is not type=weight";
            return false;
        }
        MoveType t;
        // An unknown name arrives as an exception, whose message becomes the error text, so
        // callers see one way of failing for all mistakes.
        try {
            t = move_from_name(item.substr(0, eq));
        } catch (const std::invalid_argument& e) {
            error = e.what();
            return false;
        }
        double w = 0;
        if (!parse_real(item.substr(eq + 1), w)) {
            error = "the weight of " + item.substr(0, eq) + " is not a finite real number";
            return false;
        }
        const auto i = static_cast<size_t>(t);
        // A separate flag is needed because 0 is a weight that can be given: "end=0,end=1" is a
        // repetition that the weights alone would not show.
        if (named[i]) {
            error = "the move " + item.substr(0, eq) + " is named twice";
            return false;
        }
        named[i] = true;
        m[t] = w;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    mix = m;
    return true;
}

// Writes the types in the order of the enumeration and leaves out weights that are not positive. A
// mix without positive weights therefore gives an empty text, which parse_moves() does not accept.
std::string moves_text(const MoveMix& mix) {
    std::string out;
    for (size_t i = 0; i < kAllMoveTypes; ++i) {
        const auto t = static_cast<MoveType>(i);
        if (mix[t] > 0.0) out += (out.empty() ? "" : ",") + std::string(move_name(t)) + "=" + format_real(mix[t]);
    }
    return out;
}

const char* file_name(RunFile f) {
    switch (f) {
        case RunFile::init:
            return "_init.dat";
        case RunFile::strategy:
            return "_strategy.dat";
        default:
            return "_run.dat";
    }
}

const std::vector<Param>& parameters() { return kParameters; }

// The pointers lead into the table itself, so they stay valid as long as it does and the caller
// owns nothing.
std::vector<const Param*> parameters_of(RunFile f) {
    std::vector<const Param*> out;
    for (const Param& p : kParameters)
        if (p.file == f) out.push_back(&p);
    return out;
}

// The name comes without its leading dashes. Rows with an empty option are passed over first, or
// an empty name would match the first parameter that has no option.
const Param* parameter_by_option(const std::string& name) {
    for (const Param& p : kParameters)
        if (*p.option && name == p.option) return &p;
    return nullptr;
}

std::string options_usage(RunFile f) {
    const RunParameters defaults;
    std::string s;
    for (const Param* p : parameters_of(f)) {
        // A row needs both an option and a help text to be listed. Several run parameters, such as
        // "temperature", have an option but no help here and are left out.
        if (!*p->option || !*p->help) continue;
        std::string head = std::string("  --") + p->option + " " + p->metavar;
        // Pads to column 19 but always leaves at least one space: "  --molecules M" has 15
        // characters and gets 4 spaces, while a head of 19 characters or more gets one.
        head.resize(std::max<size_t>(head.size() + 1, 19), ' ');
        s += head + p->help + " (default " + p->text(defaults) + ")\n";
    }
    return s;
}

// Stores values by type where the text allows it. "equilibrate" is a word parameter, so "500" is
// stored as a whole number and "auto" as text.
void record_parameters(const RunParameters& p, RunSummary& summary) {
    for (const Param& param : kParameters) {
        const std::string text = param.text(p);
        int64_t whole = 0;
        double real = 0;
        // A real parameter is kept away from the whole-number branch, so its type in the summary
        // follows its kind and not its value.
        if (param.kind != ParamKind::real && parse_whole(text, whole))
            summary.parameters[param.key] = whole;
        else if (param.kind == ParamKind::real && parse_real(text, real))
            summary.parameters[param.key] = real;
        else
            summary.parameters[param.key] = text;
    }
}

// Takes an optional sign and decimal digits, nothing else: "+7" is 7, while " 7", "7.0" and "7e3"
// are refused. The value is assigned only on success, so the caller's number survives a refusal.
bool parse_whole(const std::string& text, int64_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    // Catches the empty text and a sign with nothing after it, which the digit loop would let
    // through as 0.
    if (i == text.size()) return false;
    uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        acc = acc * 10 + static_cast<uint64_t>(text[i] - '0');
        if (acc > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    }
    v = neg ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
    return true;
}

// Checks the form by hand before converting, because std::from_chars alone is more liberal: it
// takes "inf", "nan", ".5" and "5.", all refused here. "-1.5e3" passes; "1e" and "1.5 " do not.
bool parse_real(const std::string& text, double& v) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) return false;
    if (i < text.size() && text[i] == '.') {
        size_t frac = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == frac) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exp) return false;
    }
    if (i != text.size()) return false;
    // std::from_chars does not accept a leading plus, so it is skipped. The first character
    // exists, since at least one digit was found above.
    const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
    auto r = std::from_chars(begin, text.c_str() + text.size(), v);
    // The scan has already matched the whole text, so the end pointer needs no test. What can
    // still fail is the range, as with "1e999".
    return r.ec == std::errc() && std::isfinite(v);
}

std::string format_whole(int64_t v) { return std::to_string(v); }

// Gives the shortest text that reads back to the same double and marks it as real: 1 becomes
// "1.0", while "0.25" and "1e+20" stay as they are. For finite values parse_real() accepts the
// result.
std::string format_real(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace quorvex
