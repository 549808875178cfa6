// quorvex._engine: the sampling engine for Python.  One Engine object owns
// the loaded library, the system's two arrays and the sampler; this file only
// turns calls, numbers and arrays into C++ and back.  Arguments are checked
// and documented by quorvex/simulation.py; the engine's own checks still
// throw (std::invalid_argument becomes ValueError, other errors RuntimeError).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/library.h"
#include "quorvex/moves.h"
#include "quorvex/observables.h"
#include "quorvex/params.h"
#include "quorvex/sampler.h"
#include "quorvex/statistics.h"
#include "quorvex/system.h"

namespace py = pybind11;

namespace {

using Weights = std::array<double, quorvex::kMoveTypes>;

struct Engine {
    Engine(const std::string& path, const quorvex::Sizes& sizes) : lib(path), system(sizes) {}

    quorvex::Sampler& running() {
        if (!sampler) throw std::logic_error("the sampler has not been started");
        return *sampler;
    }

    void start(double temperature, double tail_tail, double head_head, const Weights& weights, uint64_t seed,
               int64_t seed_sweep, const std::string& driver, const std::array<double, 8>& strategy, double head_tail) {
        quorvex::SamplerConfig c;
        c.temperature = temperature;
        c.energies = {tail_tail, head_head, head_tail};
        c.mix.weight = weights;
        c.seed = seed;
        c.seed_sweep = seed_sweep;
        c.driver = driver == "library" ? quorvex::Driver::library : quorvex::Driver::thermal;
        c.strategy = strategy;
        sampler.reset();
        sampler = std::make_unique<quorvex::Sampler>(lib, system, c);
    }

    quorvex::Library lib;
    quorvex::System system;
    std::unique_ptr<quorvex::Sampler> sampler;
    quorvex::AggregateAnalyzer analyzer;
};

// A numpy array over memory the Engine owns; the array keeps the Engine alive.
template <typename T>
py::array_t<T> view(py::object owner, T* data, std::vector<py::ssize_t> shape) {
    return py::array_t<T>(std::move(shape), data, owner);
}

py::dict estimate_dict(const quorvex::Estimate& e) {
    py::dict d;
    d["mean"] = e.mean;
    d["error"] = e.error;
    d["naive_error"] = e.naive_error;
    d["tau"] = e.tau;
    d["tau_error"] = e.tau_error;
    d["samples"] = e.samples;
    d["blocks"] = e.blocks;
    d["trustworthy"] = e.trustworthy;
    return d;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The Quorvex sampling engine (use quorvex.Simulation)";
    py::register_exception<quorvex::LibraryError>(m, "LibraryError", PyExc_RuntimeError);

    m.def("move_names", [] {
        std::vector<std::string> names;
        for (std::size_t t = 0; t < quorvex::kMoveTypes; ++t)
            names.emplace_back(quorvex::move_name(static_cast<quorvex::MoveType>(t)));
        return names;
    });
    m.def("standard_mix", [] { return quorvex::MoveMix::standard().weight; });
    m.def("grid_maxm", &quorvex::grid_maxm);
    m.def("run_parameters", [] {
        // The table of run parameters (quorvex/params.h), one dict per line
        // of the run files, with its default as the file writes it.
        const quorvex::RunParameters defaults;
        py::list out;
        for (const quorvex::Param& p : quorvex::parameters()) {
            py::dict d;
            d["key"] = p.key;
            d["file"] = quorvex::file_name(p.file);
            d["option"] = p.option;
            d["label"] = p.label;
            d["help"] = p.help;
            d["kind"] = p.kind == quorvex::ParamKind::whole  ? "whole"
                        : p.kind == quorvex::ParamKind::real ? "real"
                                                             : "word";
            d["default"] = p.text(defaults);
            out.append(d);
        }
        return out;
    });
    m.def("estimate", [](py::array_t<double, py::array::c_style | py::array::forcecast> x) {
        return estimate_dict(quorvex::estimate({x.data(), static_cast<std::size_t>(x.size())}));
    });

    py::class_<Engine>(m, "Engine")
        .def(py::init([](const std::string& path, int32_t molecules, int32_t segments, int32_t heads, int32_t edge) {
            return std::make_unique<Engine>(path, quorvex::Sizes{molecules, segments, heads, edge});
        }))
        .def("missing_exports", [](const Engine& e) { return e.lib.missing(); })
        .def("grow", [](Engine& e) { e.system.grow(e.lib); })
        .def("load_snapshot", [](Engine& e, int64_t sweep) { e.system.load_snapshot(e.lib, sweep); })
        .def("check", [](const Engine& e) { return e.system.check(); })
        .def("fold_chains", [](Engine& e) { return e.system.fold_chains(); })
        .def("start", &Engine::start)
        .def("run", [](Engine& e, int64_t sweeps) { e.running().run(sweeps); })
        .def("sweep", [](Engine& e) { e.running().sweep(); })
        .def("energy", [](Engine& e) { return e.running().energy(); })
        .def("recompute_energy", [](Engine& e) { return e.running().recompute_energy(); })
        .def("contacts",
             [](Engine& e) {
                 const quorvex::Contacts c = e.running().contacts();
                 return std::make_pair(c.tail_tail, c.head_head);
             })
        .def("set_temperature", [](Engine& e, double t) { e.running().set_temperature(t); })
        .def("counters",
             [](Engine& e) {
                 const quorvex::MoveCounters& c = e.running().counters();
                 return std::make_pair(c.attempted, c.accepted);
             })
        .def("reset_counters", [](Engine& e) { e.running().reset_counters(); })
        .def("state", [](Engine& e) { return e.running().state(); })
        .def("set_state", [](Engine& e, const std::string& s) { e.running().set_state(s); })
        .def("aggregates",
             [](Engine& e) {
                 const quorvex::Aggregates& a = e.analyzer.analyze(e.system.view());
                 return std::make_pair(py::array_t<int32_t>(a.id.size(), a.id.data()),
                                       py::array_t<int32_t>(a.sizes.size(), a.sizes.data()));
             })
        .def("chain_size",
             [](const Engine& e) {
                 const quorvex::ChainSize s = quorvex::chain_size(e.system.view());
                 return std::make_pair(s.r2, s.rg2);
             })
        .def_property_readonly("lattice",
                               [](py::object self) {
                                   Engine& e = self.cast<Engine&>();
                                   auto* p = reinterpret_cast<uint8_t*>(e.system.lattice());
                                   return view(self, p, {QV_SIDE, QV_SIDE, QV_SIDE});
                               })
        .def_property_readonly("table", [](py::object self) {
            Engine& e = self.cast<Engine&>();
            auto* p = reinterpret_cast<int32_t*>(e.system.table());
            return view(self, p, {1001, 1000, 4});
        });
}
