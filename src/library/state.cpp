// Unit-level state shared by the exports.
#include "library/unit_tables.h"

namespace qv {

int32_t RADIAL_N[RADIAL_BINS + 1];
int32_t TMP[1001][5];
int32_t TMP1[1001][5];
int32_t THN;

}  // namespace qv
