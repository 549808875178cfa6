// End-to-end tests of quorvex-run's trajectory: frames every K sweeps that
// match the coordinate snapshots, a resume that continues them without a
// duplicated or missing frame, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_program.h"

namespace fs = std::filesystem;
using hosttest::HostResult;
using hosttest::run_host;

namespace {

std::vector<std::string> small(int sweeps, const std::vector<std::string>& more) {
    return hosttest::small_run(sweeps, 2, more);
}

using Site = std::array<int, 3>;

// The frames of a dump: per timestep, per molecule, the wrapped sites of its
// atoms; and whether every atom's unwrapped position is its wrapped one plus
// its image flags times the box side.
struct Frames {
    std::vector<long> timesteps;
    std::map<long, std::map<int, std::multiset<Site>>> sites;
    bool images_consistent = true;
};

Frames read_dump(const std::string& name, int side) {
    Frames f;
    std::istringstream in(qvtest::read_text(name));
    std::string line;
    long step = -1;
    int atoms = 0;
    while (std::getline(in, line)) {
        if (line == "ITEM: TIMESTEP") {
            in >> step;
            f.timesteps.push_back(step);
        } else if (line == "ITEM: NUMBER OF ATOMS") {
            in >> atoms;
        } else if (line.rfind("ITEM: ATOMS", 0) == 0) {
            for (int a = 0; a < atoms; ++a) {
                int id, mol, type, xu, yu, zu, x, y, z, ix, iy, iz;
                in >> id >> mol >> type >> xu >> yu >> zu >> x >> y >> z >> ix >> iy >> iz;
                f.sites[step][mol].insert({x, y, z});
                f.images_consistent &= xu == x + ix * side && yu == y + iy * side && zu == z + iz * side;
            }
        }
    }
    return f;
}

// The sites of a coordinate snapshot per molecule, folded into the box.
std::map<int, std::multiset<Site>> snapshot_sites(const std::string& name, int molecules, int segments, int edge) {
    std::map<int, std::multiset<Site>> sites;
    std::istringstream in(qvtest::read_text(name));
    const int side = 2 * edge + 1;
    auto fold = [&](int v) { return ((v + edge) % side + side) % side - edge; };
    for (int m = 1; m <= molecules; ++m)
        for (int s = 1; s <= segments; ++s) {
            int x, y, z, kind;
            in >> x >> y >> z >> kind;
            sites[m].insert({fold(x), fold(y), fold(z)});
        }
    return sites;
}

}  // namespace

TEST(HostTrajectory, FramesEveryKSweepsContinueAcrossAResume) {
    qvtest::TempDir tmp;
    HostResult r = run_host(small(4, {"--trajectory-every", "1", "run"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_regular_file("run/trajectory.data"));
    EXPECT_EQ(read_dump("run/trajectory.dump", 11).timesteps, (std::vector<long>{0, 1, 2, 3, 4}));

    // The interval is part of the description: the resume continues the
    // trajectory from the snapshot of sweep 2, dropping the abandoned frames.
    r = run_host({"--resume", "2", "--sweeps", "3", "run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Frames f = read_dump("run/trajectory.dump", 11);
    EXPECT_EQ(f.timesteps, (std::vector<long>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(f.images_consistent);
    // The frames of the analysed sweeps hold the configuration of their snapshots.
    for (long sweep : {2L, 4L, 5L}) {
        SCOPED_TRACE(sweep);
        EXPECT_EQ(f.sites.at(sweep), snapshot_sites("run/Coord_S=" + std::to_string(sweep) + "_.txt", 8, 6, 5));
    }
}

TEST(HostTrajectory, BadIntervalsAndAnotherRunsTrajectoryAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* run_dat;  // written into run/ first when not null
        const char* message;
    };
    const Case cases[] = {
        {"interval 0",
         {"--trajectory-every", "0"},
         nullptr,
         "--trajectory-every 0: a whole number of sweeps, 1 or more, or off expected"},
        {"negative interval", {"--trajectory-every", "-3"}, nullptr, "--trajectory-every -3: a whole number"},
        {"interval that is no number", {"--trajectory-every", "often"}, nullptr, "--trajectory-every often: a whole"},
        {"negative interval in the file",
         {},
         "-2  trajectory interval\n",
         "the trajectory interval is -2 sweeps; it must be 1 or more, or 0 for no trajectory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        if (c.run_dat) {
            fs::create_directory("run");
            qvtest::write_text("run/_run.dat", c.run_dat);
        }
        std::vector<std::string> args = small(2, c.args);
        args.push_back("run");
        HostResult r = run_host(args, 60);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("run/trajectory.dump"));
    }

    // Resuming with another interval than the trajectory's: refused before
    // the description or the trajectory changes.
    qvtest::TempDir tmp;
    ASSERT_EQ(run_host(small(4, {"--trajectory-every", "2", "run"})).status, 0);
    const std::string dump = qvtest::read_text("run/trajectory.dump"), run_dat = qvtest::read_text("run/_run.dat");
    HostResult r = run_host({"--resume", "--trajectory-every", "1", "run"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("quorvex-run: cannot continue the trajectory: "), std::string::npos) << r.err;
    EXPECT_EQ(qvtest::read_text("run/trajectory.dump"), dump);
    EXPECT_EQ(qvtest::read_text("run/_run.dat"), run_dat);

    // "off" ends the trajectory of later runs and leaves the files alone.
    r = run_host({"--resume", "--trajectory-every", "off", "--sweeps", "2", "run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvtest::read_text("run/trajectory.dump"), dump);
}
