// Text files of the library: buffered output with checked errors, whole-file input.
#include <cerrno>
#include <cstring>

#include "library/errors.h"
#include "library/text_files.h"

namespace qv {

namespace {
int open_error_code(int err) {
    if (err == ENOENT || err == ENOTDIR) return ERR_FILE_NOT_FOUND;
    return ERR_ACCESS_DENIED;
}
}  // namespace

OutFile::OutFile(const std::string& name, Mode mode) : name_(name) {
    // Binary modes keep the C library from translating line ends, so the bytes land as passed to
    // write(). Create empties an existing file, while Append keeps its contents.
    f_ = std::fopen(name.c_str(), mode == Create ? "wb" : "ab");
    if (!f_) {
        // Saved at once, because building the message may call functions that change errno.
        int err = errno;
        fatal(open_error_code(err), std::string(mode == Create ? "cannot create file \"" : "cannot open file \"") +
                                        name + "\" for " + (mode == Create ? "writing" : "appending") + " (" +
                                        std::strerror(err) + ")");
    }
    // Must come before the first write to the stream; the null pointer lets the C library allocate
    // the 1 MiB buffer.
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
}

OutFile::~OutFile() {
    // The result of this fclose is dropped, so only an explicit close() reports a failed final
    // flush.
    if (f_) std::fclose(f_);
}

void OutFile::write(std::string_view text) {
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), f_) != text.size())
        fatal(ERR_DISK_WRITE, "cannot write file \"" + name_ + "\" (" + std::strerror(errno) + ")");
}

void OutFile::close() {
    if (!f_) return;
    std::FILE* f = f_;
    // Cleared before closing, so a repeated close() or the destructor cannot close the stream
    // twice.
    f_ = nullptr;
    if (std::fclose(f) != 0)
        fatal(ERR_DISK_WRITE, "cannot write file \"" + name_ + "\" (" + std::strerror(errno) + ")");
}

bool read_file(const std::string& name, std::string& out) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and needs the
    // stream still open.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) fatal(ERR_DISK_READ, "cannot read file \"" + name + "\"");
    return true;
}

}  // namespace qv
