// The readers a resumed run trusts, on fuzzed files: the time series and the
// trajectory (data, dump and state files).  Each either continues the file
// or refuses it with an exception; a continued file is cut back to a prefix
// of what it was, and nothing is allocated for what the file cannot hold.
//
// Input: byte 0: what to fuzz (0: timeseries.csv, 1: trajectory.data, 2:
// trajectory.dump, 3: trajectory.state), byte 1: the sweep to resume at
// (0 ... 9), then the file's text.  The trajectory's other two files are
// those of a sound trajectory of 2 chains of 3 segments with a frame every
// 2 sweeps up to sweep 8.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "harness.h"
#include "quorvex/timeseries.h"
#include "quorvex/trajectory.h"

namespace {

namespace fs = std::filesystem;
const char* const kNames[] = {"timeseries.csv", quorvex::TrajectoryWriter::kDataName,
                              quorvex::TrajectoryWriter::kDumpName, quorvex::TrajectoryWriter::kStateName};

std::string read_all(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

quorvex::BoxView box() {
    qvfuzz::Arrays& a = qvfuzz::arrays();
    for (int m = 1; m <= 2; ++m)
        for (int s = 1; s <= 3; ++s) {
            int32_t* row = (*a.C)[s][m - 1];
            row[0] = s - 1;
            row[1] = m - 1;
            row[2] = 0;
            row[3] = s == 1 ? 2 : 1;
        }
    return {a.C, a.L, quorvex::Sizes{2, 3, 1, 3}};
}

// A sound trajectory's three files.
std::string g_sound[4];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::enter_private_directory();
    {
        quorvex::TrajectoryWriter w = quorvex::TrajectoryWriter::start(".", 2, box(), 0);
        for (int64_t s = 0; s <= 8; ++s) w.record(s, box());
    }
    for (int k = 1; k < 4; ++k) g_sound[k] = read_all(kNames[k]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Bytes in(data, size);
    const int which = in.byte() % 4;
    const int64_t sweep = in.byte() % 10;
    const std::string text(in.rest());
    if (which == 0) {
        qvfuzz::write_file(kNames[0], text);
        std::string note;
        try {
            quorvex::TimeSeriesWriter w =
                quorvex::TimeSeriesWriter::resume(kNames[0], {"sweep", "energy"}, sweep, note);
            const std::string after = read_all(kNames[0]);
            QV_FUZZ_CHECK(text.compare(0, after.size(), after) == 0, "the continued time series is no prefix");
        } catch (const std::exception&) {
        }
        return 0;
    }
    for (int k = 1; k < 4; ++k) qvfuzz::write_file(kNames[k], k == which ? text : g_sound[k]);
    const std::string dump_before = read_all(kNames[2]);
    try {
        quorvex::TrajectoryWriter w = quorvex::TrajectoryWriter::resume(".", 2, box(), sweep);
        const std::string dump_after = read_all(kNames[2]);
        QV_FUZZ_CHECK(dump_before.compare(0, dump_after.size(), dump_after) == 0, "the continued dump is no prefix");
    } catch (const std::exception&) {
    }
    return 0;
}
