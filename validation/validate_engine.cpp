// validate_engine: the thermal engine against exact enumerations, and the
// biases of the library's moves driven athermally.
//
//   validate_engine [--scale X] [biases] [saw] [chain] [box]
//
// Every estimate is printed with its blocking error and its deviation from
// the exact value in standard errors; a check passes within 3.  The bias
// section shows where the library's own moves (accepted whenever they are
// possible) leave the uniform ensemble; it is expected to fail there.  Exit
// status 0 when every engine check passed, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exact.h"
#include "measure.h"

using namespace quorvex;

namespace {

// Multiplies the warmup and sample counts that pass through scaled(). main sets it from --scale
// before any part runs.
double g_scale = 1.0;
// Counts failed rows, not failed cases: each quantity is judged alone, so one thermal case can add
// up to four. main turns it into the exit status.
int g_failed = 0;

// Shrinks or stretches a run length but keeps at least 64: at scale 0.001 a warmup of 50000 would
// be 50 and becomes 64, while 1000000 samples become 1000.
int64_t scaled(int64_t n) { return std::max<int64_t>(64, static_cast<int64_t>(static_cast<double>(n) * g_scale)); }

// Judges one estimate against its exact value and prints the row. With counts false a deviation is
// labelled "biased" and leaves g_failed alone, so it cannot change the exit status.
void row(const char* what, const char* quantity, const check::Estimate& e, double exact, bool counts) {
    const double dev = e.sigmas(exact);
    // A NaN deviation compares false here, so it is treated as a failure rather than slipping
    // through.
    const bool ok = std::fabs(dev) < 3.0;
    if (counts && !ok) ++g_failed;
    std::printf("  %-44s %-6s %12.5f +- %9.5f  exact %12.5f  %+7.2f sigma  %s\n", what, quantity, e.mean, e.error,
                exact, dev, ok ? "ok" : (counts ? "FAILED" : "biased"));
}

// One chain of n segments at EDGE 15. Warmup is a twentieth of the samples, taken before scaling:
// 1000000 samples get 50000. Both are scaled separately, so the ratio no longer holds once the
// floor of 64 applies.
check::Case chain_case(int n, int heads, const SamplerConfig& config, int64_t samples) {
    check::Case c;
    c.sizes = Sizes{1, n, heads, 15};
    c.config = config;
    c.warmup = scaled(samples / 20);
    c.samples = scaled(samples);
    c.stride = 1;
    return c;
}

// With both energies zero every conformation has H = 0, so no move is favoured by energy and the
// temperature is left at its default. The fixed seed repeats the same run each time.
SamplerConfig athermal(const MoveMix& mix, bool hastings) {
    SamplerConfig c;
    c.energies = Energies{0.0, 0.0};
    c.mix = mix;
    c.hastings = hastings;
    c.seed = 7;
    return c;
}

// Gives each listed move weight 1, hence equal shares. This relies on a default MoveMix having
// zero weight for all the others.
MoveMix only(std::initializer_list<MoveType> types) {
    MoveMix m;
    for (MoveType t : types) m[t] = 1.0;
    return m;
}

SamplerConfig library_driver(std::array<double, 8> strategy) {
    SamplerConfig c;
    c.driver = Driver::library;
    c.strategy = strategy;
    c.seed = 7;
    return c;
}

// Prints one case, its two sizes and its run time. The energy rows are for thermal runs only: with
// zero energies <H> and Var H say nothing.
void report(const char* what, const check::Outcome& o, bool counts, bool thermal) {
    if (thermal) {
        row(what, "<H>", o.energy, o.exact.energy, counts);
        row(what, "Var H", o.energy_variance, o.exact.energy_variance, counts);
    }
    row(what, "<R2>", o.r2, o.exact.r2, counts);
    row(what, "<Rg2>", o.rg2, o.exact.rg2, counts);
    std::printf("  %-44s %.1f s\n", "", o.seconds);
    // Shows each finished case at once even when the output goes to a pipe or file, as the next
    // one may take long.
    std::fflush(stdout);
}

void biases(Library& lib) {
    std::printf("The library's moves driven athermally (one chain, EDGE 15), against exact SAW averages:\n");
    struct Mix {
        const char* name;
        SamplerConfig config;
    };
    const std::vector<Mix> mixes = {
        {"pivot", athermal(only({MoveType::pivot}), false)},
        {"end + kink + crankshaft", athermal(only({MoveType::end, MoveType::kink, MoveType::crankshaft}), false)},
        {"end + kink + crankshaft + reptation",
         athermal(only({MoveType::end, MoveType::kink, MoveType::crankshaft, MoveType::reptation}), false)},
        {"_Move class 1 (end/reptation, crank/kink)", library_driver({1, 1, 1, 1, 1, 1, 1, 1})},
        {"_Move cut and paste : pivot 1:1", library_driver({0, 0, 0, 0.5, 1, 1, 1, 1})},
        {"_Move default strategy", library_driver(kDefaultStrategy)},
    };
    for (int n : {8, 12}) {
        // Enumerated once per length and shared by all mixes, since the exact averages depend on
        // the chain and not on the moves.
        const exact::DensityOfStates states = exact::chain_states(n, 0);
        for (const Mix& m : mixes) {
            const std::string what = std::to_string(n) + " segments, " + m.name;
            report(what.c_str(), check::run_case(lib, chain_case(n, 0, m.config, 2000000), states), false, false);
        }
    }
}

void saw(Library& lib) {
    std::printf("(a) T = infinity: one chain, thermal engine with every move, against exact SAW averages:\n");
    MoveMix mix = MoveMix::standard();
    // Rotate is added on top of the standard mix so that this check drives it too.
    mix[MoveType::rotate] = 0.5;
    for (int n : {6, 8, 10, 12}) {
        const std::string what = std::to_string(n) + " segments";
        report(what.c_str(),
               check::run_case(lib, chain_case(n, 0, athermal(mix, true), 1000000), exact::chain_states(n, 0)), true,
               false);
    }
}

void chain(Library& lib) {
    std::printf("(b) one chain of 10 segments, E_TT = -1, E_HH = 0.5:\n");
    for (int heads : {0, 2}) {
        // One enumeration serves both temperatures: the states depend on the chain and its heads,
        // and the temperature reaches run_case through the config.
        const exact::DensityOfStates states = exact::chain_states(10, heads);
        for (double t : {1.0, 2.0}) {
            SamplerConfig c;
            c.temperature = t;
            c.energies = Energies{-1.0, 0.5};
            c.seed = 11;
            // to_string gives "1.000000"; three characters keep "1.0".
            const std::string what = std::to_string(heads) + " heads, T = " + std::to_string(t).substr(0, 3);
            report(what.c_str(), check::run_case(lib, chain_case(10, heads, c, 1000000), states), true, true);
        }
    }
}

void box(Library& lib) {
    std::printf(
        "(c) molecules in a periodic box of EDGE 1 (27 sites), E_TT = -1, E_HH = 0.5, T = 1, shift weight 1:\n");
    // Small enough to enumerate, yet crowded: the molecules fill 6, 9 and 6 of the 27 sites, so
    // contacts between molecules and across the periodic boundary count.
    for (const Sizes& s : {Sizes{2, 3, 1, 1}, Sizes{3, 3, 1, 1}, Sizes{3, 2, 1, 1}}) {
        const auto t0 = std::chrono::steady_clock::now();
        const exact::DensityOfStates states = exact::box_states(s);
        // Times the enumeration alone; the sampling time is printed by report().
        const double enumerated = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        check::Case c;
        c.sizes = s;
        c.config.temperature = 1.0;
        c.config.energies = Energies{-1.0, 0.5};
        c.config.mix[MoveType::rotate] = 0.5;
        c.config.mix[MoveType::shift] = 1.0;
        c.config.seed = 13;
        c.warmup = scaled(20000);
        c.samples = scaled(400000);
        const std::string what = std::to_string(s.molecules) + " molecules of " + std::to_string(s.segments) +
                                 " (1 head), enumerated in " + std::to_string(enumerated).substr(0, 4) + " s";
        report(what.c_str(), check::run_case(lib, c, states), true, true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing --scale without a value fails this test, lands in parts and is rejected below
        // as an unknown part.
        if (a == "--scale" && i + 1 < argc)
            g_scale = std::atof(argv[++i]);
        else
            parts.push_back(a);
    }
    if (parts.empty()) parts = {"biases", "saw", "chain", "box"};
    Library lib(QV_LIBRARY_PATH);
    const auto started = std::chrono::steady_clock::now();
    // Parts run in the order given, and a repeated name runs again. An unknown name is noticed
    // only when its turn comes, after the earlier parts have run, and then exits with 2 without
    // the summary line.
    for (const std::string& p : parts) {
        if (p == "biases")
            biases(lib);
        else if (p == "saw")
            saw(lib);
        else if (p == "chain")
            chain(lib);
        else if (p == "box")
            box(lib);
        else {
            std::fprintf(stderr, "validate_engine: unknown part %s (biases, saw, chain, box)\n", p.c_str());
            return 2;
        }
    }
    std::printf("%d engine check(s) failed; %.0f s in all\n", g_failed,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return g_failed == 0 ? 0 : 1;
}
