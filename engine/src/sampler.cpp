#include "quorvex/sampler.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace quorvex {

namespace {

// Shortest chain each type can act on (shift and rotate: any).
int32_t shortest_chain(MoveType t) {
    switch (t) {
        case MoveType::end:
        case MoveType::reptation: return 2;
        case MoveType::kink:
        case MoveType::pivot: return 3;
        case MoveType::crankshaft: return 4;
        default: return 1;
    }
}

uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

}  // namespace

void validate_temperature(double t) {
    if (!std::isfinite(t) || t <= 0.0)
        throw std::invalid_argument("the temperature must be a finite number > 0, not " + std::to_string(t));
}

void SamplerConfig::validate() const {
    validate_temperature(temperature);
    energies.validate();
    mix.validate();
    for (double s : strategy)
        if (!std::isfinite(s)) throw std::invalid_argument("the strategy vector must hold eight finite numbers");
}

Sampler::Sampler(Library& lib, System& system, const SamplerConfig& config)
    : lib_(lib), system_(system), config_(config) {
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
        }
    }
    std::vector<uint32_t> words{low(config_.seed), low(static_cast<uint64_t>(config_.seed_sweep)),
                                high(static_cast<uint64_t>(config_.seed_sweep))};
    if (high(config_.seed) != 0) words.push_back(high(config_.seed));
    std::seed_seq seq(words.begin(), words.end());
    gen_.seed(seq);
    recompute_energy();
}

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

int32_t Sampler::pick(int32_t n) {
    return static_cast<int32_t>((static_cast<uint64_t>(gen_()) * static_cast<uint64_t>(n)) >> 32) + 1;
}

double Sampler::uniform() {
    const uint64_t a = gen_() >> 5, b = gen_() >> 6;
    return static_cast<double>(a * 67108864u + b) * (1.0 / 9007199254740992.0);
}

MoveType Sampler::draw_type() {
    const double r = uniform();
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < kMoveTypes; ++i) {
        if (config_.mix.weight[i] <= 0.0) continue;
        last = i;
        if (r < cumulative_[i]) return static_cast<MoveType>(i);
    }
    return static_cast<MoveType>(last);  // r at the rounding edge of the last bound
}

int32_t Sampler::choose_segment(MoveType t) {
    const int32_t n = system_.sizes().segments;
    switch (t) {
        case MoveType::end:
        case MoveType::reptation: return pick(2) == 1 ? 1 : n;
        case MoveType::kink:
        case MoveType::crankshaft: return pick(n);
        case MoveType::pivot: return 1 + pick(n - 2);
        default: return 1;  // whole-chain moves do not read it
    }
}

int32_t Sampler::call_move(MoveType t, int32_t segment, int32_t mol) {
    const Exports& f = lib_.fn();
    const Sizes& s = system_.sizes();
    _CCC c = system_.table();
    _LLL l = system_.lattice();
    int32_t (*move)(int32_t, int32_t, int32_t, _CCC*, int32_t, _LLL*) = nullptr;
    switch (t) {
        case MoveType::end: move = f._End_move; break;
        case MoveType::kink: move = f._Kink_jump; break;
        case MoveType::crankshaft: move = f._Crankshaft; break;
        case MoveType::reptation: move = f._Reptation; break;
        case MoveType::pivot: move = f._Pivot; break;
        case MoveType::shift: move = f._Shift; break;
        case MoveType::rotate: move = f._Rotate; break;
        case MoveType::library: throw std::logic_error("the library driver is not a thermal move");
    }
    return move(segment, s.segments, mol, &c, s.edge, &l);
}

void Sampler::save_rows(int32_t mol, int32_t first, int32_t last) {
    const QV_COORD& c = *system_.table();
    first_row_ = first;
    saved_.resize(static_cast<std::size_t>(last - first + 1));
    for (int32_t i = first; i <= last; ++i)
        std::copy_n(c[i][mol - 1], 4, saved_[static_cast<std::size_t>(i - first)].v.begin());
}

