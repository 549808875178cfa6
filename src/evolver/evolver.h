// Surface Evolver export: the datafile of a configuration, its include file
// "_sphere.inc" and the command section at the end of the datafile.
#pragma once

#include <cstdint>
#include <string>

#include "library/frame.h"
#include "library/platform.h"
#include "library/quorvex.h"

namespace qv {

// Name of the include file that the pearl-necklace command loads per bead.
inline constexpr const char* SPHERE_INC = "_sphere.inc";

// Numbers of the box corners and box edges.  While the segment vertices stay
// below a million the box starts at 1000000; a full table of 1000 molecules of
// 1000 segments reaches 1000000 itself, and the box moves to 10000000.
int32_t box_base(int32_t maxm, int32_t maxn);

// Decimal text of v right-aligned in `width` characters.  A value whose text
// fills the field or needs more gets one space in front of it, so that it
// never joins the field before it.
std::string sfield(int64_t v, int width);

// First line of both files: the date of `date` as day/month/year without
// leading zeros, a space, then the local time of `clock` in the long format.
std::string header_line(const platform::LocalTime& date, const platform::LocalTime& clock);

// "ScrShot_S=<JSTEP>_[I=<ISTEP>].fe"; the "I=" part only when wsk != 0.
std::string datafile_name(double istep, double jstep, int32_t wsk);

// Writes "_sphere.inc" (created or replaced) with the date of `date` and the
// time of the moment it is written.
void write_sphere_inc(const platform::LocalTime& date);

// Appends the command section, from the line "read" on, for the largest
// micelle `first` (entry 1 of the centre list, used whatever it holds).
void write_commands(OutFile& f, const CCTYPE& first, int32_t maxm, int32_t maxn, int32_t edge, double istep);

// The whole export; the caller has range-checked the arguments.  Returns the
// number of molecules counted as micelle members.
int32_t SUREV(_CCC c, int32_t maxm, int32_t maxn, int32_t edge, const CTYPE& center, double istep, double jstep,
              int32_t wsk, int32_t fill, int32_t ijm);

}  // namespace qv
