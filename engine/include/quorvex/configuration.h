// The snapshot files as the host sees them: their names and the checks a
// snapshot must pass before the library reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvex/box.h"

namespace quorvex {

// Names of the snapshot files of one sweep, as the library builds them for a
// dump without the optional "I=" part.
std::string lattice_file(int64_t sweep);
std::string coord_file(int64_t sweep);

// The latest sweep with both snapshot files in the current directory.
std::optional<int64_t> latest_snapshot();

// Empty when the two files of `sweep` exist and hold a box of the given
// sizes in the layout the library reads; otherwise what is wrong.
std::string check_snapshot(int64_t sweep, const Sizes& s);

}  // namespace quorvex
