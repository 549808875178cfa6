// The time series file: exact round trip of the numbers, resuming (rows of an
// abandoned continuation cut off, none duplicated or lost), refusal of a file
// that belongs to another run, and the errors of writing and reading.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/timeseries.h"
#include "support/world.h"

using quorvex::TimeSeries;
using quorvex::TimeSeriesWriter;
using qvtest::read_text;
using qvtest::write_text;

namespace {

// The column "sweep" has to come first, since the writer refuses other orders (see WriterErrors),
// and every row passed for this list holds three values.
const std::vector<std::string> kColumns{"sweep", "H", "R2"};

// Rows at sweeps 10, 20, ..., 10 * rows, H = -sweep / 3 and R2 = sweep / 7.
void write_rows(TimeSeriesWriter& w, int from, int to) {
    // Both ends count, so 1 to 3 appends sweeps 10, 20 and 30. A caller going on with a file must
    // start past its last sweep, because append throws on one that does not increase.
    for (int i = from; i <= to; ++i) {
        const double row[] = {10.0 * i, -10.0 * i / 3, 10.0 * i / 7};
        w.append(row);
    }
}

// Runs f and hands back the text of what it threw. The fixed text for no exception makes a missing
// throw show up as a failed search in the caller; a type not derived from std::exception passes
// through.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(TimeSeries, NumbersRoundTripExactly) {
    qvtest::TempDir dir;
    const double d = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    // 0.1 and 1/3 have no exact binary form and d is the smallest positive double, so lost digits
    // or a flush to zero would show. The first column still has to rise, or append would refuse
    // the row.
    const std::vector<std::vector<double>> rows{{1, 0.1, 1.0 / 3},
                                                {2, -1e-300, d},
                                                {3, 6.02214076e23, -inf},
                                                {4, std::nan(""), -0.0},
                                                {1000000, 1e15, -123456789012345}};
    {
        TimeSeriesWriter w("timeseries.csv", kColumns);
        for (const auto& r : rows) w.append(r);
    }
    const std::string text = read_text("timeseries.csv");
    // The 28 characters end inside the digits of 1/3: 11 for the header line, 6 for "1,0.1," and
    // 11 for "0.333333333". How many digits follow is left to the bit comparison below.
    EXPECT_EQ(text.substr(0, 28), "sweep,H,R2\n1,0.1,0.333333333");
    EXPECT_NE(text.find("\n4,nan,-0\n1000000,1e+15,-123456789012345\n"), std::string::npos) << text;
    const TimeSeries back = quorvex::read_timeseries("timeseries.csv");
    ASSERT_EQ(back.columns, kColumns);
    ASSERT_EQ(back.rows(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < kColumns.size(); ++c) {
            // The input is indexed row first and the series read back column first, hence the
            // swapped indices.
            const double want = rows[r][c], got = back.values[c][r];
            // NaN compares unequal even to itself, and its payload bits have no place in the text
            // "nan", so being NaN is all that can be asked.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got));
            else  // bit for bit, so -0.0 stays negative
                EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << "row " << r << " col " << c;
        }
    EXPECT_EQ(back.column("R2")[0], 1.0 / 3);
    EXPECT_THROW(back.column("Rg2"), std::out_of_range);
}

// One resume of a file with sweeps 10 apart. With 8 rows written and a resume at 45, the rows at
// 10 to 40 stay (kept is 4) and those at 50 to 80 go.
struct ResumeCase {
    const char* name;
    int written;       // rows at sweeps 10 ... 10 * written
    bool cut_short;    // the last of them lost its line end part-way
    int64_t resume;    // sweep of the snapshot resumed from
    int kept;          // rows kept
    const char* note;  // part of the note ("" for none)
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
};

class Resume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(Resume, KeepsTheRowsUpToTheSnapshotAndContinues) {
    const ResumeCase c = GetParam();
    qvtest::TempDir dir;
    {
        TimeSeriesWriter w("timeseries.csv", kColumns);
        write_rows(w, 1, c.written);
    }
    std::string text = read_text("timeseries.csv");
    // The four characters are the line end and the last three digits of R2. Row 5 still reads as
    // three numbers (50/7 merely loses digits), so the missing line end is the sole sign that it
    // is incomplete.
    if (c.cut_short) write_text("timeseries.csv", text = text.substr(0, text.size() - 4));

