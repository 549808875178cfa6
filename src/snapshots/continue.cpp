// _Continue: a snapshot read back into the host's lattice and coordinate table.
//
// The host's arrays are changed only when both files read completely: a first
// pass checks every value of both files, a second pass over the same open
// files stores them.  No second copy of the lattice is kept.
#include "lattice/lattice.h"
#include "library/frame.h"
#include "snapshots/snapshots.h"

namespace qv {

namespace {

// Mirrors the writer: for each x skip to the next line, for each y skip to
// the next line and read 2*edge+1 numbers.  Each site keeps the low 8 bits.
template <bool Store>
bool read_lattice(SnapshotReader& in, uint8_t* lat, int32_t edge) {
    const int32_t n = 2 * edge + 1;
    for (int32_t x = -edge; x <= edge; ++x) {
        in.skip_line();
        for (int32_t y = -edge; y <= edge; ++y) {
            in.skip_line();
            uint8_t* dst = lat + site_offset(x, y, -edge);
            for (int32_t z = 0; z < n; ++z) {
                uint32_t v;
                if (!in.read_unsigned(v)) return false;
                if constexpr (Store) dst[z] = static_cast<uint8_t>(v);
            }
        }
    }
    return true;
}

// Four numbers per segment (x, y, z, kind), then on to the next line.
template <bool Store>
bool read_coords(SnapshotReader& in, _CCC c, int32_t mol, int32_t maxn) {
    for (int32_t m = 1; m <= mol; ++m) {
        for (int32_t s = 1; s <= maxn; ++s) {
            int32_t v[4];
            for (int k = 0; k < 4; ++k)
                if (!in.read_signed(v[k])) return false;
            if constexpr (Store) {
                int32_t* r = row(c, s, m);
                for (int k = 0; k < 4; ++k) r[k] = v[k];
            }
            in.skip_line();
        }
    }
    return true;
}

[[noreturn]] void changed_while_read(const SnapshotReader& in) {
    fatal(ERR_DISK_READ, "file \"" + in.name() + "\" changed while it was read");
}

}  // namespace

void continue_snapshot(int32_t mol, int32_t maxn, int32_t edge, _LLL l, _CCC c, double istep, double jstep,
                       size_t buffer_bytes) {
    const std::string lattice_name = snapshot_name("Lattice_S=", jstep, istep != 0.0, istep);
    const std::string coord_name = snapshot_name("Coord_S=", jstep, istep != 0.0, istep);
    con_line("Reading stored data from: " + lattice_name + " " + coord_name);

    // A file that opened while the other did not is closed when its reader
    // goes out of scope.
    SnapshotReader f1(buffer_bytes), f2(buffer_bytes);
    const bool lattice_open = f1.open(lattice_name);
    const bool coord_open = f2.open(coord_name);
    if (!lattice_open || !coord_open) {
        con_line("File does not exist.");
        return;
    }

    if (!read_lattice<false>(f1, lattice_bytes(l), edge)) {
        con_line(f1.fault());
        return;
    }
    if (!read_coords<false>(f2, c, mol, maxn)) {
        con_line(f2.fault());
        return;
    }

    f1.rewind();
    f2.rewind();
    if (!read_lattice<true>(f1, lattice_bytes(l), edge)) changed_while_read(f1);
    if (!read_coords<true>(f2, c, mol, maxn)) changed_while_read(f2);
    f1.close();
    f2.close();
    con_line("Previous steps will be continued...");
}

}  // namespace qv

extern "C" QV_API void _Continue(int32_t MOL, int32_t MAXN, int32_t EDGE, _LLL L, _CCC C, double ISTEP, double JSTEP) {
    qv::check_arg("_Continue", "MOL", MOL, 0, qv::MAXROWS);
    qv::check_arg("_Continue", "MAXN", MAXN, 0, qv::MAXROWS);
    qv::check_arg("_Continue", "EDGE", EDGE, 0, qv::LL);
    qv::continue_snapshot(MOL, MAXN, EDGE, L, C, ISTEP, JSTEP, qv::SnapshotReader::DEFAULT_BUFFER);
}
