// Load-time block of the shared library: processor count, pause, radial
// normalisation table.  Linked into the shared library only.
#include <string>

#include "library/console.h"
#include "library/unit_tables.h"
#include "library/platform.h"

namespace {

__attribute__((constructor)) void quorvex_load() {
#if !defined(__i386__)
    qv::THN = qv::platform::processor_count();
    qv::con_line(std::to_string(qv::THN) + " threads detected.");
#endif
    qv::platform::sleep_ms(500);
    qv::norm();
}

}  // namespace
