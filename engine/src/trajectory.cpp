/*
 * Keeps a run's trajectory in three files: a data file with atom types and bonds, a dump that
 * grows by one frame per due sweep, and a state file that logs the shifts of folded molecules. A
 * frame's unwrapped coordinates are the table's plus the shifts added up per molecule, so paths
 * stay continuous when the run folds chains back. start() writes the three files; record() and
 * folded() then append, and neither may go back in sweeps. resume() replays the logged shifts,
 * checks the files against the run's box and only then cuts off what lies after the resume sweep.
 */
#include "quorvex/trajectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <system_error>
#include <utility>

#include "quorvex/files.h"

namespace quorvex {
namespace fs = std::filesystem;

namespace {

// The most molecules a frame can hold: the table's columns.
constexpr int32_t kMaxMolecules = 1000;

// Both strings are compared exactly on resume, so changing either makes existing trajectories
// unusable.
const char* const kStateTitle = "Quorvex trajectory state";
const char* const kAtomsHeader = "ITEM: ATOMS id mol type xu yu zu x y z ix iy iz";

// The longest int64_t takes 20 characters with its sign, so the conversion fits and its error code
// needs no test.
void put(std::string& out, int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// "-5.5 5.5" for EDGE 5: the faces of the box, half a site beyond the outer sites.
std::string bounds(int32_t edge) { return "-" + std::to_string(edge) + ".5 " + std::to_string(edge) + ".5"; }

std::string describe(const Sizes& s) {
    return std::to_string(s.molecules) + " molecules of " + std::to_string(s.segments) + " segments, EDGE " +
           std::to_string(s.edge);
}

std::string data_title(const Sizes& s) { return "LAMMPS data file of a Quorvex run: " + describe(s); }

// Everything of the data file before the atom lines; fixed by the sizes.
std::string data_header(const Sizes& s) {
    // 10 molecules of 5 segments give 50 atoms and 40 bonds. read_data_types() builds this text
    // again and compares it line by line, so a change here also makes existing data files fail on
    // resume.
    const std::string b = bounds(s.edge);
    return data_title(s) + "\n\n" + std::to_string(s.segment_count()) + " atoms\n" +
           std::to_string(int64_t{s.molecules} * (s.segments - 1)) + " bonds\n2 atom types\n1 bond types\n\n" + b +
           " xlo xhi\n" + b + " ylo yhi\n" + b + " zlo zhi\n\nMasses\n\n1 1\n2 1\n\nAtoms # molecular\n\n";
}

// Ten words in five name and value pairs; read_state() expects these names in this order.
std::string state_sizes_line(const Sizes& s, int64_t every, int64_t first) {
    return "molecules " + std::to_string(s.molecules) + " segments " + std::to_string(s.segments) + " edge " +
           std::to_string(s.edge) + " every " + std::to_string(every) + " start " + std::to_string(first);
}

// One logged shift: the sweep it happened at, the molecule counted from 1, and the sites to add to
// that molecule's offset along x, y and z.
struct Fold {
    int64_t sweep = 0;
    int32_t molecule = 0;
    Shift by{};
};

// "fold 200 3 11 0 -11" adds 11 sites in x and takes 11 off in z for molecule 3 at sweep 200, one
// box side each for EDGE 5.
std::string fold_line(const Fold& f) {
    std::string line = "fold ";
    put(line, f.sweep);
    line += ' ';
    put(line, f.molecule);
    for (int64_t v : f.by) {
        line += ' ';
        put(line, v);
    }
    return line + "\n";
}

// Gives the whole file, for start() without folds and for resume() with those it keeps. In
// between, folded() appends lines of the same form.
std::string state_text(const Sizes& s, int64_t every, int64_t first, const std::vector<Fold>& folds) {
    std::string text = std::string(kStateTitle) + "\n" + state_sizes_line(s, every, first) + "\n";
    for (const Fold& f : folds) text += fold_line(f);
    return text;
}

// ": <the system's reason>" after a failed write, when the stream left one.
std::string cause(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

void write_file(const fs::path& path, const std::string& text) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test flushes the buffer, so an error that shows up only then is caught
    // too. A failed open also ends in the throw, as the stream stays in its failed state.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string() + cause(errno));
}

// One atom's coordinates: unwrapped (for a dump frame only), wrapped into
// the box, image flags.
void put_position(std::string& out, const std::array<int64_t, 3>& u, int32_t edge, bool with_unwrapped) {
    // For edge 5 the side is 11: u = 13 wraps to 2 with image 1, and u = -7 wraps to 4 with image
    // -1. The division is exact, because u and w differ by whole sides.
    const int64_t side = 2 * int64_t{edge} + 1;
    int64_t w[3];
    for (int k = 0; k < 3; ++k) w[k] = fold(u[k], edge);
    if (with_unwrapped)
        for (int k = 0; k < 3; ++k) out += ' ', put(out, u[k]);
    for (int k = 0; k < 3; ++k) out += ' ', put(out, w[k]);
    for (int k = 0; k < 3; ++k) out += ' ', put(out, (u[k] - w[k]) / side);
}

// The atom types of the trajectory: those of the data file's molecules
// (types[(m-1)*segments + a - 1] of atom a of molecule m), and for the rows
// a grand-canonical run fills beyond them the pattern every molecule is
// grown with, heads first (segments 1 ... heads type 2, the rest type 1).
class AtomTypes {
public:
    // Keeps a reference to data, so the vector must outlive this object.
    AtomTypes(const std::vector<int32_t>& data, const Sizes& box) : data_(data), n_(box.segments) {
        grown_.assign(static_cast<size_t>(n_), 1);
        // Bounded by n_ as well, because check_arguments() does not test the number of heads.
        for (int32_t a = 0; a < box.heads && a < n_; ++a) grown_[static_cast<size_t>(a)] = 2;
    }
    // Types of atoms 1 ... segments of molecule m.
    const int32_t* of(int32_t m) const {
        // With 2 molecules of 5 segments in the data file there are 10 types; molecule 3 would
        // start at index 10 and so gets the grown pattern.
        const int64_t first = int64_t{m - 1} * n_;
        return first < static_cast<int64_t>(data_.size()) ? data_.data() + first : grown_.data();
    }

private:
    const std::vector<int32_t>& data_;
    int32_t n_;
    std::vector<int32_t> grown_;
};

// Whether molecule m's rows read in reverse against its atom types.  A
// pattern that reads the same both ways counts as not reversed.
bool reversed(const BoxView& box, int32_t m, const AtomTypes& types) {
    const int32_t n = box.sizes.segments;
    const int32_t* t = types.of(m);
    // Both readings are followed in one pass. Against types 2 1 1, rows 2 1 1 read forward and
    // rows 1 1 2 backward, while 1 2 1 fits neither and throws.
    bool forward = true, backward = true;
    for (int32_t s = 1; s <= n; ++s) {
        const int32_t k = box.kind(m, s);
        forward = forward && k == t[s - 1];
        backward = backward && k == t[n - s];
    }
    if (forward) return false;
    if (backward) return true;
    throw TrajectoryError("molecule " + std::to_string(m) +
                          ": its segment kinds read neither as in the trajectory's topology nor reversed");
}

// The ATOMS lines of one configuration, atoms in id order: molecules
// 1 ... M of the box, whatever their number.  A molecule without an offset
// (a row no fold has reached) has none.
std::string atom_lines(const BoxView& box, const std::vector<Shift>& offsets, const std::vector<int32_t>& data_types,
                       bool with_unwrapped) {
    const Sizes& s = box.sizes;
    const AtomTypes types(data_types, s);
    // A local of the whole function, since off below may be bound to it.
    const Shift none{0, 0, 0};
    std::string out;
    out.reserve(static_cast<size_t>(s.segment_count()) * 48);
    int64_t id = 0;
    for (int32_t m = 1; m <= s.molecules; ++m) {
        const bool back = reversed(box, m, types);
        const Shift& off = static_cast<size_t>(m - 1) < offsets.size() ? offsets[static_cast<size_t>(m - 1)] : none;
        const int32_t* t = types.of(m);
        for (int32_t a = 1; a <= s.segments; ++a) {
            // In a reversed molecule of 5 segments, atom 2 is read from row 4. An atom thus keeps
            // its id, type and bonds when the table holds the chain from its other end.
            const int32_t row = back ? s.segments + 1 - a : a;
            const std::array<int64_t, 3> u{box.x(m, row) + off[0], box.y(m, row) + off[1], box.z(m, row) + off[2]};
            // Ids run on over the molecules, so atom a of molecule m has id (m - 1) * segments +
            // a. The bonds and read_data_types() count on this.
            put(out, ++id);
            out += ' ';
            put(out, m);
            out += ' ';
            put(out, t[a - 1]);
            put_position(out, u, s.edge, with_unwrapped);
            out += '\n';
        }
    }
    return out;
}

// The nine header lines must match those scan_dump() expects. resume() also builds a frame again
// to compare it byte for byte with the dump, so the text may depend on nothing but the arguments.
std::string frame_text(int64_t sweep, const BoxView& box, const std::vector<Shift>& offsets,
                       const std::vector<int32_t>& types) {
    const std::string b = bounds(box.sizes.edge);
    std::string head = "ITEM: TIMESTEP\n";
    put(head, sweep);
    head += "\nITEM: NUMBER OF ATOMS\n";
    put(head, box.sizes.segment_count());
    head += "\nITEM: BOX BOUNDS pp pp pp\n" + b + "\n" + b + "\n" + b + "\n" + kAtomsHeader + "\n";
    return head + atom_lines(box, offsets, types, true);
}

std::string data_text(const BoxView& box, const std::vector<Shift>& offsets, const std::vector<int32_t>& types) {
    const Sizes& s = box.sizes;
    std::string text = data_header(s) + atom_lines(box, offsets, types, false);
    // Without a bond the section is left out altogether, heading included.
    if (s.segments < 2 || s.molecules == 0) return text;
    text += "\nBonds\n\n";
    int64_t bond = 0;
    for (int64_t m = 1; m <= s.molecules; ++m) {
        // base is the last atom id of the molecule before. In molecule 2 of 5 segments it is 5, so
        // bonds 5 to 8 join atoms 6-7, 7-8, 8-9 and 9-10.
        const int64_t base = (m - 1) * s.segments;
        for (int64_t a = 1; a < s.segments; ++a) {
            put(text, ++bond);
            text += " 1 ";
            put(text, base + a);
            text += ' ';
            put(text, base + a + 1);
            text += '\n';
        }
    }
    return text;
}

// Topology types of a fresh trajectory: the kinds of the table rows.
std::vector<int32_t> types_of(const BoxView& box) {
    // The order is molecule by molecule in row order, so at the start each molecule reads forward
    // against its own types.
    std::vector<int32_t> types;
    types.reserve(static_cast<size_t>(box.sizes.segment_count()));
    for (int32_t m = 1; m <= box.sizes.molecules; ++m)
        for (int32_t s = 1; s <= box.sizes.segments; ++s) {
            const int32_t k = box.kind(m, s);
            if (k != 1 && k != 2)
                throw TrajectoryError("molecule " + std::to_string(m) + " segment " + std::to_string(s) + " has kind " +
                                      std::to_string(k) + ", not 1 (tail) or 2 (head)");
            types.push_back(k);
        }
    return types;
}

// The later arithmetic depends on these limits: due_sweeps() divides by every, and scan_dump()
// divides atom counts by the segments.
void check_arguments(int64_t every, const BoxView& box, int64_t sweep) {
    const Sizes& s = box.sizes;
    if (every < 1)
        throw TrajectoryError("trajectory interval " + std::to_string(every) + ": a frame needs every K >= 1 sweeps");
    if (sweep < 0) throw TrajectoryError("trajectory from sweep " + std::to_string(sweep) + ": sweeps start at 0");
    if (s.molecules < 0 || s.molecules > kMaxMolecules || s.segments < 1 || s.segments > 1000 || s.edge < 0 ||
        s.edge > QV_LL)
        throw TrajectoryError(
            "a trajectory needs 0 ... 1000 molecules of 1 ... 1000 segments and EDGE 0 ... 300, not " +
            std::to_string(s.molecules) + " molecules of " + std::to_string(s.segments) + " segments and EDGE " +
            std::to_string(s.edge));
}

// The whole text must be a decimal integer: "", "12x", " 5" and "+5" fail, and so does a value too
// large for int64_t.
bool parse_int(const std::string& text, int64_t& v) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

// Runs of spaces separate like a single one and give no empty words. Tabs do not separate.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        const size_t j = line.find(' ', i);
        const size_t e = j == std::string::npos ? line.size() : j;
        if (e > i) out.push_back(line.substr(i, e - i));
        i = e + 1;
    }
    return out;
}

// Builds the error and leaves the throw to the caller.
TrajectoryError foreign(const fs::path& path, const std::string& why) {
    return TrajectoryError(path.string() + " does not belong to this run (" + why +
                           "); move the trajectory files away to start a new trajectory");
}

// Reads lines with their completeness: a last line without a line end is
// the part of a line the writer did not finish.
class LineReader {
public:
    explicit LineReader(const fs::path& path) : in_(path, std::ios::binary) {
        if (!in_) throw std::runtime_error("cannot read " + path.string());
    }
    // False at the end of the file or on an unfinished last line.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) return false;
        // getline also succeeds on text that ends without a line end, but then has reached the end
        // of the file. Returning here leaves offset_ just after the last complete line.
        if (in_.eof()) return false;
        // The added 1 is the line end, which getline strips. Binary mode makes the sum a true file
        // offset.
        offset_ += static_cast<int64_t>(line.size()) + 1;
        ++number_;
        return true;
    }
    int64_t offset() const { return offset_; }  // bytes of the complete lines read
    int64_t number() const { return number_; }  // complete lines read

private:
    std::ifstream in_;
    int64_t offset_ = 0;
    int64_t number_ = 0;
};