bool Sampler::collect_changes(int32_t mol) {
    const QV_COORD& c = *system_.table();
    const int32_t n = system_.sizes().segments, e = system_.sizes().edge;
    bool changed = false;
    changes_.clear();
    for (std::size_t r = 0; r < saved_.size(); ++r) {
        const int32_t i = first_row_ + static_cast<int32_t>(r);
        const int32_t* now = c[i][mol - 1];
        const auto& old = saved_[r].v;
        if (std::equal(old.begin(), old.end(), now)) continue;
        changed = true;
        if (i < 1 || i > n) continue;  // reptation's scratch rows hold no segment
        changes_.push_back(SiteChange::at(fold(old[0], e), fold(old[1], e), fold(old[2], e),
                                          static_cast<uint8_t>(old[3]), 0));
        changes_.push_back(SiteChange::at(fold(now[0], e), fold(now[1], e), fold(now[2], e), 0,
                                          static_cast<uint8_t>(now[3])));
    }
    // One entry per site: a site left by one segment and taken by another
    // appears twice, once with each code (0 stands for "empty").
    std::sort(changes_.begin(), changes_.end(),
              [](const SiteChange& a, const SiteChange& b) { return a.offset < b.offset; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < changes_.size();) {
        SiteChange merged = changes_[i];
        for (++i; i < changes_.size() && changes_[i].offset == merged.offset; ++i) {
            merged.before = std::max(merged.before, changes_[i].before);
            merged.after = std::max(merged.after, changes_[i].after);
        }
        if (merged.before != merged.after) changes_[out++] = merged;
    }
    changes_.resize(out);
    return changed;
}

std::vector<Site> Sampler::chain_sites(int32_t mol) const {
    const QV_COORD& c = *system_.table();
    const int32_t n = system_.sizes().segments;
    std::vector<Site> sites(static_cast<std::size_t>(n));
    for (int32_t i = 1; i <= n; ++i) sites[static_cast<std::size_t>(i - 1)] = {c[i][mol - 1][0], c[i][mol - 1][1], c[i][mol - 1][2]};
    return sites;
}

// The saved rows 1 ... n (the range of a whole-chain move) as sites.
std::vector<Site> Sampler::saved_sites() const {
    std::vector<Site> sites;
    sites.reserve(saved_.size());
    for (const Row& r : saved_) sites.push_back({r.v[0], r.v[1], r.v[2]});
    return sites;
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
        case MoveType::shift: return blocked_shifts(box, chain_sites(mol));
        case MoveType::rotate: return blocked_rotations(box, chain_sites(mol));
        default: return 0.0;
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
            return retry_weight(static_cast<int>(before), 18, 11) /
                   retry_weight(blocked_shifts(box, chain_sites(mol)), 18, 11);
        case MoveType::rotate:
            return retry_weight(static_cast<int>(before), 5, 6) /
                   retry_weight(blocked_rotations(box, chain_sites(mol)), 5, 6);
        case MoveType::pivot: {
            const std::vector<Site> old_chain = saved_sites(), new_chain = chain_sites(mol);
            const int forward = pivot_ways(old_chain, new_chain);
            return forward == 0 ? 0.0 : static_cast<double>(pivot_ways(new_chain, old_chain)) / forward;
        }
        default: return 1.0;
    }
}

void Sampler::restore(int32_t mol) {
    QV_COORD& c = *system_.table();
    for (std::size_t r = 0; r < saved_.size(); ++r)
        std::copy(saved_[r].v.begin(), saved_[r].v.end(), c[first_row_ + static_cast<int32_t>(r)][mol - 1]);
    uint8_t* lattice = &(*system_.lattice())[0][0][0];
    for (const SiteChange& s : changes_) lattice[s.offset] = s.before;
}

void Sampler::attempt_thermal() {
    const MoveType t = draw_type();
    const int32_t n = system_.sizes().segments;
    const int32_t mol = pick(system_.sizes().molecules);
    const int32_t segment = choose_segment(t);
    switch (t) {
        case MoveType::end: save_rows(mol, segment, segment); break;
        case MoveType::kink: save_rows(mol, std::max(1, segment - 1), std::min(n, segment + 1)); break;
        case MoveType::crankshaft: save_rows(mol, std::max(1, segment - 2), std::min(n, segment + 2)); break;
        case MoveType::reptation: save_rows(mol, 0, n + 1); break;
        default: save_rows(mol, 1, n); break;
    }
    const double before = config_.hastings ? hastings_before(t, segment, mol) : 0.0;
    call_move(t, segment, mol);
    if (!collect_changes(mol)) {
        counters_.count(t, false);
        return;
    }
    const Contacts delta = contact_change(system_.view(), changes_);
    const double factor = config_.hastings ? hastings_after(t, segment, mol, before) : 1.0;
    bool accept = false;
    if (factor > 0.0) {
        const double a = factor * std::exp(-delta.energy(config_.energies) / config_.temperature);
        accept = a >= 1.0 || uniform() < a;
    }
    if (accept)
        contacts_ += delta;
    else
        restore(mol);
    counters_.count(t, accept);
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
