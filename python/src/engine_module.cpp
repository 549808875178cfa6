// quorvex._engine: the run engine for Python.  A description of a run is read
// and checked by the engine's parameter table and run checks (the same as
// quorvex-run's options); one Engine object owns the loaded library and a
// quorvex::Engine, whose Engine::run makes the sweeps and calls the engine's
// own time-series analyzer.  This file only turns calls, numbers and arrays
// into C++ and back; the engine's errors keep their messages
// (std::invalid_argument becomes ValueError, other errors RuntimeError).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/aggregates.h"
#include "quorvex/analyzers.h"
#include "quorvex/cbmc.h"
#include "quorvex/engine.h"
#include "quorvex/hamiltonian.h"
#include "quorvex/library.h"
#include "quorvex/moves.h"
#include "quorvex/observables.h"
#include "quorvex/params.h"
#include "quorvex/run_check.h"
#include "quorvex/sampler.h"
#include "quorvex/statistics.h"
#include "quorvex/system.h"

namespace py = pybind11;

namespace {

const quorvex::Param* parameter_by_key(const std::string& key) {
    for (const quorvex::Param& p : quorvex::parameters())
        if (key == p.key) return &p;
    return nullptr;
}

std::string type_name(py::handle v) { return py::str(py::type::handle_of(v).attr("__name__")); }

// A Python value as the run files write it, for the table's reader: whole
// numbers from integers, reals from numbers, words from text (and whole
// numbers, for a word that may be one: "equilibrate").
std::string value_text(const quorvex::Param& p, py::handle v) {
    const std::string key = p.key;
    const bool is_bool = PyBool_Check(v.ptr()) || type_name(v) == "bool_";
    const bool is_text = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr());
    const bool is_integer = !is_bool && !is_text && PyIndex_Check(v.ptr());
    switch (p.kind) {
        case quorvex::ParamKind::whole:
            if (!is_integer) throw py::type_error("Simulation: " + key + " must be an integer, not " + type_name(v));
            return py::str(py::int_(py::reinterpret_borrow<py::object>(v)));
        case quorvex::ParamKind::real: {
            if (is_bool || is_text || !PyNumber_Check(v.ptr()))
                throw py::type_error("Simulation: " + key + " = " + std::string(py::repr(v)) +
                                     " must be a real number, not " + type_name(v));
            const double x = py::float_(py::reinterpret_borrow<py::object>(v));
            if (!std::isfinite(x))
                throw py::value_error("Simulation: " + key + " = " + std::string(py::repr(v)) +
                                      " is not a finite real number");
            return quorvex::format_real(x);
        }
        default:
            if (PyUnicode_Check(v.ptr())) return v.cast<std::string>();
            if (is_integer) return py::str(py::int_(py::reinterpret_borrow<py::object>(v)));
            throw py::type_error("Simulation: " + key + " must be text, not " + type_name(v));
    }
}

// The description of {key: value} over the table's defaults, read by the
// table and checked as quorvex-run checks a run that starts after
// `first_sweep`; ValueError with the engine's message when it is refused.
quorvex::RunParameters read_parameters(const py::dict& values, int64_t first_sweep) {
    quorvex::RunParameters d;
    for (auto [k, v] : values) {
        const std::string key = py::str(k);
        const quorvex::Param* p = parameter_by_key(key);
        if (!p) throw py::type_error("Simulation: no run parameter is called " + key);
        const std::string text = value_text(*p, v);
        quorvex::MoveMix mix;
        std::string error;
        if (key == "moves" && !quorvex::parse_moves(text, mix, error))
            throw py::value_error("Simulation: the move mix \"" + text + "\": " + error);
        if (!p->read(text, d))
            throw py::value_error("Simulation: " + key + " = " + std::string(py::repr(v)) + " does not read as " +
                                  (p->kind == quorvex::ParamKind::whole  ? "a whole number"
                                   : p->kind == quorvex::ParamKind::real ? "a real number"
                                                                         : "the " + std::string(p->label)));
    }
    std::vector<std::string> notes;
    const std::string problem = quorvex::check_run(d, first_sweep, notes);
    if (!problem.empty()) throw py::value_error("Simulation: " + problem);
    return d;
}