struct State {
    Sizes data;  // the box's sizes with the molecules of the data file
    int64_t first = 0;
    std::vector<Fold> folds;
};

// The state of a trajectory of molecules of s.segments in a box of s.edge;
// its molecule count is that of the data file (the first frame), which a
// grand-canonical run leaves behind.
State read_state(const fs::path& path, const Sizes& s, int64_t every) {
    LineReader in(path);
    std::string line;
    if (!in.next(line) || line != kStateTitle) throw foreign(path, "no trajectory state on its first line");
    if (!in.next(line)) throw foreign(path, "no sizes line");
    const std::vector<std::string> w = words(line);
    int64_t v[5];
    const char* const names[5] = {"molecules", "segments", "edge", "every", "start"};
    // The word count is tested first, so the indexing is never out of range.
    for (int i = 0; i < 5; ++i)
        if (w.size() != 10 || w[2 * i] != names[i] || !parse_int(w[2 * i + 1], v[i]))
            throw foreign(path, "its sizes line reads \"" + line + "\"");
    // A different molecule count is accepted, but segments and edge must match, since they fix the
    // atom ids and the wrapping.
    if (v[0] < 0 || v[0] > kMaxMolecules || v[1] != s.segments || v[2] != s.edge)
        throw foreign(path, "it is of " + w[1] + " molecules of " + w[3] + " segments, EDGE " + w[5] +
                                "; this run has molecules of " + std::to_string(s.segments) + " segments, EDGE " +
                                std::to_string(s.edge));
    if (v[3] != every)
        throw TrajectoryError(path.string() + ": the trajectory has a frame every " + std::to_string(v[3]) +
                              " sweeps, this run asks for every " + std::to_string(every) +
                              "; resume with the same interval, or move the trajectory files away");
    State st;
    st.data = s;
    st.data.molecules = static_cast<int32_t>(v[0]);
    st.first = v[4];
    const int64_t side = s.side();
    // An unfinished last line ends the loop like the end of the file, and the state that resume()
    // writes back does not contain it.
    while (in.next(line)) {
        const std::vector<std::string> f = words(line);
        Fold fold;
        int64_t mol = 0;
        bool ok = f.size() == 6 && f[0] == "fold" && parse_int(f[1], fold.sweep) && parse_int(f[2], mol) && mol >= 1 &&
                  mol <= kMaxMolecules;
        // A shift must be a whole number of box sides, or the unwrapped position would no longer
        // wrap to the segment's own site. ok stands first in the loop condition so that a line
        // with too few words is not indexed.
        for (int k = 0; ok && k < 3; ++k) ok = parse_int(f[3 + k], fold.by[k]) && fold.by[k] % side == 0;
        if (!ok) throw foreign(path, "line " + std::to_string(in.number()) + " reads \"" + line + "\"");
        fold.molecule = static_cast<int32_t>(mol);
        st.folds.push_back(fold);
    }
    return st;
}

