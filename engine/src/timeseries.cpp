/*
 * Reads and writes comma-separated time series whose first column is a strictly increasing sweep.
 * Parsing fills one vector per column and notes the byte offset after each line. A new writer puts
 * down the header first; a resumed one parses the existing file, cuts off what lies after the
 * resume sweep and then opens it for appending. From there append() writes and flushes one row at
 * a time, and the last sweep held in the writer enforces the order.
 */
#include "quorvex/timeseries.h"

#include "quorvex/files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "number_text.h"

namespace quorvex {

namespace {

// Lies below any finite sweep, so the first row passes the strict comparison in append().
constexpr double kNoSweep = -std::numeric_limits<double>::infinity();

// Keeps empty fields: "a,,b" gives three, "1," gives two and an empty line gives one. There is no
// quoting, which is why check_columns() refuses commas and quotes in names.
std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string_view::npos; start = comma + 1)
        out.emplace_back(line.substr(start, comma - start));
    out.emplace_back(line.substr(start));
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

void check_columns(const std::vector<std::string>& columns) {
    if (columns.empty() || columns[0] != "sweep")
        throw std::invalid_argument("the first column of a time series must be \"sweep\"");
    for (const std::string& c : columns)
        if (c.empty() || c.find_first_of(",\"\r\n") != std::string::npos)
            throw std::invalid_argument(
                "a time series column name must be non-empty, without comma, quote or line "
                "end: \"" +
                c + "\"");
}

// A time series file as read, with the byte offset just after each complete
// line, so that a resume can cut the file after any row.
struct ParsedFile {
    TimeSeries series;
    size_t header_end = 0;
    std::vector<size_t> row_ends;
    bool unterminated_tail = false;
};

// Strict about complete lines and lenient about one unfinished last line, which is flagged and not
// read. The names in the header are not checked here; column 0 is taken as the sweep whatever it
// is called.
ParsedFile parse(const std::string& path, const std::string& text) {
    ParsedFile p;
    size_t line_no = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {  // a write cut short
            // A header without its line end counts as no header, so the throw after the loop
            // reports it.
            if (line_no == 0) break;
            p.unterminated_tail = true;
            break;
        }
        ++line_no;
        std::string_view line(text.data() + start, nl - start);
        // Lines ending in CR LF are accepted too. The offsets are taken from nl, not from the
        // shortened line, so they hold for both endings.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string> fields = split_fields(line);
        const auto where = [&] { return path + " line " + std::to_string(line_no) + ": "; };
        if (line_no == 1) {
            p.series.columns = fields;
            p.series.values.assign(fields.size(), {});
            p.header_end = nl + 1;
        } else {
            if (fields.size() != p.series.columns.size())
                throw std::runtime_error(where() + std::to_string(fields.size()) + " fields where the header names " +
                                         std::to_string(p.series.columns.size()));
            for (size_t c = 0; c < fields.size(); ++c) {
                double v;
                if (!parse_number(fields[c], v))
                    throw std::runtime_error(where() + "\"" + fields[c] + "\" is no number");
                p.series.values[c].push_back(v);
            }
            const std::vector<double>& sweeps = p.series.values[0];
            // The sweep must be finite and strictly above the one before; equal sweeps are
            // refused. Cutting by sweep in resume() depends on this order. This test does not look
            // at the other columns.
            if (!std::isfinite(sweeps.back()) || (sweeps.size() >= 2 && !(sweeps.back() > sweeps[sweeps.size() - 2])))
                throw std::runtime_error(where() + "the sweep does not increase");
            // One entry per row: for "sweep,e\n1,2\n" header_end is 8 and row_ends[0] is 12.
            p.row_ends.push_back(nl + 1);
        }
        start = nl + 1;
    }
    if (line_no == 0) throw std::runtime_error(path + " has no header line");
    return p;
}

// Binary mode keeps positions in the text equal to byte offsets in the file, which resume() needs
// for its cut. An empty file gives an empty string, which parse() then rejects.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Describes how the file's header differs from the run's columns.
std::string header_mismatch(const std::string& path, const std::vector<std::string>& found,
                            const std::vector<std::string>& wanted) {
    return path + " does not belong to this run: its columns are\n  " + joined(found) + "\nbut this run writes\n  " +
           joined(wanted) + "\nrefusing to append to it";
}

}  // namespace

// Returns a reference into the series, valid while its values are not changed or destroyed. Of
// columns with the same name the first is found.
const std::vector<double>& TimeSeries::column(const std::string& name) const {
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c] == name) return values[c];
    throw std::out_of_range("the time series has no column \"" + name + "\"");
}

TimeSeries read_timeseries(const std::string& path) { return parse(path, read_file(path)).series; }

TimeSeriesWriter::TimeSeriesWriter(std::string path, std::vector<std::string> columns, double last_sweep)
    : path_(std::move(path)), columns_(std::move(columns)), last_sweep_(last_sweep) {
    // Checks the member, as the parameter has been moved from. This runs before a file is opened,
    // so bad names leave the disk untouched.
    check_columns(columns_);
}

