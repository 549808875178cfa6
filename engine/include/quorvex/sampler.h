// Sampling at a temperature: the Metropolis-Hastings engine on the contact
// Hamiltonian, and the library's own driver for runs that must reproduce its
// sequence of draws.
//
// Thermal attempt, in the order of the engine's draws: the move type from
// the mix (one generator output as a real in [0, 1)), the molecule, the
// segment the type needs (an end, any segment, an inner segment for pivot,
// none for whole-chain moves), then the library's move export is called on
// the host's arrays.  For a move the export reports as made (one that
// returns 0 left the arrays as they were) the engine finds the lattice sites
// that changed: from the one row an end move or kink jump moved, from the
// kinds of the rows for reptation, else by comparing the molecule's table
// rows before and after; it computes dH from them and the Hastings factor of the move
// (quorvex/proposals.h), and accepts with probability
// min(1, factor * exp(-dH / T)); a uniform real is drawn only when that is
// below 1.  A rejected move restores the rows (the scratch rows 0 and n+1 of
// reptation included) and the lattice bytes exactly.
//
// Library attempt: the molecule, then the segment, each drawn as quorvex-run
// draws them (high half of u*n, plus 1), then _Move with the strategy vector.
//
// Random streams: the engine's generator is MT19937 seeded from
// (seed, seed_sweep); state()/set_state() carry it across a resumed run.  The
// library's own generator is private to it, restarts from its fixed seed
// whenever the library is loaded, and cannot be saved: a resumed run
// continues the engine's stream but not the library's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "quorvex/cbmc.h"
#include "quorvex/counters.h"
#include "quorvex/hamiltonian.h"
#include "quorvex/library.h"
#include "quorvex/moves.h"
#include "quorvex/proposals.h"
#include "quorvex/system.h"

namespace quorvex {

class SiteChanges;
struct PlacedSegment;

enum class Driver {
    thermal,  // the engine: library moves accepted with Metropolis-Hastings
    library,  // the library's _Move, athermal, every proposal it makes kept
};

// The strategy vector quorvex-run has always used with the library driver.
constexpr std::array<double, 8> kDefaultStrategy{0.60, 0.65, 0.75, 0.80, 1.0, 1.0, 1.0, 1.0};

struct SamplerConfig {
    double temperature = 1.0;  // k_B T in the units of the energies; finite, > 0
    Energies energies;
    MoveMix mix = MoveMix::standard();
    uint64_t seed = 1;
    int64_t seed_sweep = 0;  // the sweep the run starts at, mixed into the seed
    Driver driver = Driver::thermal;
    std::array<double, 8> strategy = kDefaultStrategy;  // library driver only
    // Test switch: false drops the Hastings factors, which biases reptation,
    // shift and pivot.  Tests use it to show that their checks see the bias.
    // With it false the regrowth moves also leave the old molecule's
    // Rosenbluth weight out, insertion and deletion the molecule counts.
    bool hastings = true;
    // The engine's own moves (quorvex/cbmc.h): trial sites, and the activity
    // and capacity of the grand-canonical moves.
    GrowthConfig growth;
    // The length of a sweep in molecules: sweep_molecules * segments
    // attempts.  0: the box's molecules (canonical), or growth.max_molecules
    // with the grand-canonical moves.  A grand-canonical sweep needs a fixed
    // length, not the present M: rows sampled after sweeps whose length
    // followed M would weigh the states by their M.  quorvex-run sets it to
    // the starting number of molecules ("_init.dat"), so that a sweep costs
    // what a canonical sweep of the same description does.
    int32_t sweep_molecules = 0;

    // Throws std::invalid_argument with a clear message when the
    // temperature, an energy, the mix or the strategy vector is unusable.
    void validate() const;
};

// Throws std::invalid_argument unless t is finite and > 0.
void validate_temperature(double t);

// The steps of a thermal attempt, for timing them one by one: the engine's
// draws (type, molecule, segment), saving the rows the move may change, the
// library's move export (the proposal), finding the changed rows and marking
// the changed sites, dH from those sites, the Hastings counts before and
// after the move with the acceptance draw, and the restore of a rejected
// move (with the counters' update).
enum class AttemptStep { draws, save, proposal, detect, energy, hastings, restore };
constexpr std::size_t kAttemptSteps = 7;

// Time-stamp ticks spent in each step of timed attempts (Sampler::attempt_timed).
struct AttemptClock {
    std::array<uint64_t, kAttemptSteps> ticks{};
    std::array<uint64_t, kAttemptSteps> laps{};  // clock reads charged to each step
    int64_t attempts = 0;

    // The processor's time-stamp counter on x86, else steady_clock's nanoseconds.
    static uint64_t now() {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
    }
    // Starts the clock; each lap then charges the ticks since the last one.
    void start() { last_ = now(); }
    void lap(AttemptStep s) {
        const uint64_t t = now();
        ticks[static_cast<std::size_t>(s)] += t - last_;
        ++laps[static_cast<std::size_t>(s)];
        last_ = t;
    }

private:
    uint64_t last_ = 0;
};

class Sampler {
public:
    // Validates the configuration (std::invalid_argument), requires the
    // exports the driver calls (LibraryError) and counts the contacts of the
    // system's present configuration.  Move types that cannot act on chains
    // of the system's length are dropped from the mix (end and reptation
    // need 2 segments, kink 3, crankshaft 4, pivot 3); a mix left empty by
    // that is refused.  Library and System must outlive the sampler.
    Sampler(Library& lib, System& system, const SamplerConfig& config);
    ~Sampler();

