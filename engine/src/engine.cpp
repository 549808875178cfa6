// The engine's sweep loop and its triggers.
#include "quorvex/engine.h"
#include "quorvex/files.h"

#include "quorvex/params.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace quorvex {

Trigger Trigger::every(int64_t k) {
    // due() takes sweep % k, so a period of 0 would divide by zero there.
    if (k < 1) throw std::invalid_argument("a trigger's period must be at least 1 sweep");
    Trigger t;
    t.every_.push_back(k);
    return t;
}

Trigger Trigger::at(std::vector<int64_t> sweeps) {
    Trigger t;
    // due() finds a sweep by binary search, which needs the list in order.
    std::sort(sweeps.begin(), sweeps.end());
    t.at_ = std::move(sweeps);
    return t;
}

Trigger Trigger::at_end() {
    Trigger t;
    t.end_ = true;
    return t;
}

// The result is due whenever either operand is. Periods and sweeps held by both appear twice,
// which is harmless because due() only asks whether one matches.
Trigger Trigger::operator|(const Trigger& other) const {
    Trigger t = *this;
    t.every_.insert(t.every_.end(), other.every_.begin(), other.every_.end());
    t.at_.insert(t.at_.end(), other.at_.begin(), other.at_.end());
    // Two sorted lists put end to end are not sorted, so the order is restored for the search in
    // due().
    std::sort(t.at_.begin(), t.at_.end());
    t.end_ = end_ || other.end_;
    return t;
}

// Periods count from sweep 0, not from the start of a run: a period of 100 in a run that begins
// after sweep 150 is first due at 200. `last` matters only to a trigger made by at_end().
bool Trigger::due(int64_t sweep, int64_t last) const {
    if (end_ && sweep == last) return true;
    for (int64_t k : every_)
        if (sweep % k == 0) return true;
    return std::binary_search(at_.begin(), at_.end(), sweep);
}

// Interpolates linearly in 1/T, not in T. From 4 to 1 over 100 sweeps, sweep 50 gives 1/T = 0.25 +
// 0.75 * 0.5 = 0.625, so T = 1.6 and not 2.5. Sweeps below 0 count as 0, and from anneal_sweeps on
// the final temperature holds.
double Schedule::at(int64_t sweep) const {
    if (anneal_sweeps <= 0 || sweep >= anneal_sweeps) return temperature;
    const double f = static_cast<double>(std::max<int64_t>(sweep, 0)) / static_cast<double>(anneal_sweeps);
    return 1.0 / (1.0 / anneal_start + (1.0 / temperature - 1.0 / anneal_start) * f);
}

Engine::Engine(Library& library, std::unique_ptr<System> system, const SamplerConfig& sampler, const Schedule& schedule,
               int64_t first_sweep)
    : library_(library),
      system_(std::move(system)),
      config_(sampler),
      schedule_(schedule),
      sweep_(first_sweep),
      last_(first_sweep) {
    if (!system_) throw std::invalid_argument("an engine needs a system");
    // sweep_ is the last sweep done, so the first one to run is first_sweep + 1 and the sampler's
    // configuration starts at that sweep's temperature.
    config_.temperature = schedule_.at(first_sweep + 1);
}

Engine::~Engine() = default;

void Engine::grow() { system_->grow(library_); }

void Engine::load_snapshot() { system_->load_snapshot(library_, sweep_); }

// Ends any annealing as well: the new schedule has no annealing sweeps, so at() returns t from now
// on. config_ is set too, so a sampler started later begins at t.
void Engine::set_temperature(double t) {
    if (sampler_) sampler_->set_temperature(t);
    schedule_ = Schedule{t, 0, 1.0};
    config_.temperature = t;
}

// run() calls this when no sampler exists. Calling it again replaces the sampler, and with it the
// generator state that restore() may have set.
void Engine::start_sampler() { sampler_ = std::make_unique<Sampler>(library_, *system_, config_); }

void Engine::add_fold(const Trigger& trigger) { steps_.push_back(Step{nullptr, trigger, StepKind::fold}); }

void Engine::add_checkpoint(const Trigger& trigger) { steps_.push_back(Step{nullptr, trigger, StepKind::checkpoint}); }

