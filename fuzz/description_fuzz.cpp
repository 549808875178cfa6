// The run description reader of quorvex-run on fuzzed files.
//
// Input: one byte choosing the file (even: "_init.dat", odd: "_strategy.dat")
// and the file's text.  For a text that reads:
//   - writing other values into it (rewrite_*) and reading it again gives
//     exactly those values, and so does the default text of those values;
//   - a description that passes check() lies within the limits the library
//     and the growth need.
// A text that does not read gets a message naming the file.
#include <cmath>
#include <limits>

#include "harness.h"
#include "quorvex/description.h"

namespace {

using quorvex::Description;

// Other values of every field, of other lengths and signs (whole numbers)
// and other digits (reals), all still finite.
Description changed(const Description& d) {
    Description e = d;
    e.molecules = -(d.molecules / 2) - 1;
    e.segments = d.segments / 7 + 3;
    e.heads = -d.heads / 2;
    e.edge = d.edge == 0 ? 123456789 : 0;
    e.sweeps = -(d.sweeps / 2) - 1;
    e.interval = d.interval / 10;
    e.e_tail = d.e_tail / 3 - 1;
    e.e_head = -d.e_head;
    for (double& s : e.strategy) s = s / 3 - 1;
    return e;
}

// The fields "_init.dat" holds.
bool same_init(const Description& a, const Description& b) {
    return a.molecules == b.molecules && a.segments == b.segments && a.heads == b.heads && a.edge == b.edge &&
           a.sweeps == b.sweeps && a.interval == b.interval && a.e_tail == b.e_tail && a.e_head == b.e_head;
}

void check_init(const std::string& text) {
    Description d;
    std::string error;
    if (!quorvex::parse_init(text, d, error)) {
        QV_FUZZ_CHECK(error.rfind("_init.dat", 0) == 0, error);
        return;
    }
    QV_FUZZ_CHECK(std::isfinite(d.e_tail) && std::isfinite(d.e_head), "reals read as non-finite");
    const Description e = changed(d);
    Description back;
    QV_FUZZ_CHECK(quorvex::parse_init(quorvex::rewrite_init(text, e), back, error) && same_init(back, e),
                  "rewritten text: " + quorvex::rewrite_init(text, e) + " " + error);
    QV_FUZZ_CHECK(quorvex::parse_init(quorvex::default_init_text(e), back, error) && same_init(back, e),
                  "default text: " + quorvex::default_init_text(e) + " " + error);

    // The limits every description that passes the check keeps.
    std::vector<std::string> notes;
    // The sweep a resumed run starts from: any step counter.
    const int64_t first_sweep = d.interval & std::numeric_limits<int32_t>::max();
    if (!quorvex::check_run(d, first_sweep, notes).empty()) return;
    QV_FUZZ_CHECK(d.molecules >= 1 && d.molecules <= 1000, "molecules");
    QV_FUZZ_CHECK(d.segments >= 1 && d.segments <= 1000 && d.segments <= 2 * d.edge + 1, "segments");
    QV_FUZZ_CHECK(d.heads >= 0 && d.heads < d.segments, "heads");
    QV_FUZZ_CHECK(d.edge >= 0 && d.edge <= 300, "edge");
    QV_FUZZ_CHECK(d.molecules * d.segments <= (2 * d.edge + 1) * (2 * d.edge + 1) * (2 * d.edge + 1), "box");
    QV_FUZZ_CHECK(d.sweeps >= 0 && d.interval >= 0 && d.sweeps <= std::numeric_limits<int32_t>::max() - first_sweep,
                  "sweeps");
}

void check_strategy(const std::string& text) {
    Description d;
    std::string error;
    if (!quorvex::parse_strategy(text, d, error)) {
        QV_FUZZ_CHECK(error.rfind("_strategy.dat", 0) == 0, error);
        return;
    }
    for (double s : d.strategy) QV_FUZZ_CHECK(std::isfinite(s), "threshold read as non-finite");
    const Description e = changed(d);
    Description back;
    QV_FUZZ_CHECK(
        quorvex::parse_strategy(quorvex::rewrite_strategy(text, e), back, error) && back.strategy == e.strategy,
        "rewritten text: " + quorvex::rewrite_strategy(text, e) + " " + error);
    QV_FUZZ_CHECK(
        quorvex::parse_strategy(quorvex::default_strategy_text(e), back, error) && back.strategy == e.strategy,
        "default text: " + quorvex::default_strategy_text(e) + " " + error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Bytes in(data, size);
    const bool init = in.byte() % 2 == 0;
    const std::string text(in.rest());
    if (init)
        check_init(text);
    else
        check_strategy(text);
    return 0;
}
