// The MPI program's checkpoint readers on fuzzed text: the ladder line and
// the ensemble identity either read or are refused with
// std::invalid_argument, and what reads writes back the same text.  Nothing
// is allocated for slots the text cannot hold (libFuzzer's malloc limit
// reports a large allocation as a finding).
//
// Input: the checkpoint's lines; the first is read as an identity, every
// line as a ladder.
#include <sstream>
#include <stdexcept>
#include <string>

#include "ensemble.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            first = false;
            try {
                const qvmpi::Identity id = qvmpi::Identity::from_text(line);
                const qvmpi::Identity back = qvmpi::Identity::from_text(id.to_text());
                QV_FUZZ_CHECK(id.difference(back).empty(), "identity changed on a round trip: " + line);
            } catch (const std::invalid_argument&) {
            }
        }
        try {
            const qvmpi::Ladder l = qvmpi::Ladder::from_text(line);
            QV_FUZZ_CHECK(l.slots() >= 1 && static_cast<size_t>(l.slots()) <= line.size() / 8,
                          "a ladder of " + std::to_string(l.slots()) + " slots from " + std::to_string(line.size()) +
                              " characters");
            const std::string again = l.to_text();
            QV_FUZZ_CHECK(qvmpi::Ladder::from_text(again).to_text() == again,
                          "ladder changed on a round trip: " + line);
            for (int s = 0; s < l.slots(); ++s)
                QV_FUZZ_CHECK(l.slot_of(l.replica_at(s)) == s, "assignment is not a permutation: " + line);
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
