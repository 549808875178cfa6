// The whole library frame in one include, for the subsystems that use most
// of it (analysis, snapshots, Surface Evolver export): console and formats,
// run-time errors and checked arithmetic, the random source, text files and
// the unit-level tables.
#pragma once

#include "library/console.h"
#include "library/errors.h"
#include "library/quorvex.h"
#include "library/random_source.h"
#include "library/text_files.h"
#include "library/unit_tables.h"
