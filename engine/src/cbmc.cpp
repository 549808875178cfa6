/*
 * Grows lattice chains segment by segment with configurational bias and uses their Rosenbluth
 * weights to accept or refuse moves. Rosenbluth picks the site of a segment among k trials by
 * Boltzmann weight and returns the log weight of the whole path; ChainMoves builds regrowth,
 * insertion and deletion on it, grow_box fills a cleared box, and Widom samples test insertions.
 * They share one System, whose coordinate table (unwrapped positions) and byte lattice (kinds, 0
 * for empty) must agree after a move. Hence the order: lift sites while the table still holds
 * them, then grow, or restore and lay.
 */
#include "quorvex/cbmc.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvex {

namespace {

constexpr int32_t kStep[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
// The log weight of a path that found no free site: minus infinity is the logarithm of weight
// zero, and callers compare with it exactly.
constexpr double kDead = -std::numeric_limits<double>::infinity();

// Heads come first in a chain: with heads = 2, segments 1 and 2 are kind 2 and segment 3 is kind
// 1. Kind 0 must stay unused, because it marks an empty lattice site.
int32_t kind_of(int32_t segment, int32_t heads) { return segment <= heads ? 2 : 1; }

// exp(a) >= 1, or a uniform draw below it.
bool metropolis(double log_ratio, Generator& g) {
    // NaN is refused before a random number is drawn. A ratio of one or more needs no draw either,
    // so the generator advances only when the outcome is open.
    if (std::isnan(log_ratio)) return false;
    return log_ratio >= 0.0 || uniform_from(g) < std::exp(log_ratio);
}

}  // namespace

// The activity and the molecule limit are checked only for an open box. NaN or infinity must not
// pass as activity, since insert and remove take its logarithm.
void GrowthConfig::validate(bool open) const {
    if (trials < 1 || trials > 64)
        throw std::invalid_argument("the trial sites per segment must be 1 ... 64, not " + std::to_string(trials));
    if (!open) return;
    if (!std::isfinite(activity) || !(activity > 0.0))
        throw std::invalid_argument("the activity must be a finite number > 0, not " + std::to_string(activity));
    if (max_molecules < 1 || max_molecules > 1000)
        throw std::invalid_argument("the most molecules must be 1 ... 1000, not " + std::to_string(max_molecules));
}

Rosenbluth::Rosenbluth(System& system, int32_t trials, const Energies& energies, double temperature)
    : system_(system), trials_(trials), energies_(energies) {
    // Checked before the buffers are sized, so that a negative count throws here instead of
    // turning into a huge size_t.
    GrowthConfig{trials}.validate(false);
    trial_.resize(static_cast<std::size_t>(trials));
    weight_.resize(static_cast<std::size_t>(trials));
    set_temperature(temperature);
}

// Tabulates the factors for 0 ... 6 contacts, the most a cubic site can have, so that path needs
// no exponentials per trial. With a contact energy of -1 and temperature 2, three contacts give
// exp(1.5) = 4.48. The first index is the segment's kind.
void Rosenbluth::set_temperature(double temperature) {
    temperature_ = temperature;
    for (int like = 0; like <= 6; ++like) {
        boltzmann_[1][static_cast<std::size_t>(like)] = std::exp(-energies_.tail_tail * like / temperature);
        boltzmann_[2][static_cast<std::size_t>(like)] = std::exp(-energies_.head_head * like / temperature);
        unlike_boltzmann_[static_cast<std::size_t>(like)] = std::exp(-energies_.head_tail * like / temperature);
    }
}

// Empties the lattice sites of segments from ... to, both included, in either direction. It finds
// them through the table, so it must run before those rows are overwritten.
void Rosenbluth::lift(int32_t mol, int32_t from, int32_t to) {
    const QV_COORD& c = *system_.table();
    _LATTICE& l = *system_.lattice();
    const int32_t e = system_.sizes().edge;
    const int32_t step = to >= from ? 1 : -1;
    for (int32_t i = from;; i += step) {
        l[fold(c[i][mol - 1][0], e) + QV_LL][fold(c[i][mol - 1][1], e) + QV_LL][fold(c[i][mol - 1][2], e) + QV_LL] = 0;
        if (i == to) break;
    }
}

// The inverse of lift: writes the kinds stored in the table back to the lattice. After restore it
// brings the lattice in line with the old coordinates.
void Rosenbluth::lay(int32_t mol, int32_t from, int32_t to) {
    const QV_COORD& c = *system_.table();
    _LATTICE& l = *system_.lattice();
    const int32_t e = system_.sizes().edge;
    const int32_t step = to >= from ? 1 : -1;
    for (int32_t i = from;; i += step) {
        l[fold(c[i][mol - 1][0], e) + QV_LL][fold(c[i][mol - 1][1], e) + QV_LL][fold(c[i][mol - 1][2], e) + QV_LL] =
            static_cast<uint8_t>(c[i][mol - 1][3]);
        if (i == to) break;
    }
}

double Rosenbluth::grow(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made) {
    return path(mol, from, to, step, g, made, false);
}

// The segments must have been lifted first, or the old sites would count as occupied. Each one is
// laid again on the way, so the old chain is back on the lattice afterwards.
double Rosenbluth::retrace(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made) {
    return path(mol, from, to, step, g, made, true);
}

// One growth order for both: a new path draws all k trials and takes one by
// its weight; the old path's own site is trial 0 and is always taken.
double Rosenbluth::path(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& made,
                        bool old) {
    QV_COORD& c = *system_.table();
    _LATTICE& lat = *system_.lattice();
    const uint8_t* const bytes = &lat[0][0][0];
    const Sizes& s = system_.sizes();
    const int32_t e = s.edge, side = s.side();
    const auto k = static_cast<std::size_t>(trials_);
    double log_w = 0.0;
    Contacts sum;
    for (int32_t i = from;; i += step) {
        const int32_t anchor = i - step;
        // No neighbour in place at either chain end means the whole chain is being grown, and its
        // first segment may go anywhere in the box.
        const bool free_start = anchor < 1 || anchor > s.segments;
        const int32_t kind = kind_of(i, s.heads);
        // The bonded neighbour in place (the anchor) has a like kind or not.
        const int32_t bonded_like = !free_start && c[anchor][mol - 1][3] == kind;
        const int32_t other = 3 - kind;  // the unlike kind: head-tail contacts
        const int32_t bonded_unlike = !free_start && c[anchor][mol - 1][3] == other;
        double total = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            Trial& t = trial_[j];
            if (old && j == 0) {
                t.x = c[i][mol - 1][0], t.y = c[i][mol - 1][1], t.z = c[i][mol - 1][2];
            } else if (free_start) {
                // Draws of 1 ... side become -e ... e: with e = 10, a draw of 1 gives -10 and 21
                // gives 10.
                t.x = pick_from(g, side) - 1 - e, t.y = pick_from(g, side) - 1 - e, t.z = pick_from(g, side) - 1 - e;
            } else {
                const int32_t* d = kStep[pick_from(g, 6) - 1];
                // The position stays unwrapped and is folded only for lattice lookups, so a chain
                // crossing the boundary keeps its true shape in the table.
                t.x = c[anchor][mol - 1][0] + d[0], t.y = c[anchor][mol - 1][1] + d[1],
                t.z = c[anchor][mol - 1][2] + d[2];
            }
            const int32_t fx = fold(t.x, e), fy = fold(t.y, e), fz = fold(t.z, e);
            double w = 0.0;
            if (bytes[site_offset(fx, fy, fz)] == 0) {
                // The anchor is already on the lattice and is counted among the six neighbours
                // below. Starting at -1 for its kind takes the bond out of the contacts, so both
                // counts stay within 0 ... 6.
                int32_t like = -bonded_like, unlike = -bonded_unlike;
                for (int64_t o : neighbour_offsets(fx, fy, fz, e))
                    like += bytes[o] == kind, unlike += bytes[o] == other;
                t.like = like;
                t.unlike = unlike;
                // With E_HT = 0 the second factor is exactly 1.
                w = boltzmann_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(like)] *
                    unlike_boltzmann_[static_cast<std::size_t>(unlike)];
            }
            // An occupied site keeps weight 0 and can never be chosen, yet it still counts among
            // the k trials of the average.
            weight_[j] = w;
            total += w;
        }
        if (!(total > 0.0)) {
            // Only a new path can end here: the old site is free.
            if (i != from) lift(mol, from, i - step);
            return kDead;
        }
        std::size_t chosen = 0;
        if (!old) {
            // Walks the cumulative weights: for weights 0, 2, 1 and a draw of 0.5, u = 1.5 passes
            // the first trial and falls below zero at the second, which is taken.
            double u = uniform_from(g) * total;
            while (chosen + 1 < k && (u -= weight_[chosen]) >= 0.0) ++chosen;
            while (weight_[chosen] == 0.0) --chosen;  // rounding past the last positive weight
        }
        const Trial& t = trial_[chosen];
        int32_t* row = c[i][mol - 1];
        row[0] = t.x, row[1] = t.y, row[2] = t.z, row[3] = kind;
        // Laid at once, so that later segments of the same chain see this one as occupied and
        // count contacts with it.
        lat[fold(t.x, e) + QV_LL][fold(t.y, e) + QV_LL][fold(t.z, e) + QV_LL] = static_cast<uint8_t>(kind);
        (kind == 1 ? sum.tail_tail : sum.head_head) += t.like;
        sum.head_tail += t.unlike;
        // Each step contributes its mean trial weight: one free site of weight 1 among four trials
        // adds log(0.25). Logarithms keep long chains from overflowing.
        log_w += std::log(total / static_cast<double>(k));
        if (i == to) break;
    }
    // Added only for a complete path; a dead one leaves the caller's contacts untouched.
    made += sum;
    return log_w;
}

