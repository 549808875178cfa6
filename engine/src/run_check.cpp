// The checks of a run description and the settings it gives the engine,
// one place for every front-end: quorvex-run, the MPI ensemble and Python.
#include "quorvex/run_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "quorvex/cbmc.h"
#include "quorvex/system.h"

namespace quorvex {

namespace {

std::string fixed3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

}  // namespace

double largest_contact_energy(int64_t segments) {
    // The library adds (like neighbours - 2) * E / 2 for every segment, with
    // 0 ... 6 like neighbours: at most 2|E| per segment, 2 N |E| per molecule.
    const double n = static_cast<double>(segments < 1 ? 1 : segments);
    // Rounded down to two decimals, so the limit quoted in a message is itself accepted. If
    // MAX_MOLECULE_ENERGY were 1000, chains of 30 segments would give 16.666..., cut to 16.66;
    // rounding to nearest would give 16.67, which is already too large.
    return std::floor(MAX_MOLECULE_ENERGY / (2.0 * n) * 100.0) / 100.0;
}

// Estimates the chance that one random walk of this many segments avoids itself. Up to two
// segments nothing can overlap. For 20 segments n is 19 bonds and the result is about 0.37, so
// roughly one walk in 2.7 succeeds.
double self_avoiding_share(int64_t segments) {
    if (segments <= 2) return 1.0;
    // Step 3 restarts on a reversal (1 in 6); later steps redraw it.  For longer
    // walks the share of non-reversing walks that avoid themselves falls like
    // 1.16 (mu/5)^n n^0.157 with the connective constant mu = 4.684 of the
    // simple cubic lattice (fitted against simulated walks of 5 ... 150 segments).
    double n = static_cast<double>(segments - 1);
    double fit = 25.0 / 36.0 * 1.16 * std::pow(4.684 / 5.0, n) * std::pow(n, 0.157);
    return std::min(5.0 / 6.0, fit);
}

// Estimates the site comparisons needed to grow all chains one after the other. Only the ratio to
// MAX_GROWTH_WORK matters to box_problem(), so it is an order of magnitude rather than a count.
double growth_work(int64_t molecules, int64_t segments, int64_t edge) {
    double box = std::pow(2.0 * static_cast<double>(edge) + 1.0, 3.0);
    const double n = static_cast<double>(segments);
    const double share = self_avoiding_share(segments);
    // A walk that meets itself stops early: such walks last about 16 steps
    // (1 / (1 - 4.684/5)) with l(l+1)/2 comparisons; a whole walk costs n(n+1)/2.
    const double l = std::min(n, 16.0);
    const double whole = n * (n + 1.0) / 2.0;
    const double per_walk = share * whole + (1.0 - share) * l * (l + 1.0) / 2.0;
    double work = 0;
    for (int64_t k = 1; k <= molecules; ++k) {
        // Chain k finds the k-1 chains before it in the box. Once they leave no free site the work
        // is infinite, which any finite limit refuses.
        const double free_share = 1.0 - static_cast<double>(k - 1) * n / box;
        if (free_share <= 0) return std::numeric_limits<double>::infinity();
        // Walks until one avoids itself, then that many again for every
        // landing that finds an occupied site.
        work += per_walk / share / std::pow(free_share, n);
    }
    return work;
}

// Counts the different sites on which the library's growth can start a chain: each molecule has a
// grid point and a cube of offsets around it, and overlapping cubes count once. The flags take one
// byte per site, but only for half edges below 20, where the box has at most 39^3 = 59319 sites.
int64_t start_sites(int64_t molecules, int64_t edge) {
    const int64_t side = 2 * edge + 1;
    const int64_t sites = side * side * side;
    const int64_t rad = edge / 2;
    if (rad >= 10 || molecules < 1) return sites;  // start cubes of 20^3 sites and more cover the box
    const int32_t tn1 = grid_points_per_axis(grid_maxm(static_cast<int32_t>(molecules)));
    // Whole-number division is part of the grid: the spacing is rounded down, so the points need
    // not reach the far side of the box.
    const int64_t tn2 = 2 * edge / tn1;
    // For a half edge of 10, rad is 5 and the offsets run from -10 to -1, so a cube holds 10^3 =
    // 1000 sites. With rad = 0 only the grid point itself is left.
    const int64_t lo = rad == 0 ? 0 : -2 * rad, hi = rad == 0 ? 0 : -1;
    // Gives an index from 0 to side-1, not a coordinate. The second remainder is needed because %
    // keeps the sign in C++: for edge 10, v = -12 gives -2 at first and then 19.
    auto fold = [&](int64_t v) { return ((v + edge) % side + side) % side; };
    std::vector<char> reached(static_cast<size_t>(sites), 0);
    int64_t mol = 0;
    for (int64_t x = 1; x <= tn1; ++x)
        for (int64_t y = 1; y <= tn1; ++y)
            for (int64_t z = 1; z <= tn1; ++z) {
                // Molecules take the grid points in the order x, y, z with z fastest. Points
                // beyond the last molecule are not used, and the jump leaves all three loops at
                // once.
                if (++mol > molecules) goto counted;
                for (int64_t a = lo; a <= hi; ++a)
                    for (int64_t b = lo; b <= hi; ++b)
                        for (int64_t c = lo; c <= hi; ++c)
                            reached[static_cast<size_t>((fold(x * tn2 - edge + a) * side + fold(y * tn2 - edge + b)) *
                                                            side +
                                                        fold(z * tn2 - edge + c))] = 1;
            }
counted:
    int64_t n = 0;
    for (char r : reached) n += r;
    return n;
}

// Expected walks for the last chain, which finds the fullest box. It needs a walk that avoids
// itself and n sites that are all free, taken as independent.
double last_growth_attempts(int64_t molecules, int64_t segments, int64_t edge) {
    const double box = std::pow(2.0 * static_cast<double>(edge) + 1.0, 3.0);
    const double n = static_cast<double>(segments);
    const double free_share = 1.0 - static_cast<double>(molecules - 1) * n / box;
    if (free_share <= 0) return std::numeric_limits<double>::infinity();
    // For 100 chains of 20 segments and a half edge of 10, 1980 of 9261 sites are taken. The free
    // share 0.786 to the 20th power is about 0.0081, and with 0.37 for the walk that makes some
    // 330 attempts.
    return 1.0 / self_avoiding_share(segments) / std::pow(free_share, n);
}

// The block of configurational bias and the grand-canonical run.
static std::string check_open(const RunParameters& d) {
    if (d.trials < 1 || d.trials > 64)
        return "the Rosenbluth trial sites per segment are " + std::to_string(d.trials) + "; they must lie in 1 ... 64";
    // Written as a negated comparison so that NaN is refused too; infinity is caught by the second
    // test.
    if (!(d.activity >= 0) || !std::isfinite(d.activity))
        return "the activity is " + format_real(d.activity) +
               "; it must be a finite number above 0 (grand-canonical) or 0 (canonical)";
    // This holds for canonical runs as well: K must be at least the starting number of molecules
    // even when none will be inserted.
    if (d.max_molecules < d.molecules || d.max_molecules > 1000)
        return "the most molecules K is " + std::to_string(d.max_molecules) + "; it must lie in " +
               std::to_string(d.molecules) + " (the starting number of molecules) ... 1000 (the table's rows)";
    if (d.widom < 0) return "the Widom test insertions per row are " + std::to_string(d.widom) + "; not negative";
    const bool open = d.activity > 0;
    if (open && d.library_driver)
        return "a grand-canonical run (--activity) needs the thermal driver: the library driver's _Move keeps "
               "the molecules";
    if (d.widom > 0 && d.library_driver)
        return "Widom test insertions (--widom) need the thermal driver, whose energies they use";
    if (d.widom > 0 && open)
        return "Widom test insertions (--widom) measure the chemical potential of a canonical run; a "
               "grand-canonical run sets it by its activity (mu = T ln z)";
    if (d.widom > 0 && d.molecules >= 1000)
        return "Widom test insertions need a free row of the table for the test molecule: at most 999 molecules";
    return "";
}

// Returns the first problem found as a sentence, or an empty string. The order matters: the early
// range checks keep the later products small and the casts and divisions valid. With the half edge
// in 0 ... 300 the box has at most 601^3 sites, far inside 64 bits.
std::string box_problem(const RunParameters& d) {
    auto range = [](const char* what, int64_t v, int64_t lo, int64_t hi) -> std::string {
        if (v >= lo && v <= hi) return "";
        return std::string(what) + " is " + std::to_string(v) + "; it must lie in " + std::to_string(lo) + " ... " +
               std::to_string(hi);
    };
    std::string e;
    if (!(e = range("the number of molecules", d.molecules, 1, 1000)).empty()) return e;
    if (!(e = range("the number of segments per molecule", d.segments, 1, 1000)).empty()) return e;
    if (d.heads < 0)
        return "the number of head segments HEADN is " + std::to_string(d.heads) + "; it must not be negative";
    if (d.heads >= d.segments)
        return "HEADN = " + std::to_string(d.heads) + " head segments leave no tail segment in chains of " +
               std::to_string(d.segments) + " segments; HEADN must be below the number of segments";
    if (d.edge > 300)
        return "EDGE = " + std::to_string(d.edge) + " is larger than 300, the largest half edge the lattice holds";
    if (d.edge < 0) return "EDGE = " + std::to_string(d.edge) + " is negative";
    // A half edge of 5 gives 11 sites per axis, so chains may have up to 11 segments.
    int64_t side = 2 * d.edge + 1;
    if (d.segments > side)
        return "chains of " + std::to_string(d.segments) + " segments are longer than the box edge of " +
               std::to_string(side) + " sites (2*EDGE + 1 with EDGE = " + std::to_string(d.edge) +
               "); a chain could meet itself through the periodic boundary";
    int64_t sites = side * side * side;
    int64_t filled = d.molecules * d.segments;
    if (filled > sites)
        return "the box of " + std::to_string(side) + "^3 = " + std::to_string(sites) + " sites cannot hold " +
               std::to_string(d.molecules) + " chains of " + std::to_string(d.segments) + " segments";
    // Tests one chain in an empty box first. If that already fails, the length is to blame, and
    // the message says so instead of advising a larger box.
    if (last_growth_attempts(1, d.segments, d.edge) > MAX_GROWTH_ATTEMPTS ||
        growth_work(1, d.segments, d.edge) > MAX_GROWTH_WORK) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1e", 1.0 / self_avoiding_share(d.segments));
        return "chains of " + std::to_string(d.segments) +
               " segments are too long to be grown as self-avoiding random walks: a walk avoids itself about once "
               "in " +
               buf + " attempts";
    }
    const int64_t before_last = (d.molecules - 1) * d.segments;  // what the last chain finds
    // The negated comparisons also refuse an infinite or NaN estimate.
    const bool crowded_box = static_cast<double>(before_last) > MAX_FILLED_SHARE * static_cast<double>(sites) ||
                             !(last_growth_attempts(d.molecules, d.segments, d.edge) <= MAX_GROWTH_ATTEMPTS) ||
                             !(growth_work(d.molecules, d.segments, d.edge) <= MAX_GROWTH_WORK);
    const int64_t starts = start_sites(d.molecules, d.edge);
    // The grid of start points is _SAW's; the engine's growth starts anywhere.
    const bool crowded_starts =
        d.start_saw && static_cast<double>(before_last) > MAX_START_SHARE * static_cast<double>(starts);
    if (crowded_box || crowded_starts) {
        char buf[64];
        // The percentage shown counts all chains, while the test above uses only those before the
        // last one; the two shares differ by one chain.
        std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(filled) / static_cast<double>(sites));
        std::string why =
            crowded_starts && !crowded_box
                ? ", but every chain starts near its molecule's grid point, and those starts reach only " +
                      std::to_string(starts) + " sites"
                : ", and the last chains would need too many attempts to land on empty sites";
        return "the box is too full to grow the chains in: " + std::to_string(d.molecules) + " chains of " +
               std::to_string(d.segments) + " segments fill " + buf + " of its " + std::to_string(sites) + " sites" +
               why + "; use a larger EDGE or fewer molecules";
    }
    return "";
}

