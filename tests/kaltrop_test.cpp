// Runs the built kaltrop program as a user does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // the exit status as a shell sees it, 0 to 255
    std::string out;
    std::string err;
};

std::string text(const fs::path& p) {
    auto bytes = readFile(p);
    return {bytes.begin(), bytes.end()};
}

// Runs kaltrop with `args` in the directory `cwd`.
Outcome runKaltrop(const std::vector<std::string>& args, const fs::path& cwd) {
    const fs::path out = cwd / ".stdout", err = cwd / ".stderr";
    std::vector<char*> argv{const_cast<char*>(KALTROP_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = text(out);
    outcome.err = text(err);
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

// The files in `dir` by name, with their bytes.
std::map<std::string, std::vector<std::uint8_t>> filesIn(const fs::path& dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

class Kaltrop : public testing::Test {
protected:
    ScratchDir dir_;
    fs::path out_ = dir_.path() / "out";
    fs::path reference_ = dir_.path() / "reference";
    Kaltrop() {
        fs::create_directory(out_);
        fs::create_directory(reference_);
    }
};

TEST_F(Kaltrop, ExitsWithTheLastLineIndexAndPrintsNothing) {
    struct Case {
        std::vector<std::string> rows;
        int status;
    };
    const std::vector<Case> cases = {
        {{"#.#..", ".....", ".#...", ".....", "..#.."}, 2},
        {{".....", "#.##."}, 0},
        {{".....", "12345"}, 255},
    };
    for (const Case& c : cases) {
        const std::string page = dir_.file("page.bmp", drawnFile(c.rows));
        for (const fs::path& d : {out_, reference_}) {
            fs::remove_all(d);
            fs::create_directory(d);
        }
        brenvik::segmentImage(page, (reference_ / "p-").string(), brenvik::Echo::None);
        // "--" ends the options; what follows is taken as it stands.
        fs::copy_file(page, dir_.path() / "-page.bmp", fs::copy_options::overwrite_existing);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{page, "out/p-"}, {"--", "-page.bmp", "out/p-"}}) {
            const Outcome o = runKaltrop(args, dir_.path());
            EXPECT_EQ(o.status, c.status) << c.rows[0];
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(filesIn(out_), filesIn(reference_));
        }
    }
}

TEST_F(Kaltrop, EmptyPrefixWritesIntoTheCurrentDirectory) {
    dir_.file("out/page.bmp", drawnFile({"#...", "....", "#..."}));
    const Outcome o = runKaltrop({"page.bmp", ""}, out_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesIn(out_)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Line_0.bmp", "Line_1.bmp", "line 0_ char0.bmp", "line 1_ char0.bmp",
                                               "page.bmp"}));
}

TEST_F(Kaltrop, ReportsARefusedPageAndExitsWithMinusOne) {
    dir_.file("notes.bmp", {'B', 'M', 0});
    const Outcome o = runKaltrop({"notes.bmp", "out/"}, dir_.path());
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kaltrop: 'notes.bmp': not a bitmap: 3 bytes, shorter than the 54-byte header\n");
    EXPECT_TRUE(filesIn(out_).empty());
}

TEST_F(Kaltrop, AFileThatCannotBeWrittenIsAFailure) {
    dir_.file("page.bmp", drawnFile({"#...", "....", "#..."}));
    fs::create_directory(out_ / "Line_1.bmp");  // in the way of the second line
    for (const auto& [prefix, failing] : {std::pair<std::string, std::string>{"missing/", "missing/Line_0.bmp"},
                                          {"out/", "out/Line_1.bmp"}}) {
        const Outcome o = runKaltrop({"page.bmp", prefix}, dir_.path());
        EXPECT_EQ(o.status, 255) << prefix;
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with("kaltrop: " + failing + ": cannot create: ")) << o.err;
    }
    // What came before the failure stays, complete.
    fs::remove(out_ / "Line_1.bmp");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesIn(out_)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Line_0.bmp", "line 0_ char0.bmp"}));
}

TEST_F(Kaltrop, ExplainsItsUsage) {
    const std::string usage = "usage: kaltrop PAGE PREFIX\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStdout;  // usage on standard output (asked for) or on standard error
    };
    dir_.file("a.bmp", drawnFile({"#.#"}));
    const std::vector<Case> cases = {
        {{}, 2, false},
        {{"page.bmp"}, 2, false},
        {{"a.bmp", "b.bmp", "out/"}, 2, false},  // not a batch: nothing named after b.bmp
        {{"--frobnicate", "page.bmp", "out/"}, 2, false},
        {{"-h"}, 0, true},
        {{"--help", "page.bmp", "out/"}, 0, true},
    };
    for (const Case& c : cases) {
        const Outcome o = runKaltrop(c.args, dir_.path());
        EXPECT_EQ(o.status, c.status);
        if (c.onStdout) {
            EXPECT_TRUE(o.out.starts_with(usage)) << o.out;
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_TRUE(o.err.starts_with("kaltrop: ")) << o.err;
            EXPECT_NE(o.err.find("\n" + usage), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
        }
    }
    const Outcome version = runKaltrop({"--version"}, dir_.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kaltrop " BRENVIK_VERSION "\n");
    EXPECT_TRUE(filesIn(out_).empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "b.bmpLine_0.bmp")) << "a usage error wrote files";
}

}  // namespace
