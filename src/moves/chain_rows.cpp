// Out-of-line helpers of the chain moves.
#include "moves/chain_rows.h"

#include <string>

#include "library/errors.h"

namespace qv {

RowSite ROW_SITES[MAXROWS + 1];

int32_t narrow32(int64_t v) {
    // Tested while still 64 bits wide, since the cast alone would lose the excess: 2147483648 is
    // refused, 2147483647 passes.
    if (v < INT32_MIN || v > INT32_MAX)
        fatal(ERR_OVERFLOW, "arithmetic overflow: coordinate " + std::to_string(v) + " does not fit into 32 bits");
    return static_cast<int32_t>(v);
}

void check_chain_move(const char* exported, int32_t maxn, int32_t mol, int32_t edge) {
    // Rows and molecules count from 1, so 0 is refused, whereas an edge of 0 is accepted.
    check_arg(exported, "MAXN", maxn, 1, MAXROWS);
    check_arg(exported, "MOL", mol, 1, MAXROWS);
    check_arg(exported, "EDGE", edge, 0, LL);
}

}  // namespace qv
