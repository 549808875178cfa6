/*
 * Reduces a time series to one estimate and one drift measure per column other than "sweep", and
 * renders these with a run's parameters as JSON text. Both reductions count the leading rows up to
 * the equilibration sweep in the same way and return name and value pairs in column order. One
 * object template turns such pairs into JSON, given a formatter for the value. The whole text is
 * built in memory before it goes to the atomic file write.
 */
#include "quorvex/summary.h"

#include "quorvex/files.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "number_text.h"

namespace quorvex {

namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, a byte of 0x80 or above would be negative and pass the c < 0x20
        // test below; the cast prevents that, so UTF-8 bytes are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string json_value(const ParameterValue& v) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return json_string(s); }
        std::string operator()(double d) const { return json_number(d); }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
    };
    // The overload follows the type held, so an int64_t prints with all its digits instead of
    // passing through double.
    return std::visit(Visitor{}, v);
}

std::string json_estimate(const Estimate& e) {
    return "{\"mean\": " + json_number(e.mean) + ", \"error\": " + json_number(e.error) +
           ", \"naive_error\": " + json_number(e.naive_error) + ", \"tau\": " + json_number(e.tau) +
           ", \"tau_error\": " + json_number(e.tau_error) + ", \"samples\": " + std::to_string(e.samples) +
           ", \"blocks\": " + std::to_string(e.blocks) + ", \"trustworthy\": " + (e.trustworthy ? "true" : "false") +
           "}";
}

std::string json_drift(const Drift& d) {
    return std::string("{\"from_sweep\": ") +
           (d.stationary_from_sweep ? json_number(*d.stationary_from_sweep) : std::string("null")) +
           ", \"halves_z\": " + json_number(d.halves_z) + "}";
}

// Members "key": value, one per line at the given indent, as an object.
template <class Range, class Format>
std::string json_object(const Range& members, const std::string& indent, Format format) {
    if (members.empty()) return "{}";
    std::string out = "{";
    // The separator goes before each member, a bare line end first and a comma with a line end
    // after that, so the last member has no trailing comma.
    const char* sep = "\n";
    for (const auto& [key, value] : members) {
        out += sep + indent + "  " + json_string(key) + ": " + format(value);
        sep = ",\n";
    }
    return out + "\n" + indent + "}";
}

}  // namespace

// JSON has no spelling for NaN or infinity, hence null.
std::string json_number(double v) { return std::isfinite(v) ? number_text(v) : "null"; }

std::vector<std::pair<std::string, Estimate>> summarize(const TimeSeries& series, int64_t equilibration_sweeps) {
    const std::vector<double>& sweeps = series.column("sweep");
    // Relies on ascending sweeps. With sweeps 10, 20, 30 and equilibration_sweeps 20, first
    // becomes 2 and just the row of sweep 30 counts. If no row is later, first equals the row
    // count and estimate() gets an empty span.
    size_t first = 0;
    while (first < sweeps.size() && sweeps[first] <= static_cast<double>(equilibration_sweeps)) ++first;
    std::vector<std::pair<std::string, Estimate>> out;
    for (size_t c = 0; c < series.columns.size(); ++c) {
        if (series.columns[c] == "sweep") continue;
        const std::vector<double>& v = series.values[c];
        out.emplace_back(series.columns[c], estimate(std::span<const double>(v).subspan(first)));
    }
    return out;
}

// The two measures see different rows: stationarity() gets the whole column, equilibration
// included, while halves_difference() gets the rows after the cut, non-finite values included.
std::vector<std::pair<std::string, Drift>> drift(const TimeSeries& series, int64_t equilibration_sweeps) {
    const std::vector<double>& sweeps = series.column("sweep");
    size_t first = 0;
    while (first < sweeps.size() && sweeps[first] <= static_cast<double>(equilibration_sweeps)) ++first;
    std::vector<std::pair<std::string, Drift>> out;
    for (size_t c = 0; c < series.columns.size(); ++c) {
        if (series.columns[c] == "sweep") continue;
        const std::vector<double>& v = series.values[c];
        // Rows with a non-finite value are left out, so the stationary
        // stretch's first sample is counted among the finite rows.
        std::vector<double> finite, finite_sweeps;
        for (size_t i = 0; i < v.size(); ++i)
            if (std::isfinite(v[i])) {
                finite.push_back(v[i]);
                finite_sweeps.push_back(sweeps[i]);
            }
        Drift d;
        const Stationarity st = stationarity(finite);
        // st.from indexes the finite rows, not the column. For values NaN, 5, 6 at sweeps 10, 20,
        // 30, index 0 means sweep 20. Without a stretch the field stays unset and prints as null.
        if (st.from) d.stationary_from_sweep = finite_sweeps[*st.from];
        d.halves_z = halves_difference(std::span<const double>(v).subspan(first));
        out.emplace_back(series.columns[c], d);
    }
    return out;
}

// "equilibrated" and "stationary" are left out when unset or empty, whereas "parameters" and
// "results" are always there, as {} when they have no members.
std::string summary_json(const RunSummary& s) {
    return "{\n  \"version\": " + json_string(s.version) + ",\n  \"library\": " + json_string(s.library) +
           ",\n  \"seed\": " + std::to_string(s.seed) + ",\n  \"temperature\": " + json_number(s.temperature) +
           (s.equilibrated ? std::string(",\n  \"equilibrated\": ") + (*s.equilibrated ? "true" : "false") : "") +
           ",\n  \"parameters\": " + json_object(s.parameters, "  ", json_value) +
           ",\n  \"results\": " + json_object(s.results, "  ", json_estimate) +
           (s.stationary.empty() ? std::string()
                                 : ",\n  \"stationary\": " + json_object(s.stationary, "  ", json_drift)) +
           "\n}\n";
}

void write_summary_json(const std::string& path, const RunSummary& s) { write_atomically(path, summary_json(s)); }

}  // namespace quorvex