// Checks the whole description and returns the first problem, or an empty string if the run may
// start. first_sweep is the last sweep already done, 0 for a new run, and must not be negative, or
// the limit computed below would overflow. Notes are added only after the last check that can
// refuse, so a refused run adds none.
std::string check_run(const RunParameters& d, int64_t first_sweep, std::vector<std::string>& notes) {
    std::string e = box_problem(d);
    if (!e.empty()) return e;
    if (d.sweeps < 0) return "the number of sweeps is " + std::to_string(d.sweeps) + "; it must not be negative";
    if (d.interval < 0) return "the analysis interval is " + std::to_string(d.interval) + "; it must not be negative";
    // The last sweep, held at the 64-bit limit rather than summed past it.
    const int64_t last = d.sweeps > std::numeric_limits<int64_t>::max() - first_sweep
                             ? std::numeric_limits<int64_t>::max()
                             : first_sweep + d.sweeps;
    if (d.trajectory_every < 0)
        return "the trajectory interval is " + std::to_string(d.trajectory_every) +
               " sweeps; it must be 1 or more, or 0 for no trajectory";
    if (d.sample_every < 1)
        return "the time series interval is " + std::to_string(d.sample_every) + " sweeps; it must be 1 or more";
    // "auto" is stored as a negative number and passes here; equilibration_sweeps() keeps the
    // automatic cut within the run.
    if (d.equilibrate > last)
        return "the equilibration of " + std::to_string(d.equilibrate) +
               " sweeps is longer than the run, which ends at sweep " + std::to_string(last);
    if (!(d.temperature > 0)) return "the temperature is " + format_real(d.temperature) + "; it must be above 0";
    // A tiny positive temperature such as 1e-310 passes the test above, yet its inverse overflows
    // to infinity.
    if (!std::isfinite(1.0 / d.temperature))
        return "the temperature is " + format_real(d.temperature) + "; it is so small that 1/T is infinite";
    if (d.anneal_sweeps < 0)
        return "the annealing schedule lasts " + std::to_string(d.anneal_sweeps) + " sweeps; it must not be negative";
    if (d.anneal_sweeps > 0 && !(d.anneal_start > 0))
        return "the annealing schedule starts at T0 = " + format_real(d.anneal_start) + "; it must be above 0";
    if (d.anneal_sweeps > 0 && !std::isfinite(1.0 / d.anneal_start))
        return "the annealing schedule starts at T0 = " + format_real(d.anneal_start) +
               "; it is so small that 1/T is infinite";
    // With 1000 annealing sweeps, a cut at 400 is refused. The automatic cut needs no test, since
    // it is raised to the length of the schedule.
    if (d.anneal_sweeps > 0 && d.equilibrate >= 0 && d.equilibrate < d.anneal_sweeps)
        return "the equilibration of " + std::to_string(d.equilibrate) +
               " sweeps ends inside the annealing schedule, which lasts " + std::to_string(d.anneal_sweeps) +
               " sweeps: its samples above the temperature would enter the results; use --equilibrate " +
               std::to_string(d.anneal_sweeps) + " or more, or auto";
    if (d.anneal_sweeps > 0 && d.library_driver)
        return "an annealing schedule needs the thermal driver: the library driver ignores the temperature";
    // The end of the run counts, not its length alone: continuing from sweep 2000000000 with
    // 200000000 more would pass the largest 32-bit value, 2147483647.
    if (d.sweeps > std::numeric_limits<int32_t>::max() || last > std::numeric_limits<int32_t>::max())
        return "the run would end at sweep " + std::to_string(last) + ", beyond the largest step counter " +
               std::to_string(std::numeric_limits<int32_t>::max());
    for (size_t k = 0; k < 8; ++k) {
        if (d.strategy[k] < 0.0 || d.strategy[k] > 1.0)
            return "strategy threshold " + std::to_string(k + 1) + " is " + format_real(d.strategy[k]) +
                   "; the thresholds are cumulative shares in 0 ... 1";
        // Equal neighbours are allowed and leave the later class without a share of its own.
        if (k > 0 && d.strategy[k] < d.strategy[k - 1])
            return "strategy threshold " + std::to_string(k + 1) + " (" + format_real(d.strategy[k]) +
                   ") is below threshold " + std::to_string(k) + " (" + format_real(d.strategy[k - 1]) +
                   "); the thresholds are cumulative and must not decrease";
    }
    // Inside this loop e is the energy and hides the message string of the same name.
    for (const auto& [label, e] : {std::pair<const char*, double>{"E_SOL_SOL (tail-tail)", d.e_tail},
                                   std::pair<const char*, double>{"E_HEAD_SOL (head-head)", d.e_head}}) {
        const double largest = largest_contact_energy(d.segments);
        // The negated form refuses NaN as well, which no ordinary comparison with the limit would
        // catch.
        if (!(std::fabs(e) <= largest)) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%g; with chains of %lld segment%s it must lie in -%g ... %g", e,
                          static_cast<long long>(d.segments), d.segments == 1 ? "" : "s", largest, largest);
            return std::string("the contact energy ") + label + " is " + buf +
                   ", so that every energy per molecule fits the library's fields (" + fixed3(-MAX_MOLECULE_ENERGY) +
                   " ... " + fixed3(MAX_MOLECULE_ENERGY) + ")";
        }
    }
    {
        MoveMix mix;
        std::string error;
        if (!parse_moves(d.moves, mix, error)) return "the move mix \"" + d.moves + "\": " + error;
        try {
            // parse_moves() checks names and number format only. Whatever validate() objects to
            // arrives as an exception and is turned into the same kind of message.
            mix.validate();
        } catch (const std::invalid_argument& e) {
            return "the move mix \"" + d.moves + "\": " + e.what();
        }
        if ((mix[MoveType::insertion] > 0.0 || mix[MoveType::deletion] > 0.0) && !(d.activity > 0))
            return "the move mix \"" + d.moves +
                   "\": insertion and deletion make the run grand-canonical, which needs an activity: give "
                   "--activity z with z > 0";
        // The texts are compared, not the mixes: the same weights written in another way count as
        // a choice of moves and are refused with the library driver.
        if (d.library_driver && d.moves != "standard" && d.moves != defaults::kMoves)
            return "the move mix \"" + d.moves +
                   "\" is the thermal engine's; the library driver draws its moves with the strategy thresholds";
        // Refused rather than ignored, so nobody takes changed thresholds for effective in a
        // thermal run. The comparison is exact, threshold by threshold, against a default
        // description.
        if (!d.library_driver && d.strategy != RunParameters{}.strategy)
            return "the strategy thresholds are not the default, but they choose the moves of the library "
                   "driver only; the thermal engine takes its mix from --moves (e.g. --moves end=1,kink=1,"
                   "crankshaft=1), or run with --driver library";
    }
    if (!(e = check_open(d)).empty()) return e;
    // Thresholds ending at 0.9 leave a share of 0.1 to class 1. That is allowed, so it is reported
    // and not refused.
    if (d.strategy[7] < 1.0)
        notes.push_back("the strategy thresholds end at " + format_real(d.strategy[7]) +
                        ", not 1: the remaining moves fall to class 1 (local moves)");
    const double side = 2.0 * static_cast<double>(d.edge) + 1.0;
    const double probe_reads = side * side * side * 9261.0;
    // The note starts at a half edge of 65, where the box has 131 sites per axis and the product
    // is about 2.08e10; at 64 it is 1.99e10.
    if (probe_reads > 2.0e10) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1e", probe_reads);
        notes.push_back(std::string("every analysis reads about ") + buf +
                        " lattice sites for the radial distribution of the box; expect it to take long");
    }
    return "";
}

