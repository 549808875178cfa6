// Run description of quorvex-run and quorvex-run-mpi: reading, defaults, overrides and checks.
#include "quorvex/description.h"

#include "quorvex/params.h"
#include "quorvex/system.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <utility>

namespace quorvex {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Fills up to 8 characters and adds one blank, so the labels of short numbers start in the same
// column: "0.5" gets five blanks plus one. A number of 8 or more characters is kept whole and
// still parted from its label.
std::string padded(const std::string& number) {
    std::string s = number;
    if (s.size() < 8) s.resize(8, ' ');
    return s + " ";
}

std::string line_name(const char* file, size_t index, const char* label) {
    return std::string(file) + ", line " + std::to_string(index + 1) + " (" + label + ")";
}

// Reads the leading numbers of the first `count` lines.
bool leading_numbers(const std::string& text, const char* file, const std::vector<const Param*>& params,
                     std::vector<NumberLine>& out, std::string& error) {
    // Lines go with parameters by position alone: the label in the text is not compared, and lines
    // past the last parameter are ignored.
    std::vector<std::string> lines = split_lines(text);
    out.clear();
    for (size_t i = 0; i < params.size(); ++i) {
        const char* const label = params[i]->label;
        if (i >= lines.size()) {
            error = std::string(file) + " has " + std::to_string(lines.size()) +
                    (lines.size() == 1 ? " line" : " lines") + "; line " + std::to_string(i + 1) + " (" + label +
                    ") is missing";
            return false;
        }
        NumberLine nl;
        std::string why;
        if (!split_number_line(lines[i], nl, why)) {
            error = line_name(file, i, label) + ": " + why;
            return false;
        }
        out.push_back(nl);
    }
    return true;
}

// Replaces the number of one line, keeping its blanks and its label.
std::string with_number(const std::string& line, const std::string& number) {
    NumberLine nl;
    std::string why;
    // A blank line has no number to replace, so it becomes the padded number alone, without a
    // label.
    if (!split_number_line(line, nl, why)) return padded(number);
    std::string after = nl.after;
    // Keep the label in its column where the new number is shorter.
    if (number.size() < nl.number.size() && !after.empty())
        after.insert(0, nl.number.size() - number.size(), ' ');
    else if (number.size() > nl.number.size() && after.size() > 1 && is_blank(after[0]) && is_blank(after[1])) {
        // A longer number takes its extra width from the blanks behind it but leaves at least one
        // before the label. Putting "1000" for "5" before three blanks drops min(3, 3 - 1) = 2 of
        // them, so the label moves by one column only.
        size_t drop = std::min(number.size() - nl.number.size(), after.find_first_not_of(" \t") - 1);
        after.erase(0, drop);
    }
    return nl.before + number + after;
}

// Joins lines back with the line end the text used (CR LF or LF), keeping a
// final line end when the text had one.
std::string join_like(const std::vector<std::string>& lines, const std::string& text) {
    // One CR LF anywhere makes every joined line end in CR LF, so a text of mixed line ends comes
    // out uniform.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const bool final_eol = !text.empty() && text.back() == '\n';
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        s += lines[i];
        if (i + 1 < lines.size() || final_eol) s += eol;
    }
    return s;
}

}  // namespace

// A final line end does not open another line: "a\nb\n" gives two lines, "a\n\n" gives "a" and an
// empty one, and an empty text gives none. The CR of a CR LF is dropped, which is why join_like()
// looks at the text again to restore it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string ln = text.substr(pos, end - pos);
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        lines.push_back(ln);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// Cuts the line into leading blanks, the first run of other characters, and the rest, so that
// before + number + after is the line again. Whether the middle part is a number is not tested
// here; the parameter's read() decides that. On a blank line, out is left as it was.
bool split_number_line(const std::string& line, NumberLine& out, std::string& error) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) {
        error = "the line is empty; it must start with a number";
        return false;
    }
    size_t j = i;
    while (j < line.size() && !is_blank(line[j])) ++j;
    out.before = line.substr(0, i);
    out.number = line.substr(i, j - i);
    out.after = line.substr(j);
    return true;
}

std::string default_init_text(const Description& d) {
    std::string s;
    for (const Param* p : parameters_of(RunFile::init)) s += padded(p->text(d)) + p->file_label + "\n";
    return s;
}

std::string default_strategy_text(const Description& d) {
    const std::vector<const Param*> strategy = parameters_of(RunFile::strategy);
    std::string s;
    for (int k = 0; k < 8; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", d.strategy[k]);
        double back = 0;
        // Two decimals are used only if they read back as exactly the same double: 0.25 is written
        // "0.25", while 0.125 would lose a digit and goes through format_real() instead.
        std::string number =
            (parse_real(buf, back) && back == d.strategy[k]) ? std::string(buf) : format_real(d.strategy[k]);
        s += padded(number) + strategy[k]->file_label + "\n";
    }
    return s;
}

