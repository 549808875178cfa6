// The host's own view of its two arrays and of the snapshot files: a check of
// table against lattice that gives the host a verdict it can act on, and the
// checks a snapshot must pass before the library reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/quorvex.h"

namespace host {

struct Sizes {
    int32_t molecules;
    int32_t segments;
    int32_t heads;
    int32_t edge;
};

// Empty when the configuration is sound: every segment's site (through the
// periodic wrap) holds its kind, consecutive segments are lattice neighbours,
// every molecule has `heads` head segments and the box holds exactly the
// segments of the table.  Otherwise the first fault found.
std::string check_configuration(_LLL L, _CCC C, const Sizes& s);

// Brings every chain back into the box's own image: a chain whose middle
// segment lies outside -EDGE ... EDGE on an axis is shifted by whole box
// edges along it.  The lattice stays as it is (the wrap maps both images to
// the same sites); the micelle search, the Surface Evolver picture and the
// coordinate snapshot, which read stored coordinates without periodic
// images, then see every chain where the lattice has it.  Returns the number
// of chains shifted; `shifts`, when given, receives per molecule (index m-1)
// what was subtracted from its x, y and z.
int32_t fold_chains(_CCC C, const Sizes& s, std::vector<std::array<int64_t, 3>>* shifts = nullptr);

// Names of the snapshot files of one sweep, as the library builds them for a
// dump without the optional "I=" part.
std::string lattice_file(int64_t sweep);
std::string coord_file(int64_t sweep);

// The latest sweep with both snapshot files in the current directory.
std::optional<int64_t> latest_snapshot();

// Empty when the two files of `sweep` exist and hold a box of the given
// sizes in the layout the library reads; otherwise what is wrong.
std::string check_snapshot(int64_t sweep, const Sizes& s);

}  // namespace host
