// Soak run of the library's move driver: many moves on the default box with
// a full consistency check at a fixed interval and a snapshot round trip
// (_Dump, then _Continue into a second pair of arrays, compared) at a longer
// one.  The first disagreement stops the run with the state saved as a
// snapshot named after the move count, and exit status 1.
//
// usage: soak LIBRARY [--moves N] [--check-every N] [--round-trip-every N]
//             [--seed S]
// Runs in the current directory (the snapshot files go there).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "consistency.h"
#include "host/description.h"
#include "quorvex/library.h"

namespace {

struct Options {
    std::string library;
    int64_t moves = 100'000'000;
    int64_t check_every = 1'000'000;
    int64_t round_trip_every = 10'000'000;
    uint64_t seed = 1;
};

// The default box of quorvex-run.
constexpr quorvex::Sizes kBox{100, 20, 4, 20};
const double kStrategy[8] = {0.60, 0.65, 0.75, 0.80, 1.00, 1.00, 1.00, 1.00};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "soak: %s\nusage: soak LIBRARY [--moves N] [--check-every N] [--round-trip-every N] [--seed S]\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> int64_t {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || v < 1) usage(("bad value " + std::string(argv[i])).c_str());
            return v;
        };
        if (a == "--moves") o.moves = value();
        else if (a == "--check-every") o.check_every = value();
        else if (a == "--round-trip-every") o.round_trip_every = value();
        else if (a == "--seed") o.seed = static_cast<uint64_t>(value());
        else if (o.library.empty() && a[0] != '-') o.library = a;
        else usage(("unknown argument " + a).c_str());
    }
    if (o.library.empty()) usage("no library given");
    return o;
}

struct Arrays {
    std::unique_ptr<_LATTICE, decltype(&std::free)> lattice{static_cast<_LATTICE*>(std::calloc(1, sizeof(_LATTICE))), &std::free};
    std::unique_ptr<QV_COORD, decltype(&std::free)> table{static_cast<QV_COORD*>(std::calloc(1, sizeof(QV_COORD))), &std::free};
    quorvex::BoxView view() const { return {table.get(), lattice.get(), kBox}; }
};

// The box and rows 1 ... segments of every molecule are equal.
bool same_state(const Arrays& a, const Arrays& b) {
    const int32_t e = kBox.edge;
    for (int32_t x = -e; x <= e; ++x)
        for (int32_t y = -e; y <= e; ++y)
            if (std::memcmp(&(*a.lattice)[x + QV_LL][y + QV_LL][QV_LL - e], &(*b.lattice)[x + QV_LL][y + QV_LL][QV_LL - e],
                            static_cast<size_t>(kBox.side())) != 0)
                return false;
    for (int32_t s = 1; s <= kBox.segments; ++s)
        if (std::memcmp((*a.table)[s], (*b.table)[s], sizeof(int32_t) * 4 * static_cast<size_t>(kBox.molecules)) != 0) return false;
    return true;
}

class Soak {
public:
    Soak(const quorvex::Exports& fn, const Options& o) : fn_(fn), o_(o), pick_(o.seed) {}

    int run() {
        grow();
        if (!check("after growth")) return 1;
        const auto start = std::chrono::steady_clock::now();
        for (int64_t done = 0; done < o_.moves;) {
            const int64_t stop = std::min(o_.moves, done + o_.check_every);
            for (; done < stop; ++done) accepted_ += move() > 0;
            moves_ = done;
            if (!check("after move " + std::to_string(done))) return 1;
            if (done % o_.round_trip_every == 0 && !round_trip()) return 1;
            const double s = seconds_since(start);
            std::printf("%lld moves, %.1f s: %lld checks and %lld round trips passed\n", static_cast<long long>(done), s,
                        static_cast<long long>(checks_), static_cast<long long>(round_trips_));
            std::fflush(stdout);
        }
        const double s = seconds_since(start);
        std::printf("Soak passed: %lld moves in %.1f s (%.2f million moves/s), %lld consistency checks and %lld snapshot "
                    "round trips passed, %.4f of the moves made\n",
                    static_cast<long long>(o_.moves), s, static_cast<double>(o_.moves) / s / 1e6, static_cast<long long>(checks_),
                    static_cast<long long>(round_trips_), static_cast<double>(accepted_) / static_cast<double>(o_.moves));
        return 0;
    }

private:
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    void grow() {
        const int32_t maxm = host::grid_maxm(kBox.molecules);
        for (int32_t m = 1; m <= kBox.molecules; ++m)
            fn_._SAW(m, maxm, kBox.segments, kBox.heads, kBox.edge, 0, main_.table.get(), main_.lattice.get());
    }

    // The host picks the molecule and the segment; the driver picks the move.
    int32_t move() {
        const int32_t mol = 1 + static_cast<int32_t>(pick_() % kBox.molecules);
        const int32_t seg = 1 + static_cast<int32_t>(pick_() % kBox.segments);
        _CCC c = main_.table.get();
        _LLL l = main_.lattice.get();
        return fn_._Move(seg, kBox.segments, mol, kStrategy, &c, kBox.edge, &l);
    }

    bool check(const std::string& when) {
        const std::string fault = qvcheck::consistency_fault(main_.view());
        if (!fault.empty()) return fail("consistency check " + when + ": " + fault);
        ++checks_;
        return true;
    }

    bool round_trip() {
        const double step = static_cast<double>(moves_);
        fn_._Dump(kBox.molecules, kBox.segments, kBox.edge, main_.lattice.get(), main_.table.get(), 0.0, step, 0);
        Arrays back;
        fn_._Continue(kBox.molecules, kBox.segments, kBox.edge, back.lattice.get(), back.table.get(), 0.0, step);
        if (!same_state(main_, back)) return fail("the snapshot of move " + std::to_string(moves_) + " reads back otherwise");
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
        fn_._Dump(kBox.molecules, kBox.segments, kBox.edge, main_.lattice.get(), main_.table.get(), 0.0,
                  static_cast<double>(moves_), 0);
        std::printf("State saved as Lattice_S=%lld_.txt and Coord_S=%lld_.txt\n", static_cast<long long>(moves_),
                    static_cast<long long>(moves_));
        return false;
    }

    const quorvex::Exports& fn_;
    const Options& o_;
    std::mt19937_64 pick_;
    Arrays main_;
    int64_t moves_ = 0, accepted_ = 0, checks_ = 0, round_trips_ = 0, previous_snapshot_ = -1;
};

// _Dump copies the run description files, so they must exist.
void write_run_files() {
    host::Description d;
    std::ofstream("_init.dat") << host::default_init_text(d);
    std::ofstream("_strategy.dat") << host::default_strategy_text(d);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        quorvex::Library lib(o.library);
        for (const char* name : {"_SAW", "_Move", "_Dump", "_Continue"}) lib.require(name, "by the soak");
        write_run_files();
        Soak soak(lib.fn(), o);
        return soak.run();
    } catch (const quorvex::LibraryError& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