// The atom types of the data file, after checking that its header is the one
// of these sizes and its atom lines number the molecules as this run does.
std::vector<int32_t> read_data_types(const fs::path& path, const Sizes& s) {
    LineReader in(path);
    // s must carry the molecule count of the data file, not that of the current box, or the atom
    // and bond counts would not match.
    const std::string header = data_header(s);
    std::string line;
    for (size_t at = 0, number = 1; at < header.size(); ++number) {
        const size_t end = header.find('\n', at);
        const std::string want = header.substr(at, end - at);
        if (!in.next(line) || line != want)
            throw foreign(path, "line " + std::to_string(number) + " should read \"" + want + "\"");
        at = end + 1;
    }
    std::vector<int32_t> types;
    types.reserve(static_cast<size_t>(s.segment_count()));
    for (int64_t id = 1; id <= s.segment_count(); ++id) {
        const std::vector<std::string> w = in.next(line) ? words(line) : std::vector<std::string>{};
        int64_t v[3] = {0, 0, 0};
        // Nine words are id, molecule, type, three coordinates and three image flags. The molecule
        // follows from the id: with 5 segments, id 6 gives (6 - 1) / 5 + 1 = 2. The last six words
        // are not examined.
        const bool ok = w.size() == 9 && parse_int(w[0], v[0]) && parse_int(w[1], v[1]) && parse_int(w[2], v[2]) &&
                        v[0] == id && v[1] == (id - 1) / s.segments + 1 && (v[2] == 1 || v[2] == 2);
        if (!ok) throw foreign(path, "atom line " + std::to_string(id) + " reads \"" + line + "\"");
        types.push_back(static_cast<int32_t>(v[2]));
    }
    return types;
}

