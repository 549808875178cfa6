// Soak run of a sampler on the default box: many moves with a full
// consistency check at a fixed interval and a snapshot round trip (_Dump,
// then _Continue into a second pair of arrays, compared) at a longer one.
// The library driver calls _Move as quorvex-run does; the thermal driver is
// the engine's Metropolis-Hastings sampler, whose tracked contact counts are
// also compared with a fresh count at every check.  The first disagreement
// stops the run with the state saved as a snapshot named after the move
// count, and exit status 1.
//
// usage: soak LIBRARY [--driver library|thermal] [--moves N] [--check-every N]
//             [--round-trip-every N] [--seed S]
// Runs in the current directory (the snapshot files go there).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "consistency.h"
#include "quorvex/description.h"
#include "quorvex/library.h"
#include "quorvex/sampler.h"
#include "quorvex/system.h"

namespace {

struct Options {
    std::string library;
    quorvex::Driver driver = quorvex::Driver::library;
    int64_t moves = 100'000'000;
    int64_t check_every = 1'000'000;
    int64_t round_trip_every = 10'000'000;
    uint64_t seed = 1;
};

// The default box and energies of quorvex-run, at temperature 1.
constexpr quorvex::Sizes kBox{100, 20, 4, 20};
const quorvex::Description kDefaults;

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "soak: %s\nusage: soak LIBRARY [--driver library|thermal] [--moves N] [--check-every N] "
                 "[--round-trip-every N] [--seed S]\n",
                 why.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto text = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value after " + a);
            return argv[++i];
        };
        auto count = [&]() -> int64_t {
            const std::string t = text();
            char* end = nullptr;
            const long long v = std::strtoll(t.c_str(), &end, 10);
            if (*end != '\0' || v < 1) usage("bad value " + t);
            return v;
        };
        if (a == "--moves")
            o.moves = count();
        else if (a == "--check-every")
            o.check_every = count();
        else if (a == "--round-trip-every")
            o.round_trip_every = count();
        else if (a == "--seed")
            o.seed = static_cast<uint64_t>(count());
        else if (a == "--driver") {
            const std::string d = text();
            if (d == "library")
                o.driver = quorvex::Driver::library;
            else if (d == "thermal")
                o.driver = quorvex::Driver::thermal;
            else
                usage("unknown driver " + d);
        } else if (o.library.empty() && a[0] != '-')
            o.library = a;
        else
            usage("unknown argument " + a);
    }
    if (o.library.empty()) usage("no library given");
    return o;
}

quorvex::SamplerConfig sampler_config(const Options& o) {
    quorvex::SamplerConfig c;
    c.driver = o.driver;
    c.seed = o.seed;
    c.temperature = 1.0;
    c.energies.tail_tail = kDefaults.e_tail;
    c.energies.head_head = kDefaults.e_head;
    return c;
}

// The box and rows 1 ... segments of every molecule are equal.
bool same_state(const quorvex::System& a, const quorvex::System& b) {
    const int32_t e = kBox.edge;
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y)
            if (std::memcmp(&(*a.lattice())[x + QV_LL][y + QV_LL][QV_LL - e],
                            &(*b.lattice())[x + QV_LL][y + QV_LL][QV_LL - e], static_cast<size_t>(kBox.side())) != 0)
                return false;
    for (int32_t s = 1; s <= kBox.segments; ++s)
        if (std::memcmp((*a.table())[s], (*b.table())[s], sizeof(int32_t) * 4 * static_cast<size_t>(kBox.molecules)) !=
            0)
            return false;
    return true;
}

class Soak {
public:
    Soak(quorvex::Library& lib, const Options& o) : lib_(lib), o_(o), system_(kBox) {}