std::string Engine::state_file(int64_t sweep) { return "Engine_S=" + std::to_string(sweep) + "_.txt"; }

namespace {
constexpr const char* kStateHeader = "quorvex engine state 1";
}

EngineState Engine::state() const {
    EngineState s;
    s.sweep = sweep_;
    s.seed = config_.seed;
    // Without a sampler the generator's state stays empty, and restore() then skips it.
    if (sampler_) s.generator = sampler_->state();
    s.molecules = system_->sizes().molecules;
    for (const Step& step : steps_) {
        if (step.kind != StepKind::analyzer) continue;
        const std::string key = step.analyzer->state_key();
        // An empty key marks an analyzer with nothing to save; restore() leaves it out by the same
        // test.
        if (!key.empty()) s.analyzers.emplace_back(key, step.analyzer->state(*this));
    }
    return s;
}

void Engine::save_state(const std::string& path) const {
    const EngineState s = state();
    std::string text = std::string(kStateHeader) + "\nsweep " + std::to_string(s.sweep) + "\nseed " +
                       std::to_string(s.seed) + "\ngenerator " + s.generator + "\nanalyzers " +
                       std::to_string(s.analyzers.size()) + "\n";
    for (const auto& [key, line] : s.analyzers) {
        // read_state() takes one line per analyzer and cuts it at the first blank. A blank in the
        // key would move that cut, and a line end in either part would shift all lines after it;
        // blanks in the state itself do no harm.
        if (key.find_first_of(" \n") != std::string::npos || key.empty() || line.find('\n') != std::string::npos)
            throw RunError("the state of analyzer " + key + " is not one line after one word");
        text += key + " " + line + "\n";
    }
    // Last, so that a state without it (an earlier version's) still reads.
    text += "molecules " + std::to_string(s.molecules) + "\n";
    try {
        write_atomically(path, text);
    } catch (const std::exception& e) {
        throw RunError(std::string("cannot write the engine's state: ") + e.what());
    }
}

