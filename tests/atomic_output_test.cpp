// Output under temporary names: what is left on disk after a file or a page's
// folder is written, replaced, abandoned, or left behind by a process that is
// gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cstring>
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

// A file written by its name in a folder held open ends as one written by its
// path: a new name, an older file replaced, a FIFO written in place, a folder
// refused naming the path, and a file in a folder being built.
TEST(AtomicOutput, AFolderHeldOpenWritesAsPathsDo) {
    enum class There { nothing, olderFile, fifo, folder };
    for (const bool held : {false, true}) {
        for (const There there : {There::nothing, There::olderFile, There::fifo, There::folder}) {
            SCOPED_TRACE(std::string(held ? "held" : "by path") + ", case " + std::to_string(static_cast<int>(there)));
            ScratchDir dir;
            const std::string folder = dir.path().string() + "/";
            const std::string path = folder + "out.bmp";
            int reader = -1;
            if (there == There::olderFile) dir.file("out.bmp", bytes("the older, longer contents"));
            if (there == There::folder) fs::create_directory(path);
            if (there == There::fifo) {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            }
            const brenvik::OutputFolder open(folder);
            const brenvik::OutputFolder* in = held ? &open : nullptr;
            if (there == There::folder) {
                try {
                    brenvik::writeWholeFile(path, bytes("new"), in);
                    ADD_FAILURE() << "a folder was written over";
                } catch (const brenvik::Error& e) {
                    EXPECT_EQ(std::string(e.what()), path + ": cannot create: " + std::strerror(EISDIR));
                }
            } else {
                brenvik::writeWholeFile(path, bytes("new"), in);
            }
            if (there == There::fifo) {
                char buffer[16] = {};
                EXPECT_EQ(read(reader, buffer, sizeof buffer), 3);
                EXPECT_EQ(std::string(buffer), "new");
                close(reader);
            } else if (there != There::folder) {
                EXPECT_EQ(readFile(path), bytes("new"));
            }
            EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bmp"});

            StagingFolder building(folder + "page");
            const brenvik::OutputFolder inside(building.path());
            brenvik::writeWholeFile(building.path() + "Line_0.bmp", bytes("line"), held ? &inside : nullptr);
            building.commit(false);
            EXPECT_EQ(readFile(folder + "page/Line_0.bmp"), bytes("line"));
        }
    }
}

#if defined(__linux__)
// A file linked into place by its descriptor alone takes CAP_DAC_READ_SEARCH
// or the credentials it was opened with: refused that (the process gave the
// capability up meanwhile), it and the files after it are linked all the same.
TEST(AtomicOutput, AFolderHeldOpenLinksFilesWhenLinkingByDescriptorIsRefused) {
    ScratchDir dir;
    const std::string folder = dir.path().string() + "/";
    dir.file("older.bmp", bytes("the older, longer contents"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            const brenvik::OutputFolder open(folder);
            AtomicOutput first = AtomicOutput::create(folder + "a.bmp", &open);
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct capabilities[2] = {};
            if (syscall(SYS_capget, &header, capabilities) != 0) _exit(2);
            capabilities[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
            if (syscall(SYS_capset, &header, capabilities) != 0) _exit(3);  // new credentials
            first.commit(first.write("a.bmp", 5));
            for (const std::string name : {"b.bmp", "older.bmp"}) brenvik::writeWholeFile(folder + name, bytes(name), &open);
        } catch (const brenvik::Error&) {
            status = 1;
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(filesIn(dir.path()),
              (Files{{"a.bmp", bytes("a.bmp")}, {"b.bmp", bytes("b.bmp")}, {"older.bmp", bytes("older.bmp")}}));
}
#endif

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
