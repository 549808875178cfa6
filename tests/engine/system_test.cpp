// The engine's System: sizes it refuses, growth, the consistency check,
// folding chains into the box and reading a snapshot back.
#include <gtest/gtest.h>

#include "engine_fixtures.h"
#include "quorvex/system.h"
#include "support/world.h"

using namespace quorvex;

TEST(System, RefusesSizesTheLibraryCannotHold) {
    const struct {
        Sizes sizes;
        const char* says;
    } cases[] = {
        {{0, 5, 1, 5}, "molecules"},     {{1001, 5, 1, 5}, "molecules"}, {{1, 0, 0, 5}, "segments"},
        {{1, 1000, 0, 300}, "segments"}, {{1, 5, 6, 5}, "heads"},        {{1, 5, -1, 5}, "heads"},
        {{1, 1, 0, 0}, "edge"},          {{1, 5, 1, 301}, "edge"},       {{1, 12, 1, 5}, "boundary"},
    };
    for (const auto& c : cases) {
        try {
            System s(c.sizes);
            ADD_FAILURE() << "accepted sizes that should name " << c.says;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(GridMaxm, IsTheSmallestGridOfTheLibraryThatHoldsAllMolecules) {
    // The library's cube root falls just below 2, 3 and 4 for 8, 27 and 64.
    const std::pair<int32_t, int32_t> cases[] = {{1, 1},   {2, 9},   {8, 9},   {9, 28},
                                                 {27, 28}, {28, 65}, {64, 65}, {100, 125}};
    for (const auto& [molecules, maxm] : cases) EXPECT_EQ(grid_maxm(molecules), maxm) << molecules;
}

TEST(System, GrowsASoundBoxAndItsCheckNamesTheFirstFault) {
    Library lib(QV_LIBRARY_PATH);
    System s(Sizes{20, 8, 2, 6});
    s.grow(lib);
    ASSERT_EQ(s.check(), "");
    const BoxView b = s.view();
    uint8_t& site = (*s.lattice())[fold(b.x(3, 4), 6) + QV_LL][fold(b.y(3, 4), 6) + QV_LL][fold(b.z(3, 4), 6) + QV_LL];
    site = 2;
    EXPECT_EQ(s.check().rfind("molecule 3, segment 4 of kind 1", 0), 0u) << s.check();
    site = 1;
    (*s.table())[6][4][0] += 2;  // molecule 5, segment 6 leaves its chain
    EXPECT_EQ(s.check().rfind("molecule 5, segment 6", 0), 0u) << s.check();
}

TEST(System, FoldChainsReturnsTheBoxEdgesSubtracted) {
    System s(Sizes{2, 4, 1, 4});
    const int32_t side = 9;
    qvengine::lay(s, 1, qvengine::straight(4, {2 * side - 1, 0, -side}),
                  1);  // middle segment two edges out in x, one in z
    qvengine::lay(s, 2, qvengine::straight(4, {-1, 2, 0}), 1);
    ASSERT_EQ(s.check(), "");
    const std::vector<Image> images = s.fold_chains();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], (Image{2, 0, -1}));
    EXPECT_EQ(images[1], (Image{0, 0, 0}));
    EXPECT_EQ(s.view().x(1, 1), -1);
    EXPECT_EQ(s.view().z(1, 4), 0);
    EXPECT_EQ(s.check(), "");
}

TEST(System, ReadsBackTheSnapshotTheLibraryWrote) {
    qvtest::TempDir dir;
    qvtest::write_text("_init.dat", "10\n6\n2\n5\n0\n0\n-1\n0.5\n");  // _Dump copies both run files
    qvtest::write_text("_strategy.dat", "1\n");
    Library lib(QV_LIBRARY_PATH);
    System a(Sizes{10, 6, 2, 5});
    a.grow(lib);
    a.fold_chains();  // the snapshot's fields hold four characters
    lib.fn()._Dump(10, 6, 5, a.lattice(), a.table(), 0.0, 40.0, 0);
    System b(Sizes{10, 6, 2, 5});
    b.load_snapshot(lib, 40);
    EXPECT_EQ(qvengine::copy_of(a), qvengine::copy_of(b));
    System c(Sizes{10, 6, 2, 5});
    EXPECT_THROW(c.load_snapshot(lib, 41), std::runtime_error);
}

// fold and ChainFold against the floor remainder, for coordinates inside the
// box, one side out (the path without a division), several sides out and
// far away, and chain folds whose reference lies anywhere.
TEST(Fold, EqualsTheFloorRemainderNearAndFarFromTheBox) {
    const auto reference = [](int64_t v, int32_t edge) {
        const int64_t side = 2 * int64_t{edge} + 1;
        int64_t r = (v + edge) % side;
        if (r < 0) r += side;
        return static_cast<int32_t>(r - edge);
    };
    for (int32_t edge : {1, 2, 20, 300}) {
        const int64_t side = 2 * int64_t{edge} + 1;
        std::vector<int64_t> values;
        for (int64_t v = -4 * side; v <= 4 * side; ++v) values.push_back(v);
        for (int64_t far : {int64_t{1} << 31, (int64_t{1} << 40) + 7, int64_t{123456789}}) {
            values.push_back(far);
            values.push_back(-far);
        }
        for (int64_t v : values) ASSERT_EQ(fold(v, edge), reference(v, edge)) << "v " << v << ", edge " << edge;
        for (int64_t ref : {int64_t{0}, int64_t{edge}, -side - 1, 3 * side + 2, int64_t{1} << 33}) {
            const ChainFold f(ref, edge);
            for (int64_t d = -3 * side; d <= 3 * side; ++d)
                ASSERT_EQ(f(ref + d), reference(ref + d, edge)) << "reference " << ref << ", v " << ref + d;
        }
    }
}
