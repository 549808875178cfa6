// Files a run writes are its own (see quorvex/files.h).
#include "quorvex/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvex {

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a regular file";
}

// An empty result means the file may be written; otherwise it is the message for the user.
std::string why_not_own(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return path + " is " + kind_of(st.st_mode) + ", not a regular file of this run";
    if (st.st_nlink > 1)
        return path + " has " + std::to_string(st.st_nlink) +
               " names (hard links): writing it would change a file outside this run";
    return "";
}

// The error number is an argument because calls made in between, such as close(), can change
// errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// The directory to sync after a rename: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// lstat() looks at a link itself, where stat() would report its target. A path that does not exist
// yet is no obstacle, but any other failure is returned as a reason.
std::string foreign_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    return why_not_own(path, st);
}

int open_own(const std::string& path, bool append, bool readable) {
    const std::string before = foreign_file(path);  // a FIFO or a directory would not even open
    if (!before.empty()) throw std::runtime_error(before);
    // O_TRUNC is left out because it would empty a file with several names before the check below
    // could refuse it.
    const int flags =
        (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == ELOOP) throw std::runtime_error(path + " is a symbolic link, not a regular file of this run");
        fail("cannot write", path, errno);
    }
    // Checks again on the descriptor, since the path may have come to name another file after the
    // first look. Only a file that passes is emptied.
    struct stat st {};
    std::string why = ::fstat(fd, &st) != 0 ? path + ": " + std::strerror(errno) : why_not_own(path, st);
    if (why.empty() && !append && ::ftruncate(fd, 0) != 0) why = "cannot write " + path + ": " + std::strerror(errno);
    if (!why.empty()) {
        ::close(fd);
        throw std::runtime_error(why);
    }
    // Blocking from here on (O_NONBLOCK only kept a FIFO from stopping the open).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The stream owns the descriptor, so fclose() closes both. "wb" does not truncate through
// fdopen(); open_own() has already done so.
std::FILE* fopen_own(const std::string& path, bool append) {
    const int fd = open_own(path, append);
    std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        fail("cannot write", path, e);
    }
    return f;
}

void write_atomically(const std::string& path, const std::string& text) {
    const std::string why = foreign_file(path);
    if (!why.empty()) throw std::runtime_error(why);
    // The temporary file lies beside the target because rename() cannot cross file systems. Until
    // the rename, path keeps its old content whole.
    std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());  // a leftover of a killed process of the same id
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write", temporary, errno);
    size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        // write() may take only part of the text, so the loop goes on from what was written; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write", path, error);
    }
    const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);  // the rename itself on disk; not every file system allows it
        ::close(dir);
    }
}

}  // namespace quorvex