py::dict parameters_dict(const quorvex::RunParameters& d) {
    py::dict out;
    for (const quorvex::Param& p : quorvex::parameters()) out[p.key] = p.text(d);
    return out;
}

// The engine's time series (quorvex::Measurements, its rows kept in memory)
// at every `every` sweeps, counted as quorvex-run counts them: from the start
// of the run, resumed or not.  0: no rows.
class Sampled : public quorvex::Analyzer {
public:
    explicit Sampled(int64_t every) : measurements(0), every(every) {}
    void analyze(const quorvex::Engine& engine, int64_t sweep) override {
        if (every > 0 && sweep % every == 0) measurements.analyze(engine, sweep);
    }
    // The time series' state, saved and restored under its own key.
    std::string state_key() const override { return measurements.state_key(); }
    std::string state(const quorvex::Engine& engine) const override { return measurements.state(engine); }
    void restore(const quorvex::Engine& engine, const std::string& state) override {
        measurements.restore(engine, state);
    }
    quorvex::Measurements measurements;
    int64_t every;
};

struct Engine {
    Engine(const std::string& path, const quorvex::RunParameters& d, uint64_t seed, int64_t first_sweep)
        : lib(path), params(d), seed(seed), first_sweep(first_sweep) {
        auto system = std::make_unique<quorvex::System>(
            quorvex::Sizes{static_cast<int32_t>(d.molecules), static_cast<int32_t>(d.segments),
                           static_cast<int32_t>(d.heads), static_cast<int32_t>(d.edge)});
        engine = std::make_unique<quorvex::Engine>(
            lib, std::move(system), quorvex::sampler_config(d, seed, first_sweep), quorvex::schedule(d), first_sweep);
    }

    // The starting box as quorvex-run makes it: the library's _SAW, or the
    // engine's growth from the seed.
    void grow() { quorvex::grow_start_box(*engine, params, seed); }

    // Reads the snapshot of the first sweep back, in the current directory;
    // with the engine's state file beside it (`state`, "" when there is
    // none) in the molecules it records, and start() goes on from its
    // generator, as quorvex-run resumes.
    void load_snapshot(const std::string& state) {
        if (!state.empty()) {
            saved = quorvex::Engine::read_state(state);
            if (saved->molecules >= 0) engine->system().set_molecules(saved->molecules);
            seed = saved->seed;  // the run's seed, for the Widom test insertions' generator
        }
        engine->load_snapshot();
    }

    // The sampler and the steps quorvex-run registers before its library
    // analysis: the time series (with the Widom test insertions), then the
    // fold of the chains at every analysis interval.
    void start() {
        engine->start_sampler();
        auto sampled = std::make_unique<Sampled>(params.sample_every);
        sampled->measurements.set_open(params.activity > 0);
        if (params.widom > 0) {
            const uint64_t widom_seed = (static_cast<uint64_t>(first_sweep) << 32) | seed;
            sampled->measurements.set_widom(engine->system(), static_cast<int32_t>(params.trials),
                                            quorvex::contact_energies(params), widom_seed, params.widom);
        }
        rows = &engine->add(std::move(sampled), quorvex::Trigger::every(1));
        if (params.interval > 0) engine->add_fold(quorvex::Trigger::every(params.interval));
        if (saved) engine->restore(*saved);
    }

    quorvex::Sampler& running() {
        if (!engine->has_sampler()) throw std::logic_error("the sampler has not been started");
        return engine->sampler();
    }

    // A time-series interval for the sweeps to come, checked as a run's.
    void set_sample_every(int64_t every) {
        quorvex::RunParameters d = params;
        d.sample_every = every;
        std::vector<std::string> notes;
        const std::string problem = quorvex::check_run(d, first_sweep, notes);
        if (!problem.empty()) throw py::value_error("Simulation: " + problem);
        params.sample_every = every;
        rows->every = every;
    }

