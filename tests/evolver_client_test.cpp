// The datafile in the real client: Debian's headless Surface Evolver
// (evolver-nox-d) loads what _SurEv writes, runs its command section and the
// user commands, and reports what the scene holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evolver/evolver.h"
#include "support/program.h"
#include "support/world.h"

using qvtest::lines_of;
using qvtest::world;

namespace {

const char* const EVOLVER = "evolver-nox-d";

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::filesystem::path p = std::filesystem::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return "";
}

// Runs the client on `datafile` from the current directory with a private
// HOME, exit on the first error, standard input `input` and a time limit.
qvtest::ProgramResult run_evolver(const std::string& datafile, const std::string& input) {
    std::filesystem::create_directories("home");
    const std::string home = "HOME=" + (std::filesystem::current_path() / "home").string();
    return qvtest::run_program(EVOLVER, {"-x", datafile}, 600, input, false, {home});
}

// Lines of standard error that are neither layout (blank lines, locations,
// call traces) nor an expected warning:
// - 1252: no screen display in the headless build;
// - 1055: the volume targets of the datafile's centre cubes (half the cube)
//   and of the bead template (five times the unit cube) are far from the
//   starting volumes, and the first iterations of the command section and of
//   the pearl necklace cannot meet them within ten projections.
std::vector<std::string> unexpected_messages(const std::string& err) {
    static const std::regex layout(R"(^$|^.* Line \d+:$|^Called from: ?$|^Source file .*, line \d+$)");
    static const std::regex expected(
        R"(^WARNING 1252: No screen display available\..*$)"
        R"(|^WARNING 1055: Volume or quantity constraints don't converge in 10 projections\.$)"
        R"(|^Total difference \S+ times tolerance$)");
    std::vector<std::string> bad;
    for (const auto& ln : lines_of(err))
        if (!std::regex_match(ln, layout) && !std::regex_match(ln, expected)) bad.push_back(ln);
    return bad;
}

// A client command that prints the value of `expr` under "QV_<tag> ".
std::string print_tagged(const std::string& tag, const std::string& format, const std::string& expr) {
    return "printf \"QV_" + tag + " " + format + "\\n\", " + expr + ";\n";
}

