// Text files of the library: buffered output whose every failure is a
// run-time error, whole-file input and line splitting.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "library/console.h"

namespace qv {

// Output file with a large buffer; any failure of create, write or close is a
// run-time error naming the file.
class OutFile {
public:
    enum Mode { Create, Append };
    OutFile(const std::string& name, Mode mode);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    void write(std::string_view text);
    void line(std::string_view text) {
        write(text);
        write(EOL);
    }
    void close();

private:
    std::string name_;
    std::FILE* f_ = nullptr;
};

// Whole-file read for the library's small input files; false when the file
// cannot be opened.
bool read_file(const std::string& name, std::string& out);

// Splits text into lines, accepting LF and CR LF.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = (nl == std::string_view::npos) ? text.size() : nl;
        std::string_view ln = text.substr(pos, end - pos);
        if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
        if (!f(ln)) return;
        if (nl == std::string_view::npos) return;
        pos = nl + 1;
    }
}

}  // namespace qv