    size_t kept_end = 0;  // the header and the first `kept` rows, as written
    // Steps past kept + 1 line ends, the first being the header's; with kept 0 just the header
    // remains.
    for (int line = 0; line <= c.kept; ++line) kept_end = text.find('\n', kept_end) + 1;
    const std::string kept_text = text.substr(0, kept_end);

    std::string note;
    {
        TimeSeriesWriter w = TimeSeriesWriter::resume("timeseries.csv", kColumns, c.resume, note);
        // Read before any append: the cut is made by resume itself, not put off until the next
        // row.
        EXPECT_EQ(read_text("timeseries.csv"), kept_text);
        // The new rows follow the last kept one, not the resume sweep: in the case resumed at 100
        // with 4 rows kept, sweeps 50 to 70 are accepted.
        write_rows(w, c.kept + 1, c.kept + 3);
        const double repeat[] = {10.0 * (c.kept + 3), 0, 0};
        EXPECT_THROW(w.append(repeat), std::invalid_argument);
    }
    // An empty expectation needs its own branch, because searching for "" succeeds in any note.
    if (*c.note)
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
    else
        EXPECT_EQ(note, "");

    const std::vector<double> sweeps = quorvex::read_timeseries("timeseries.csv").column("sweep");
    ASSERT_EQ(sweeps.size(), static_cast<size_t>(c.kept + 3));
    for (size_t i = 0; i < sweeps.size(); ++i) EXPECT_EQ(sweeps[i], 10.0 * static_cast<double>(i + 1));
}

// In the last case row 5 is lost to the cut, so the abandoned rows after sweep 20 are those at 30
// and 40: two, with the unfinished line reported separately.
INSTANTIATE_TEST_SUITE_P(
    Files, Resume,
    ::testing::Values(ResumeCase{"resumed at the last row", 8, false, 80, 8, ""},
                      ResumeCase{"resumed between rows", 8, false, 45, 4,
                                 "dropped 4 rows after sweep 45 (sweeps 50 to 80) left by an abandoned continuation"},
                      ResumeCase{"resumed before the first row", 3, false, 5, 0, "dropped 3 rows after sweep 5"},
                      ResumeCase{"last line cut short", 5, true, 100, 4, "dropped an unfinished last line"},
                      ResumeCase{"cut short and abandoned rows", 5, true, 20, 2,
                                 "dropped 2 rows after sweep 20 (sweeps 30 to 40) left by an abandoned continuation; "
                                 "dropped an unfinished last line"}));

TEST(TimeSeries, ResumeRefusesAFileOfOtherColumnsAndLeavesItAlone) {
    qvtest::TempDir dir;
    {
        // Same column count and same sweeps, so the header's third name is all that tells this
        // file from one of the run.
        TimeSeriesWriter w("timeseries.csv", {"sweep", "H", "Rg2"});
        write_rows(w, 1, 3);
    }
    const std::string before = read_text("timeseries.csv");
    std::string note;
    const std::string why = error_of([&] { TimeSeriesWriter::resume("timeseries.csv", kColumns, 10, note); });
    EXPECT_NE(why.find("timeseries.csv does not belong to this run: its columns are\n  sweep,H,Rg2\nbut this run "
                       "writes\n  sweep,H,R2\nrefusing to append to it"),
              std::string::npos)
        << why;
    EXPECT_EQ(read_text("timeseries.csv"), before);
}

TEST(TimeSeries, ResumeStartsAMissingFile) {
    qvtest::TempDir dir;
    std::string note;
    {
        TimeSeriesWriter w = TimeSeriesWriter::resume("timeseries.csv", kColumns, 500, note);
        const double row[] = {510, 1, 2};
        w.append(row);
    }
    EXPECT_EQ(note, "timeseries.csv was missing; started a new one at sweep 500");
    EXPECT_EQ(read_text("timeseries.csv"), "sweep,H,R2\n510,1,2\n");
}

// The carriage return must go from the header and the rows alike; left in, the last column would
// be called "H\r" and could not be found as "H".
TEST(TimeSeries, ReadsCrLfLines) {
    qvtest::TempDir dir;
    write_text("t.csv", "sweep,H\r\n1,2.5\r\n2,-1\r\n");
    const TimeSeries t = quorvex::read_timeseries("t.csv");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"sweep", "H"}));
    EXPECT_EQ(t.column("H"), (std::vector<double>{2.5, -1}));
}