    py::array_t<double> take_rows() {
        const std::vector<std::vector<double>> r = rows->measurements.take_rows();
        const size_t columns = quorvex::Measurements::columns().size();
        py::array_t<double> out({static_cast<py::ssize_t>(r.size()), static_cast<py::ssize_t>(columns)});
        auto a = out.mutable_unchecked<2>();
        for (size_t i = 0; i < r.size(); ++i)
            for (size_t c = 0; c < columns; ++c) a(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(c)) = r[i][c];
        return out;
    }

    quorvex::Library lib;
    quorvex::RunParameters params;
    uint64_t seed;
    int64_t first_sweep;
    std::unique_ptr<quorvex::Engine> engine;
    std::optional<quorvex::EngineState> saved;
    Sampled* rows = nullptr;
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

using Chains = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// A System holding a stored configuration for the engine's analyses:
// `chains` (molecules, segments, 4) of unwrapped x, y, z and kind goes into
// the table; the lattice stays clear (the caller fills it when it is read).
// ValueError for a shape or size the engine's arrays cannot hold.
std::unique_ptr<quorvex::System> system_of(const Chains& chains, int64_t edge) {
    if (chains.ndim() != 3 || chains.shape(2) != 4)
        throw py::value_error("chains must have the shape (molecules, segments, 4)");
    const int64_t molecules = chains.shape(0), segments = chains.shape(1);
    if (molecules > 1000 || segments > 999 || edge < 1 || edge > 300)
        throw py::value_error(
            "the engine holds 1 ... 1000 molecules of 1 ... 999 segments in a box of edge 1 ... 300, not " +
            std::to_string(molecules) + " of " + std::to_string(segments) + " at edge " + std::to_string(edge));
    auto system = std::make_unique<quorvex::System>(
        quorvex::Sizes{static_cast<int32_t>(molecules), static_cast<int32_t>(segments), 0, static_cast<int32_t>(edge)});
    QV_COORD& table = *system->table();
    auto c = chains.unchecked<3>();
    for (py::ssize_t m = 0; m < molecules; ++m)
        for (py::ssize_t i = 0; i < segments; ++i)
            for (py::ssize_t k = 0; k < 4; ++k) {
                const int64_t v = c(m, i, k);
                if (v < INT32_MIN || v > INT32_MAX) throw py::value_error("a coordinate of chains exceeds 32 bits");
                table[i + 1][m][k] = static_cast<int32_t>(v);
            }
    return system;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The Quorvex run engine (use quorvex.Simulation)";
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
    // {key: value} read and checked as a run's description: every parameter
    // as the run files write it.
    m.def("check_parameters", [](const py::dict& values, int64_t first_sweep) {
        return parameters_dict(read_parameters(values, first_sweep));
    });
    m.def("box_problem", [](int64_t molecules, int64_t segments, int64_t edge) {
        quorvex::RunParameters d;
        d.molecules = molecules;
        d.segments = segments;
        d.heads = 0;
        d.edge = edge;
        return quorvex::box_problem(d);
    });
    m.def("timeseries_columns", &quorvex::Measurements::columns);
    m.def("estimate", [](py::array_t<double, py::array::c_style | py::array::forcecast> x) {
        return estimate_dict(quorvex::estimate({x.data(), static_cast<std::size_t>(x.size())}));
    });

    // Analyses of a stored configuration with the engine's own code (for
    // quorvex.analysis): aggregate labels (quorvex/aggregates.h) and the
    // library's _energy of every molecule (quorvex/hamiltonian.h).
    m.def("aggregate_labels", [](const Chains& chains, int64_t edge) {
        const auto system = system_of(chains, edge);
        quorvex::AggregateAnalyzer analyzer;
        const quorvex::Aggregates& a = analyzer.analyze(system->view());
        return py::array_t<int32_t>(static_cast<py::ssize_t>(a.id.size()), a.id.data());
    });
    m.def("molecule_energies",
          [](const Chains& chains, py::array_t<uint8_t, py::array::c_style | py::array::forcecast> box, double e_tail,
             double e_head) {
              const int64_t side = box.ndim() == 3 ? box.shape(0) : 0;
              if (side < 3 || side % 2 == 0 || box.shape(1) != side || box.shape(2) != side)
                  throw py::value_error("box must be a cube of odd side at least 3");
              const int64_t edge = (side - 1) / 2;
              const auto system = system_of(chains, edge);
              _LATTICE& lattice = *system->lattice();
              auto b = box.unchecked<3>();
              for (py::ssize_t x = 0; x < side; ++x)
                  for (py::ssize_t y = 0; y < side; ++y)
                      for (py::ssize_t z = 0; z < side; ++z)
                          lattice[x - edge + QV_LL][y - edge + QV_LL][z - edge + QV_LL] = b(x, y, z);
              const quorvex::Energies e{e_tail, e_head, 0.0};
              const int32_t molecules = system->sizes().molecules;
              py::array_t<double> out(molecules);
              for (int32_t mol = 1; mol <= molecules; ++mol)
                  out.mutable_at(mol - 1) = quorvex::library_molecule_energy(system->view(), e, mol);
              return out;
          });

    py::class_<Engine>(m, "Engine")
        .def(py::init([](const std::string& path, const py::dict& values, uint64_t seed, int64_t first_sweep) {
            return std::make_unique<Engine>(path, read_parameters(values, first_sweep), seed, first_sweep);
        }))
        .def("missing_exports", [](const Engine& e) { return e.lib.missing(); })
        .def("parameters", [](const Engine& e) { return parameters_dict(e.params); })
        .def("grow", &Engine::grow)
        .def("load_snapshot", &Engine::load_snapshot)
        .def("start", &Engine::start)
        .def("check", [](const Engine& e) { return e.engine->system().check(); })
        .def("run", [](Engine& e, int64_t sweeps) { e.engine->run(sweeps); })
        .def("sweep_done", [](const Engine& e) { return e.engine->sweep(); })
        .def("set_sample_every", &Engine::set_sample_every)
        .def("take_rows", &Engine::take_rows)
        .def("sample_row",
             [](Engine& e) {
                 // The row of the present configuration, its acceptances
                 // those of the moves since the counters were last reset.
                 quorvex::Measurements now(0);
                 e.running();
                 now.analyze(*e.engine, e.engine->sweep());
                 return now.take_rows().front();
             })
        .def("molecules", [](const Engine& e) { return e.engine->system().sizes().molecules; })
        .def("temperature", [](Engine& e) { return e.running().temperature(); })
        .def("energy", [](Engine& e) { return e.running().energy(); })
        .def("recompute_energy", [](Engine& e) { return e.running().recompute_energy(); })
        .def("contacts",
             [](Engine& e) {
                 const quorvex::Contacts c = e.running().contacts();
                 return std::make_pair(c.tail_tail, c.head_head);
             })
        .def("set_temperature", [](Engine& e, double t) { e.engine->set_temperature(t); })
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
                 const quorvex::Aggregates& a = e.analyzer.analyze(e.engine->box());
                 return std::make_pair(py::array_t<int32_t>(a.id.size(), a.id.data()),
                                       py::array_t<int32_t>(a.sizes.size(), a.sizes.data()));
             })
        .def("chain_size",
             [](const Engine& e) {
                 const quorvex::ChainSize s = quorvex::chain_size(e.engine->box());
                 return std::make_pair(s.r2, s.rg2);
             })
        .def_property_readonly("lattice",
                               [](py::object self) {
                                   Engine& e = self.cast<Engine&>();
                                   auto* p = reinterpret_cast<uint8_t*>(e.engine->system().lattice());
                                   return view(self, p, {QV_SIDE, QV_SIDE, QV_SIDE});
                               })
        .def_property_readonly("table", [](py::object self) {
            Engine& e = self.cast<Engine&>();
            auto* p = reinterpret_cast<int32_t*>(e.engine->system().table());
            return view(self, p, {1001, 1000, 4});
        });
}