// The place of one complete frame in the dump: the bytes from offset up to, but not including,
// end. resume() reads a frame back by it and cuts the file at end.
struct FrameIndex {
    int64_t sweep = 0;
    int64_t offset = 0;  // byte offset of its first line
    int64_t end = 0;     // byte offset after its last line
};

// The complete frames of the dump, after checking that each holds whole
// molecules of this run (0 ... 1000 of them), its box and columns, and that
// the sweeps increase.  An unfinished last frame is left out.
std::vector<FrameIndex> scan_dump(const fs::path& path, const Sizes& s) {
    LineReader in(path);
    const std::string b = bounds(s.edge);
    const std::string fixed[9] = {
        "ITEM: TIMESTEP", "", "ITEM: NUMBER OF ATOMS", "", "ITEM: BOX BOUNDS pp pp pp", b, b, b, kAtomsHeader};
    std::vector<FrameIndex> frames;
    std::string line;
    for (;;) {
        FrameIndex f;
        f.offset = in.offset();
        int i = 0;
        int64_t atoms = 0;
        for (; i < 9 && in.next(line); ++i) {
            const bool ok = i == 1   ? parse_int(line, f.sweep) && f.sweep >= 0
                            : i == 3 ? parse_int(line, atoms) && atoms >= 0 && atoms % s.segments == 0 &&
                                           atoms / s.segments <= kMaxMolecules
                                     : line == fixed[i];
            if (!ok)
                throw foreign(
                    path, "line " + std::to_string(in.number()) + " reads \"" + line + "\"" +
                              (i == 1   ? ", not a sweep"
                               : i == 3 ? ", not a count of whole molecules of " + std::to_string(s.segments) + " atoms"
                                        : ", not \"" + fixed[i] + "\""));
        }
        // The file ended within the header, or cleanly before it with i at 0; either way the
        // frames found so far are the result.
        if (i < 9) return frames;
        // Atom lines are counted, not read. resume() compares the contents of just one frame, that
        // of the resume sweep.
        int64_t a = 0;
        while (a < atoms && in.next(line)) ++a;
        if (a < atoms) return frames;
        // Strictly increasing sweeps let resume() split the frames at the first later one, and let
        // frame_gap() compare position by position.
        if (!frames.empty() && f.sweep <= frames.back().sweep)
            throw foreign(path, "the frame of sweep " + std::to_string(f.sweep) + " follows that of sweep " +
                                    std::to_string(frames.back().sweep));
        f.end = in.offset();
        frames.push_back(f);
    }
}

