// _SurEv: the configuration as a Surface Evolver TORUS scene.  Every segment
// is a vertex carrying its kind (attribute PP), every bond an edge coloured by
// kind and micelle membership, the box a gray outline, and every micelle
// centre a cube body with a volume target.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/micelle.h"
#include "evolver/evolver.h"
#include "lattice/lattice.h"
#include "library/frame.h"
#include "library/platform.h"

namespace qv {

namespace {

// Corner c of a cube: which axes take the high value (x, y, z).
constexpr bool CORNER_HIGH[8][3] = {
    {false, false, false}, {true, false, false}, {true, true, false}, {false, true, false},
    {false, false, true},  {true, false, true},  {true, true, true},  {false, true, true},
};

// Edge n of a cube: from corner, to corner.
constexpr int CUBE_EDGE[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

// Faces of a centre cube as edge lists; a negative entry is edge -(n+1) in
// reverse (so that edge 0 can be reversed too).
constexpr int CUBE_FACE[6][4] = {
    {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 10, -5, -9}, {2, 11, -6, -10}, {3, 12, -7, -11}, {4, 9, -8, -12},
};

const std::string EQUALS(54, '=');

// "2", k, then n in five digits: the number of corner or edge n of cube k.
std::string cube_number(int k, int n) {
    const std::string d = std::to_string(n);
    std::string s = "2";
    s += std::to_string(k);
    s.append(5 - d.size(), '0');
    s += d;
    return s;
}

const char* bond_colour(int32_t kind, bool member) {
    if (kind == 2) return member ? "yellow" : "red";
    if (kind == 1) return member ? "black" : "blue";
    return "green";
}

// Squared distance of two points in doubles: exact for every lattice
// separation that matters here, and free of integer overflow for chains that
// drifted far from the box.
double dist2(double dx, double dy, double dz) { return dx * dx + dy * dy + dz * dz; }

// A centre cube, drawn for each entry 1 ... ijm of the centre list that has
// members.  Its elements carry the tag entry + 10 in their numbers.
struct CentreCube {
    int32_t entry;
    const CCTYPE* centre;
    int tag() const { return entry + 10; }
    const char* colour() const { return entry == 1 ? "green" : "yellow"; }
};

std::vector<CentreCube> centre_cubes(const CTYPE& center, int32_t ijm) {
    std::vector<CentreCube> cubes;
    for (int32_t ij = 1; ij <= ijm; ++ij)
        if (center.R[ij - 1].A3 != 0) cubes.push_back({ij, &center.R[ij - 1]});
    return cubes;
}

// What the datafile's geometry is drawn from.
struct Scene {
    _CCC c;
    int32_t maxm, maxn, edge;
    int32_t base;  // number of the first box corner and box edge
    int32_t half;  // half edge of the centre cubes and the membership distance
    std::vector<CentreCube> cubes;
};

// Per molecule (index i - 1): whether one of its segments of kind `fill` is
// closer than scene.half to one of the entries 1 ... ijm, with or without
// members, in stored coordinates.
std::vector<char> micelle_members(const Scene& scene, const CTYPE& center, int32_t ijm, int32_t fill) {
    const micelle::MembershipRadius radius(scene.half);
    std::vector<char> member(static_cast<size_t>(scene.maxm), 0);
    for (int32_t i = 1; i <= scene.maxm; ++i)
        for (int32_t j = 1; j <= scene.maxn && !member[static_cast<size_t>(i - 1)]; ++j) {
            const int32_t* p = row(scene.c, j, i);
            if (p[3] != fill) continue;
            for (int32_t ij = 1; ij <= ijm; ++ij) {
                const CCTYPE& e = center.R[ij - 1];
                if (radius.inside(int64_t{p[0]} - e.A0, int64_t{p[1]} - e.A1, int64_t{p[2]} - e.A2)) {
                    member[static_cast<size_t>(i - 1)] = 1;
                    break;
                }
            }
        }
    return member;
}

void write_torus(OutFile& f, int32_t edge) {
    f.line("//___________________________________________________________________");
    f.line("");
    f.line("TORUS");
    f.line("periods");
    const std::string period = fmt_fixed(2 * edge + 0.001, 8, 3);
    const std::string zero = fmt_int(0, 5);
    f.line(period + zero + zero);
    f.line(zero + period + zero);
    f.line(zero + zero + period);
    f.line("define vertex attribute PP integer");
    f.line("define vertex attribute load_marker integer");
}

// Segments (numbered 1 ... maxm*maxn, shifted into 0 ... 2*edge), box
// corners, corners of the centre cubes.
void write_vertices(OutFile& f, const Scene& scene) {
    const int32_t edge = scene.edge;
    f.line("vertices");
    int32_t vertex = 0;
    for (int32_t i = 1; i <= scene.maxm; ++i)
        for (int32_t j = 1; j <= scene.maxn; ++j) {
            const int32_t* p = row(scene.c, j, i);
            ++vertex;
            f.line(fmt_int(vertex, 6) + sfield(int64_t{p[0]} + edge, 6) + sfield(int64_t{p[1]} + edge, 6) +
                   sfield(int64_t{p[2]} + edge, 6) + " PP " + std::to_string(p[3]));
        }
    for (int corner = 0; corner < 8; ++corner) {
        std::string ln = std::to_string(scene.base + corner);
        for (int axis = 0; axis < 3; ++axis) ln += sfield(CORNER_HIGH[corner][axis] ? 2 * edge : 0, 4);
        f.line(ln);
    }
    const int32_t l = scene.half;
    for (const CentreCube& cube : scene.cubes) {
        const int64_t a[3] = {cube.centre->A0, cube.centre->A1, cube.centre->A2};
        for (int corner = 0; corner < 8; ++corner) {
            std::string ln = cube_number(cube.tag(), corner);
            for (int axis = 0; axis < 3; ++axis) ln += sfield(a[axis] + edge + (CORNER_HIGH[corner][axis] ? l : -l), 4);
            f.line(ln);
        }
    }
}

// Bonds of every molecule between segments closer than sqrt(5), coloured by
// the first segment's kind and the molecule's membership; box edges; cube
// edges.
void write_edges(OutFile& f, const Scene& scene, const std::vector<char>& member) {
    f.line("edges");
    int32_t vertex = 0;
    for (int32_t i = 1; i <= scene.maxm; ++i)
        for (int32_t j = 1; j <= scene.maxn; ++j) {
            ++vertex;
            if (j >= scene.maxn) continue;
            const int32_t* p = row(scene.c, j, i);
            const int32_t* q = row(scene.c, j + 1, i);
            if (dist2(double(p[0]) - q[0], double(p[1]) - q[1], double(p[2]) - q[2]) < 5) {
                f.line(fmt_int(vertex, 6) + sfield(vertex, 6) + sfield(int64_t{vertex} + 1, 6) + " * * * color " +
                       bond_colour(p[3], member[static_cast<size_t>(i - 1)] != 0) + " bare");
            }
        }
    for (int n = 0; n < 12; ++n) {
        f.line(std::to_string(scene.base + n) + "  " + std::to_string(scene.base + CUBE_EDGE[n][0]) + "  " +
               std::to_string(scene.base + CUBE_EDGE[n][1]) + " * * * color gray bare");
    }
    for (const CentreCube& cube : scene.cubes) {
        const int k = cube.tag();
        for (int n = 0; n < 12; ++n) {
            f.line(cube_number(k, n) + "  " + cube_number(k, CUBE_EDGE[n][0]) + "  " + cube_number(k, CUBE_EDGE[n][1]) +
                   " * * * color " + cube.colour());
        }
    }
}

// Faces of the centre cubes, numbered face 1 ... 6 followed by the tag.
void write_faces(OutFile& f, const Scene& scene) {
    f.line("faces");
    for (const CentreCube& cube : scene.cubes) {
        const int k = cube.tag();
        for (int face = 1; face <= 6; ++face) {
            std::string ln = std::to_string(face);
            ln += std::to_string(k);
            for (int ed : CUBE_FACE[face - 1]) {
                ln += ed < 0 ? " -" : " ";
                ln += cube_number(k, std::abs(ed) - 1);
            }
            f.line(ln + " color " + cube.colour());
        }
    }
}

// One body per centre cube: its six faces (the first reversed) and a volume
// target of half the cube.
void write_bodies(OutFile& f, const Scene& scene) {
    const int32_t l = scene.half;
    const double vol = 4.0 * l * l * l;
    f.line("bodies");
    for (const CentreCube& cube : scene.cubes) {
        const std::string k = std::to_string(cube.tag());
        std::string ln = "1";
        ln += k;
        ln += " -1";
        ln += k;
        for (int face = 2; face <= 6; ++face) {
            ln += ' ';
            ln += std::to_string(face);
            ln += k;
        }
        f.line(ln + " volume " + fmt_sci22(vol));
    }
}

}  // namespace

int32_t box_base(int32_t maxm, int32_t maxn) {
    return static_cast<int64_t>(maxm) * maxn >= 1000000 ? 10000000 : 1000000;
}

std::string sfield(int64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) >= width) return " " + s;
    return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

std::string header_line(const platform::LocalTime& date, const platform::LocalTime& clock) {
    return "// file automatically created by Quorvex.dll " + std::to_string(date.day) + "/" +
           std::to_string(date.month) + "/" + std::to_string(date.year) + " " + platform::long_time(clock);
}

std::string datafile_name(double istep, double jstep, int32_t wsk) {
    std::string name = "ScrShot_S=" + fmt_counter(jstep) + "_";
    if (wsk != 0) name += "I=" + fmt_counter(istep);
    return name + ".fe";
}

void write_sphere_inc(const platform::LocalTime& date) {
    static const char* const BODY[] = {
        "//___________________________________________________________________",
        "vertices",
        "300001   -1/2  -1/2 -1/2",
        "300002   -1/2  1/2 -1/2",
        "300003   1/2  1/2 -1/2",
        "300004   1/2  -1/2 -1/2",
        "300005   -1/2 -1/2 1/2",
        "300006   -1/2  1/2 1/2",
        "300007   1/2  1/2 1/2",
        "300008   1/2 -1/2 1/2",
        "edges",
        "300001   300001 300002 * * *",
        "300002   300002 300003 * * *",
        "300003   300003 300004 * * *",
        "300004   300004 300001 * * *",
        "300005   300005 300006 * * *",
        "300006   300006 300007 * * *",
        "300007   300007 300008 * * *",
        "300008   300008 300005 * * *",
        "300009   300001 300005 * * *",
        "300010   300002 300006 * * *",
        "300011   300003 300007 * * *",
        "300012   300004 300008 * * *",
        "faces",
        "300001   300001  300010 -300005 -300009",
        "300002   300002  300011 -300006 -300010",
        "300003   300003  300012 -300007 -300011",
        "300004   300004  300009 -300008 -300012",
        "300005   300005  300006  300007  300008",
        "300006  -300004 -300003 -300002 -300001",
        "bodies",
        "300001   300001 300002 300003 300004 300005 300006   volume 5",
    };
    OutFile f(SPHERE_INC, OutFile::Create);
    f.line(header_line(date, platform::now()));
    for (const char* ln : BODY) f.line(ln);
    f.close();
}

void write_commands(OutFile& f, const CCTYPE& first, int32_t maxm, int32_t maxn, int32_t edge, double istep) {
    static const char* const SETUP_AND_LETTERS[] = {
        "read",
        "quiet",
        "set facet opacity 0.2",
        "show",
        "u5r6e",
        "q",
        "raw_cells;",
        "gogo:={r;g10;u 10};",
        "gogo 2;",
        "foreach edge FF where FF.valence== 2 do FF.color:=-1;",
        "r:::=raw_cells;",
        "c:::=clipped_cells;",
        "h:::={foreach facet FF where FF.color==green do FF.color:=-1;",
        "      foreach facet FF where FF.color==yellow do FF.color:=-1;};",
        "s:::={foreach facet FF where FF.color==-1 do FF.color:=green};",
        "d:::={y 1;y 2;y 3};",
        "b:::={dissolve edges where color == red;",
        "      dissolve edges where color == blue;",
        "      dissolve vertices;",
        "      foreach edge ED where ED.color==black do ED.color:=blue;",
        "      foreach edge ED where ED.color==yellow do ED.color:=red};",
        "define sphere integer[100000][4];",
        "spheres:={",
        "  ii:=0;",
        "  foreach vertex VE where PP != 0 do ii+=1;",
        "  iMax:=ii;",
        "  ii:=1;",
        "  foreach vertex VE where PP != 0 do {",
        "    sphere[ii][1]:=VE.x;",
        "    sphere[ii][2]:=VE.y;",
        "    sphere[ii][3]:=VE.z;",
        "    sphere[ii][4]:=VE.PP;",
        "\tii+=1;};}; ",
        "Z:::={set vertex load_marker -1;",
        "      spheres;",
        "      for ( inx := 1 ; inx < iMax+1 ; inx++ ) {",
        "         addload \"_sphere.inc\";",
        "          foreach vertex VE where (load_marker == 0) do",
        "            {VE.x+=(sphere[inx][1]);",
        "             VE.y+=(sphere[inx][2]);",
        "             VE.z+=(sphere[inx][3]);",
        "             if sphere[inx][4]==1 then foreach VE.facets FA do FA.color:=blue;",
        "             if sphere[inx][4]==2 then foreach VE.facets FA do FA.color:=red;",
        "             VE.load_marker := inx;};};",
        "      evol:={g10;r;V 5; u 5;g10};",
        "      evol 3;};",
        "L:::={clip_coeff[1][1] := 1;",
        "clip_coeff[1][2] := 0;",
        "clip_coeff[1][3] := 0;",
    };
    for (const char* ln : SETUP_AND_LETTERS) f.line(ln);

    const std::string centre = fmt_int(first.A0, 4) + fmt_int(first.A1, 4) + fmt_int(first.A2, 4);
    f.line("clip_coeff[1][4] := " + std::to_string(static_cast<int64_t>(first.A0) + edge) + ";");
    f.line("clip_view;};");
    f.line("background:=white;");
    f.line("t1 := DISPLAY_TEXT(0,0.002,0.02,\"Center coordinates:    " + centre + "\");");
    f.line("t2 := DISPLAY_TEXT(0,0.032,0.02,\"Aggregation number: " + fmt_int(first.A3, 5) + "\");");
    f.line("t3 := DISPLAY_TEXT(0,0.062,0.02,\"Step no:            " + fmt_fixed(istep, 10, 0) + "\");");

    auto print = [&f](const std::string& msg) { f.line("print \"" + msg + "\";"); };
    print(EQUALS);
    print("Number of molecules " + fmt_int(maxm, 16));
    print("Number of segments  " + fmt_int(maxn, 16));
    print("Box edge length     " + fmt_int(2 * static_cast<int64_t>(edge) + 1, 16));
    print("Step no             " + fmt_sci16(istep));
    print("The largest micelle:");
    print("Aggregation number  " + fmt_int(first.A3, 16));
    print("Aggregate center coordinates" + centre);
    print(EQUALS);
    print("   Single letter commands on the text window ");
    print(EQUALS);
    print("raw/clipped view switch:             r/c");
    print("show/hide core sphere switch:        s/h");
    print("bulk cutting:                        b  (irreversible!)");
    print("3D doubled unit cell:                d  (irreversible!)");
    print("conversion to the pearl necklace:    Z  (irreversible!)");
    print("slice:                               L  (irreversible!)");
}

int32_t SUREV(_CCC c, int32_t maxm, int32_t maxn, int32_t edge, const CTYPE& center, double istep, double jstep,
              int32_t wsk, int32_t fill, int32_t ijm) {
    const platform::LocalTime date = platform::now();
    write_sphere_inc(date);

    const int32_t half = static_cast<int32_t>(std::sqrt(static_cast<double>(maxn)));
    const Scene scene{c, maxm, maxn, edge, box_base(maxm, maxn), half, centre_cubes(center, ijm)};
    const std::vector<char> member = micelle_members(scene, center, ijm, fill);

    OutFile f(datafile_name(istep, jstep, wsk), OutFile::Create);
    f.line(header_line(date, platform::now()));
    write_torus(f, edge);
    write_vertices(f, scene);
    write_edges(f, scene, member);
    write_faces(f, scene);
    write_bodies(f, scene);
    write_commands(f, center.R[0], maxm, maxn, edge, istep);
    f.close();
    con_line("Screen shot has been done");
    return static_cast<int32_t>(std::count(member.begin(), member.end(), 1));
}

}  // namespace qv

extern "C" QV_API int32_t _SurEv(_CCC C, int32_t MAXM, int32_t MAXN, int32_t EDGE, const CTYPE* CENTER, double ISTEP,
                                 double JSTEP, int32_t WSK, int32_t FILL, int32_t IJM) {
    qv::check_arg("_SurEv", "MAXM", MAXM, 0, qv::MAXROWS);
    qv::check_arg("_SurEv", "MAXN", MAXN, 0, qv::MAXROWS);
    qv::check_arg("_SurEv", "EDGE", EDGE, 0, qv::LL);
    qv::check_arg("_SurEv", "IJM", IJM, 0, 50);
    const CTYPE center = *CENTER;  // the caller's list is copied on entry and never written
    return qv::SUREV(C, MAXM, MAXN, EDGE, center, ISTEP, JSTEP, WSK, FILL, IJM);
}
