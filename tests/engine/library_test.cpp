// The engine's view of the library: all 28 exports found by name, a missing
// file reported as an exception naming it.
#include <gtest/gtest.h>

#include "quorvex/library.h"

TEST(Library, FindsEveryExportOfTheBuiltLibrary) {
    quorvex::Library lib(QV_LIBRARY_PATH);
    EXPECT_TRUE(lib.missing().empty());
    EXPECT_NE(lib.fn()._Move, nullptr);
    EXPECT_NE(lib.fn()._Find, nullptr);
    EXPECT_NO_THROW(lib.require("_Move", "for the sweeps"));
}

TEST(Library, MissingFileThrowsNamingIt) {
    try {
        quorvex::Library lib("/nonexistent/Quorvex.so");
        FAIL() << "no exception";
    } catch (const quorvex::LibraryError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/Quorvex.so"), std::string::npos);
    }
}

TEST(Library, RequireNamesTheMissingExport) {
    quorvex::Library lib("libm.so.6");  // a real library without the exports
    EXPECT_EQ(lib.missing().size(), 28u);
    try {
        lib.require("_Move", "for the sweeps");
        FAIL() << "no exception";
    } catch (const quorvex::LibraryError& e) {
        EXPECT_NE(std::string(e.what()).find("_Move, needed for the sweeps"), std::string::npos);
    }
}