    // One sweep: attempts_per_sweep() attempts.
    void sweep();
    // config.sweep_molecules * segments when set, else molecules * segments,
    // or K * segments with the grand-canonical moves (K =
    // config.growth.max_molecules).
    int64_t attempts_per_sweep() const;
    void run(int64_t sweeps);
    // One attempt of the configured driver.
    void attempt();
    // One thermal attempt (the same draws and result as attempt()) that
    // charges each step's time to `clock`, started by the caller; for the
    // benchmark.  The production path runs the same code with a clock that
    // does nothing.  Throws std::logic_error for the library driver.
    void attempt_timed(AttemptClock& clock);

    void set_temperature(double t);  // validated as above
    double temperature() const { return config_.temperature; }
    const SamplerConfig& config() const { return config_; }

    // H of the present configuration and its contact counts.  The thermal
    // driver tracks them move by move; after library moves they are counted
    // anew when asked for.
    double energy() const { return contacts().energy(config_.energies); }
    Contacts contacts() const;
    // Counts the whole box again, replaces the tracked counts and returns H.
    double recompute_energy();

    const MoveCounters& counters() const { return counters_; }
    void reset_counters() { counters_.reset(); }

    // The engine's generator as text, and back; set_state throws
    // std::invalid_argument on text that is not such a state.
    std::string state() const;
    void set_state(const std::string& text);

private:
    struct Row {
        std::array<int32_t, 4> v;
    };
    void attempt_thermal();
    template <class Clock>
    void attempt_thermal_with(Clock& clock);
    void attempt_library();
    MoveType draw_type();
    int32_t pick(int32_t n);  // 1 ... n
    double uniform();         // [0, 1), 53 bits
    int32_t choose_segment(MoveType t);
    int32_t call_move(MoveType t, int32_t segment, int32_t mol);
    void save_rows(MoveType t, int32_t segment, int32_t mol);
    bool find_changed_rows(int32_t mol);
    bool mark_changes(int32_t mol);
    bool mark_reptation(int32_t segment, int32_t mol);
    double hastings_before(MoveType t, int32_t segment, int32_t mol);
    double hastings_after(MoveType t, int32_t segment, int32_t mol, double before, bool sites_changed);
    double whole_chain_factor(MoveType t, int32_t mol, bool sites_changed);
    // Above every Hastings factor of shift (at most 11) and rotate (at most 6).
    static constexpr double kRetryBound = 12.0;
    void restore_rows(int32_t mol);
    template <class Clock>
    bool one_segment_moved(MoveType t, int32_t segment, int32_t mol, Clock& clock);
    double boltzmann_factor(const Contacts& delta) const;  // exp(-dH / T)
    double boltzmann(const Contacts& delta) const;         // the same, from the table when it holds delta
    void fill_boltzmann();
    const std::vector<Site>& chain_sites(int32_t mol, std::vector<Site>& out) const;
    void saved_chain_sites(std::vector<Site>& out) const;

    Library& lib_;
    System& system_;
    SamplerConfig config_;
    void attempt_chain_move(MoveType t);
    std::array<double, kAllMoveTypes> cumulative_{};
    // The export of each library move type of the mix (null for the library
    // driver's slot), looked up once.
    using MoveExport = int32_t (*)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*);
    std::array<MoveExport, kMoveTypes> move_exports_{};
    std::size_t last_type_ = 0;  // the last type of positive weight
    Generator gen_;
    MoveCounters counters_;
    // exp(-dH / T) of the contact changes within +-kBoltzmannReach of each
    // kind, by the same expression as any other change (so equal to the bit),
    // filled whenever the temperature is set: most moves change a few contacts.
    static constexpr int kBoltzmannReach = 6, kBoltzmannSpan = 2 * kBoltzmannReach + 1;
    std::array<double, kBoltzmannSpan * kBoltzmannSpan> boltzmann_{};
    mutable Contacts contacts_;
    mutable bool contacts_stale_ = false;
    // Scratch of one attempt: the saved rows first_row_ ..., the changed
    // sites, and the chain before and after a whole-chain move.
    int32_t first_row_ = 0;
    int32_t saved_rows_ = 0;  // in use of saved_, which holds room for every row
    std::vector<Row> saved_;
    std::vector<int32_t> changed_;  // rows that differ from the saved ones: the first changed_count_
    std::size_t changed_count_ = 0;
    // Per saved row: its new site, or its old site, is a site that kept its
    // code (find_changed_rows).
    static constexpr uint8_t kTakenSiteKept = 1, kLeftSiteKept = 2;
    std::vector<uint8_t> kept_;
    std::vector<PlacedSegment> left_, taken_;  // the sites of the changed segments before and after
    std::unique_ptr<SiteChanges> changes_;
    std::vector<Site> old_chain_, new_chain_;
    std::unique_ptr<ChainMoves> chain_moves_;  // when the mix holds one of the engine's own moves
};

}  // namespace quorvex