ChainMoves::ChainMoves(System& system, const GrowthConfig& config, const Energies& energies, double temperature,
                       bool hastings)
    : system_(system), config_(config), growth_(system, config.trials, energies, temperature), hastings_(hastings) {
    saved_.resize(static_cast<std::size_t>(system.sizes().segments) + 2);
}

// The logarithm of side^3 * 6^(segments - 1), the ways to place a chain when overlaps are ignored.
// Side 21 and 4 segments give 9261 * 216 = 2000376.
double ChainMoves::log_placements() const {
    const Sizes& s = system_.sizes();
    return 3.0 * std::log(static_cast<double>(s.side())) + (s.segments - 1) * std::log(6.0);
}

// Copies the molecule's rows 0 ... segments + 1. There is one buffer, so the next save overwrites
// it.
void ChainMoves::save(int32_t mol) {
    const QV_COORD& c = *system_.table();
    for (std::size_t i = 0; i < saved_.size(); ++i) std::memcpy(saved_[i].data(), c[i][mol - 1], sizeof(saved_[i]));
}

void ChainMoves::restore(int32_t mol) {
    QV_COORD& c = *system_.table();
    for (std::size_t i = 0; i < saved_.size(); ++i) std::memcpy(c[i][mol - 1], saved_[i].data(), sizeof(saved_[i]));
}

