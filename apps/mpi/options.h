// quorvex-run-mpi's command line: the ensemble's own options, and the
// options of the run description read through the engine's parameter table
// (quorvex/params.h), so that they are quorvex-run's names, meanings and
// defaults, new parameters included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/description.h"
#include "quorvex/params.h"

namespace qvmpi {

// The library an installed program loads (../Quorvex.so), else the one it
// was built with.
std::string default_library();

struct Options {
    std::string run_dir;
    std::optional<std::vector<double>> temperatures;
    bool replicas = false;
    int64_t exchange_every = 10;
    std::optional<int64_t> sweeps;
    // Values of the run description's fields, as given, in order: read into
    // the description after its files by the table's own reader.
    std::vector<std::pair<const quorvex::Param*, std::string>> given;
    std::optional<uint64_t> seed;
    bool resume = false;
    std::string library = default_library();
    std::vector<std::string> notes;  // about the command line
};

// The help text.
std::string usage();

// Throws std::invalid_argument with the message for the user.
Options parse_options(int argc, char** argv);

// Puts the given values of the description's fields into it (after its
// files were read), on every rank alike.
void apply_options(const Options& o, quorvex::Description& d);

}  // namespace qvmpi