std::string read_bytes(const fs::path& path, int64_t from, int64_t to) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(to - from), '\0');
    in.seekg(from);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A range reaching past the end of the file fails the read and throws, so a short text is not
    // returned.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return text;
}

// The first line in which two texts differ, 1-based.
int64_t first_different_line(const std::string& a, const std::string& b) {
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return std::count(a.begin(), diff.first, '\n') + 1;
}

// The sweeps with a frame from `first` up to `last`.
std::vector<int64_t> due_sweeps(int64_t first, int64_t last, int64_t every) {
    std::vector<int64_t> out;
    // Frames fall on multiples of every, not on steps from first. With first 25 and every 10, (25
    // + 9) / 10 * 10 starts the list at 30; with first 30 it also starts at 30.
    for (int64_t t = (first + every - 1) / every * every; t <= last; t += every) out.push_back(t);
    return out;
}

// Empty when the kept frames are those of every due sweep up to the resume
// sweep (that of the resume sweep itself may be missing: record() writes
// it); otherwise what is wrong.
std::string frame_gap(const std::vector<FrameIndex>& kept, std::vector<int64_t> due, int64_t sweep) {
    // The count is compared too, so the last due sweep is waived only when one frame is short; a
    // gap further back is then still found by the loop.
    if (!due.empty() && due.back() == sweep && kept.size() + 1 == due.size()) due.pop_back();
    for (size_t i = 0; i < std::max(kept.size(), due.size()); ++i) {
        if (i < kept.size() && i < due.size() && kept[i].sweep == due[i]) continue;
        // Kept 10, 30 against due 10, 20, 30 stops at 30 > 20: the frame of 20 is lacking. Kept
        // 10, 15, 20 against due 10, 20 stops at 15, which is not due.
        if (i < due.size() && (i >= kept.size() || kept[i].sweep > due[i]))
            return "it lacks the frame of sweep " + std::to_string(due[i]);
        return "it holds a frame of sweep " + std::to_string(kept[i].sweep) + ", which is not due";
    }
    return "";
}

}  // namespace