// Reads the lines in the fixed order save_state() writes them and throws at the first that does
// not fit, so a caller gets a whole state or none.
EngineState Engine::read_state(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const auto bad = [&](const std::string& what) { return std::runtime_error(path + " is no engine state: " + what); };
    std::string line;
    if (!std::getline(in, line) || line != kStateHeader)
        throw bad("its first line is not \"" + std::string(kStateHeader) + "\"");
    EngineState s;
    // Takes the next line, which must start with the name and a blank, and returns the rest:
    // "sweep 1200" gives "1200". A "generator " line with nothing behind it, as saved without a
    // sampler, reads as an empty value.
    const auto field = [&](const char* name) {
        if (!std::getline(in, line) || line.rfind(std::string(name) + " ", 0) != 0)
            throw bad(std::string("the line \"") + name + " ...\" is missing");
        return line.substr(std::strlen(name) + 1);
    };
    int64_t steps = 0, seed = 0;
    if (!parse_whole(field("sweep"), s.sweep) || s.sweep < 0) throw bad("the sweep does not read");
    if (!parse_whole(field("seed"), seed) || seed < 0) throw bad("the seed does not read");
    s.seed = static_cast<uint64_t>(seed);
    s.generator = field("generator");
    if (!parse_whole(field("analyzers"), steps) || steps < 0 || steps > 1000)
        throw bad("the number of analyzers does not read");
    for (int64_t k = 0; k < steps; ++k) {
        if (!std::getline(in, line)) throw bad("it ends before its last analyzer");
        const size_t space = line.find(' ');
        if (space == 0 || space == std::string::npos) throw bad("an analyzer's line has no name");
        s.analyzers.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    // Without this line, molecules keeps its initial value; restore() compares the count only when
    // it is 0 or more.
    if (std::getline(in, line)) {
        int64_t m = -1;
        if (line.rfind("molecules ", 0) != 0 || !parse_whole(line.substr(10), m) || m < 0 || m > 1000)
            throw bad("the line after the analyzers is not \"molecules M\" with M in 0 ... 1000");
        s.molecules = static_cast<int32_t>(m);
    }
    return s;
}

// Expects an engine already at the saved sweep, with its analyzers added and its sampler started:
// without a sampler the generator's state is passed over. Both checks come before the first
// change, so a state of another sweep or molecule count alters nothing. Analyzers are matched by
// key, and one without a saved line is left as it is.
void Engine::restore(const EngineState& state, bool keep_generator) {
    if (state.sweep != sweep_)
        throw std::runtime_error("the engine's state is of sweep " + std::to_string(state.sweep) + ", not of sweep " +
                                 std::to_string(sweep_));
    if (state.molecules >= 0 && state.molecules != system_->sizes().molecules)
        throw std::runtime_error("the engine's state holds " + std::to_string(state.molecules) +
                                 " molecules, the configuration " + std::to_string(system_->sizes().molecules));
    if (!keep_generator && sampler_ && !state.generator.empty()) sampler_->set_state(state.generator);
    for (Step& step : steps_) {
        if (step.kind != StepKind::analyzer) continue;
        const std::string key = step.analyzer->state_key();
        if (key.empty()) continue;
        for (const auto& [k, line] : state.analyzers)
            if (k == key) step.analyzer->restore(*this, line);
    }
}

void Engine::fold(int64_t sweep) {
    const std::vector<Image> images = system_->fold_chains();
    // Coordinates run from -edge to edge, which makes 2 * edge + 1 sites a side. With edge 10 the
    // side is 21, and an image of -2 becomes a shift of -42. Widening to 64 bits comes before the
    // multiplication, so large images do not overflow.
    const int64_t side = 2 * int64_t{system_->sizes().edge} + 1;
    fold_.sweep = sweep;
    fold_.shifts.assign(images.size(), Shift{});
    fold_.moved = false;
    for (size_t m = 0; m < images.size(); ++m)
        for (size_t k = 0; k < 3; ++k) {
            fold_.shifts[m][k] = int64_t{images[m][k]} * side;
            fold_.moved |= fold_.shifts[m][k] != 0;
        }
}

// Steps run in the order they were added, so a fold has to be added before the analyzers that rely
// on its shifts. With end_only, periods and listed sweeps are ignored and only steps that ask for
// the end run.
void Engine::steps_at(int64_t sweep, bool end_only) {
    for (Step& s : steps_) {
        if (end_only ? !s.trigger.at_the_end() : !s.trigger.due(sweep, last_)) continue;
        switch (s.kind) {
            case StepKind::fold:
                fold(sweep);
                break;
            case StepKind::checkpoint:
                save_state(state_file(sweep));
                break;
            default:
                s.analyzer->analyze(*this, sweep);
        }
    }
}

void Engine::run(int64_t sweeps) {
    if (sweeps < 0) throw std::invalid_argument("a run cannot have a negative number of sweeps");
    // Set before the loop because due() compares each sweep with it to find the end of this run.
    last_ = sweep_ + sweeps;
    attempts_ = 0;
    if (sweeps == 0) {
        // No sweep is made, so steps due by period or list do not run again at a sweep that may
        // already have had them.
        steps_at(sweep_, true);
        return;
    }
    if (!sampler_) start_sampler();
    const int64_t per_sweep = sampler_->attempts_per_sweep();
    const bool anneal = schedule_.anneals() && config_.driver == Driver::thermal;
    while (sweep_ < last_) {
        const int64_t sweep = sweep_ + 1;
        if (observer_) observer_->before_sweep(*this, sweep);
        if (anneal) sampler_->set_temperature(schedule_.at(sweep));
        for (int64_t i = 0; i < per_sweep; ++i) {
            sampler_->attempt();
            ++attempts_;
            // Calls the observer at every 4096th attempt, counted over the whole run and not per
            // sweep. With 1000 attempts a sweep, the first call comes at attempt 96 of the fifth
            // sweep, and it names the fourth, the last one finished.
            if ((attempts_ & 4095) == 0 && observer_) observer_->within_sweep(*this, sweep - 1);
        }
        // Advanced before the observer and the steps, so that state() and the checkpoint's file
        // name carry the sweep just finished.
        sweep_ = sweep;
        if (observer_) observer_->after_sweep(*this, sweep);
        steps_at(sweep, false);
    }
}

}  // namespace quorvex