bool ChainMoves::attempt(MoveType type, Generator& g, Contacts& contacts) {
    const int32_t m = system_.sizes().molecules, n = system_.sizes().segments;
    switch (type) {
        case MoveType::regrowth:
            if (m == 0) return false;
            return regrow(pick_from(g, m), 1, n, 1, g, contacts);
        case MoveType::partial_regrowth: {
            if (m == 0 || n < 2) return false;
            const int32_t mol = pick_from(g, m);
            const bool towards_last = pick_from(g, 2) == 1;
            // At most n - 1 segments move, so one always stays as anchor. With n = 5 and length 2,
            // segments 4, 5 or 2, 1 are regrown.
            const int32_t length = pick_from(g, n - 1);
            return towards_last ? regrow(mol, n - length + 1, n, 1, g, contacts)
                                : regrow(mol, length, 1, -1, g, contacts);
        }
        case MoveType::insertion:
            return insert(g, contacts);
        case MoveType::deletion:
            return remove(g, contacts);
        default:
            throw std::logic_error("not a move of configurational bias");
    }
}

bool ChainMoves::regrow(int32_t mol, int32_t from, int32_t to, int32_t step, Generator& g, Contacts& contacts) {
    save(mol);
    growth_.lift(mol, from, to);
    Contacts before, after;
    const double old_w = growth_.retrace(mol, from, to, step, g, before);
    // retrace has laid the old segments again; they must go once more, so that old and new paths
    // are weighed against the same surroundings.
    growth_.lift(mol, from, to);
    const double new_w = growth_.grow(mol, from, to, step, g, after);
    // grow has already cleared its partial path, so only the old rows and sites need to come back.
    if (new_w == kDead) {
        restore(mol);
        growth_.lay(mol, from, to);
        return false;
    }
    if (metropolis(hastings_ ? new_w - old_w : new_w, g)) {
        contacts += after - before;
        return true;
    }
    // The new sites are lifted before restore overwrites the coordinates that locate them.
    growth_.lift(mol, from, to);
    restore(mol);
    growth_.lay(mol, from, to);
    return false;
}

