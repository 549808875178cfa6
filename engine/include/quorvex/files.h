// Files a run writes are its own: never followed through a symbolic link,
// never shared with another name by a hard link, never a FIFO or a device;
// files rewritten whole are replaced atomically.
#pragma once

#include <cstdio>
#include <string>

namespace quorvex {

// Empty when `path` is absent or is a regular file with one name; otherwise
// why a run must not write it ("... is a symbolic link", "... has 2 names
// (hard links)", "... is a FIFO").  Uses lstat: a link is never followed.
std::string foreign_file(const std::string& path);

// Opens `path` for writing with O_NOFOLLOW, created with mode 0644 when
// absent, appending or truncating (and readable too when asked); then checks
// what was opened (regular, one name).  Throws std::runtime_error naming the
// file and the cause.
int open_own(const std::string& path, bool append, bool readable = false);
std::FILE* fopen_own(const std::string& path, bool append);

// Replaces `path` by `text`: a temporary file in the same directory,
// written, fsync'ed and renamed over it, then the directory fsync'ed, so that
// a reader or a crash finds the old or the new text, never a part.  A link
// or a foreign file at `path` is refused.  Throws std::runtime_error.
void write_atomically(const std::string& path, const std::string& text);

}  // namespace quorvex