// The automatic cut leaves out the first 20 % of the run and never less than
// the annealing schedule: samples taken above the run's temperature are not
// samples of its equilibrium.  A cut set by hand inside the schedule is
// refused by check_run().
int64_t equilibration_sweeps(const RunParameters& d, int64_t last_sweep) {
    if (d.equilibrate >= 0) return d.equilibrate;
    // A run ending at sweep 10000 leaves out 2000 sweeps, or 3000 if the annealing lasts that
    // long. The outer minimum matters when the run stops inside the schedule: ending at 1000 with
    // 3000 annealing sweeps gives 1000.
    return std::min(last_sweep, std::max(last_sweep / 5, d.anneal_sweeps));
}

Schedule schedule(const RunParameters& d) { return {d.temperature, d.anneal_sweeps, d.anneal_start}; }

// The weight insertion and deletion each get in a grand-canonical run whose
// --moves names neither.
constexpr double kOpenMoveWeight = 0.1;

// Only the engine's own growth is handed the seed and the trial sites here; the library's start
// takes neither from this call. The cast relies on check_run() having limited the trials to 1 ...
// 64.
void grow_start_box(Engine& engine, const RunParameters& d, uint64_t seed) {
    if (d.start_saw)
        engine.grow();
    else
        grow_box(engine.system(), seed, static_cast<int32_t>(d.trials));
}