bool ChainMoves::insert(Generator& g, Contacts& contacts) {
    const int32_t m = system_.sizes().molecules, n = system_.sizes().segments;
    if (m >= config_.max_molecules) return false;
    Contacts made;
    // The trial chain uses the table row after the last molecule. Until set_molecules it does not
    // count, so refusal only has to clear the lattice.
    const double w = growth_.grow(m + 1, 1, n, 1, g, made);
    if (w == kDead) return false;
    const double count = hastings_ ? std::log(m + 1.0) : 0.0;
    if (!metropolis(std::log(config_.activity) + log_placements() + w - count, g)) {
        growth_.lift(m + 1, 1, n);
        return false;
    }
    system_.set_molecules(m + 1);
    contacts += made;
    return true;
}

bool ChainMoves::remove(Generator& g, Contacts& contacts) {
    const int32_t m = system_.sizes().molecules, n = system_.sizes().segments;
    if (m == 0) return false;
    const int32_t mol = pick_from(g, m);
    growth_.lift(mol, 1, n);
    Contacts held;
    const double w = growth_.retrace(mol, 1, n, 1, g, held);
    const double count = hastings_ ? std::log(static_cast<double>(m)) : 0.0;
    // On refusal nothing is undone, because retrace has already put the chain back on the lattice.
    if (!metropolis(count - std::log(config_.activity) - log_placements() - w, g)) return false;
    growth_.lift(mol, 1, n);
    // Molecules stay numbered without gaps: the last one moves into the freed row. The lattice
    // holds kinds, not molecule numbers, and needs no change.
    if (mol != m) {
        save(m);
        restore(mol);
    }
    system_.set_molecules(m - 1);
    contacts += Contacts{} - held;
    return true;
}

void grow_box(System& system, uint64_t seed, int32_t trials) {
    const Sizes& s = system.sizes();
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), 0x9e3779b9u};
    Generator g(seq);
    const int32_t e = s.edge;
    _LATTICE& l = *system.lattice();
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y) std::memset(&l[x + QV_LL][y + QV_LL][QV_LL - e], 0, s.side());
    Rosenbluth growth(system, trials, Energies{}, 1.0);
    for (int32_t m = 1; m <= s.molecules; ++m) {
        Contacts unused;
        int attempts = 0;
        // A dead attempt leaves no sites behind, so the same molecule can simply be tried again.
        while (growth.grow(m, 1, s.segments, 1, g, unused) == kDead)
            if (++attempts == 10000)
                throw std::runtime_error("molecule " + std::to_string(m) +
                                         " found no room in the box after 10000 attempts of growth");
    }
}

Widom::Widom(System& system, int32_t trials, const Energies& energies, double temperature, uint64_t seed)
    : system_(system), growth_(system, trials, energies, temperature) {
    // The constant differs from that of grow_box, so one seed gives the two different streams.
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), 0x7f4a7c15u};
    gen_.seed(seq);
}

double Widom::sample() {
    const Sizes& s = system_.sizes();
    if (s.molecules >= 1000) throw std::logic_error("no table rows left for a test molecule");
    const int32_t mol = s.molecules + 1;
    Contacts made;
    const double w = growth_.grow(mol, 1, s.segments, 1, gen_, made);
    // A failed insertion is a sample of weight zero and belongs in the mean; skipping it would
    // bias the mean upwards.
    if (w == kDead) return 0.0;
    growth_.lift(mol, 1, s.segments);
    return std::exp(w + 3.0 * std::log(static_cast<double>(s.side())) + (s.segments - 1) * std::log(6.0));
}

// mu = T ln(M / W), with the error carried over to first order. For T = 2, M = 10, W = 40 and an
// error of 4, mu = -2.77 with error 0.2.
ChemicalPotential chemical_potential(double mean_weight, double weight_error, int32_t molecules, double temperature) {
    if (molecules < 1 || !(mean_weight > 0.0))
        throw std::invalid_argument("the chemical potential needs M >= 1 and a positive mean weight");
    ChemicalPotential p;
    p.mu = temperature * std::log(molecules / mean_weight);
    p.error = temperature * weight_error / mean_weight;
    return p;
}

}  // namespace quorvex