// Once the delegated constructor has finished, the object counts as constructed, so a throw from
// this body still runs the destructor, which closes file_.
TimeSeriesWriter::TimeSeriesWriter(const std::string& path, std::vector<std::string> columns)
    : TimeSeriesWriter(path, std::move(columns), kNoSweep) {
    file_ = fopen_own(path_, false);
    const std::string header = joined(columns_) + "\n";
    // Cleared so that the message below cannot quote a reason left by an earlier call. The flush
    // makes a write error show up here and not at a later row.
    errno = 0;
    if (std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0)
        throw std::runtime_error("cannot write " + path_ + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

// Parsing and comparing the columns come before the cut, so a file that is malformed or has other
// columns is left as it was. note stays empty when the file is continued with nothing dropped.
TimeSeriesWriter TimeSeriesWriter::resume(const std::string& path, std::vector<std::string> columns,
                                          int64_t resume_sweep, std::string& note) {
    note.clear();
    check_columns(columns);
    if (!std::filesystem::exists(path)) {
        note = path + " was missing; started a new one at sweep " + std::to_string(resume_sweep);
        return TimeSeriesWriter(path, std::move(columns));
    }
    const ParsedFile p = parse(path, read_file(path));
    if (p.series.columns != columns) throw std::runtime_error(header_mismatch(path, p.series.columns, columns));

    const std::vector<double>& sweeps = p.series.values[0];
    // With rows at sweeps 10, 20, 30, 40 and a resume at 25, keep is 2 and two rows are dropped:
    // the file is cut at row_ends[1], and the writer goes on from sweep 20.
    size_t keep = 0;  // rows at or before the resume sweep
    while (keep < sweeps.size() && sweeps[keep] <= static_cast<double>(resume_sweep)) ++keep;
    const size_t dropped = sweeps.size() - keep;
    if (dropped > 0)
        note = path + ": dropped " + std::to_string(dropped) + " row" + (dropped == 1 ? "" : "s") + " after sweep " +
               std::to_string(resume_sweep) + " (sweeps " + number_text(sweeps[keep]) + " to " +
               number_text(sweeps.back()) + ") left by an abandoned continuation";
    if (p.unterminated_tail) note += std::string(note.empty() ? path + ": " : "; ") + "dropped an unfinished last line";
    // The cut must come before the file is opened for appending, or the next row would be glued to
    // an unfinished line. With no row to keep, the header alone remains.
    if (dropped > 0 || p.unterminated_tail)
        std::filesystem::resize_file(path, keep > 0 ? p.row_ends[keep - 1] : p.header_end);

    // The limit is the last row kept, not the resume sweep, so a row for the resume sweep can
    // still be appended if the file lacks it.
    TimeSeriesWriter w(path, std::move(columns), keep > 0 ? sweeps[keep - 1] : kNoSweep);
    w.file_ = fopen_own(path, true);
    return w;
}

// Taking the file pointer away from other keeps its destructor from closing the file in use here.
// The moved-from writer must not append again.
TimeSeriesWriter::TimeSeriesWriter(TimeSeriesWriter&& other) noexcept
    : path_(std::move(other.path_)),
      columns_(std::move(other.columns_)),
      file_(std::exchange(other.file_, nullptr)),
      last_sweep_(other.last_sweep_) {}

TimeSeriesWriter::~TimeSeriesWriter() {
    if (file_) std::fclose(file_);
}

void TimeSeriesWriter::append(std::span<const double> row) {
    if (row.size() != columns_.size())
        throw std::invalid_argument("a row of " + std::to_string(row.size()) + " values for " +
                                    std::to_string(columns_.size()) + " columns of " + path_);
    // Written as a negated comparison so that a NaN sweep is refused as well.
    if (!(row[0] > last_sweep_))
        throw std::invalid_argument("sweep " + number_text(row[0]) + " does not follow sweep " +
                                    number_text(last_sweep_) + " in " + path_);
    // The row's text in one buffer (a number, then a comma or the line end).
    line_.resize(row.size() * (kNumberChars + 1));
    // end moves through the buffer, which has room for kNumberChars plus one separator per value.
    // The number of bytes used is its distance from the start.
    char* end = line_.data();
    for (size_t c = 0; c < row.size(); ++c) {
        end = number_chars(row[c], end);
        *end++ = c + 1 < row.size() ? ',' : '\n';
    }
    // The row goes out in one write followed by a flush, so a row cut short is an unfinished last
    // line, the case resume() drops.
    errno = 0;
    if (std::fwrite(line_.data(), 1, static_cast<size_t>(end - line_.data()), file_) !=
            static_cast<size_t>(end - line_.data()) ||
        std::fflush(file_) != 0)
        throw std::runtime_error("cannot write " + path_ + (errno ? std::string(": ") + std::strerror(errno) : ""));
    // Moves on after a successful write only, so a refused or failed row does not advance the
    // sweep.
    last_sweep_ = row[0];
}

}  // namespace quorvex