namespace {

// "_init.dat" or "_strategy.dat": a number at the start of every line, each
// read by its parameter.
bool parse_numbers(RunFile file, const std::string& text, Description& d, std::string& error) {
    // Every parameter needs its line here. All lines are split before the first value is read, so
    // a missing or blank line leaves d alone; a number that does not read stops the loop with the
    // earlier values already in d.
    const std::vector<const Param*> params = parameters_of(file);
    std::vector<NumberLine> lines;
    if (!leading_numbers(text, file_name(file), params, lines, error)) return false;
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& t = lines[i].number;
        if (!params[i]->read(t, d)) {
            error = line_name(file_name(file), i, params[i]->label) + ": \"" + t + "\" is not a " +
                    (params[i]->kind == ParamKind::real ? "real" : "whole") + " number";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_init(const std::string& text, Description& d, std::string& error) {
    return parse_numbers(RunFile::init, text, d, error);
}

bool parse_strategy(const std::string& text, Description& d, std::string& error) {
    return parse_numbers(RunFile::strategy, text, d, error);
}

// Unlike the other two files, this one may end early: parameters without a line keep what d
// already holds, so an empty text succeeds. A blank line before that end is still an error.
bool parse_run(const std::string& text, Description& d, std::string& error) {
    const std::vector<const Param*> params = parameters_of(RunFile::run);
    const std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size() && i < params.size(); ++i) {
        NumberLine nl;
        std::string why;
        if (!split_number_line(lines[i], nl, why)) {
            error = line_name("_run.dat", i, params[i]->label) + ": " + why;
            return false;
        }
        if (!params[i]->read(nl.number, d)) {
            error = line_name("_run.dat", i, params[i]->label) + ": \"" + nl.number + "\" does not read as one";
            return false;
        }
    }
    return true;
}

std::string default_run_text(const Description& d) {
    std::string s;
    for (const Param* p : parameters_of(RunFile::run)) s += padded(p->text(d)) + p->file_label + "\n";
    return s;
}

// Reads the text into a fresh Description and touches only the lines whose value differs from d,
// so labels and spacing edited by hand survive. A text that does not parse is replaced as a whole
// by default_run_text().
std::string rewrite_run(const std::string& text, const Description& d) {
    const std::vector<const Param*> params = parameters_of(RunFile::run);
    std::vector<std::string> lines = split_lines(text);
    Description old;
    std::string error;
    if (!parse_run(text, old, error)) return default_run_text(d);
    for (size_t i = 0; i < params.size(); ++i) {
        // Values are compared as they would be written, so "1.0" in the file is not rewritten
        // merely because text() spells the same value differently.
        const std::string now = params[i]->text(d);
        if (i >= lines.size())  // a file that ends early gains the lines it lacks
            lines.push_back(padded(now) + params[i]->file_label);
        else if (now != params[i]->text(old))
            lines[i] = with_number(lines[i], now);
    }
    // An empty text has no line end to copy; "\n" stands in for it, so the new file uses LF and
    // ends with one.
    return join_like(lines, text.empty() ? std::string("\n") : text);
}

// The sweep range, the seed and the library's name come from the caller, since d does not decide
// them; the equilibration length is worked out for this last_sweep.
RunSummary run_summary(const Description& d, int64_t first_sweep, int64_t last_sweep, uint64_t seed,
                       const std::string& library) {
    RunSummary s;
    record_parameters(d, s);
    s.parameters["first_sweep"] = first_sweep;
    s.parameters["last_sweep"] = last_sweep;
    s.parameters["equilibration_sweeps"] = equilibration_sweeps(d, last_sweep);
    s.seed = seed;
    s.temperature = d.temperature;
    s.library = library;
    return s;
}

std::string rewrite_init(const std::string& text, const Description& d) {
    std::vector<std::string> lines = split_lines(text);
    Description old;
    std::string error;
    if (!parse_init(text, old, error)) return default_init_text(d);
    const std::vector<const Param*> params = parameters_of(RunFile::init);
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string now = params[i]->text(d);
        // parse_init() succeeded, so the text has a line for each parameter and lines[i] exists.
        if (now != params[i]->text(old)) lines[i] = with_number(lines[i], now);
    }
    return join_like(lines, text);
}

std::string rewrite_strategy(const std::string& text, const Description& d) {
    std::vector<std::string> lines = split_lines(text);
    Description old;
    std::string error;
    if (!parse_strategy(text, old, error)) return default_strategy_text(d);
    // Compares the numbers themselves, not their text, so an unchanged value keeps its spelling.
    // The new number needs no padding, as with_number() adjusts the blanks behind it.
    for (size_t k = 0; k < 8; ++k)
        if (d.strategy[k] != old.strategy[k]) lines[k] = with_number(lines[k], format_real(d.strategy[k]));
    return join_like(lines, text);
}

}  // namespace quorvex