    int run() {
        system_.grow(lib_);
        quorvex::Sampler sampler(lib_, system_, sampler_config(o_));
        if (!check(sampler, "after growth")) return 1;
        const auto start = std::chrono::steady_clock::now();
        for (int64_t done = 0; done < o_.moves;) {
            const int64_t stop = std::min(o_.moves, done + o_.check_every);
            for (; done < stop; ++done) sampler.attempt();
            moves_ = done;
            if (!check(sampler, "after move " + std::to_string(done))) return 1;
            if (done % o_.round_trip_every == 0 && !round_trip()) return 1;
            std::printf("%lld moves, %.1f s: %lld checks and %lld round trips passed\n", static_cast<long long>(done),
                        seconds_since(start), static_cast<long long>(checks_), static_cast<long long>(round_trips_));
            std::fflush(stdout);
        }
        const double s = seconds_since(start);
        std::printf(
            "Soak passed (%s driver): %lld moves in %.1f s (%.2f million moves/s), %lld consistency checks and %lld "
            "snapshot round trips passed\n",
            o_.driver == quorvex::Driver::thermal ? "thermal" : "library", static_cast<long long>(o_.moves), s,
            static_cast<double>(o_.moves) / s / 1e6, static_cast<long long>(checks_),
            static_cast<long long>(round_trips_));
        return 0;
    }

private:
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    // The host-side check, the engine's own, and for the thermal driver the
    // contact counts it tracks against a fresh count of the box.
    bool check(quorvex::Sampler& sampler, const std::string& when) {
        std::string fault = qvcheck::consistency_fault(system_.view());
        if (fault.empty()) fault = system_.check();
        if (fault.empty() && o_.driver == quorvex::Driver::thermal) {
            const quorvex::Contacts tracked = sampler.contacts();
            sampler.recompute_energy();
            if (!(sampler.contacts() == tracked)) fault = "the tracked contact counts differ from a fresh count";
        }
        if (!fault.empty()) return fail("consistency check " + when + ": " + fault);
        ++checks_;
        return true;
    }

    bool round_trip() {
        const double step = static_cast<double>(moves_);
        const quorvex::Exports& fn = lib_.fn();
        fn._Dump(kBox.molecules, kBox.segments, kBox.edge, system_.lattice(), system_.table(), 0.0, step, 0);
        quorvex::System back(kBox);
        fn._Continue(kBox.molecules, kBox.segments, kBox.edge, back.lattice(), back.table(), 0.0, step);
        if (!same_state(system_, back))
            return fail("the snapshot of move " + std::to_string(moves_) + " reads back otherwise");
        // The state is sound: keep only the latest snapshot.
        remove_snapshot(previous_snapshot_);
        previous_snapshot_ = moves_;
        ++round_trips_;
        return true;
    }

    static void remove_snapshot(int64_t step) {
        if (step < 0) return;
        const std::string s = std::to_string(step);
        std::remove(("Lattice_S=" + s + "_.txt").c_str());
        std::remove(("Coord_S=" + s + "_.txt").c_str());
    }

    bool fail(const std::string& what) {
        std::printf("Soak failed: %s\n", what.c_str());
        lib_.fn()._Dump(kBox.molecules, kBox.segments, kBox.edge, system_.lattice(), system_.table(), 0.0,
                        static_cast<double>(moves_), 0);
        std::printf("State saved as Lattice_S=%lld_.txt and Coord_S=%lld_.txt\n", static_cast<long long>(moves_),
                    static_cast<long long>(moves_));
        return false;
    }

    quorvex::Library& lib_;
    const Options& o_;
    quorvex::System system_;
    int64_t moves_ = 0, checks_ = 0, round_trips_ = 0, previous_snapshot_ = -1;
};

// _Dump copies the run description files, so they must exist.
void write_run_files() {
    std::ofstream("_init.dat") << quorvex::default_init_text(kDefaults);
    std::ofstream("_strategy.dat") << quorvex::default_strategy_text(kDefaults);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        quorvex::Library lib(o.library);
        for (const char* name : {"_SAW", "_Dump", "_Continue"}) lib.require(name, "by the soak");
        write_run_files();
        Soak soak(lib, o);
        return soak.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
