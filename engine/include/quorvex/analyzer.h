// What the engine runs besides the moves: analyzers, each registered with a
// trigger that says at which sweeps it is called.  The engine's loop
// (Engine::run) owns the sweeps; an analyzer only looks at the engine at the
// sweeps its trigger names, in the order the analyzers were registered.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex {

class Engine;

// The sweeps an analyzer is called at: every K sweeps, at given sweeps, at
// the last sweep of a run, or any of these together (t1 | t2).  Sweeps are
// counted from the start of the run, resumed or not.
class Trigger {
public:
    Trigger() = default;
    // Sweeps that are multiples of k (k >= 1; std::invalid_argument otherwise).
    static Trigger every(int64_t k);
    // The sweeps listed.
    static Trigger at(std::vector<int64_t> sweeps);
    // The last sweep of each Engine::run, also when the run has no sweeps.
    static Trigger at_end();

    Trigger operator|(const Trigger& other) const;

    // Whether the trigger fires at `sweep` of a run that ends at `last`.
    bool due(int64_t sweep, int64_t last) const;
    // Whether it fires at the end of a run without sweeps.
    bool at_the_end() const { return end_; }

private:
    std::vector<int64_t> every_;
    std::vector<int64_t> at_;
    bool end_ = false;
};

// An error of an analyzer that ends the run: its message says what failed
// (a file that cannot be written, a trajectory that refuses a frame).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Analyzer {
public:
    virtual ~Analyzer() = default;
    // Called after the moves of `sweep` when the analyzer's trigger fires.
    virtual void analyze(const Engine& engine, int64_t sweep) = 0;
    // The name its state is saved under; "" for an analyzer without state.
    virtual std::string state_key() const { return ""; }
    // What a resumed run needs to go on as if it had not stopped (sums over
    // the samples so far, say), as one line of text.
    virtual std::string state(const Engine&) const { return ""; }
    // Takes such a line back; throws std::invalid_argument on text that is
    // not one.
    virtual void restore(const Engine&, const std::string& /*state*/) {}
};

}  // namespace quorvex
