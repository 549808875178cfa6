/*
 * Holds the bookkeeping of a replica exchange ensemble: which replica sits at which temperature,
 * when neighbours swap, and how the results are reported. A ladder of increasing temperatures is
 * parsed and checked, then Ladder::exchange works through alternating neighbour pairs and counts
 * attempts and acceptances. Ladder and Identity both turn into one line of text and back, so that
 * a stored state can be restored and compared with the requested one. The remaining functions
 * check the run directory for foreign files and merge the estimates of several replicas.
 */
#include "ensemble.h"

#include "quorvex/files.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace qvmpi {

namespace {

// Shortest text that reads back to the same double.
std::string number_text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool read_number(const std::string& text, double& v) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // The whole text must be used up, so "1.5x" and an empty entry are refused. "inf" and "nan" do
    // pass as numbers; check_ladder turns them away.
    return r.ec == std::errc() && r.ptr == end;
}

std::string list_text(const std::vector<double>& values) {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) s += ',';
        s += number_text(values[i]);
    }
    return s;
}

[[noreturn]] void bad_state(const std::string& what) { throw std::invalid_argument("not an ensemble state: " + what); }

}  // namespace

std::vector<double> parse_temperatures(const std::string& text) {
    std::vector<double> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // An empty entry, as in "1,,2" or after a trailing comma, reaches read_number as an empty
        // text and throws.
        const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double v = 0;
        if (!read_number(entry, v)) throw std::invalid_argument("temperature \"" + entry + "\" is not a number");
        out.push_back(v);
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::string check_ladder(const std::vector<double>& t, int ranks) {
    if (static_cast<int>(t.size()) != ranks)
        return std::to_string(t.size()) + " temperature(s) for " + std::to_string(ranks) +
               " rank(s): give exactly one temperature per rank";
    for (size_t i = 0; i < t.size(); ++i) {
        if (!std::isfinite(t[i]) || t[i] <= 0)
            return "temperature " + number_text(t[i]) + " must be finite and greater than 0";
        // 1e-310 is greater than 0, yet its inverse exceeds the range of a double.
        // exchange_probability works with 1/T and would get infinities.
        if (!std::isfinite(1.0 / t[i])) return "temperature " + number_text(t[i]) + " is so small that 1/T is infinite";
        if (i > 0 && t[i] <= t[i - 1])
            return "temperatures must increase strictly: " + number_text(t[i]) + " follows " + number_text(t[i - 1]);
    }
    return "";
}

double exchange_probability(double t_i, double t_j, double h_i, double h_j) {
    // For temperatures 1 and 2, energies -10 and -12 give x = 0.5 * 2 = 1, a certain swap, as the
    // lower energy moves to the lower temperature. Energies -12 and -10 give x = -1 and a
    // probability of about 0.37.
    const double x = (1.0 / t_i - 1.0 / t_j) * (h_i - h_j);
    return x >= 0 ? 1.0 : std::exp(x);
}

Acceptance acceptance(int64_t accepted, int64_t attempted) {
    if (attempted <= 0) return {NAN, NAN, NAN};
    const double n = static_cast<double>(attempted);
    const double a = static_cast<double>(accepted) / n;
    // With no or only accepted attempts the binomial error would be 0, so a 95 % bound is given
    // instead. It solves p^n = 0.05: for n = 10 the limit is about 0.741, so all accepted means
    // above 0.741 and none accepted means below 0.259.
    const double limit = std::pow(0.05, 1.0 / n);
    if (accepted == 0) return {a, NAN, 1.0 - limit};
    if (accepted == attempted) return {a, NAN, limit};
    return {a, std::sqrt(a * (1 - a) / n), NAN};
}

std::string acceptance_text(int64_t accepted, int64_t attempted) {
    if (attempted <= 0) return "not attempted";
    const Acceptance a = acceptance(accepted, attempted);
    const auto k = static_cast<long long>(accepted), n = static_cast<long long>(attempted);
    char text[160];
    if (accepted == 0)
        std::snprintf(text, sizeof text, "0 (0 of %lld; none accepted: below %.4f with 95 %% confidence)", n, a.limit);
    else if (accepted == attempted)
        std::snprintf(text, sizeof text, "1 (%lld of %lld; all accepted: above %.4f with 95 %% confidence)", k, n,
                      a.limit);
    else
        std::snprintf(text, sizeof text, "%.4f +- %.4f (%lld of %lld)", a.ratio, a.error, k, n);
    return text;
}

std::vector<int> exchange_pairs(int64_t round, int slots) {
    std::vector<int> pairs;
    // Even rounds pair (0,1), (2,3), odd rounds (1,2), (3,4), so no slot occurs twice in a round.
    // With two slots an odd round has no pair.
    for (int s = static_cast<int>(round % 2); s + 1 < slots; s += 2) pairs.push_back(s);
    return pairs;
}

Ladder::Ladder(std::vector<double> temperatures)
    : temperatures_(std::move(temperatures)),
      replica_at_(temperatures_.size()),
      slot_of_(temperatures_.size()),
      attempted_(temperatures_.size(), 0),
      accepted_(temperatures_.size(), 0) {
    // Replica s starts at temperature s. The two vectors are inverses of each other, and every
    // later change has to keep them so.
    for (size_t s = 0; s < temperatures_.size(); ++s) replica_at_[s] = slot_of_[s] = static_cast<int>(s);
}

void Ladder::swap_slots(int slot) {
    const auto s = static_cast<size_t>(slot);
    std::swap(replica_at_[s], replica_at_[s + 1]);
    // replica_at_ already holds the swapped replicas here, so the inverse is rebuilt from the new
    // occupants. The slot must have a neighbour above it.
    slot_of_[static_cast<size_t>(replica_at_[s])] = slot;
    slot_of_[static_cast<size_t>(replica_at_[s + 1])] = slot + 1;
}

void Ladder::exchange(const std::vector<double>& energies, std::mt19937_64& gen) {
    if (energies.size() != temperatures_.size())
        throw std::invalid_argument("one energy per replica is needed for an exchange");
    for (int s : exchange_pairs(rounds_, slots())) {
        const auto lo = static_cast<size_t>(s);
        // Temperatures go by slot but energies by replica, hence the detour through replica_at_.
        const double p = exchange_probability(temperatures_[lo], temperatures_[lo + 1],
                                              energies[static_cast<size_t>(replica_at_[lo])],
                                              energies[static_cast<size_t>(replica_at_[lo + 1])]);
        ++attempted_[lo];
        // A random number is drawn only when the swap is uncertain, so the generator's position
        // depends on the energies. Repeating a run needs the same ladder, energies and generator
        // state.
        if (p >= 1.0 || uniform(gen) < p) {
            ++accepted_[lo];
            swap_slots(s);
        }
    }
    // Counted even when the round had no pair, because its parity selects the pairs of the next
    // one.
    ++rounds_;
}

std::string Ladder::to_text() const {
    std::ostringstream o;
    // Two slots at 1 and 1.5 after four rounds, with one of two attempts accepted, read "ladder 2
    // 4 1 1 2 1 1.5 0 0 0": per slot the temperature, replica, attempts and acceptances. The
    // generator's state is not part of it.
    o << "ladder " << slots() << ' ' << rounds_;
    for (int s = 0; s < slots(); ++s)
        o << ' ' << number_text(temperatures_[static_cast<size_t>(s)]) << ' ' << replica_at(s) << ' ' << attempted(s)
          << ' ' << accepted(s);
    return o.str();
}

Ladder Ladder::from_text(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    int slots = 0;
    int64_t rounds = 0;
    if (!(in >> word >> slots >> rounds) || word != "ladder" || slots < 1 || rounds < 0) bad_state("no ladder header");
    // Every slot takes four words and their spaces: a count the text cannot
    // hold is refused before anything is allocated for it.
    if (static_cast<size_t>(slots) > text.size() / 8)
        bad_state("the ladder line announces " + std::to_string(slots) + " slots; it is " +
                  std::to_string(text.size()) + " characters long");
    std::vector<double> t(static_cast<size_t>(slots));
    std::vector<int> at(t.size());
    std::vector<int64_t> att(t.size()), acc(t.size());
    for (size_t s = 0; s < t.size(); ++s) {
        std::string tt;
        if (!(in >> tt >> at[s] >> att[s] >> acc[s]) || !read_number(tt, t[s])) bad_state("slot " + std::to_string(s));
    }
    if (in >> word) bad_state("text after the last slot");
    Ladder l(t);
    std::vector<bool> seen(t.size(), false);
    for (size_t s = 0; s < t.size(); ++s) {
        const int r = at[s];
        // As many distinct numbers as slots, all in range, form a permutation, so the loop also
        // overwrites every entry of slot_of_.
        if (r < 0 || r >= slots || seen[static_cast<size_t>(r)]) bad_state("replica numbers are not a permutation");
        if (att[s] < 0 || acc[s] < 0 || acc[s] > att[s]) bad_state("counters of slot " + std::to_string(s));
        seen[static_cast<size_t>(r)] = true;
        l.replica_at_[s] = r;
        l.slot_of_[static_cast<size_t>(r)] = static_cast<int>(s);
    }
    l.attempted_ = att;
    l.accepted_ = acc;
    l.rounds_ = rounds;
    return l;
}

// The upper 53 bits fill a double's precision exactly, giving values from 0 up to but not
// including 1. A probability of 0 is therefore never accepted.
double uniform(std::mt19937_64& gen) { return static_cast<double>(gen() >> 11) * 0x1.0p-53; }

// The replica number goes into the upper 32 bits, so replicas of one ensemble get different seeds
// and replica 0 keeps the given one. Seed 7 and replica 2 give 2 * 2^32 + 7 = 8589934599.
uint64_t replica_seed(uint64_t seed, int replica) { return seed ^ (static_cast<uint64_t>(replica) << 32); }

std::string Identity::to_text() const {
    return "ensemble " + mode + " replicas " + std::to_string(replicas) + " seed " + std::to_string(seed) +
           " temperatures " + list_text(temperatures);
}

Identity Identity::from_text(const std::string& text) {
    std::istringstream in(text);
    std::string w[4], temps;
    Identity id;
    // Each field is read as one word: the mode may not contain a space, and the temperatures are
    // joined by commas alone.
    if (!(in >> w[0] >> id.mode >> w[1] >> id.replicas >> w[2] >> id.seed >> w[3] >> temps) || w[0] != "ensemble" ||
        w[1] != "replicas" || w[2] != "seed" || w[3] != "temperatures" || id.replicas < 1)
        throw std::invalid_argument("not an ensemble identity: \"" + text + "\"");
    id.temperatures = parse_temperatures(temps);
    return id;
}

std::string Identity::difference(const Identity& o) const {
    if (o.mode != mode) return "mode " + o.mode + " instead of " + mode;
    if (o.replicas != replicas) return std::to_string(o.replicas) + " replicas instead of " + std::to_string(replicas);
    if (o.seed != seed) return "seed " + std::to_string(o.seed) + " instead of " + std::to_string(seed);
    // Exact comparison works on restored values too, since number_text writes doubles that read
    // back unchanged.
    if (o.temperatures != temperatures)
        return "temperatures " + list_text(o.temperatures) + " instead of " + list_text(temperatures);
    return "";
}

std::string foreign_in_ensemble(const std::string& run_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* name : {"ensemble.state", "_init.dat", "_run.dat", "summary.json"}) {
        const std::string why = quorvex::foreign_file((fs::path(run_dir) / name).string());
        if (!why.empty()) return why;
    }
    for (const auto& entry : fs::directory_iterator(run_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("replica-", 0) != 0 && name.rfind("temperature-", 0) != 0) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
        // directory.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return entry.path().string() + " is not a directory of this run" +
                   (S_ISLNK(st.st_mode) ? std::string(" (a symbolic link)") : std::string());
        for (const auto& inner : fs::directory_iterator(entry.path(), ec)) {
            // Real subdirectories are skipped and not searched further; a link to a directory goes
            // on to the file check.
            if (inner.is_directory(ec) && !inner.is_symlink(ec)) continue;
            const std::string why = quorvex::foreign_file(inner.path().string());
            if (!why.empty()) return why;
        }
    }
    return "";
}

Merged merge_replicas(const std::vector<quorvex::Estimate>& estimates) {
    const size_t k = estimates.size();
    if (k < 2) throw std::invalid_argument("merging replicas needs at least two of them");
    Merged m;
    m.replicas = static_cast<int>(k);
    double sum_sq_error = 0;
    for (const auto& e : estimates) {
        m.mean += e.mean;
        sum_sq_error += e.error * e.error;
    }
    m.mean /= static_cast<double>(k);
    double ss = 0;
    for (const auto& e : estimates) ss += (e.mean - m.mean) * (e.mean - m.mean);
    // The standard error of the mean from the scatter between replicas, beside the one from their
    // own errors below. Means 1 and 3 with errors 0.3 and 0.4 give 1 here and 0.25 there: the
    // replicas differ by more than their own errors explain.
    m.spread_error = std::sqrt(ss / static_cast<double>(k - 1) / static_cast<double>(k));
    m.blocking_error = std::sqrt(sum_sq_error) / static_cast<double>(k);
    return m;
}

}  // namespace qvmpi
