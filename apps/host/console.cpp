// The host's console: library output to its log, progress lines.
#include "host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

LibraryOutput::~LibraryOutput() {
    if (log_fd_ >= 0) ::close(log_fd_);
    if (saved_fd_ >= 0) ::close(saved_fd_);
}

bool LibraryOutput::open(std::string& error) {
    // Both descriptors stay -1 in this case, which turns Scope into a no-op.
    if (verbose_) return true;
    log_fd_ = ::open(log_name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The copy of standard output gets number 3 or higher, clear of the standard streams. After a
    // failed open it is not attempted, so errno still tells why the log failed.
    saved_fd_ = log_fd_ < 0 ? -1 : ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (log_fd_ < 0 || saved_fd_ < 0) {
        error = "cannot write " + log_name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

LibraryOutput::Scope::Scope(LibraryOutput& out) : out_(out) {
    if (out_.verbose_ || out_.log_fd_ < 0) return;
    // Text already buffered belongs to the old target and must leave before the descriptor
    // changes.
    std::fflush(stdout);
    redirected_ = ::dup2(out_.log_fd_, 1) >= 0;
}

LibraryOutput::Scope::~Scope() {
    if (!redirected_) return;
    // Pushes the library's buffered text into the log before standard output returns. Scopes must
    // not nest: an inner one would restore the original output while the outer still lives.
    std::fflush(stdout);
    ::dup2(out_.saved_fd_, 1);
}

// A terminal ignores period_s. tty_ must be declared before period_s_, whose initializer reads it.
Progress::Progress(double period_s)
    : tty_(isatty(2) != 0), period_s_(tty_ ? 0.25 : period_s), last_(std::chrono::steady_clock::now()) {}

bool Progress::due() const { return seconds_since(last_) >= period_s_; }

void Progress::show(const std::string& text) {
    last_ = std::chrono::steady_clock::now();
    if (!tty_) {
        std::fprintf(stderr, "quorvex-run: %s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    std::string s = "\r" + text;
    // Blanks cover the rest of a longer previous line: 40 characters followed by 35 need 5.
    if (text.size() < width_) s.append(width_ - text.size(), ' ');
    width_ = text.size();
    std::fputs(s.c_str(), stderr);
    std::fflush(stderr);
}

void Progress::clear() {
    if (!tty_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string duration_text(double s) {
    // Examples: 9.5 gives 9.5 s, 90 gives 90 s, 150 gives 2.5 min and 7200 gives 2.0 h.
    if (s < 120) return fixed(s, s < 10 ? 1 : 0) + " s";
    if (s < 7200) return fixed(s / 60, 1) + " min";
    return fixed(s / 3600, 1) + " h";
}

void out_line(const std::string& s) {
    std::fputs(s.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace host
