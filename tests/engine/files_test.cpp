// Files a run writes are its own (quorvex/files.h): links, second names and
// special files are refused, and a whole-file rewrite killed at any moment
// leaves the old text or the new one.
#include "quorvex/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/world.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrecious = "PRECIOUS\n";

// What stands where the run wants to write: made in the current directory.
struct Foreign {
    const char* name;
    void (*make)();
    const char* why;  // part of the refusal
};

const Foreign kForeign[] = {
    {"symbolic link to a file", [] { fs::create_symlink("victim", "f"); }, "f is a symbolic link"},
    {"dangling symbolic link", [] { fs::create_symlink("nowhere", "f"); }, "f is a symbolic link"},
    {"hard link", [] { fs::create_hard_link("victim", "f"); }, "f has 2 names (hard links)"},
    {"FIFO", [] { ASSERT_EQ(mkfifo("f", 0644), 0); }, "f is a FIFO"},
    {"directory", [] { fs::create_directory("f"); }, "f is a directory"},
};

TEST(OwnFiles, ForeignFilesAreRefusedBeforeAnythingIsWritten) {
    for (const Foreign& c : kForeign) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        qvtest::write_text("victim", kPrecious);
        c.make();
        EXPECT_NE(quorvex::foreign_file("f").find(c.why), std::string::npos) << quorvex::foreign_file("f");
        for (const bool append : {false, true}) {
            try {
                const int fd = quorvex::open_own("f", append);
                ::close(fd);
                ADD_FAILURE() << "opened " << c.name << (append ? " to append" : "");
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        }
        EXPECT_THROW(quorvex::write_atomically("f", "new\n"), std::runtime_error);
        EXPECT_EQ(qvtest::read_text("victim"), kPrecious);
        if (fs::is_symlink("f")) EXPECT_FALSE(fs::exists("nowhere"));
    }
}

TEST(OwnFiles, OwnFilesAreWrittenAndAppended) {
    qvtest::TempDir tmp;
    EXPECT_EQ(quorvex::foreign_file("f"), "");  // absent: free to create
    std::FILE* f = quorvex::fopen_own("f", false);
    std::fputs("one\n", f);
    std::fclose(f);
    f = quorvex::fopen_own("f", true);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(qvtest::read_text("f"), "one\ntwo\n");
    f = quorvex::fopen_own("f", false);  // truncated
    std::fclose(f);
    EXPECT_EQ(qvtest::read_text("f"), "");
    quorvex::write_atomically("f", "whole\n");
    EXPECT_EQ(qvtest::read_text("f"), "whole\n");
    // No temporary file stays behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(".")) entries += e.path().filename() != "f";
    EXPECT_EQ(entries, 0);
}

// A child rewrites one file over and over with two texts of 4 MB; killed at
// random moments, it must always leave one of them whole.
TEST(OwnFiles, RewriteKilledAtAnyMomentLeavesTheOldOrTheNewText) {
    qvtest::TempDir tmp;
    const std::string a(4 << 20, 'a'), b = std::string(4 << 20, 'b');
    quorvex::write_atomically("summary.json", a);
    std::mt19937 gen(7);
    int kills = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) quorvex::write_atomically("summary.json", i % 2 ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 60000)(gen)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        waitpid(child, &status, 0);
        kills += WIFSIGNALED(status);
        const std::string text = qvtest::read_text("summary.json");
        ASSERT_TRUE(text == a || text == b) << "round " << round << ": a cut file of " << text.size() << " bytes";
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename() != "summary.json") fs::remove(e.path());  // the killed child's temporary
    }
    EXPECT_EQ(kills, 12);
}

}  // namespace
