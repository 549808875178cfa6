// Shared pieces of the fuzz harnesses (see harness.h).
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qvfuzz {

namespace {
// Held in a function so the string is constructed on first use, before the exit handler that reads
// it is registered; exit then runs that handler before destroying the string.
std::string& private_dir() {
    static std::string dir;
    return dir;
}
const char* const kConsole = "console.txt";

void remove_private_directory() {
    std::error_code ec;
    std::filesystem::remove_all(private_dir(), ec);
}
}  // namespace

Arrays& arrays() {
    static Arrays a{static_cast<_LLL>(std::calloc(1, sizeof(_LATTICE))),
                    static_cast<_CCC>(std::calloc(1, sizeof(QV_COORD)))};
    if (!a.L || !a.C) finding("cannot allocate the host arrays");
    return a;
}

void enter_private_directory() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char name[] = "/tmp/qvfuzz_XXXXXX";
    if (!mkdtemp(name)) finding("cannot create a working directory");
    private_dir() = name;
    std::atexit(remove_private_directory);
    if (chdir(name) != 0) finding("cannot enter the working directory");
    const int in = open("/dev/null", O_RDONLY);
    // O_APPEND matters to take_console: after its truncation the next write lands at offset 0, not
    // at the old offset behind a gap of zero bytes.
    const int out = open(kConsole, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) finding("cannot redirect the console");
    close(in);
    close(out);
}

std::string take_console() {
    // Text still in the stdio buffer would otherwise miss this read and turn up in the next call's
    // result.
    std::fflush(stdout);
    std::ifstream f(kConsole, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    if (ftruncate(1, 0) != 0) finding("cannot truncate the console file");
    return s.str();
}

void write_file(const std::string& name, std::string_view data) {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) finding("cannot write " + name);
}

void remove_file(const std::string& name) { std::remove(name.c_str()); }

void finding(const std::string& what) {
    std::cerr << "FUZZ FINDING: " << what << std::endl;
    // abort skips the atexit handlers, so the private directory stays on disk after a finding.
    std::abort();
}

}  // namespace qvfuzz
