// The thermal engine's exact sequence: a box grown by the library, then
// thermal sweeps under three settings (the standard mix on a crowded box with
// attractive tails, every move type equally on a dilute box, the standard mix
// without Hastings factors).  After each stage the lattice bytes, the table
// rows, the counters, the tracked contacts and the engine's generator state
// are hashed and compared with values recorded from the engine before its
// per-attempt path was tuned, so a change of a proposal, an acceptance, a
// draw or a restored byte shows up here.  One test in its own program: the
// library's generator then starts from its fixed seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine_fixtures.h"
#include "quorvex/sampler.h"

using namespace quorvex;

namespace {

// FNV-1a, 64 bits.
struct Fnv {
    uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
};

struct Outcome {
    uint64_t box;       // lattice bytes and table rows 0 ... n+1 of every molecule
    uint64_t engine;    // the engine generator's state text
    int64_t attempted;  // all types
    int64_t accepted;
    int64_t tail_tail;  // tracked contacts
    int64_t head_head;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "{0x%016llxull, 0x%016llxull, %lld, %lld, %lld, %lld}",
                  static_cast<unsigned long long>(o.box), static_cast<unsigned long long>(o.engine),
                  static_cast<long long>(o.attempted), static_cast<long long>(o.accepted),
                  static_cast<long long>(o.tail_tail), static_cast<long long>(o.head_head));
    return buf;
}

Outcome outcome(const System& s, const Sampler& sampler) {
    const qvengine::Copy copy = qvengine::copy_of(s);
    Fnv box;
    box.bytes(copy.sites.data(), copy.sites.size());
    box.bytes(copy.rows.data(), copy.rows.size() * sizeof(int32_t));
    Fnv engine;
    const std::string state = sampler.state();
    engine.bytes(state.data(), state.size());
    const Contacts c = sampler.contacts();
    return {box.h,       engine.h,   sampler.counters().total_attempted(), sampler.counters().total_accepted(),
            c.tail_tail, c.head_head};
}

struct Stage {
    const char* name;
    Sizes sizes;
    double temperature;
    Energies energies;
    bool every_type;  // every move type with weight 1, else the standard mix
    bool hastings;
    int sweeps;
};

// Recorded outcomes, one per stage, both sets from the engine before its
// attempt was tuned.  The i386 build of the library grows different chains
// (its start-offset draw takes one output), so it has its own.
#if defined(__i386__)
constexpr Outcome kRecorded[] = {
    {0x756f67fb699dc0f5ull, 0x08ae81d05535398eull, 43200, 12624, 479, 10},
    {0x5bc6eaaec53292f5ull, 0x3dff655ac383fdb5ull, 24000, 14663, 17, 1},
    {0xa7e1ad59dd9d7821ull, 0xa370f5381e7c679full, 24000, 7599, 294, 2},
};
#else
constexpr Outcome kRecorded[] = {
    {0x3b2f793628b517feull, 0x056a04515509aafdull, 43200, 12736, 487, 8},
    {0x5dd12f1716a28144ull, 0x2bc5155ab8ef3955ull, 24000, 14472, 12, 0},
    {0x4934a11203ffe40eull, 0xa36d70381e794fc9ull, 24000, 7636, 293, 6},
};
#endif

}  // namespace

TEST(SamplerSequence, EqualsTheRecordedDrawsResultsAndBytes) {
    const Stage stages[] = {
        {"standard mix, crowded, attractive tails", Sizes{60, 12, 3, 8}, 0.8, Energies{-1.0, 0.5}, false, true, 60},
        {"every type, dilute", Sizes{20, 8, 2, 9}, 1.5, Energies{-0.7, 0.3}, true, true, 150},
        {"standard mix without Hastings factors", Sizes{40, 10, 2, 7}, 1.0, Energies{-1.0, 0.5}, false, false, 60},
    };
    Library lib(QV_LIBRARY_PATH);
    uint64_t seed = 11;
    for (std::size_t k = 0; k < std::size(stages); ++k) {
        const Stage& st = stages[k];
        System s(st.sizes);
        s.grow(lib);
        SamplerConfig c;
        c.temperature = st.temperature;
        c.energies = st.energies;
        c.seed = seed++;
        c.hastings = st.hastings;
        if (st.every_type)
            for (std::size_t i = 0; i + 1 < kMoveTypes; ++i) c.mix.weight[i] = 1.0;
        Sampler sampler(lib, s, c);
        sampler.run(st.sweeps);
        ASSERT_EQ(s.check(), "") << st.name;
        ASSERT_EQ(sampler.contacts(), count_contacts(s.view())) << st.name;
        const Outcome o = outcome(s, sampler);
        EXPECT_TRUE(o == kRecorded[k]) << st.name << ": " << describe(o);
    }
}