struct BadFile {
    const char* text;
    const char* message;
    friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.message; }
};

class Unreadable : public ::testing::TestWithParam<BadFile> {};

TEST_P(Unreadable, NamesTheFileAndLine) {
    qvtest::TempDir dir;
    write_text("t.csv", GetParam().text);
    const std::string why = error_of([] { quorvex::read_timeseries("t.csv"); });
    EXPECT_NE(why.find(GetParam().message), std::string::npos) << why;
    std::string note;  // a resume refuses it too, leaving it as it is
    // Sweep 100 lies beyond every row in these files, so a resume has no abandoned rows to cut and
    // the refusal comes from the fault in the text.
    EXPECT_THROW(TimeSeriesWriter::resume("t.csv", {"sweep", "H"}, 100, note), std::runtime_error);
    EXPECT_EQ(read_text("t.csv"), GetParam().text);
}

// Lines are counted from 1 with the header included. A field has to be a number to its last
// character, so "2 " fails, and a NaN sweep is refused even in the first row, where no earlier
// sweep exists to compare with.
INSTANTIATE_TEST_SUITE_P(Files, Unreadable,
                         ::testing::Values(BadFile{"", "t.csv has no header line"},
                                           BadFile{"sweep,H\n1,2\n2\n",
                                                   "t.csv line 3: 1 fields where the header names 2"},
                                           BadFile{"sweep,H\n1,2,3\n", "t.csv line 2: 3 fields"},
                                           BadFile{"sweep,H\n1,x\n", "t.csv line 2: \"x\" is no number"},
                                           BadFile{"sweep,H\n1,2 \n", "t.csv line 2: \"2 \" is no number"},
                                           BadFile{"sweep,H\n2,1\n2,1\n", "t.csv line 3: the sweep does not increase"},
                                           BadFile{"sweep,H\nnan,1\n", "t.csv line 2: the sweep does not increase"}));

TEST(TimeSeries, WriterErrors) {
    qvtest::TempDir dir;
    EXPECT_NE(error_of([] {
                  TimeSeriesWriter("/nonexistent/dir/timeseries.csv", kColumns);
              }).find("cannot write /nonexistent/dir/timeseries.csv"),
              std::string::npos);
    EXPECT_NE(error_of([] { TimeSeriesWriter("t.csv", {"H", "sweep"}); }).find("first column"), std::string::npos);
    // A comma inside a name would read back as two columns.
    EXPECT_NE(error_of([] { TimeSeriesWriter("t.csv", {"sweep", "a,b"}); }).find("\"a,b\""), std::string::npos);
    EXPECT_NE(error_of([] { TimeSeriesWriter("t.csv", {"sweep", ""}); }).find("non-empty"), std::string::npos);

    TimeSeriesWriter w("t.csv", kColumns);
    const double short_row[] = {1, 2};
    EXPECT_NE(error_of([&] { w.append(short_row); }).find("a row of 2 values for 3 columns"), std::string::npos);
    const double row[] = {5, 0, 0};
    w.append(row);
    EXPECT_NE(error_of([&] { w.append(row); }).find("sweep 5 does not follow sweep 5"), std::string::npos);
    // The file holds the one good row: neither the short row nor the repeated sweep left a part of
    // a line behind.
    EXPECT_EQ(read_text("t.csv"), "sweep,H,R2\n5,0,0\n");
}

}  // namespace
