// validate_cbmc: the engine's moves by configurational bias against exact
// enumerations, and their long checks.
//
//   validate_cbmc [--scale X] [regrowth] [open] [widom] [equilibration]
//
// regrowth       regrowth and partial regrowth alone against the exact chain
//                and box references, and once more without the old
//                molecule's Rosenbluth weight (expected to fail: "biased");
// open           grand-canonical <M> and <H> of dimers and trimers in boxes
//                of side 3 and 5 against every set of placements, and the
//                dilute athermal limit <M> = z V c;
// widom          the Widom chemical potential of a canonical box of M
//                molecules used as the activity of a grand-canonical run of
//                the same box: <M> = M within the error bars;
// equilibration  integrated autocorrelation times (in sweeps) of the largest
//                aggregate and the number of aggregates in the default box at
//                T = 1 with the standard mix and with regrowth added.
// Every estimate is printed with its blocking error and its deviation in
// standard errors; a check passes within 3.  Exit status 0 when every check
// passed, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exact.h"
#include "measure.h"
#include "quorvex/aggregates.h"
#include "quorvex/cbmc.h"
#include "quorvex/defaults.h"
#include "quorvex/statistics.h"

using namespace quorvex;

namespace {

// Multiplies every run length through scaled(); set once in main before any part runs.
double g_scale = 1.0;
// Raised by row() across all parts, and the source of the exit status.
int g_failed = 0;

// At scale 0.5, 400000 becomes 200000. The floor of 64 leaves blocked() two levels, 64 and 32, so
// even a tiny scale yields an error estimate.
int64_t scaled(int64_t n) { return std::max<int64_t>(64, static_cast<int64_t>(static_cast<double>(n) * g_scale)); }

// Prints one comparison and judges it. With counts false the row is for show: a large deviation is
// labelled "biased" and leaves g_failed alone.
void row(const std::string& what, const char* quantity, const check::Estimate& e, double exact, bool counts) {
    const double dev = e.sigmas(exact);
    const bool ok = std::fabs(dev) < 3.0;
    if (counts && !ok) ++g_failed;
    std::printf("  %-52s %-5s %11.5f +- %8.5f  exact %11.5f  %+8.2f sigma  %s\n", what.c_str(), quantity, e.mean,
                e.error, exact, dev, ok ? "ok" : (counts ? "FAILED" : "biased"));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

MoveMix only(MoveType t) {
    MoveMix m;
    m[t] = 1.0;
    return m;
}

// Enumerates each reference once and runs four cases against it: both regrowth moves, each with
// and without the old weight. Only the runs with the weight count towards the result.
void regrowth(Library& lib) {
    std::printf("Regrowth (k = 4) alone, E_TT = -1, E_HH = 0.5; the second line of each pair without the old weight:\n");
    struct Ref {
        Sizes sizes;
        double temperature;
        Energies energies;
        int64_t samples;
    };
    // Sizes lists molecules, segments, heads and half edge. The single chains sit in a box of side
    // 31, where 12 segments span at most 11 steps and cannot meet their own periodic image, so the
    // infinite-lattice enumeration applies to them. The boxes of side 3 have no such room and need
    // the enumeration on the torus.
    const Ref refs[] = {
        {Sizes{1, 10, 0, 15}, 1.0, Energies{-1.0, 0.5}, 400000},  {Sizes{1, 10, 2, 15}, 1.0, Energies{-1.0, 0.5}, 400000},
        {Sizes{1, 10, 2, 15}, 2.0, Energies{-1.0, 0.5}, 400000},  {Sizes{1, 12, 0, 15}, 1.0, Energies{0.0, 0.0}, 400000},
        {Sizes{2, 3, 1, 1}, 1.0, Energies{-1.0, 0.5}, 400000},    {Sizes{3, 3, 1, 1}, 1.0, Energies{-1.0, 0.5}, 400000},
        {Sizes{3, 2, 1, 1}, 1.0, Energies{-1.0, 0.5}, 400000},
    };
    // Every run takes the next seed, 101 to 128 for the 7 references times 4 runs. Inserting a
    // reference shifts the seeds, and so the random streams, of all later ones.
    uint64_t seed = 101;
    for (const Ref& r : refs) {
        const exact::DensityOfStates states = r.sizes.molecules == 1
                                                  ? exact::chain_states(r.sizes.segments, r.sizes.heads)
                                                  : exact::box_states(r.sizes);
        // One move type per run, so that a deviation points at that move and is not hidden by the
        // others.
        for (MoveType t : {MoveType::regrowth, MoveType::partial_regrowth})
            for (bool fair : {true, false}) {
                check::Case c;
                c.sizes = r.sizes;
                c.config.temperature = r.temperature;
                c.config.energies = r.energies;
                c.config.mix = only(t);
                c.config.growth.trials = 4;
                c.config.hastings = fair;
                c.config.seed = seed++;
                // The warm-up is a twentieth of the samples, 20000 sweeps for 400000, and stride
                // keeps its default of one sweep.
                c.warmup = scaled(r.samples / 20);
                c.samples = scaled(r.samples);
                const check::Outcome o = check::run_case(lib, c, states);
                char what[128];
                std::snprintf(what, sizeof what, "%s%s, %d x %d (%d heads) side %d, T %.1f%s", move_name(t),
                              fair ? "" : " (no W_old)", r.sizes.molecules, r.sizes.segments, r.sizes.heads,
                              r.sizes.side(), r.temperature, r.energies.tail_tail == 0 ? " athermal" : "");
                // Without energies H stays 0 and has nothing to compare, which leaves only the
                // chain sizes. The test looks at tail_tail alone, so a reference with just a head
                // energy would also lose its energy rows and be labelled athermal.
                if (r.energies.tail_tail != 0) {
                    row(what, "<H>", o.energy, o.exact.energy, fair);
                    row(what, "VarH", o.energy_variance, o.exact.energy_variance, fair);
                }
                row(what, "<R2>", o.r2, o.exact.r2, fair);
                row(what, "<Rg2>", o.rg2, o.exact.rg2, fair);
                std::printf("  %-52s %.1f s\n", "", o.seconds);
                std::fflush(stdout);
            }
    }
}

// Checks the number of molecules as well as the energy. For each reference the enumeration over M
// = 0 ... K comes first, then one sampler run with the same K, temperature, energies and activity.
void open(Library& lib) {
    std::printf("Grand-canonical (insertion, deletion, regrowth, end; k = 4), E_TT = -1, E_HH = 0.5 unless athermal:\n");
    struct Ref {
        Sizes sizes;  // molecules: K
        double temperature, activity;
        bool athermal;
    };
    // The activity sets how full the box gets. For the first entry z V c = 0.01 * 27 * 6 = 1.62,
    // as a dimer has 27 first sites and 6 directions.
    const Ref refs[] = {
        {Sizes{4, 2, 1, 1}, 1.0, 0.01, false},   {Sizes{4, 2, 1, 1}, 0.7, 0.005, false},
        {Sizes{4, 2, 1, 1}, 2.0, 0.03, false},   {Sizes{3, 3, 1, 1}, 1.0, 0.002, false},
        {Sizes{3, 3, 1, 1}, 1.5, 0.004, false},  {Sizes{3, 2, 1, 2}, 1.0, 0.003, false},
        {Sizes{3, 2, 1, 2}, 0.7, 0.001, false},  {Sizes{2, 3, 1, 2}, 1.0, 0.0004, false},
        {Sizes{2, 3, 1, 2}, 1.0, 0.00001, true},
    };
    uint64_t seed = 201;
    for (const Ref& r : refs) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<exact::DensityOfStates> states = exact::open_box_states(r.sizes);
        const double enumerated = seconds_since(t0);
        check::OpenCase c;
        c.sizes = r.sizes;
        // In the references molecules means K, while in the case it is the starting number. The
        // run starts from one molecule and K goes to max_molecules below, which must match the K
        // of the enumeration.
        c.sizes.molecules = 1;
        c.config.temperature = r.temperature;
        c.config.energies = r.athermal ? Energies{} : Energies{-1.0, 0.5};
        // Insertion and deletion change M, while regrowth and end moves rearrange the chains that
        // are present.
        for (MoveType t : {MoveType::insertion, MoveType::deletion, MoveType::regrowth, MoveType::end})
            c.config.mix[t] = 1.0;
        c.config.growth.trials = 4;
        c.config.growth.activity = r.activity;
        c.config.growth.max_molecules = r.sizes.molecules;
        c.config.seed = seed++;
        c.warmup = scaled(5000);
        // The athermal box is nearly always empty, with a mean of about 0.04 molecules, so it
        // takes five times the samples to collect enough occupied states.
        c.samples = scaled(r.athermal ? 2000000 : 400000);
        const check::OpenOutcome o = check::run_open_case(lib, c, states);
        char what[128];
        std::snprintf(what, sizeof what, "K %d of %d, side %d, T %.1f, z %g%s", r.sizes.molecules, r.sizes.segments,
                      r.sizes.side(), r.temperature, r.activity, r.athermal ? " athermal" : "");
        row(what, "<M>", o.molecules, o.exact.molecules, true);
        if (!r.athermal) row(what, "<H>", o.energy, o.exact.energy, true);
        if (r.athermal) {
            // A trimer in side 5 has 125 * 6 * 5 = 3750 placements, so z = 0.00001 gives 0.0375.
            // Molecules that ignored each other would follow this value; excluding overlapping
            // pairs moves the exact <M> slightly away from it.
            const double zvc = r.activity * exact::placements(r.sizes);
            std::printf("  %-52s z V c = %.6f (exact <M> differs by %.2e: pairs)\n", "", zvc, o.exact.molecules - zvc);
        }
        std::printf("  %-52s %.1f s (enumeration %.1f s)\n", "", o.seconds, enumerated);
        std::fflush(stdout);
    }
}

// Needs no enumeration, so it can use a box far too large for one. The first run measures mu at
// fixed M, the second lets M vary at the activity that follows from mu, and <M> has to come back
// to the M of the first.
void widom(Library& lib) {
    std::printf("Widom consistency: canonical mu at M molecules as the activity of a grand-canonical run (k = 6):\n");
    const Sizes box{30, 8, 2, 7};  // 30 molecules of 8 in 3375 sites
    SamplerConfig base;
    base.temperature = 1.5;
    base.energies = Energies{-1.0, 0.5};
    base.mix[MoveType::regrowth] = 0.5;
    base.mix[MoveType::partial_regrowth] = 0.5;
    base.growth.trials = 6;
    base.seed = 301;
    const auto t0 = std::chrono::steady_clock::now();
    check::Case c;
    c.sizes = box;
    c.config = base;
    c.warmup = scaled(2000);
    c.samples = scaled(20000);
    // 6 trials per step and 20 insertions after each sample, which makes 400000 insertions at
    // scale 1.
    const check::Estimate w = check::widom_weight(lib, c, 6, 20);
    const ChemicalPotential mu = chemical_potential(w.mean, w.error, box.molecules, base.temperature);
    std::printf("  canonical M = %d, T %.1f: <V 6^(N-1) W> = %.6g +- %.2g, mu = %.5f +- %.5f (%.1f s)\n",
                box.molecules, base.temperature, w.mean, w.error, mu.mu, mu.error, seconds_since(t0));
    const auto t1 = std::chrono::steady_clock::now();
    System system(box);
    check::place_straight(system);
    // Copied from base so that temperature, energies and trials stay those of the canonical run;
    // mu is only valid for the same model. The local name hides the function open() from here on.
    SamplerConfig open = base;
    open.mix[MoveType::insertion] = open.mix[MoveType::deletion] = 0.5;
    open.growth.activity = std::exp(mu.mu / base.temperature);
    // Twice the expected 30, which leaves M room to fluctuate upwards. A ceiling close to 30 would
    // cut off the larger M and pull <M> down.
    open.growth.max_molecules = 60;
    open.seed = 302;
    Sampler sampler(lib, system, open);
    sampler.run(scaled(2000));
    std::vector<double> m;
    for (int64_t k = 0; k < scaled(20000); ++k) {
        sampler.run(1);
        m.push_back(system.sizes().molecules);
    }
    const check::Estimate got = check::blocked(m);
    // The activity's own error moves <M> by d<M>/d ln z = Var M times d ln z.
    double var = 0;
    for (double x : m) var += (x - got.mean) * (x - got.mean);
    var /= static_cast<double>(m.size());
    // d ln z is the error of mu divided by T. With Var M = 9, a mu error of 0.01 and T = 1.5 this
    // is 9 * 0.01 / 1.5 = 0.06 molecules.
    const double from_mu = var * mu.error / base.temperature;
    check::Estimate combined = got;
    // Adding in quadrature treats the two errors as independent, which is why the two runs use
    // different seeds.
    combined.error = std::sqrt(got.error * got.error + from_mu * from_mu);
    row("grand-canonical at z = exp(mu / T): <M> (error incl. mu's)", "<M>", combined, box.molecules, true);
    std::printf("  %-52s <M> %.4f +- %.4f sampled, +- %.4f from mu; Var M %.3f; %.1f s\n", "", got.mean, got.error,
                from_mu, var, seconds_since(t1));
    std::fflush(stdout);
}

// Reports figures only: it never calls row(), so nothing here can change the exit status. Both
// mixes run for the same number of sweeps and differ only in the regrowth settings.
void equilibration(Library& lib) {
    std::printf("Equilibration in the default box (100 x 20, 4 heads, EDGE 20, T = 1), from the _SAW start:\n");
    for (bool with_regrowth : {false, true}) {
        const auto t0 = std::chrono::steady_clock::now();
        System system(defaults::classic::sizes());
        system.grow(lib);
        SamplerConfig c = defaults::classic::sampler();
        if (with_regrowth) {
            c.mix[MoveType::regrowth] = 0.05;
            c.mix[MoveType::partial_regrowth] = 0.2;
            c.growth.trials = 6;
        }
        Sampler sampler(lib, system, c);
        AggregateAnalyzer analyzer;
        const int64_t warmup = scaled(5000), samples = scaled(40000);
        std::vector<double> largest, count, blocks;
        // Nine blocks cover warm-up and sampling together. At scale 1 that is 45000 / 9 = 5000
        // sweeps, so the first block is exactly the warm-up. Sweeps left over by the division are
        // not printed.
        const int64_t block = std::max<int64_t>(1, (warmup + samples) / 9);
        double block_sum = 0;
        for (int64_t k = 0; k < warmup + samples; ++k) {
            sampler.run(1);
            const Aggregates& a = analyzer.analyze(system.view());
            // Summed before the warm-up test below, so that the block line shows the drift away
            // from the start, which the averages leave out.
            block_sum += a.largest;
            if ((k + 1) % block == 0) {
                blocks.push_back(block_sum / static_cast<double>(block));
                block_sum = 0;
            }
            if (k < warmup) continue;
            largest.push_back(a.largest);
            count.push_back(a.count());
        }
        // One entry is recorded per sweep, so the times come out directly in sweeps.
        const Autocorrelation tl = integrated_autocorrelation(largest), tc = integrated_autocorrelation(count);
        const check::Estimate el = check::blocked(largest), ec = check::blocked(count);
        // The clock has run since before the box was grown, so the time per sweep printed below
        // includes growth and the aggregate analysis as well as the moves.
        const double secs = seconds_since(t0);
        std::printf("  %-22s largest %.2f +- %.2f tau %.0f +- %.0f sweeps; aggregates %.2f +- %.2f tau %.0f +- %.0f "
                    "sweeps; %lld + %lld sweeps in %.0f s (%.2f ms/sweep); acceptance regrowth %.4f partial %.4f\n",
                    with_regrowth ? "with regrowth" : "standard mix", el.mean, el.error, tl.tau, tl.tau_error, ec.mean,
                    ec.error, tc.tau, tc.tau_error, static_cast<long long>(warmup), static_cast<long long>(samples),
                    secs, 1e3 * secs / static_cast<double>(warmup + samples),
                    sampler.counters().acceptance(MoveType::regrowth),
                    sampler.counters().acceptance(MoveType::partial_regrowth));
        std::printf("  %-22s largest aggregate in blocks of %lld sweeps from the start:", "",
                    static_cast<long long>(block));
        for (double b : blocks) std::printf(" %.1f", b);
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

// Arguments are read in full before any part runs, so --scale applies to all parts wherever it
// stands. A --scale without a value is taken as a part name and rejected as unknown.
int main(int argc, char** argv) {
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc)
            g_scale = std::atof(argv[++i]);
        else
            parts.push_back(a);
    }
    if (parts.empty()) parts = {"regrowth", "open", "widom", "equilibration"};
    Library lib(QV_LIBRARY_PATH);
    const auto started = std::chrono::steady_clock::now();
    // Parts run in the order given, and a repeated name runs again. An unknown name is noticed
    // only when its turn comes, after the parts before it have run, and ends the program with
    // status 2.
    for (const std::string& p : parts) {
        if (p == "regrowth")
            regrowth(lib);
        else if (p == "open")
            open(lib);
        else if (p == "widom")
            widom(lib);
        else if (p == "equilibration")
            equilibration(lib);
        else {
            std::fprintf(stderr, "validate_cbmc: unknown part %s (regrowth, open, widom, equilibration)\n", p.c_str());
            return 2;
        }
    }
    std::printf("%d check(s) failed; %.0f s in all\n", g_failed, seconds_since(started));
    return g_failed == 0 ? 0 : 1;
}
