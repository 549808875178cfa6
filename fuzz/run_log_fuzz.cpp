// quorvex-run's run log reader and its choice of the snapshot to resume, on
// a fuzzed run.log and number.txt: the reader takes any text, and the
// snapshot chosen is one on disk, never begun-but-unfinished by the log.
//
// Input: byte 0: which sweeps 0 ... 7 have a snapshot on disk (one bit
// each); then run.log, a '|' byte and number.txt (absent without a '|').
#include <set>
#include <string>

#include "harness.h"
#include "host/rundir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Bytes in(data, size);
    const uint8_t mask = in.byte();
    const std::string_view rest = in.rest();
    const size_t bar = rest.find('|');
    qvfuzz::write_file(host::RUN_LOG, rest.substr(0, bar));
    if (bar == std::string_view::npos)
        qvfuzz::remove_file("number.txt");
    else
        qvfuzz::write_file("number.txt", rest.substr(bar + 1));
    std::set<int64_t> on_disk;
    for (int s = 0; s < 8; ++s)
        if (mask >> s & 1) on_disk.insert(s);

    const host::RunRecord record = host::RunRecord::read();
    QV_FUZZ_CHECK(record.last_run >= 0, "negative run number");
    for (const auto& [sweep, state] : record.snapshots) QV_FUZZ_CHECK(state.run >= 1, "snapshot of run < 1");
    host::ResumeChoice choice;
    const std::string nothing = host::choose_snapshot(record, on_disk, choice);
    if (nothing.empty()) {
        QV_FUZZ_CHECK(on_disk.count(choice.sweep) == 1,
                      "chose sweep " + std::to_string(choice.sweep) + ", not on disk");
        if (record.last_complete && on_disk.count(*record.last_complete)) {
            QV_FUZZ_CHECK(choice.sweep == *record.last_complete, "passed over the last complete snapshot");
            QV_FUZZ_CHECK(host::check_chosen_snapshot(record, choice.sweep).empty(),
                          "chose the snapshot of sweep " + std::to_string(choice.sweep) +
                              ", which the log shows begun again and never completed");
        }
    } else {
        QV_FUZZ_CHECK(nothing.find("holds no") == 0, "message: " + nothing);
    }
    return 0;
}