TrajectoryWriter::TrajectoryWriter(fs::path dir, Sizes sizes, int64_t every, int64_t first)
    : dir_(std::move(dir)),
      sizes_(sizes),
      every_(every),
      first_(first),
      offsets_(static_cast<size_t>(sizes.molecules), Shift{0, 0, 0}) {}

// Makes the three files without a frame; the caller gets the first one by calling record().
// Existing files of these names are overwritten.
TrajectoryWriter TrajectoryWriter::start(const fs::path& run_dir, int64_t every, const BoxView& box, int64_t sweep) {
    check_arguments(every, box, sweep);
    TrajectoryWriter w(run_dir, box.sizes, every, sweep);
    w.types_ = types_of(box);
    // The text is complete before the first write, so a box with a bad segment kind throws without
    // touching the files.
    const std::string data = data_text(box, w.offsets_, w.types_);
    write_file(run_dir / kDataName, data);
    write_file(run_dir / kDumpName, "");
    write_atomically((run_dir / kStateName).string(), state_text(box.sizes, every, sweep, {}));
    // Opened after the dump has been emptied, since appending goes on from what the file holds.
    w.open_dump();
    return w;
}

TrajectoryWriter TrajectoryWriter::resume(const fs::path& run_dir, int64_t every, const BoxView& box, int64_t sweep) {
    check_arguments(every, box, sweep);
    const Sizes& s = box.sizes;
    const fs::path data = run_dir / kDataName, dump = run_dir / kDumpName, state = run_dir / kStateName;
    const bool has[3] = {fs::exists(data), fs::exists(dump), fs::exists(state)};
    // With no files at all, resuming is the same as starting at this sweep; with some of the
    // three, it is refused below.
    if (!has[0] && !has[1] && !has[2]) return start(run_dir, every, box, sweep);
    if (!has[0] || !has[1] || !has[2]) {
        std::string missing;
        for (const auto& [present, name] : {std::pair{has[0], kDataName}, {has[1], kDumpName}, {has[2], kStateName}})
            if (!present) missing += std::string(missing.empty() ? "" : " and ") + name;
        throw TrajectoryError(run_dir.string() + " holds an incomplete trajectory (" + missing +
                              " missing); move the trajectory files away to start a new trajectory");
    }

    State st = read_state(state, s, every);
    const Sizes& data_sizes = st.data;
    std::vector<int32_t> types = read_data_types(data, data_sizes);
    std::vector<FrameIndex> frames = scan_dump(dump, s);
    // The trajectory began after the resume sweep, so nothing in it can be kept. This comes after
    // the three reads, so files that fail their checks throw instead of being overwritten.
    if (sweep < st.first) return start(run_dir, every, box, sweep);

    // Takes the sizes of the data file, so the offsets start with one entry per molecule there,
    // not per molecule of the box.
    TrajectoryWriter w(run_dir, data_sizes, every, st.first);
    w.types_ = std::move(types);
    // A fold at the resume sweep itself is kept. If molecule 3 was shifted by 11 in x at sweeps
    // 100 and 200, a resume at 150 gives it an offset of 11.
    std::erase_if(st.folds, [&](const Fold& f) { return f.sweep > sweep; });
    for (const Fold& f : st.folds) {
        // A fold may name a molecule beyond those of the data file, so the offsets grow to reach
        // it.
        if (static_cast<size_t>(f.molecule) > w.offsets_.size())
            w.offsets_.resize(static_cast<size_t>(f.molecule), Shift{0, 0, 0});
        Shift& off = w.offsets_[static_cast<size_t>(f.molecule - 1)];
        for (int k = 0; k < 3; ++k) off[k] += f.by[k];
        w.last_fold_ = std::max(w.last_fold_, f.sweep);
    }
    const auto kept_end =
        std::find_if(frames.begin(), frames.end(), [&](const FrameIndex& f) { return f.sweep > sweep; });
    std::vector<FrameIndex> kept(frames.begin(), kept_end);

    const std::string gap = frame_gap(kept, due_sweeps(st.first, sweep, every), sweep);
    if (!gap.empty()) throw foreign(dump, gap);
    const AtomTypes atom_types(w.types_, s);
    for (int32_t m = 1; m <= s.molecules; ++m) {
        try {
            // The result is not needed, only whether it throws. The catch turns the error into one
            // that names the data file.
            reversed(box, m, atom_types);
        } catch (const TrajectoryError&) {
            throw foreign(data, "the segment kinds of molecule " + std::to_string(m) +
                                    " match neither its atom types nor their reverse");
        }
    }
    // An equal frame shows that the table and the replayed offsets give the very text that was
    // written; a missing fold, for instance, would change the unwrapped coordinates.
    if (!kept.empty() && kept.back().sweep == sweep) {
        const std::string want = frame_text(sweep, box, w.offsets_, w.types_);
        const std::string have = read_bytes(dump, kept.back().offset, kept.back().end);
        if (have != want)
            throw foreign(dump, "its frame of sweep " + std::to_string(sweep) + " differs from this table at line " +
                                    std::to_string(first_different_line(have, want)) + " of the frame");
    }

    // Every check has passed: drop the abandoned continuation.
    fs::resize_file(dump, kept.empty() ? 0 : static_cast<uintmax_t>(kept.back().end));
    // Written with the data file's molecule count, because the next resume checks the data file's
    // header against it.
    write_atomically(state.string(), state_text(data_sizes, every, st.first, st.folds));
    // Makes record() return false for this sweep, so the frame is not written twice.
    if (!kept.empty()) w.last_frame_ = kept.back().sweep;
    w.open_dump();
    return w;
}

