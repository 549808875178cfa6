// _Dump: the lattice box and the coordinate table to text files, copies of
// the run description files and the step counter file.
#include <cerrno>
#include <cstring>

#include "lattice/lattice.h"
#include "library/frame.h"
#include "snapshots/snapshots.h"

namespace qv {

namespace {

// The text " c" of every site code, padded to four bytes so that one
// fixed-size copy writes any of them; `len` is how much of it counts.
struct SiteText {
    char text[4];
    uint8_t len;
};

struct SiteTable {
    SiteText e[256];
    constexpr SiteTable() : e{} {
        for (int c = 0; c < 256; ++c) {
            SiteText& t = e[c];
            t.text[0] = ' ';
            t.text[1] = t.text[2] = t.text[3] = ' ';
            if (c >= 100) {
                t.text[1] = static_cast<char>('0' + c / 100);
                t.text[2] = static_cast<char>('0' + c / 10 % 10);
                t.text[3] = static_cast<char>('0' + c % 10);
                t.len = 4;
            } else if (c >= 10) {
                t.text[1] = static_cast<char>('0' + c / 10);
                t.text[2] = static_cast<char>('0' + c % 10);
                t.len = 3;
            } else {
                t.text[1] = static_cast<char>('0' + c);
                t.len = 2;
            }
        }
    }
};

constexpr SiteTable SITE_TEXT;

// Output staging buffer in front of an OutFile: text is assembled here and
// handed over in large pieces.
class Staging {
public:
    Staging(OutFile& f, size_t bytes) : f_(f), buf_(new char[bytes]), cap_(bytes), p_(buf_.get()) {}
    // Makes room for at least `need` bytes (need <= capacity).
    char* reserve(size_t need) {
        if (static_cast<size_t>(buf_.get() + cap_ - p_) < need) flush();
        return p_;
    }
    void commit(char* end) { p_ = end; }
    void put(std::string_view s) {
        char* q = reserve(s.size());
        std::memcpy(q, s.data(), s.size());
        p_ = q + s.size();
    }
    void flush() {
        f_.write(std::string_view(buf_.get(), static_cast<size_t>(p_ - buf_.get())));
        p_ = buf_.get();
    }

private:
    OutFile& f_;
    std::unique_ptr<char[]> buf_;
    size_t cap_;
    char* p_;
};

// The longest single piece put into the staging buffer: one lattice row with
// its line end, or one coordinate line.
size_t largest_piece(int32_t edge) {
    const size_t row = static_cast<size_t>(2 * edge + 1) * 4 + EOL.size();
    const size_t coord_line = 4 * 12 + EOL.size();
    return row > coord_line ? row : coord_line;
}

void write_lattice(Staging& out, const uint8_t* lat, int32_t edge) {
    const int32_t n = 2 * edge + 1;
    const size_t row_bytes = static_cast<size_t>(n) * 4 + EOL.size();
    for (int32_t x = -edge; x <= edge; ++x) {
        out.put(EOL);
        for (int32_t y = -edge; y <= edge; ++y) {
            char* q = out.reserve(row_bytes);
            std::memcpy(q, EOL.data(), EOL.size());
            q += EOL.size();
            const uint8_t* src = lat + site_offset(x, y, -edge);
            for (int32_t z = 0; z < n; ++z) {
                const SiteText& t = SITE_TEXT.e[src[z]];
                std::memcpy(q, t.text, 4);
                q += t.len;
            }
            out.commit(q);
        }
    }
}

void write_coords(Staging& out, _CCC c, int32_t mol, int32_t maxn) {
    const size_t line_bytes = 4 * 12 + EOL.size();
    for (int32_t m = 1; m <= mol; ++m) {
        for (int32_t s = 1; s <= maxn; ++s) {
            const int32_t* r = row(c, s, m);
            char* q = out.reserve(line_bytes);
            for (int k = 0; k < 4; ++k) q = put_field5(q, r[k]);
            std::memcpy(q, EOL.data(), EOL.size());
            out.commit(q + EOL.size());
        }
    }
}

// Line-by-line copy of a run description file: every line, empty ones too,
// followed by a line end; an empty source gives an empty copy.
void copy_lines(const std::string& source, const std::string& target) {
    std::string text;
    if (!read_file(source, text)) {
        const int err = errno;
        fatal(err == ENOENT || err == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED,
              "cannot open file \"" + source + "\" for reading (" + std::strerror(err) + ")");
    }
    OutFile out(target, OutFile::Create);
    std::string copy;
    copy.reserve(text.size() + 64);
    for_each_line(text, [&](std::string_view ln) {
        copy.append(ln);
        copy.append(EOL);
        return true;
    });
    out.write(copy);
    out.close();
}

}  // namespace

void dump_snapshot(int32_t mol, int32_t maxn, int32_t edge, _LLL l, _CCC c, double istep, double jstep, int32_t wsk,
                   size_t buffer_bytes) {
    const std::string lattice_name = snapshot_name("Lattice_S=", jstep, wsk != 0, istep);
    const std::string coord_name = snapshot_name("Coord_S=", jstep, wsk != 0, istep);
    con_write("Dumping...");

    // The lattice file and the coordinate file are open together.
    OutFile f1(lattice_name, OutFile::Create);
    OutFile f2(coord_name, OutFile::Create);
    const size_t piece = largest_piece(edge);
    {
        Staging out(f1, buffer_bytes > piece ? buffer_bytes : piece);
        write_lattice(out, lattice_bytes(l), edge);
        out.flush();
    }
    {
        Staging out(f2, buffer_bytes > piece ? buffer_bytes : piece);
        write_coords(out, c, mol, maxn);
        out.flush();
    }
    f1.close();
    f2.close();

    copy_lines("_init.dat", "_init.txt");
    copy_lines("_strategy.dat", "_blueprint.txt");

    OutFile number("number.txt", OutFile::Create);
    number.write(fmt_fixed(istep, 30, 0));
    number.close();

    con_line("done.");
}

}  // namespace qv

extern "C" QV_API void _Dump(int32_t MOL, int32_t MAXN, int32_t EDGE, _LLL L, _CCC C, double ISTEP, double JSTEP,
                             int32_t WSK) {
    qv::check_arg("_Dump", "MOL", MOL, 0, qv::MAXROWS);
    qv::check_arg("_Dump", "MAXN", MAXN, 0, qv::MAXROWS);
    qv::check_arg("_Dump", "EDGE", EDGE, 0, qv::LL);
    qv::dump_snapshot(MOL, MAXN, EDGE, L, C, ISTEP, JSTEP, WSK, qv::DUMP_BUFFER);
}
