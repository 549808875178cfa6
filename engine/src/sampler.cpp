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
        for (std::size_t i = 0; i + 1 < kMoveTypes; ++i) {
            const MoveType t = static_cast<MoveType>(i);
            if (n < shortest_chain(t)) config_.mix[t] = 0.0;
            if (config_.mix[t] > 0.0) lib_.require(kExports[i], std::string("for the move ") + move_name(t));
            total += config_.mix[t];
        }
        if (!(total > 0.0))
            throw std::invalid_argument("no move of the mix can act on chains of " + std::to_string(n) + " segments");
        double running = 0.0;
        for (std::size_t i = 0; i < kMoveTypes; ++i) {
            running += config_.mix.weight[i];
            cumulative_[i] = running / total;
            if (config_.mix.weight[i] > 0.0) last_type_ = i;
        }
    }
    std::vector<uint32_t> words{low(config_.seed), low(static_cast<uint64_t>(config_.seed_sweep)),
                                high(static_cast<uint64_t>(config_.seed_sweep))};
    if (high(config_.seed) != 0) words.push_back(high(config_.seed));
    std::seed_seq seq(words.begin(), words.end());
    gen_.seed(seq);
    saved_.reserve(static_cast<std::size_t>(n) + 2);
    changed_.resize(static_cast<std::size_t>(n) + 2);
    kept_.resize(static_cast<std::size_t>(n) + 2);
    left_.resize(static_cast<std::size_t>(n));
    taken_.resize(static_cast<std::size_t>(n));
    fill_boltzmann();
    recompute_energy();
}

Sampler::~Sampler() = default;

void Sampler::sweep() {
    const int64_t attempts = system_.sizes().segment_count();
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

double Sampler::boltzmann(const Contacts& delta) const {
    if (std::abs(delta.tail_tail) > kBoltzmannReach || std::abs(delta.head_head) > kBoltzmannReach)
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
    std::mt19937 g;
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
    for (std::size_t i = 0; i + 1 < kMoveTypes; ++i) below += r >= cumulative_[i];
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
    const Exports& f = lib_.fn();
    const Sizes& s = system_.sizes();
    _CCC c = system_.table();
    _LLL l = system_.lattice();
    int32_t (*move)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*) = nullptr;
    switch (t) {
        case MoveType::end:
            move = f._End_move;
            break;
        case MoveType::kink:
            move = f._Kink_jump;
            break;
        case MoveType::crankshaft:
            move = f._Crankshaft;
            break;
        case MoveType::reptation:
            move = f._Reptation;
            break;
        case MoveType::pivot:
            move = f._Pivot;
            break;
        case MoveType::shift:
            move = f._Shift;
            break;
        case MoveType::rotate:
            move = f._Rotate;
            break;
        case MoveType::library:
            throw std::logic_error("the library driver is not a thermal move");
    }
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
    saved_.resize(static_cast<std::size_t>(last - first + 1));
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
    const int32_t first = first_row_, rows = static_cast<int32_t>(saved_.size());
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
// the move: the free sites next to the growing end (reptation) or the
// blocked options (shift, rotate).
double Sampler::hastings_before(MoveType t, int32_t segment, int32_t mol) {
    const BoxView box = system_.view();
    const int32_t n = system_.sizes().segments;
    switch (t) {
        case MoveType::reptation: {
            const int32_t growing = segment == n ? 1 : n;
            return free_neighbours(box, {box.x(mol, growing), box.y(mol, growing), box.z(mol, growing)});
        }
        case MoveType::shift:
            return blocked_shifts(box, chain_sites(mol, old_chain_));
        case MoveType::rotate:
            return blocked_rotations(box, chain_sites(mol, old_chain_));
        default:
            return 0.0;
    }
}

// q(new -> old) / q(old -> new) for a move that changed the chain.
double Sampler::hastings_after(MoveType t, int32_t segment, int32_t mol, double before) {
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
            return retry_weight(blocked_shifts(box, chain_sites(mol, new_chain_)), 18, 11) /
                   retry_weight(static_cast<int>(before), 18, 11);
        case MoveType::rotate:
            return retry_weight(blocked_rotations(box, chain_sites(mol, new_chain_)), 5, 6) /
                   retry_weight(static_cast<int>(before), 5, 6);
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
    for (std::size_t r = 0; r < saved_.size(); ++r)
        std::memcpy(c[first_row_ + static_cast<int32_t>(r)][mol - 1], saved_[r].v.data(), sizeof(Row));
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

template <class Clock>
void Sampler::attempt_thermal_with(Clock& clock) {
    const MoveType t = draw_type();
    const int32_t mol = pick(system_.sizes().molecules);
    const int32_t segment = choose_segment(t);
    clock.lap(AttemptStep::draws);
    save_rows(t, segment, mol);
    clock.lap(AttemptStep::save);
    const double before = config_.hastings ? hastings_before(t, segment, mol) : 0.0;
    clock.lap(AttemptStep::hastings);
    call_move(t, segment, mol);
    clock.lap(AttemptStep::proposal);
    if (!find_changed_rows(mol)) {
        counters_.count(t, false);
        clock.lap(AttemptStep::detect);
        return;
    }
    const bool sites_changed = mark_changes(mol);
    clock.lap(AttemptStep::detect);
    // dH from the marked sites, then the lattice as the move left it for the
    // reverse proposal count.
    Contacts delta;
    if (sites_changed) {
        delta = changes_->contact_change();
        changes_->settle(true);
    }
    clock.lap(AttemptStep::energy);
    const double factor = config_.hastings ? hastings_after(t, segment, mol, before) : 1.0;
    bool accept = false;
    if (factor > 0.0) {
        const double a = factor * boltzmann(delta);
        accept = a >= 1.0 || uniform() < a;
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