void TrajectoryWriter::open_dump() {
    // Append mode adds to the end, so the dump must already have its right length here: emptied by
    // start() or cut by resume().
    dump_.open(dir_ / kDumpName, std::ios::binary | std::ios::app);
    if (!dump_) throw std::runtime_error("cannot open " + (dir_ / kDumpName).string());
}

// The number of molecules may change from call to call. Segments and edge may not, as frames with
// other values would not fit the data file or the logged shifts.
void TrajectoryWriter::check_sizes(const BoxView& box) const {
    const Sizes& s = box.sizes;
    if (s.molecules < 0 || s.molecules > kMaxMolecules || s.segments != sizes_.segments || s.edge != sizes_.edge)
        throw TrajectoryError("the trajectory is of 0 ... 1000 molecules of " + std::to_string(sizes_.segments) +
                              " segments in EDGE " + std::to_string(sizes_.edge) + ", not of the box given (" +
                              describe(s) + ")");
}

// The limit is the latest of the first sweep, the last frame and the last fold. An equal sweep
// passes, so a frame and a fold can share one.
void TrajectoryWriter::check_not_before(int64_t sweep, const char* what) const {
    const int64_t floor = std::max({first_, last_frame_.value_or(first_), last_fold_});
    if (sweep < floor)
        throw TrajectoryError(std::string(what) + " at sweep " + std::to_string(sweep) +
                              ": the trajectory has reached sweep " + std::to_string(floor));
}