// Tells whether a run can go on from a stored box, empty string meaning yes. A negative number of
// molecules skips the check.
std::string resumed_molecules_problem(const RunParameters& d, int64_t molecules, int64_t sweep) {
    if (molecules < 0) return "";
    const std::string box = "the box of sweep " + std::to_string(sweep);
    if (molecules < 1) return box + " held no molecules, so the library wrote no snapshot of it";
    if (molecules > d.max_molecules)
        return box + " holds " + std::to_string(molecules) + " molecules, more than --max-molecules " +
               std::to_string(d.max_molecules);
    // A canonical run must find exactly its M molecules. With M = 50, a box of 60 is taken up only
    // if the activity is above 0 and --max-molecules is at least 60.
    if (molecules != d.molecules && !(d.activity > 0))
        return box + " holds " + std::to_string(molecules) +
               " molecules of a grand-canonical run; continue it with --activity";
    return "";
}

Energies contact_energies(const RunParameters& d) { return {d.e_tail, d.e_head, d.e_head_tail}; }

// Translates a description into the engine's settings. It must have passed check_run() first: the
// casts to 32 bits and the ignored parse error below depend on that.
SamplerConfig sampler_config(const RunParameters& d, uint64_t seed, int64_t first_sweep) {
    SamplerConfig c;
    // first_sweep is already done, so the temperature is that of the next sweep, which matters
    // when a run resumes inside the annealing schedule.
    c.temperature = schedule(d).at(first_sweep + 1);
    c.energies = contact_energies(d);
    c.seed = seed;
    c.seed_sweep = first_sweep;
    c.driver = d.library_driver ? Driver::library : Driver::thermal;
    c.strategy = d.strategy;
    std::string error;
    parse_moves(d.moves, c.mix, error);  // checked by check_run()
    c.growth.trials = static_cast<int32_t>(d.trials);
    if (d.activity > 0) {
        // Grand-canonical: insertion and deletion join a mix that names
        // neither, at the weight of shift in the standard mix.
        if (c.mix[MoveType::insertion] == 0.0 && c.mix[MoveType::deletion] == 0.0)
            c.mix[MoveType::insertion] = c.mix[MoveType::deletion] = kOpenMoveWeight;
        c.growth.activity = d.activity;
        c.growth.max_molecules = static_cast<int32_t>(d.max_molecules);
        // A sweep: the starting molecules (the description's) times the
        // segments, whatever M is now (quorvex/sampler.h, sweep_molecules).
        c.sweep_molecules = static_cast<int32_t>(d.molecules);
    }
    return c;
}

}  // namespace quorvex
