#include "quorvex/sampler.h"

#include "site_changes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>
#include <stdexcept>

namespace quorvex {

namespace {

// Shortest chain each type can act on (shift and rotate: any).
int32_t shortest_chain(MoveType t) {
    switch (t) {
        case MoveType::end:
        case MoveType::reptation:
            return 2;
        case MoveType::kink:
        case MoveType::pivot:
            return 3;
        case MoveType::crankshaft:
            return 4;
        case MoveType::partial_regrowth:
            return 2;
        default:
            return 1;
    }
}

uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

}  // namespace

void validate_temperature(double t) {
    if (!std::isfinite(t) || t <= 0.0)
        throw std::invalid_argument("the temperature must be a finite number > 0, not " + std::to_string(t));
    if (!std::isfinite(1.0 / t)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", t);
        throw std::invalid_argument(std::string("the temperature ") + text + " is too small: 1/T is infinite");
    }
}

void SamplerConfig::validate() const {
    validate_temperature(temperature);
    energies.validate();
    mix.validate();
    growth.validate(mix[MoveType::insertion] > 0.0);
    if (sweep_molecules < 0 || sweep_molecules > 1000)
        throw std::invalid_argument("a sweep's molecules must be 0 ... 1000, not " + std::to_string(sweep_molecules));
    for (double s : strategy)
        if (!std::isfinite(s)) throw std::invalid_argument("the strategy vector must hold eight finite numbers");
}

Sampler::Sampler(Library& lib, System& system, const SamplerConfig& config)
    : lib_(lib), system_(system), config_(config), changes_(std::make_unique<SiteChanges>()) {
    config_.validate();
    const int32_t n = system_.sizes().segments;
    if (config_.driver == Driver::library) {
        lib_.require("_Move", "for the library's driver");
    } else {
        static const char* const kExports[] = {"_End_move", "_Kink_jump", "_Crankshaft", "_Reptation",
                                               "_Pivot",    "_Shift",     "_Rotate"};
        double total = 0.0;
        bool chain_moves = false;
        for (std::size_t i = 0; i < kAllMoveTypes; ++i) {
            const MoveType t = static_cast<MoveType>(i);
            if (t == MoveType::library) continue;
            if (n < shortest_chain(t)) config_.mix[t] = 0.0;
            if (config_.mix[t] > 0.0) {
                if (i < kMoveTypes)
                    lib_.require(kExports[i], std::string("for the move ") + move_name(t));
                else
                    chain_moves = true;
            }
            total += config_.mix[t];
        }
        if (!(total > 0.0))
            throw std::invalid_argument("no move of the mix can act on chains of " + std::to_string(n) + " segments");
        if (config_.mix[MoveType::insertion] > 0.0 && system_.sizes().molecules > config_.growth.max_molecules)
            throw std::invalid_argument("the box holds " + std::to_string(system_.sizes().molecules) +
                                        " molecules, more than the most the grand-canonical moves allow (" +
                                        std::to_string(config_.growth.max_molecules) + ")");
        const Exports& f = lib_.fn();
        move_exports_ = {f._End_move, f._Kink_jump, f._Crankshaft, f._Reptation,
                         f._Pivot,    f._Shift,     f._Rotate,     nullptr};
        double running = 0.0;
        for (std::size_t i = 0; i < kAllMoveTypes; ++i) {
            const double w = config_.mix[static_cast<MoveType>(i)];
            running += w;
            cumulative_[i] = running / total;
            if (w > 0.0) last_type_ = i;
        }
        if (chain_moves)
            chain_moves_ = std::make_unique<ChainMoves>(system_, config_.growth, config_.energies, config_.temperature,
                                                        config_.hastings);
    }
    std::vector<uint32_t> words{low(config_.seed), low(static_cast<uint64_t>(config_.seed_sweep)),
                                high(static_cast<uint64_t>(config_.seed_sweep))};
    if (high(config_.seed) != 0) words.push_back(high(config_.seed));
    std::seed_seq seq(words.begin(), words.end());
    gen_.seed(seq);
    saved_.resize(static_cast<std::size_t>(n) + 2);
    changed_.resize(static_cast<std::size_t>(n) + 2);
    kept_.resize(static_cast<std::size_t>(n) + 2);
    left_.resize(static_cast<std::size_t>(n));
    taken_.resize(static_cast<std::size_t>(n));
    fill_boltzmann();
    recompute_energy();
}

Sampler::~Sampler() = default;

int64_t Sampler::attempts_per_sweep() const {
    // A grand-canonical sweep has a fixed length: one that followed M would
    // sample small boxes more often than large ones.
    if (config_.sweep_molecules > 0) return int64_t{config_.sweep_molecules} * system_.sizes().segments;
    return config_.mix[MoveType::insertion] > 0.0 ? int64_t{config_.growth.max_molecules} * system_.sizes().segments
                                                  : system_.sizes().segment_count();
}

void Sampler::sweep() {
    const int64_t attempts = attempts_per_sweep();
    for (int64_t i = 0; i < attempts; ++i) attempt();
}

void Sampler::run(int64_t sweeps) {
    for (int64_t k = 0; k < sweeps; ++k) sweep();
}

void Sampler::attempt() {
    if (config_.driver == Driver::library)
        attempt_library();
    else
        attempt_thermal();
}

void Sampler::set_temperature(double t) {
    validate_temperature(t);
    config_.temperature = t;
    fill_boltzmann();
    if (chain_moves_) chain_moves_->set_temperature(t);
}

void Sampler::fill_boltzmann() {
    for (int tt = -kBoltzmannReach; tt <= kBoltzmannReach; ++tt)
        for (int hh = -kBoltzmannReach; hh <= kBoltzmannReach; ++hh)
            boltzmann_[static_cast<std::size_t>((tt + kBoltzmannReach) * kBoltzmannSpan + hh + kBoltzmannReach)] =
                boltzmann_factor(Contacts{tt, hh});
}

double Sampler::boltzmann_factor(const Contacts& delta) const {
    return std::exp(-delta.energy(config_.energies) / config_.temperature);
}

// Inlined into the attempt, which calls it once.
[[gnu::always_inline]] inline double Sampler::boltzmann(const Contacts& delta) const {
    // The table holds no head-tail change: with E_HT != 0 a move that changes
    // head-tail contacts takes the direct expression.
    if (std::abs(delta.tail_tail) > kBoltzmannReach || std::abs(delta.head_head) > kBoltzmannReach ||
        (delta.head_tail != 0 && config_.energies.head_tail != 0.0))
        return boltzmann_factor(delta);
    return boltzmann_[static_cast<std::size_t>((delta.tail_tail + kBoltzmannReach) * kBoltzmannSpan + delta.head_head +
                                               kBoltzmannReach)];
}

Contacts Sampler::contacts() const {
    if (contacts_stale_) {
        contacts_ = count_contacts(system_.view());
        contacts_stale_ = false;
    }
    return contacts_;
}

double Sampler::recompute_energy() {
    contacts_ = count_contacts(system_.view());
    contacts_stale_ = false;
    return energy();
}

std::string Sampler::state() const {
    std::ostringstream s;
    s << gen_;
    return s.str();
}

void Sampler::set_state(const std::string& text) {
    std::istringstream s(text);
    Generator g;
    s >> g;
    if (s.fail()) throw std::invalid_argument("not a state of the engine's generator");
    gen_ = g;
}

// Inlined into the attempt: the engine's draws are a tenth of its work.
[[gnu::always_inline]] inline int32_t Sampler::pick(int32_t n) {
    return static_cast<int32_t>((static_cast<uint64_t>(gen_()) * static_cast<uint64_t>(n)) >> 32) + 1;
}

double Sampler::uniform() {
    const uint64_t a = gen_() >> 5, b = gen_() >> 6;
    return static_cast<double>(a * 67108864u + b) * (1.0 / 9007199254740992.0);
}

// The first type whose cumulative bound exceeds r: the bounds never
// decrease and a type of weight 0 repeats the bound before it, so that is
// the count of bounds at or below r, which needs no branch per type.
[[gnu::always_inline]] inline MoveType Sampler::draw_type() {
    const double r = gen_() * (1.0 / 4294967296.0);
    std::size_t below = 0;
    for (std::size_t i = 0; i + 1 < kAllMoveTypes; ++i) below += r >= cumulative_[i];
    return static_cast<MoveType>(std::min(below, last_type_));  // r at the rounding edge of the last bound
}

[[gnu::always_inline]] inline int32_t Sampler::choose_segment(MoveType t) {
    const int32_t n = system_.sizes().segments;
    switch (t) {
        case MoveType::end:
        case MoveType::reptation:
            return pick(2) == 1 ? 1 : n;
        case MoveType::kink:
        case MoveType::crankshaft:
            return pick(n);
        case MoveType::pivot:
            return 1 + pick(n - 2);
        default:
            return 1;  // whole-chain moves do not read it
    }
}

int32_t Sampler::call_move(MoveType t, int32_t segment, int32_t mol) {
    const MoveExport move = move_exports_[static_cast<std::size_t>(t)];
    if (!move) throw std::logic_error("the library driver is not a thermal move");
    const Sizes& s = system_.sizes();
    _CCC c = system_.table();
    _LLL l = system_.lattice();
    return move(segment, s.segments, mol, &c, s.edge, &l);
}

// Saves the rows the move may change: the moved end, the kink's or the
// crank's neighbourhood, every row with the scratch rows for reptation, the
// chain for the whole-chain moves.
void Sampler::save_rows(MoveType t, int32_t segment, int32_t mol) {
    const int32_t n = system_.sizes().segments;
    int32_t first = 1, last = n;
    switch (t) {
        case MoveType::end:
            first = last = segment;
            break;
        case MoveType::kink:
            first = std::max(1, segment - 1), last = std::min(n, segment + 1);
            break;
        case MoveType::crankshaft:
            first = std::max(1, segment - 2), last = std::min(n, segment + 2);
            break;
        case MoveType::reptation:
            first = 0, last = n + 1;
            break;
        default:
            break;
    }
    const QV_COORD& c = *system_.table();
    first_row_ = first;
    saved_rows_ = last - first + 1;
    for (int32_t i = first; i <= last; ++i)
        std::memcpy(saved_[static_cast<std::size_t>(i - first)].v.data(), c[i][mol - 1], sizeof(Row));
}

namespace {

// Equal coordinates and kind, compared as two 64-bit words.
bool same_row(const int32_t* a, const int32_t* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 2, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 2, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

// Collects the rows that differ from the saved ones and, in the same pass
// while each row is at hand, notes the sites that keep their code although
// their rows changed: where a changed row now stands on the site a bonded
// neighbour row left, with the same kind (reptation slides every row onto
// its neighbour's site; a shift along a straight stretch does the same).
// Such a site is neither marked nor counted.
bool Sampler::find_changed_rows(int32_t mol) {
    const QV_COORD& c = *system_.table();
    const Row* const saved = saved_.data();
    int32_t* const changed = changed_.data();
    uint8_t* const kept = kept_.data();
    const int32_t first = first_row_, rows = saved_rows_;
    // Segment rows only: reptation's scratch rows 0 and n+1 hold no site.
    const int32_t lo = std::max(1, first) - first, hi = std::min(system_.sizes().segments, first + rows - 1) - first;
    std::fill_n(kept, rows, uint8_t{0});
    std::size_t count = 0;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* now = c[first + r][mol - 1];
        if (same_row(saved[r].v.data(), now)) continue;
        changed[count++] = first + r;
        if (r < lo || r > hi) continue;
        for (const int32_t j : {r - 1, r + 1})
            if (j >= lo && j <= hi && same_row(saved[j].v.data(), now)) {
                kept[r] |= kTakenSiteKept;
                kept[j] |= kLeftSiteKept;
                break;
            }
    }
    changed_count_ = count;
    return count > 0;
}

// Marks the sites of the changed segment rows on the lattice; false when no
// site changed its code.  One fold serves the sites before and after: the
// folds' loops carry a site any number of sides (a rotated chain may land
// box sides away from where it was).
bool Sampler::mark_changes(int32_t mol) {
    const QV_COORD& c = *system_.table();
    const int32_t n = system_.sizes().segments, e = system_.sizes().edge;
    const Row* const saved = saved_.data();
    const uint8_t* const kept = kept_.data();
    const int32_t first = first_row_;
    const std::span<const int32_t> changed(changed_.data(), changed_count_);
    const auto& reference = saved[std::clamp(changed.front(), 1, n) - first].v;
    const ChainFold fx(reference[0], e), fy(reference[1], e), fz(reference[2], e);
    PlacedSegment* const left = left_.data();
    PlacedSegment* const taken = taken_.data();
    std::size_t lefts = 0, takens = 0;
    for (int32_t i : changed) {
        if (i < 1 || i > n) continue;  // reptation's scratch rows 0, n+1 hold no segment
        const uint8_t k = kept[i - first];
        if (!(k & kLeftSiteKept)) {
            const auto& old = saved[i - first].v;
            left[lefts++] = {fx(old[0]), fy(old[1]), fz(old[2]), old[3]};
        }
        if (!(k & kTakenSiteKept)) {
            const int32_t* now = c[i][mol - 1];
            taken[takens++] = {fx(now[0]), fy(now[1]), fz(now[2]), now[3]};
        }
    }
    return changes_->mark(system_.lattice(), e, {left, lefts}, {taken, takens});
}

// Marks the sites a reptation that was made changed, without comparing
// rows: every row took the site of its neighbour towards the growing end,
// and the kinds stay with the rows, so the sites that changed code are the
// end site vacated, the site grown into, and each site where two bonded rows
// of different kinds meet (it now holds the other kind).  These are exactly
// the sites find_changed_rows and mark_changes would give.
bool Sampler::mark_reptation(int32_t segment, int32_t mol) {
    const QV_COORD& c = *system_.table();
    const int32_t n = system_.sizes().segments, e = system_.sizes().edge;
    const Row* const saved = saved_.data() - first_row_;  // indexed by row (rows 0 ... n+1 saved)
    const auto& reference = saved[1].v;
    const ChainFold fx(reference[0], e), fy(reference[1], e), fz(reference[2], e);
    const auto placed = [&](const int32_t* r, int32_t kind) {
        return PlacedSegment{fx(r[0]), fy(r[1]), fz(r[2]), kind};
    };
    PlacedSegment* const left = left_.data();
    PlacedSegment* const taken = taken_.data();
    std::size_t lefts = 0, takens = 0;
    const bool grew_first = segment == n;  // rows moved towards the last; row 1 grew
    const int32_t vacated = grew_first ? n : 1, grown = grew_first ? 1 : n;
    left[lefts++] = placed(saved[vacated].v.data(), saved[vacated].v[3]);
    taken[takens++] = placed(c[grown][mol - 1], c[grown][mol - 1][3]);
    for (int32_t i = 1; i < n; ++i) {
        const int32_t ki = saved[i].v[3], kn = saved[i + 1].v[3];
        if (ki == kn) continue;
        // The site where rows i and i+1 meet: row i's old site when row 1
        // grew (row i+1 holds it now), else row i+1's old one (row i's now).
        const auto& site = saved[grew_first ? i : i + 1].v;
        left[lefts++] = placed(site.data(), grew_first ? ki : kn);
        taken[takens++] = placed(site.data(), grew_first ? kn : ki);
    }
    return changes_->mark(system_.lattice(), e, {left, lefts}, {taken, takens});
}

const std::vector<Site>& Sampler::chain_sites(int32_t mol, std::vector<Site>& out) const {
    const QV_COORD& c = *system_.table();
    const int32_t n = system_.sizes().segments;
    out.resize(static_cast<std::size_t>(n));
    for (int32_t i = 1; i <= n; ++i)
        out[static_cast<std::size_t>(i - 1)] = {c[i][mol - 1][0], c[i][mol - 1][1], c[i][mol - 1][2]};
    return out;
}

// The chain before the move, from the saved rows (all of them for pivot).
void Sampler::saved_chain_sites(std::vector<Site>& out) const {
    const int32_t n = system_.sizes().segments;
    out.resize(static_cast<std::size_t>(n));
    for (int32_t i = 1; i <= n; ++i) {
        const auto& r = saved_[static_cast<std::size_t>(i - first_row_)].v;
        out[static_cast<std::size_t>(i - 1)] = {r[0], r[1], r[2]};
    }
}

// What the forward proposal probability needs from the configuration before
// the move: the free sites next to the growing end (reptation).
double Sampler::hastings_before(MoveType t, int32_t segment, int32_t mol) {
    const BoxView box = system_.view();
    const int32_t n = system_.sizes().segments;
    switch (t) {
        case MoveType::reptation: {
            const int32_t growing = segment == n ? 1 : n;
            return free_neighbours(box, {box.x(mol, growing), box.y(mol, growing), box.z(mol, growing)});
        }
        default:
            return 0.0;  // shift and rotate count on the lattice before the move only when needed (whole_chain_factor)
    }
}

// retry_weight(b', choices, attempts) / retry_weight(b, ...) of shift or
// rotate, b' the blocked options of the chain as it stands and b those of the
// chain before the move, counted on the lattice as it was: the changed sites
// are set back for the count and forward again (only codes that changed
// differ).  The table's rows before the move are the saved ones.
double Sampler::whole_chain_factor(MoveType t, int32_t mol, bool sites_changed) {
    const BoxView box = system_.view();
    const bool shift = t == MoveType::shift;
    const int after = shift ? blocked_shifts(box, chain_sites(mol, new_chain_))
                            : blocked_rotations(box, chain_sites(mol, new_chain_));
    saved_chain_sites(old_chain_);
    if (sites_changed) changes_->settle(false);
    const int before = shift ? blocked_shifts(box, old_chain_) : blocked_rotations(box, old_chain_);
    if (sites_changed) changes_->settle(true);
    return shift ? retry_weight(after, 18, 11) / retry_weight(before, 18, 11)
                 : retry_weight(after, 5, 6) / retry_weight(before, 5, 6);
}

// q(new -> old) / q(old -> new) for a move that changed the chain.
double Sampler::hastings_after(MoveType t, int32_t segment, int32_t mol, double before, bool sites_changed) {
    const BoxView box = system_.view();
    switch (t) {
        case MoveType::reptation: {
            // The way back vacates the end that grew and grows at the end
            // that was vacated.
            const int32_t growing_back = segment;
            const int m_back =
                free_neighbours(box, {box.x(mol, growing_back), box.y(mol, growing_back), box.z(mol, growing_back)});
            return before / m_back;
        }
        case MoveType::shift:
        case MoveType::rotate:
            return whole_chain_factor(t, mol, sites_changed);
        case MoveType::pivot: {
            saved_chain_sites(old_chain_);
            chain_sites(mol, new_chain_);
            const int forward = pivot_ways(old_chain_, new_chain_);
            return forward == 0 ? 0.0 : static_cast<double>(pivot_ways(new_chain_, old_chain_)) / forward;
        }
        default:
            return 1.0;
    }
}

void Sampler::restore_rows(int32_t mol) {
    QV_COORD& c = *system_.table();
    for (int32_t r = 0; r < saved_rows_; ++r)
        std::memcpy(c[first_row_ + r][mol - 1], saved_[static_cast<std::size_t>(r)].v.data(), sizeof(Row));
}

namespace {

// The clock of the production path: does nothing, compiled away.
struct NoClock {
    void lap(AttemptStep) {}
};

}  // namespace

void Sampler::attempt_thermal() {
    NoClock none;
    attempt_thermal_with(none);
}

void Sampler::attempt_timed(AttemptClock& clock) {
    if (config_.driver != Driver::thermal) throw std::logic_error("only thermal attempts are timed by step");
    attempt_thermal_with(clock);
    ++clock.attempts;
}

// An end move or a kink jump that was made moved one segment from one site
// to another: the site it left holds 0 now and the one it took its kind.
// The two sites are never neighbours (two sites next to one site, or
// opposite corners of a square, on a box of side 5 or more), and every bond
// of the segment joins it to a neighbour of both, so dH is the like
// (and unlike) neighbours of the site taken minus those of the site left,
// counted on the lattice as it stands: bonded pairs cancel, and no other site changed.
// The same count as the marked sites give, without marking.  False, with
// nothing done, when the arrays are not as described (the general path then
// decides).
template <class Clock>
bool Sampler::one_segment_moved(MoveType t, int32_t segment, int32_t mol, Clock& clock) {
    const int32_t e = system_.sizes().edge, n = system_.sizes().segments;
    if (e < 2) return false;
    QV_COORD& c = *system_.table();
    int32_t row = segment;
    if (t == MoveType::kink) {  // the segment between `segment` and the partner the library drew
        const auto differs = [&](int32_t i) {
            return i >= 1 && i <= n &&
                   !same_row(saved_[static_cast<std::size_t>(i - first_row_)].v.data(), c[i][mol - 1]);
        };
        const bool below = differs(segment - 1), above = differs(segment + 1);
        if (below == above || differs(segment)) return false;
        row = below ? segment - 1 : segment + 1;
    }
    const int32_t* old = saved_[static_cast<std::size_t>(row - first_row_)].v.data();
    const int32_t* now = c[row][mol - 1];
    const int32_t kind = now[3];
    if (old[3] != kind || (kind != 1 && kind != 2)) return false;
    uint8_t* const lat = &(*system_.lattice())[0][0][0];
    const int32_t ox = fold(old[0], e), oy = fold(old[1], e), oz = fold(old[2], e);
    const int32_t nx = fold(now[0], e), ny = fold(now[1], e), nz = fold(now[2], e);
    const int64_t left = site_offset(ox, oy, oz), taken = site_offset(nx, ny, nz);
    if (left == taken || lat[left] != 0 || lat[taken] != kind) return false;
    clock.lap(AttemptStep::detect);
    const int32_t other = 3 - kind;  // the unlike kind, for head-tail contacts
    int64_t like = 0, unlike = 0;
    for (int64_t o : neighbour_offsets(nx, ny, nz, e)) like += lat[o] == kind, unlike += lat[o] == other;
    for (int64_t o : neighbour_offsets(ox, oy, oz, e)) like -= lat[o] == kind, unlike -= lat[o] == other;
    const Contacts delta = kind == 1 ? Contacts{like, 0, unlike} : Contacts{0, like, unlike};
    clock.lap(AttemptStep::energy);
    // End move and kink jump need no Hastings factor (1).
    const double a = boltzmann(delta);
    const bool accept = a >= 1.0 || uniform() < a;
    clock.lap(AttemptStep::hastings);
    if (accept) {
        contacts_ += delta;
    } else {
        lat[taken] = 0;
        lat[left] = static_cast<uint8_t>(kind);
        std::memcpy(c[row][mol - 1], old, sizeof(Row));
    }
    counters_.count(t, accept);
    clock.lap(AttemptStep::restore);
    return true;
}

template <class Clock>
void Sampler::attempt_thermal_with(Clock& clock) {
    const MoveType t = draw_type();
    // The engine's own moves, and any move in a grand-canonical box left empty.
    if (static_cast<std::size_t>(t) >= kMoveTypes || system_.sizes().molecules == 0) {
        attempt_chain_move(t);
        return;
    }
    const int32_t mol = pick(system_.sizes().molecules);
    const int32_t segment = choose_segment(t);
    clock.lap(AttemptStep::draws);
    save_rows(t, segment, mol);
    clock.lap(AttemptStep::save);
    const double before = config_.hastings ? hastings_before(t, segment, mol) : 0.0;
    clock.lap(AttemptStep::hastings);
    const int32_t made = call_move(t, segment, mol);
    clock.lap(AttemptStep::proposal);
    // A move export that returns 0 made no move and left the table and the
    // lattice as they were; a move it made may still leave every row as it
    // was (a rotation onto the chain's own sites), so its rows are compared.
    if (made == 0) {
        counters_.count(t, false);
        clock.lap(AttemptStep::detect);
        return;
    }
    if ((t == MoveType::end || t == MoveType::kink) && one_segment_moved(t, segment, mol, clock)) return;
    bool sites_changed;
    if (t == MoveType::reptation && system_.sizes().segments >= 2) {
        sites_changed = mark_reptation(segment, mol);
    } else {
        if (!find_changed_rows(mol)) {
            counters_.count(t, false);
            clock.lap(AttemptStep::detect);
            return;
        }
        sites_changed = mark_changes(mol);
    }
    clock.lap(AttemptStep::detect);
    // dH from the marked sites, then the lattice as the move left it for the
    // reverse proposal count.
    Contacts delta;
    if (sites_changed) {
        delta = changes_->contact_change();
        changes_->settle(true);
    }
    clock.lap(AttemptStep::energy);
    bool accept = false;
    const double b = boltzmann(delta);
    const bool retried = t == MoveType::shift || t == MoveType::rotate;
    if (config_.hastings && retried && b * kRetryBound < 1.0) {
        // The factor of shift and rotate lies in [1/11, 11] ([1/6, 6]), so
        // factor * b < 1 and the uniform is drawn whatever it is; it decides
        // only when the uniform falls below kRetryBound * b.
        const double u = uniform();
        accept = u < kRetryBound * b && u < whole_chain_factor(t, mol, sites_changed) * b;
    } else {
        const double factor = config_.hastings ? hastings_after(t, segment, mol, before, sites_changed) : 1.0;
        if (factor > 0.0) {
            const double a = factor * b;
            accept = a >= 1.0 || uniform() < a;
        }
    }
    clock.lap(AttemptStep::hastings);
    if (accept) {
        contacts_ += delta;
    } else {
        changes_->settle(false);
        restore_rows(mol);
    }
    counters_.count(t, accept);
    clock.lap(AttemptStep::restore);
}

void Sampler::attempt_chain_move(MoveType t) {
    bool accepted = false;
    if (static_cast<std::size_t>(t) >= kMoveTypes) {
        Contacts delta;
        accepted = chain_moves_->attempt(t, gen_, delta);
        if (accepted) contacts_ += delta;
    }
    counters_.count(t, accepted);
}

void Sampler::attempt_library() {
    const Sizes& s = system_.sizes();
    const int32_t mol = pick(s.molecules);
    const int32_t segment = pick(s.segments);
    _CCC c = system_.table();
    _LLL l = system_.lattice();
    const int32_t made = lib_.fn()._Move(segment, s.segments, mol, config_.strategy.data(), &c, s.edge, &l);
    counters_.count(MoveType::library, made > 0);
    contacts_stale_ = true;
}

}  // namespace quorvex