// Returns true when a frame was written and false when it is there already or the sweep is not
// due.
bool TrajectoryWriter::record(int64_t sweep, const BoxView& box) {
    check_sizes(box);
    // Tested before the order: after a frame at 100 and a fold at 150, asking again for 100
    // returns false instead of throwing.
    if (last_frame_ == sweep) return false;
    check_not_before(sweep, "frame");
    if (!due(sweep)) return false;
    const std::string text = frame_text(sweep, box, offsets_, types_);
    errno = 0;
    dump_.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed so that a write error is seen before last_frame_ moves on.
    dump_.flush();
    if (!dump_) throw std::runtime_error("cannot write " + (dir_ / kDumpName).string() + cause(errno));
    last_frame_ = sweep;
    return true;
}

// shifts[i] is what table and offset must add up to undo for molecule i + 1: if its coordinates
// went down by 11, the shift is 11. It must be called once per fold, as a second call would add
// the shift again.
void TrajectoryWriter::folded(int64_t sweep, std::span<const Shift> shifts, const BoxView& box) {
    check_sizes(box);
    if (shifts.size() != static_cast<size_t>(box.sizes.molecules))
        throw TrajectoryError("fold at sweep " + std::to_string(sweep) + ": " + std::to_string(shifts.size()) +
                              " shifts for " + std::to_string(box.sizes.molecules) + " molecules");
    check_not_before(sweep, "fold");
    const int64_t side = sizes_.side();
    // Lines are gathered first and written after the loop, so one bad shift throws with nothing
    // logged.
    std::string lines;
    for (size_t i = 0; i < shifts.size(); ++i) {
        const Shift& by = shifts[i];
        for (int64_t v : by)
            if (v % side != 0)
                throw TrajectoryError("fold at sweep " + std::to_string(sweep) + ": molecule " + std::to_string(i + 1) +
                                      " shifted by " + std::to_string(v) + ", not a multiple of the box side " +
                                      std::to_string(side));
        // Molecules that did not move are not logged; replaying a zero shift would change no
        // offset.
        if (by != Shift{0, 0, 0}) lines += fold_line({sweep, static_cast<int32_t>(i + 1), by});
    }
    // The log is written before the offsets change, so a failed write throws with the offsets in
    // memory as they were.
    if (!lines.empty()) {
        errno = 0;
        std::ofstream out(dir_ / kStateName, std::ios::binary | std::ios::app);
        out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + (dir_ / kStateName).string() + cause(errno));
    }
    // The offsets grow but do not shrink, so a row keeps its offset while the molecule count is
    // lower and has it again when the count rises.
    if (shifts.size() > offsets_.size()) offsets_.resize(shifts.size(), Shift{0, 0, 0});
    for (size_t i = 0; i < shifts.size(); ++i)
        for (int k = 0; k < 3; ++k) offsets_[i][k] += shifts[i][k];
    // Set even when no molecule moved, so a frame or fold of an earlier sweep is refused from here
    // on.
    last_fold_ = sweep;
}

}  // namespace quorvex