// Values printed by the client under "QV_<tag> <value>".
std::map<std::string, std::string> tagged(const std::string& out) {
    std::map<std::string, std::string> t;
    static const std::regex tag(R"(QV_(\w+) (\S+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), tag); it != std::sregex_iterator(); ++it)
        t[(*it)[1]] = (*it)[2];
    return t;
}

// What the datafile holds up to its "read" line, counted from its text.
struct Written {
    int vertices = 0, edges = 0, faces = 0, bodies = 0;
    std::map<std::string, int> colour;  // edges by colour
    std::map<int, int> pp;              // vertices by PP (0: corners without it)
    std::string geometry;               // the text up to "read"
};

Written parse_datafile(const std::string& text) {
    Written w;
    std::string part;
    static const std::regex colour(R"( color (\w+))");
    static const std::regex pp(R"( PP (-?\d+)$)");
    for (const auto& ln : lines_of(text)) {
        if (ln == "read") break;
        w.geometry += ln + "\n";
        if (ln == "vertices" || ln == "edges" || ln == "faces" || ln == "bodies") {
            part = ln;
            continue;
        }
        if (part.empty() || ln.empty()) continue;
        std::smatch m;
        if (part == "vertices") {
            ++w.vertices;
            ++w.pp[std::regex_search(ln, m, pp) ? std::stoi(m[1]) : 0];
        } else if (part == "edges") {
            ++w.edges;
            if (std::regex_search(ln, m, colour)) ++w.colour[m[1]];
        } else if (part == "faces") {
            ++w.faces;
        } else {
            ++w.bodies;
        }
    }
    return w;
}

// The scene: a box of half edge 10 with chains of 8 segments (2 heads, 6
// tails).  Six chains point their tails at (0, 0, 0) from the six axis
// directions and three more at (-6, 6, 6); four free chains lie elsewhere,
// one of them reaching across the box face in stored coordinates, one with
// a bend.
struct Scene {
    int32_t maxm = 0, maxn = 8, headn = 2, edge = 10, ijm = 5;
    CTYPE centre{};
};

Scene hand_built_scene() {
    Scene sc;
    auto& w = world();
    w.clear(sc.edge);
    auto radial = [&](std::array<int, 3> c, std::array<int, 3> dir) {
        std::vector<std::array<int, 3>> sites;
        for (int s = 1; s <= sc.maxn; ++s) {
            int d = sc.maxn + 1 - s;  // the head is farthest out, the last tail next to the centre
            sites.push_back({c[0] + d * dir[0], c[1] + d * dir[1], c[2] + d * dir[2]});
        }
        w.place(++sc.maxm, sites, sc.headn, sc.edge);
    };
    for (auto dir : {std::array<int, 3>{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}})
        radial({0, 0, 0}, dir);
    for (auto dir : {std::array<int, 3>{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}) radial({-6, 6, 6}, dir);
    auto line = [&](std::array<int, 3> start, std::array<int, 3> step, int bend_at, std::array<int, 3> bend) {
        std::vector<std::array<int, 3>> sites;
        std::array<int, 3> p = start;
        for (int s = 1; s <= sc.maxn; ++s) {
            sites.push_back(p);
            const auto& d = s >= bend_at ? bend : step;
            for (int k = 0; k < 3; ++k) p[k] += d[k];
        }
        w.place(++sc.maxm, sites, sc.headn, sc.edge);
    };
    line({5, -5, 6}, {0, 0, 1}, 99, {});          // stored z up to 13, past the face at 10
    line({-8, -8, -8}, {1, 0, 0}, 4, {0, 1, 0});  // bent
    line({3, 7, -3}, {0, 0, -1}, 99, {});
    line({-3, -9, 4}, {1, 0, 0}, 99, {});
    sc.centre.R[0] = {0, 0, 0, 6, 0.0};
    sc.centre.R[1] = {-6, 6, 6, 3, 0.0};
    EXPECT_EQ(qvtest::check_invariant(w, sc.maxm, sc.maxn, sc.headn, sc.edge), "");
    return sc;
}

int half_edge(int maxn) {  // floor(sqrt(maxn)) in integers
    int l = 0;
    while ((l + 1) * (l + 1) <= maxn) ++l;
    return l;
}

// Molecules with a segment of kind `fill` closer than floor(sqrt(maxn)) to
// one of the first ijm centres, in integer arithmetic.
int members(const Scene& sc, int32_t fill) {
    const int l = half_edge(sc.maxn);
    int n = 0;
    for (int m = 1; m <= sc.maxm; ++m) {
        bool in = false;
        for (int s = 1; s <= sc.maxn && !in; ++s) {
            if (world().c(s, m, 4) != fill) continue;
            for (int e = 0; e < sc.ijm && !in; ++e) {
                int64_t d2 = 0;
                const int32_t a[3] = {sc.centre.R[e].A0, sc.centre.R[e].A1, sc.centre.R[e].A2};
                for (int k = 0; k < 3; ++k) {
                    int64_t d = int64_t{world().c(s, m, k + 1)} - a[k];
                    d2 += d * d;
                }
                in = d2 < int64_t{l} * l;
            }
        }
        n += in;
    }
    return n;
}

// A box of half edge 8 grown with 60 chains of 10 segments (2 heads), with
// the centres the micelle search reports for it.
Scene grown_box_scene() {
    Scene sc;
    sc.maxm = 60;
    sc.maxn = 10;
    sc.headn = 2;
    sc.edge = 8;
    sc.ijm = 50;
    world().clear(sc.edge);
    qv::rng() = qvtest::fresh_rng();
    for (int m = 1; m <= sc.maxm; ++m) _SAW(m, sc.maxm, sc.maxn, sc.headn, sc.edge, 0, world().C, world().L);
    qvtest::write_text("_init.dat", "60\n10\n2\n8\n1\n1\n1.0\n0.5\n");
    qvtest::norm_once();
    _CCC c = world().C;
    _LLL l = world().L;
    sc.centre = _Find(sc.maxn, sc.maxm, 0, &c, sc.edge, &l, sc.headn, 1, 0.0, 1.0, 0);
    return sc;
}

const std::string DATAFILE = "ScrShot_S=7_I=250000.fe";

// The scene written by _SurEv (step 250000, 7th shot, core kind 1) in a
// temporary directory.
struct WrittenScene {
    qvtest::TempDir dir;
    Scene sc;
    int32_t agg = 0;
    std::string console;  // what the call printed
    std::string text;     // the datafile

    explicit WrittenScene(Scene (*build)()) : sc(build()) {
        testing::internal::CaptureStdout();
        agg = _SurEv(world().C, sc.maxm, sc.maxn, sc.edge, &sc.centre, 250000, 7, 1, 1, sc.ijm);
        console = testing::internal::GetCapturedStdout();
        text = qvtest::read_text(DATAFILE);
    }
    int cubes() const {
        int n = 0;
        for (int e = 0; e < sc.ijm; ++e) n += sc.centre.R[e].A3 != 0;
        return n;
    }
};

struct SceneCase {
    const char* name;
    Scene (*build)();
};

// Each scene through the client, one check a test.
class EvolverClient : public testing::TestWithParam<SceneCase> {
protected:
    void SetUp() override {
        if (find_in_path(EVOLVER).empty()) GTEST_SKIP() << EVOLVER << " is not installed";
        scene_ = std::make_unique<WrittenScene>(GetParam().build);
        const Scene& sc = scene_->sc;
        ASSERT_EQ(qvtest::check_invariant(world(), sc.maxm, sc.maxn, sc.headn, sc.edge), "");
        ASSERT_GT(sc.centre.R[0].A3, 0) << "the scene has no micelle";
    }
    std::unique_ptr<WrittenScene> scene_;
};

TEST_P(EvolverClient, ExportCountsTheMoleculesNearTheCentres) {
    EXPECT_EQ(scene_->console, "Screen shot has been done\n");
    EXPECT_EQ(scene_->agg, members(scene_->sc, 1));
    EXPECT_GT(scene_->agg, 0);
}

// The whole file as a user opens it: loads, runs its command section, exits
// cleanly.
TEST_P(EvolverClient, WholeFileLoadsAndRunsItsCommandSection) {
    const Scene& sc = scene_->sc;
    qvtest::ProgramResult r = run_evolver(DATAFILE, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unexpected_messages(r.err), std::vector<std::string>{}) << r.err;
    EXPECT_NE(r.out.find("Number of molecules " + qv::fmt_int(sc.maxm, 16) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Box edge length     " + qv::fmt_int(2 * sc.edge + 1, 16) + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Aggregation number  " + qv::fmt_int(sc.centre.R[0].A3, 16) + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("slice:                               L  (irreversible!)\n"), std::string::npos);
}

// The geometry alone (cut at "read", where the commands begin to refine the
// surface): the client holds exactly what was written, apart from one centre
// vertex and four edges that it adds to every four-sided face.
TEST_P(EvolverClient, GeometryIsHeldAsWritten) {
    const Scene& sc = scene_->sc;
    const int cubes = scene_->cubes();
    const Written w = parse_datafile(scene_->text);
    EXPECT_EQ(w.vertices, sc.maxm * sc.maxn + 8 + 8 * cubes);
    EXPECT_EQ(w.bodies, cubes);
    EXPECT_EQ(w.faces, 6 * cubes);
    EXPECT_EQ(w.pp.at(0), 8 + 8 * cubes);
    EXPECT_EQ(w.colour.at("gray"), 12);

    qvtest::write_text("geometry.fe", w.geometry);
    std::string q;
    q += print_tagged("VERTICES", "%d", "vertex_count");
    q += print_tagged("EDGES", "%d", "edge_count");
    q += print_tagged("FACETS", "%d", "facet_count");
    q += print_tagged("BODIES", "%d", "body_count");
    q += print_tagged("PERIOD", "%.3f", "torus_periods[1][1]");
    q += print_tagged("PERIOD33", "%.3f", "torus_periods[3][3]");
    q += print_tagged("OFFDIAG", "%.3f", "torus_periods[1][2] + torus_periods[2][3] + torus_periods[3][1]");
    q += print_tagged("ORIGVERTICES", "%d", "count(vertex where original > 0, id)");
    q += print_tagged("ORIGEDGES", "%d", "count(edge where original > 0, id)");
    for (const std::string c : {"red", "blue", "yellow", "black", "green", "gray"})
        q += print_tagged("COLOUR_" + c, "%d", "count(edge where original > 0 and color == " + c + ", id)");
    for (const std::string k : {"0", "1", "2"})
        q += print_tagged("PP" + k, "%d", "count(vertex where original > 0 and PP == " + k + ", id)");
    q += print_tagged("VOLUME", "%.3f", "max(body, target)");
    // Where the last segment of molecule 1 is.
    q += "foreach vertex vv where original == " + std::to_string(sc.maxn) + " do " +
         print_tagged("LAST", "%g,%g,%g", "x, y, z");
    q += "q\nq\n";
    qvtest::ProgramResult r = run_evolver("geometry.fe", q);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto t = tagged(r.out);
    const std::string period = qv::fmt_fixed(2 * sc.edge + 0.001, 0, 3);
    EXPECT_EQ(t["VERTICES"], std::to_string(w.vertices + 6 * cubes)) << r.out;
    EXPECT_EQ(t["EDGES"], std::to_string(w.edges + 24 * cubes));
    EXPECT_EQ(t["FACETS"], std::to_string(24 * cubes));
    EXPECT_EQ(t["BODIES"], std::to_string(w.bodies));
    EXPECT_EQ(t["PERIOD"], period);
    EXPECT_EQ(t["PERIOD33"], period);
    EXPECT_EQ(t["OFFDIAG"], "0.000");
    EXPECT_EQ(t["ORIGVERTICES"], std::to_string(w.vertices));
    EXPECT_EQ(t["ORIGEDGES"], std::to_string(w.edges));
    for (const char* c : {"red", "blue", "yellow", "black", "green", "gray"}) {
        auto it = w.colour.find(c);
        EXPECT_EQ(t[std::string("COLOUR_") + c], std::to_string(it == w.colour.end() ? 0 : it->second)) << c;
    }
    for (int k : {0, 1, 2}) {
        auto it = w.pp.find(k);
        EXPECT_EQ(t["PP" + std::to_string(k)], std::to_string(it == w.pp.end() ? 0 : it->second)) << k;
    }
    const int l = half_edge(sc.maxn);
    EXPECT_EQ(t["VOLUME"], qv::fmt_fixed(4.0 * l * l * l, 0, 3));
    std::ostringstream last;
    for (int k = 1; k <= 3; ++k) last << (k > 1 ? "," : "") << world().c(sc.maxn, 1, k) + sc.edge;
    EXPECT_EQ(t["LAST"], last.str());
}

// The user commands: bulk cutting, pearl necklace, doubled cell, slice.
// After the cut only the member chains keep vertices with a segment kind,
// one bead each.
TEST_P(EvolverClient, UserCommandsCutThreadDoubleAndSlice) {
    const Scene& sc = scene_->sc;
    std::string cmd;
    cmd += "b\n";
    cmd += print_tagged("CUT_BLACK", "%d", "count(edge where color == black and valence == 0, id)");
    cmd += print_tagged("CUT_YELLOW", "%d", "count(edge where color == yellow and valence == 0, id)");
    cmd += "Z\n";
    cmd += print_tagged("BEADS", "%d", "iMax");
    cmd += "d\n";
    cmd += "L\n";
    cmd += print_tagged("CLIP", "%g", "clip_coeff[1][4]");
    cmd += print_tagged("DONE", "%d", "body_count");
    cmd += "q\nq\n";
    qvtest::ProgramResult r = run_evolver(DATAFILE, cmd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unexpected_messages(r.err), std::vector<std::string>{}) << r.err;
    auto t = tagged(r.out);
    EXPECT_EQ(t["CUT_BLACK"], "0") << r.out;
    EXPECT_EQ(t["CUT_YELLOW"], "0");
    EXPECT_EQ(t["BEADS"], std::to_string(scene_->agg * sc.maxn));
    EXPECT_EQ(t["CLIP"], std::to_string(sc.centre.R[0].A0 + sc.edge));
    EXPECT_FALSE(t["DONE"].empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Scenes, EvolverClient,
                         testing::Values(SceneCase{"HandBuilt", hand_built_scene},
                                         SceneCase{"GrownBox", grown_box_scene}),
                         [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

}  // namespace

// The hand-built scene as written: 9 member chains and 4 free chains of 2
// head and 5 tail bonds, one cube of each centre colour.
TEST(EvolverScene, HandBuiltSceneHasItsMembersAndColours) {
    const WrittenScene written(hand_built_scene);
    EXPECT_EQ(written.agg, 9);
    const Written w = parse_datafile(written.text);
    EXPECT_EQ(w.colour.at("yellow"), 9 * 2 + 12);
    EXPECT_EQ(w.colour.at("black"), 9 * 5);
    EXPECT_EQ(w.colour.at("red"), 4 * 2);
    EXPECT_EQ(w.colour.at("blue"), 4 * 5);
    EXPECT_EQ(w.colour.at("green"), 12);
}
