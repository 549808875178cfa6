// The engine's sweep loop and its triggers.
#include "quorvex/engine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorvex {

Trigger Trigger::every(int64_t k) {
    if (k < 1) throw std::invalid_argument("a trigger's period must be at least 1 sweep");
    Trigger t;
    t.every_.push_back(k);
    return t;
}

Trigger Trigger::at(std::vector<int64_t> sweeps) {
    Trigger t;
    std::sort(sweeps.begin(), sweeps.end());
    t.at_ = std::move(sweeps);
    return t;
}

Trigger Trigger::at_end() {
    Trigger t;
    t.end_ = true;
    return t;
}

Trigger Trigger::operator|(const Trigger& other) const {
    Trigger t = *this;
    t.every_.insert(t.every_.end(), other.every_.begin(), other.every_.end());
    t.at_.insert(t.at_.end(), other.at_.begin(), other.at_.end());
    std::sort(t.at_.begin(), t.at_.end());
    t.end_ = end_ || other.end_;
    return t;
}

bool Trigger::due(int64_t sweep, int64_t last) const {
    if (end_ && sweep == last) return true;
    for (int64_t k : every_)
        if (sweep % k == 0) return true;
    return std::binary_search(at_.begin(), at_.end(), sweep);
}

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
    config_.temperature = schedule_.at(first_sweep + 1);
}

Engine::~Engine() = default;

void Engine::grow() { system_->grow(library_); }

void Engine::load_snapshot() { system_->load_snapshot(library_, sweep_); }

void Engine::start_sampler() { sampler_ = std::make_unique<Sampler>(library_, *system_, config_); }

void Engine::add_fold(const Trigger& trigger) { steps_.push_back(Step{nullptr, trigger, true}); }

void Engine::fold(int64_t sweep) {
    const std::vector<Image> images = system_->fold_chains();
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

void Engine::steps_at(int64_t sweep, bool end_only) {
    for (Step& s : steps_) {
        if (end_only ? !s.trigger.at_the_end() : !s.trigger.due(sweep, last_)) continue;
        if (s.fold)
            fold(sweep);
        else
            s.analyzer->analyze(*this, sweep);
    }
}

void Engine::run(int64_t sweeps) {
    if (sweeps < 0) throw std::invalid_argument("a run cannot have a negative number of sweeps");
    last_ = sweep_ + sweeps;
    attempts_ = 0;
    if (sweeps == 0) {
        steps_at(sweep_, true);
        return;
    }
    if (!sampler_) start_sampler();
    const int64_t per_sweep = int64_t{system_->sizes().molecules} * system_->sizes().segments;
    const bool anneal = schedule_.anneals() && config_.driver == Driver::thermal;
    while (sweep_ < last_) {
        const int64_t sweep = sweep_ + 1;
        if (observer_) observer_->before_sweep(*this, sweep);
        if (anneal) sampler_->set_temperature(schedule_.at(sweep));
        for (int64_t i = 0; i < per_sweep; ++i) {
            sampler_->attempt();
            ++attempts_;
            if ((attempts_ & 4095) == 0 && observer_) observer_->within_sweep(*this, sweep - 1);
        }
        sweep_ = sweep;
        if (observer_) observer_->after_sweep(*this, sweep);
        steps_at(sweep, false);
    }
}

}  // namespace quorvex
