// Output under temporary names: what is left on disk after a file or a page's
// folder is written, replaced, abandoned, or left behind by a process that is
// gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bitmap/bitmap.h"
#include "common/error.h"
#include "output/atomic_output.h"
#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using brenvik::AtomicOutput;
using brenvik::StagingFolder;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(AtomicOutput, ReplacesAFileWholeAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::string path = dir.file("out.txt", bytes("the older, longer contents"));
    brenvik::writeWholeFile(path, bytes("new"));
    EXPECT_EQ(readFile(path), bytes("new"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});

    // Not committed: the final name keeps what it had, the temporary goes.
    {
        AtomicOutput out = AtomicOutput::create(path);
        ASSERT_TRUE(out.write("half", 4));
    }
    EXPECT_EQ(readFile(path), bytes("new"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicOutput, WritesADeviceOrFifoInPlace) {
    ScratchDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a FIFO without a reader is refused
    ASSERT_GE(reader, 0);
    brenvik::writeWholeFile(fifo, bytes("through the pipe"));
    char buffer[64] = {};
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    const std::string read(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(read, "through the pipe");
    brenvik::writeWholeFile("/dev/null", bytes("nothing"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"fifo"});
}

TEST(AtomicOutput, AFolderAppearsWholeAndReplacesTheOlderOneOnlyThen) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "out" / "page";
    fs::create_directories(folder);
    writeFile(folder / "old.bmp", bytes("old"));
    {
        StagingFolder building((folder / "").string());
        brenvik::writeWholeFile(building.path() + "new.bmp", bytes("new"));
        EXPECT_EQ(filesIn(folder), (Files{{"old.bmp", bytes("old")}}));  // the old one stays meanwhile
    }  // not committed: nothing changes
    EXPECT_EQ(filesIn(dir.path() / "out"), (Files{{"page/old.bmp", bytes("old")}}));
    StagingFolder building(folder.string());
    brenvik::writeWholeFile(building.path() + "new.bmp", bytes("new"));
    building.commit();
    EXPECT_EQ(filesIn(dir.path() / "out"), (Files{{"page/new.bmp", bytes("new")}}));
}

TEST(AtomicOutput, StaleTemporariesOfProcessesThatAreGoneAreRemoved) {
    ScratchDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string gone = ".brenvik-" + std::to_string(child) + "-3.part";
    const std::string mine = ".brenvik-" + std::to_string(getpid()) + "-999999.part";
    dir.file(gone, bytes("a piece"));
    fs::create_directory(dir.path() / (gone + "x.part"));  // a folder of the same process
    writeFile(dir.path() / (gone + "x.part") / "Line_0.bmp", bytes("x"));
    dir.file(mine, bytes("in progress"));
    dir.file("page.bmp", bytes("kept"));
    EXPECT_EQ(brenvik::removeStaleTemporaries(dir.path().string()), 2u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{mine, "page.bmp"}));
}

}  // namespace
