// validate_defaults: do the default settings of a thermal run form micelles?
//
//   validate_defaults [--molecules M] [--segments N] [--heads H] [--edge E]
//                     [--temperature T] [--e-tail X] [--e-head X]
//                     [--sweeps S] [--seed K]
//
// Grows one box, runs it with the thermal engine and, from the same grown
// box and seed, with the library's driver (athermal, the default strategy),
// and reports for both the aggregates: molecules joined by a tail-tail
// contact, counted as aggregates from two molecules on, with the largest
// aggregation number, the free molecules and the run time.  Without options
// it uses quorvex/defaults.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "quorvex/defaults.h"
#include "quorvex/hamiltonian.h"
#include "quorvex/sampler.h"

using namespace quorvex;

namespace {

struct Aggregates {
    int count = 0;    // clusters of two molecules or more
    int largest = 0;  // molecules in the largest cluster
    int free = 0;     // molecules without a tail contact to another molecule
};

int root(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i)
        i = parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    return i;
}

// Molecules joined by tail-tail contacts (union-find over a site map).
Aggregates aggregates(const BoxView& b) {
    const Sizes& s = b.sizes;
    const int side = s.side();
    std::vector<int> owner(static_cast<std::size_t>(side) * side * side, -1);
    auto index = [&](int64_t x, int64_t y, int64_t z) {
        return static_cast<std::size_t>(((fold(x, s.edge) + s.edge) * side + fold(y, s.edge) + s.edge) * side +
                                        fold(z, s.edge) + s.edge);
    };
    for (int m = 1; m <= s.molecules; ++m)
        for (int i = 1; i <= s.segments; ++i)
            if (b.kind(m, i) == 1) owner[index(b.x(m, i), b.y(m, i), b.z(m, i))] = m - 1;
    std::vector<int> parent(static_cast<std::size_t>(s.molecules));
    std::iota(parent.begin(), parent.end(), 0);
    static constexpr int kSteps[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (int m = 1; m <= s.molecules; ++m)
        for (int i = 1; i <= s.segments; ++i) {
            if (b.kind(m, i) != 1) continue;
            for (const auto& d : kSteps) {
                const int o =
                    owner[index(int64_t{b.x(m, i)} + d[0], int64_t{b.y(m, i)} + d[1], int64_t{b.z(m, i)} + d[2])];
                if (o >= 0 && o != m - 1) parent[static_cast<std::size_t>(root(parent, o))] = root(parent, m - 1);
            }
        }
    std::vector<int> size(static_cast<std::size_t>(s.molecules), 0);
    for (int m = 0; m < s.molecules; ++m) ++size[static_cast<std::size_t>(root(parent, m))];
    Aggregates a;
    for (int n : size) {
        a.count += n >= 2;
        a.free += n == 1;
        a.largest = std::max(a.largest, n);
    }
    return a;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    Sizes sizes = defaults::sizes();
    SamplerConfig thermal = defaults::sampler();
    int64_t sweeps = defaults::kSweeps;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        const char* v = argv[i + 1];
        if (o == "--molecules")
            sizes.molecules = std::atoi(v);
        else if (o == "--segments")
            sizes.segments = std::atoi(v);
        else if (o == "--heads")
            sizes.heads = std::atoi(v);
        else if (o == "--edge")
            sizes.edge = std::atoi(v);
        else if (o == "--temperature")
            thermal.temperature = std::atof(v);
        else if (o == "--e-tail")
            thermal.energies.tail_tail = std::atof(v);
        else if (o == "--e-head")
            thermal.energies.head_head = std::atof(v);
        else if (o == "--sweeps")
            sweeps = std::atoll(v);
        else if (o == "--seed")
            thermal.seed = std::strtoull(v, nullptr, 10);
        else {
            std::fprintf(stderr, "validate_defaults: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    Library lib(QV_LIBRARY_PATH);
    std::printf(
        "%d molecules of %d segments (%d heads), EDGE %d, T %.3g, E_TT %.3g, E_HH %.3g, %lld sweeps, seed %llu\n",
        sizes.molecules, sizes.segments, sizes.heads, sizes.edge, thermal.temperature, thermal.energies.tail_tail,
        thermal.energies.head_head, static_cast<long long>(sweeps), static_cast<unsigned long long>(thermal.seed));
    System grown(sizes);
    grown.grow(lib);
    SamplerConfig athermal = thermal;
    athermal.driver = Driver::library;
    for (const SamplerConfig* c : {&thermal, &athermal}) {
        System system(sizes);
        std::memcpy(system.lattice(), grown.lattice(), sizeof(_LATTICE));
        std::memcpy(system.table(), grown.table(), sizeof(QV_COORD));
        Sampler sampler(lib, system, *c);
        const auto started = std::chrono::steady_clock::now();
        const int64_t report_every = std::max<int64_t>(1, sweeps / 5);
        for (int64_t k = 1; k <= sweeps; ++k) {
            sampler.sweep();
            if (k % report_every == 0 || k == sweeps) {
                const Aggregates a = aggregates(system.view());
                std::printf("  %-8s sweep %6lld: %3d aggregates, largest %3d, %3d free, H %9.1f, %.1f s\n",
                            c->driver == Driver::thermal ? "thermal" : "library", static_cast<long long>(k), a.count,
                            a.largest, a.free, sampler.energy(), seconds_since(started));
                std::fflush(stdout);
            }
        }
        const MoveCounters& n = sampler.counters();
        std::printf("  %-8s %.3g moves/s, acceptance %.3f\n", c->driver == Driver::thermal ? "thermal" : "library",
                    static_cast<double>(n.total_attempted()) / seconds_since(started), n.acceptance());
    }
    return 0;
}
