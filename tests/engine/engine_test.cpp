// The engine's loop: which sweeps each trigger fires at, the order of the
// steps after a sweep, runs continued across calls, and that the loop makes
// exactly the sampler's attempts at the schedule's temperature of each sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixtures.h"
#include "quorvex/analyzers.h"
#include "quorvex/engine.h"
#include "quorvex/timeseries.h"
#include "support/world.h"

using namespace quorvex;

namespace {

TEST(Trigger, FiresAtTheSweepsItNames) {
    struct Case {
        const char* name;
        Trigger trigger;
        int64_t last;
        std::vector<int64_t> fires;  // among sweeps 1 ... 12
    };
    const std::vector<Case> cases{
        {"every 4", Trigger::every(4), 12, {4, 8, 12}},
        {"every 1", Trigger::every(1), 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"at 7, 2", Trigger::at({7, 2}), 12, {2, 7}},
        {"at the end", Trigger::at_end(), 9, {9}},
        {"every 5 or at the end", Trigger::every(5) | Trigger::at_end(), 12, {5, 10, 12}},
        {"every 3 or every 4", Trigger::every(3) | Trigger::every(4), 12, {3, 4, 6, 8, 9, 12}},
        {"at 1 or at 11", Trigger::at({1}) | Trigger::at({11}), 12, {1, 11}},
        {"never", Trigger(), 12, {}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> fired;
        for (int64_t s = 1; s <= 12; ++s)
            if (c.trigger.due(s, c.last)) fired.push_back(s);
        EXPECT_EQ(fired, c.fires) << c.name;
    }
    EXPECT_TRUE((Trigger::every(2) | Trigger::at_end()).at_the_end());
    EXPECT_FALSE(Trigger::every(2).at_the_end());
    EXPECT_THROW(Trigger::every(0), std::invalid_argument);
}

// Writes "<name>@<sweep>" into a shared log, and whether the engine's last
// fold was made at that sweep.
class Recorder : public Analyzer {
public:
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void analyze(const Engine& engine, int64_t sweep) override {
        log_.push_back(name_ + "@" + std::to_string(sweep) + (engine.last_fold().sweep == sweep ? "f" : ""));
        EXPECT_EQ(engine.sweep(), sweep);
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Six chains of four segments in a box of EDGE 2 (a fifth of its sites
// taken: moves that change contacts are common), laid by hand.
std::unique_ptr<System> six_chains() {
    auto s = std::make_unique<System>(Sizes{6, 4, 1, 2});
    int32_t m = 0;
    for (int32_t y : {-2, 0, 2})
        for (int32_t z : {-2, 0}) qvengine::lay(*s, ++m, qvengine::straight(4, {-2, y, z}), 1);
    return s;
}

SamplerConfig config(uint64_t seed) {
    SamplerConfig c;
    c.energies = {-1.0, 0.5};
    c.seed = seed;
    return c;
}

TEST(Engine, CallsTheStepsDueAfterEachSweepInRegistrationOrder) {
    Library lib(QV_LIBRARY_PATH);
    Engine engine(lib, six_chains(), config(3), Schedule{}, 0);
    std::vector<std::string> log;
    engine.add(std::make_unique<Recorder>("a", log), Trigger::every(2));
    engine.add_fold(Trigger::every(3) | Trigger::at_end());
    engine.add(std::make_unique<Recorder>("b", log), Trigger::at({3, 7}) | Trigger::at_end());
    engine.run(5);
    EXPECT_EQ(log, (std::vector<std::string>{"a@2", "b@3f", "a@4", "b@5f"}));
    EXPECT_EQ(engine.sweep(), 5);
    EXPECT_EQ(engine.attempts(), 5 * 6 * 4);
    log.clear();
    engine.run(3);  // sweeps 6 ... 8: the end is now sweep 8
    EXPECT_EQ(log, (std::vector<std::string>{"a@6", "b@7", "a@8", "b@8f"}));
    log.clear();
    engine.run(0);  // no sweeps: only the steps that fire at the end, at sweep 8
    EXPECT_EQ(log, (std::vector<std::string>{"b@8f"}));
    EXPECT_EQ(engine.sweep(), 8);
    EXPECT_EQ(engine.system().check(), "");
}

TEST(Engine, ResumedAtASweepCountsFromIt) {
    Library lib(QV_LIBRARY_PATH);
    Engine engine(lib, six_chains(), config(3), Schedule{}, 40);
    std::vector<std::string> log;
    engine.add(std::make_unique<Recorder>("a", log), Trigger::every(20) | Trigger::at_end());
    engine.run(25);
    EXPECT_EQ(log, (std::vector<std::string>{"a@60", "a@65"}));
    EXPECT_THROW(engine.run(-1), std::invalid_argument);
}

// The engine's sweeps are the sampler's: the same attempts, in order, at the
// schedule's temperature of each sweep (set before its first attempt).  Each
// child starts from the same state of the library's generator.
TEST(Engine, MakesTheSamplersAttemptsAtTheSchedulesTemperature) {
    QV_SKIP_WITHOUT_FORK();
    // The sampler's generator, temperature, H, accepted moves and a digest of
    // the arrays after 20 sweeps from sweep 2.
    const auto outcome = [](const Sampler& sampler, const System& system) {
        const qvengine::Copy copy = qvengine::copy_of(system);
        long long sum = 0;
        for (std::size_t i = 0; i < copy.rows.size(); ++i) sum += (i % 97 + 1) * copy.rows[i];
        for (std::size_t i = 0; i < copy.sites.size(); ++i) sum += (i % 89 + 1) * copy.sites[i];
        std::printf("%zu %.17g %.17g %lld %lld", std::hash<std::string>{}(sampler.state()), sampler.temperature(),
                    sampler.energy(), static_cast<long long>(sampler.counters().total_accepted()), sum);
    };
    const Schedule schedules[] = {Schedule{1.5, 0, 1.0}, Schedule{0.6, 15, 4.0}};
    for (const Schedule& schedule : schedules) {
        const int64_t first = 2;
        const qvtest::ChildResult engine = qvtest::run_child([&] {
            Library lib(QV_LIBRARY_PATH);
            Engine e(lib, six_chains(), config(11), schedule, first);
            e.run(20);
            outcome(e.sampler(), e.system());
        });
        const qvtest::ChildResult direct = qvtest::run_child([&] {
            Library lib(QV_LIBRARY_PATH);
            std::unique_ptr<System> system = six_chains();
            SamplerConfig c = config(11);
            c.temperature = schedule.at(first + 1);
            Sampler sampler(lib, *system, c);
            for (int64_t sweep = first + 1; sweep <= first + 20; ++sweep) {
                sampler.set_temperature(schedule.at(sweep));
                sampler.sweep();
            }
            outcome(sampler, *system);
        });
        ASSERT_EQ(engine.status, 0) << engine.err;
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(engine.out.substr(engine.out.rfind('\n') + 1), direct.out.substr(direct.out.rfind('\n') + 1));
    }
    // The annealing schedule: 1/T linear from 1/T0 at sweep 0 to 1/T at sweep K.
    const Schedule anneal{1.0, 4, 2.0};
    EXPECT_DOUBLE_EQ(anneal.at(0), 2.0);
    EXPECT_DOUBLE_EQ(anneal.at(2), 1.0 / 0.75);
    EXPECT_EQ(anneal.at(4), 1.0);
    EXPECT_EQ(anneal.at(100), 1.0);
}

// A state taken after 3 sweeps and restored into a second engine on a copy
// of the arrays goes on exactly as the first engine would have: the same
// generator, moves, configuration and distribution after 3 more sweeps.  In
// one process the library's own generator goes on too, so the two runs can
// be equal to the bit; a resumed run differs only by that generator.
TEST(Engine, ARestoredStateGoesOnAsTheRunWouldHave) {
    QV_SKIP_WITHOUT_FORK();
    const auto outcome = [](const Engine& e) {
        const qvengine::Copy copy = qvengine::copy_of(e.system());
        long long sum = 0;
        for (std::size_t i = 0; i < copy.rows.size(); ++i) sum += (i % 97 + 1) * copy.rows[i];
        const EngineState s = e.state();
        std::printf("%zu %.17g %lld %s", std::hash<std::string>{}(s.generator), e.sampler().energy(), sum,
                    s.analyzers.at(0).second.c_str());
    };
    const auto measured = [](Engine& e) {
        auto m = std::make_unique<Measurements>(1);
        m->open(false, e.sweep());
        e.add(std::move(m), Trigger::every(1));
    };
    const auto run = [&](int how) {  // 0: straight through; 1: restored; 2: restored with a new generator
        return qvtest::run_child([&] {
            qvtest::TempDir dir;
            Library lib(QV_LIBRARY_PATH);
            Engine a(lib, six_chains(), config(5), Schedule{0.7, 0, 1.0}, 0);
            measured(a);
            a.run(3);
            if (how == 0) {
                a.run(3);
                return outcome(a);
            }
            a.save_state(Engine::state_file(3));
            const EngineState saved = Engine::read_state(Engine::state_file(3));
            EXPECT_EQ(saved.generator, a.state().generator);
            EXPECT_EQ(saved.analyzers, a.state().analyzers);
            EXPECT_EQ(saved.seed, 5u);
            auto system = std::make_unique<System>(a.system().sizes());
            std::memcpy(system->table(), a.system().table(), sizeof(QV_COORD));
            const int32_t edge = a.system().sizes().edge;  // the box's sites only: the lattice is 601^3 bytes
            for (int32_t x = -edge; x <= edge; ++x)
                for (int32_t y = -edge; y <= edge; ++y)
                    for (int32_t z = -edge; z <= edge; ++z)
                        (*system->lattice())[x + QV_LL][y + QV_LL][z + QV_LL] =
                            (*a.system().lattice())[x + QV_LL][y + QV_LL][z + QV_LL];
            Engine b(lib, std::move(system), config(99), Schedule{0.7, 0, 1.0}, 3);
            b.start_sampler();
            measured(b);
            b.restore(saved, how == 2);
            b.run(3);
            outcome(b);
        });
    };
    const qvtest::ChildResult straight = run(0), restored = run(1), reseeded = run(2);
    for (const qvtest::ChildResult* r : {&straight, &restored, &reseeded}) ASSERT_EQ(r->status, 0) << r->err << r->out;
    const auto last_line = [](const std::string& out) { return out.substr(out.rfind('\n') + 1); };
    EXPECT_EQ(last_line(straight.out), last_line(restored.out));
    EXPECT_NE(last_line(straight.out), last_line(reseeded.out));
}

// A time series without a file (Python's) keeps in memory the rows the file
// gets: two Measurements on one engine, one writing timeseries.csv.
TEST(Engine, MeasurementsWithoutAFileKeepTheRowsTheFileGets) {
    qvtest::TempDir dir;
    Library lib(QV_LIBRARY_PATH);
    Engine engine(lib, six_chains(), config(7), Schedule{0.8, 0, 1.0}, 0);
    engine.start_sampler();
    auto to_file = std::make_unique<Measurements>(0);
    to_file->open(false, 0);
    engine.add(std::move(to_file), Trigger::every(2));
    Measurements& kept = engine.add(std::make_unique<Measurements>(0), Trigger::every(2));
    engine.run(7);
    const std::vector<std::vector<double>> rows = kept.take_rows();
    const TimeSeries written = read_timeseries(Measurements::TIMESERIES);
    ASSERT_EQ(written.columns, Measurements::columns());
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(written.rows(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), written.columns.size());
        EXPECT_EQ(rows[r][0], 2.0 * static_cast<double>(r + 1));
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const double file = written.values[c][r];
            EXPECT_TRUE(rows[r][c] == file || (std::isnan(rows[r][c]) && std::isnan(file)))
                << written.columns[c] << " of row " << r;
        }
    }
    EXPECT_TRUE(kept.take_rows().empty());  // taken: the next call returns the rows after them
    engine.run(2);
    EXPECT_EQ(kept.take_rows().size(), 1u);
}

TEST(Engine, AStateFileThatDoesNotReadIsRefusedWithItsName) {
    qvtest::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"", "first line"},
        {"quorvex engine state 1\nsweep x\n", "sweep"},
        {"quorvex engine state 1\nsweep 4\nseed 1\ngenerator 1 2\n", "analyzers"},
        {"quorvex engine state 1\nsweep 4\nseed 1\ngenerator 1 2\nanalyzers 2\nm 1\n", "ends before"},
        {"quorvex engine state 1\nsweep 4\nseed 1\ngenerator 1 2\nanalyzers 1\nnoname\n", "no name"},
        {"quorvex engine state 1\nsweep 4\nseed 1\ngenerator 1 2\nanalyzers 0\nmolecules 1001\n", "molecules M"},
        {"quorvex engine state 1\nsweep 4\nseed 1\ngenerator 1 2\nanalyzers 0\nmols 3\n", "molecules M"},
    };
    for (const auto& [text, says] : cases) {
        qvtest::write_text("Engine_S=4_.txt", text);
        try {
            Engine::read_state("Engine_S=4_.txt");
            ADD_FAILURE() << "read: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Engine_S=4_.txt"), std::string::npos) << e.what();
        }
    }
    Library lib(QV_LIBRARY_PATH);
    Engine e(lib, six_chains(), config(5), Schedule{}, 4);
    EngineState other;
    other.sweep = 5;
    EXPECT_THROW(e.restore(other), std::runtime_error);
    // The molecules of the box (a grand-canonical run changes them) go into
    // the state and come back; a state of another count is refused; a state
    // without the line (an earlier version's) reads as one without a count.
    e.save_state("Engine_S=4_.txt");
    EXPECT_EQ(Engine::read_state("Engine_S=4_.txt").molecules, e.system().sizes().molecules);
    EngineState fewer = e.state();
    fewer.molecules = e.system().sizes().molecules - 1;
    EXPECT_THROW(e.restore(fewer), std::runtime_error);
    qvtest::write_text("Engine_S=4_.txt", "quorvex engine state 1\nsweep 4\nseed 1\ngenerator \nanalyzers 0\n");
    EXPECT_EQ(Engine::read_state("Engine_S=4_.txt").molecules, -1);
}

}  // namespace
