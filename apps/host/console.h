// quorvex-run's console: the library's own output kept apart from the host's
// lines, and a progress line that shows a run is alive.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace host {

// While a LibraryOutput::Scope lives, the process's standard output goes to
// the log file (the library writes its console lines, and clears the screen,
// through standard output); it is restored when the scope ends.  Verbose:
// the library's output stays on standard output.
class LibraryOutput {
public:
    LibraryOutput(std::string log_name, bool verbose) : log_name_(std::move(log_name)), verbose_(verbose) {}
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // Opens the log for appending; false (with a message) when it cannot.
    bool open(std::string& error);
    const std::string& log_name() const { return log_name_; }
    bool verbose() const { return verbose_; }

    class Scope {
    public:
        explicit Scope(LibraryOutput& out);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LibraryOutput& out_;
        bool redirected_ = false;
    };

private:
    std::string log_name_;
    bool verbose_;
    int log_fd_ = -1;
    int saved_fd_ = -1;
};

// Progress on standard error.  On a terminal: one line rewritten in place, at
// most four times a second.  Elsewhere (a log file): a whole line every
// `period_s` seconds, so that a long run shows it is alive.
class Progress {
public:
    explicit Progress(double period_s);
    bool on_terminal() const { return tty_; }
    // True when a call to show() would print now.
    bool due() const;
    void show(const std::string& text);
    void clear();  // removes the terminal line before other output

private:
    bool tty_;
    double period_s_;
    std::chrono::steady_clock::time_point last_;
    size_t width_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t);
std::string fixed(double v, int decimals);
std::string duration_text(double seconds);  // "12 s", "3.5 min", "2.0 h"

// Writes a line to standard output and flushes it.
void out_line(const std::string& s);

}  // namespace host
