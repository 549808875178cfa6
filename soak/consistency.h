// The agreement of the host's coordinate table and lattice, checked from the
// host side after any number of library calls:
//   - the site at the wrapped coordinates of every segment holds its kind,
//     and every kind is 1 (tail) or 2 (head), `heads` of them 2 per molecule;
//   - consecutive segments are one unit step apart in stored coordinates;
//   - no molecule has two segments at equal stored coordinates;
//   - the box holds exactly molecules x segments sites of code 1 or 2, heads
//     among them as the table says, and no code other than 0, 1 and 2.
#pragma once

#include <string>

#include "quorvex/box.h"

namespace qvcheck {

// An empty string when table and lattice agree, else the first fault found.
std::string consistency_fault(const quorvex::BoxView& box);

}  // namespace qvcheck
