// The time series of a run: "timeseries.csv", one header line of column
// names and one row of numbers per sample.  The first column is "sweep" and
// increases strictly from row to row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// The columns of the file, header order.
struct TimeSeries {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> values;  // values[c][row]

    size_t rows() const { return values.empty() ? 0 : values[0].size(); }
    // The column named `name`; throws std::out_of_range naming it when absent.
    const std::vector<double>& column(const std::string& name) const;
};

// Reads a time series file.  Throws std::runtime_error naming the file and
// the line when it cannot be read, a row has the wrong number of fields, a
// field is no number, or sweeps do not increase.  An unterminated last line
// (a write cut short) is left out.
TimeSeries read_timeseries(const std::string& path);

// Appends rows to a time series file.  Numbers are written as the shortest
// text that reads back to the same double, so the file round-trips exactly.
// Every row is flushed as it is written.
class TimeSeriesWriter {
public:
    // Starts a new file (replacing any file of that name) with the header.
    // Throws std::invalid_argument when the first column is not "sweep" or a
    // name is empty or holds a comma, quote or line end; std::runtime_error
    // naming the file when it cannot be written.
    TimeSeriesWriter(const std::string& path, std::vector<std::string> columns);

    // Continues the file of a run resumed at sweep `resume_sweep`.  The
    // file's header must equal `columns`, else std::runtime_error says how
    // they differ and the file is left untouched.  Rows after resume_sweep
    // belong to an abandoned continuation of an older run and are cut off
    // (as is an unterminated last line); `note` says what was cut, and is
    // empty when nothing was.  A missing file is started afresh (with a
    // note).  The rows kept up to resume_sweep stay byte for byte.
    static TimeSeriesWriter resume(const std::string& path, std::vector<std::string> columns, int64_t resume_sweep,
                                   std::string& note);

    TimeSeriesWriter(TimeSeriesWriter&& other) noexcept;
    TimeSeriesWriter& operator=(TimeSeriesWriter&&) = delete;
    TimeSeriesWriter(const TimeSeriesWriter&) = delete;
    ~TimeSeriesWriter();

    // Writes one row, one value per column.  Throws std::invalid_argument
    // when the count differs or the sweep does not exceed the last row's,
    // std::runtime_error when the write fails.
    void append(std::span<const double> row);

    const std::vector<std::string>& columns() const { return columns_; }
    const std::string& path() const { return path_; }

private:
    TimeSeriesWriter(std::string path, std::vector<std::string> columns, double last_sweep);
    void open_for_append();

    std::string path_;
    std::vector<std::string> columns_;
    std::FILE* file_ = nullptr;
    double last_sweep_;
    std::vector<char> line_;  // the text of the row at hand, kept between rows
};

}  // namespace quorvex
