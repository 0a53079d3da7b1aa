// Loads the shared library by name, as a host program does, and calls its
// exports.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brenvik.h"
#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;

// Fixture for every test in this file. The library is opened once for the whole suite and the
// handle is kept in a static member, so all tests share it. Each test gets a new fixture object,
// so each test has its own `dir_`.
class Library : public testing::Test {
protected:
    // Runs once before the suite's first test. `RTLD_NOW` resolves every symbol while the library
    // loads, so an unresolved symbol fails here and not at some later call. `RTLD_LOCAL` keeps the
    // library's symbols out of the global lookup. A failed load is reported with the loader's own
    // reason.
    static void SetUpTestSuite() {
        handle_ = dlopen(BRENVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    // The null check covers a suite whose load failed in `SetUpTestSuite`.
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // Looks up an export by its exact exported name and casts it to the function type `Fn`. It
    // uses `EXPECT` and not `ASSERT`, because a fatal assertion cannot be used in a function that
    // returns a value. A missing export is reported under its name, and the returned pointer is
    // then null.
    template <class Fn>
    static Fn* find(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Fn*>(symbol);
    }
    using Query = std::int32_t(const char*);
    using Segment = std::int32_t(const char*, const char*);
    using SegmentCharacters = std::int32_t(const char*, std::int32_t, const char*);
    using Filter = std::int32_t(const char*, std::int32_t, std::int32_t, double, const char*);
    using LastErrorVB = std::int32_t(char*, std::int32_t);
    using LastError = const char*();
    // The thread's last error through both calls, which must agree.
    static std::string lastError() {
        // The text is copied into a `std::string` at once, so the comparisons below do not read
        // the library's pointer after another library call has run.
        const std::string c = find<LastError>("brenvik_last_error")();
        char buffer[512];
        // The copying call is given the whole buffer. Its return value is compared with the full
        // message length, not the number of bytes copied.
        const std::int32_t length = find<LastErrorVB>("BrenvikLastErrorVB")(buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<std::int32_t>(c.size()));
        // One byte of the buffer is kept for the terminator. A 600-character message would
        // therefore arrive as its first 511 characters, while `length` still reports 600.
        EXPECT_EQ(std::string(buffer), c.substr(0, sizeof buffer - 1));
        return c;
    }
    // Set by `SetUpTestSuite` and read by `find` and the tests. It is null until the library
    // loads.
    static inline void* handle_ = nullptr;
    ScratchDir dir_;
};

// The file is only a header, with no pixel rows. Width and height can only be answered by reading
// the header.
TEST_F(Library, SizeQueriesReadOnlyTheHeader) {
    auto bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    put32(bytes, kWidth, 640);
    put32(bytes, kHeight, 480);
    std::string headerOnly = dir_.file("header-only.bmp", bytes);
    // The two's-complement pattern of -480 marks the rows as stored top-down. The height query
    // answers that signed value unchanged, while the width stays 640.
    put32(bytes, kHeight, static_cast<std::uint32_t>(-480));
    put16(bytes, kBitCount, 32);
    std::string topDown = dir_.file("top-down.bmp", bytes);

    auto* height = find<Query>("HeightVB");
    auto* width = find<Query>("WidthVB");
    EXPECT_EQ(height(headerOnly.c_str()), 480);
    EXPECT_EQ(width(headerOnly.c_str()), 640);
    EXPECT_EQ(height(topDown.c_str()), -480);
    EXPECT_EQ(width(topDown.c_str()), 640);
    // A thousand repeated queries on one file must all give the same answer. `ASSERT` stops at the
    // first one that differs.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(height(headerOnly.c_str()), 480);

    // A missing file and a null path both answer 0. The missing file's message quotes its path.
    testing::internal::CaptureStderr();
    std::string missing = (dir_.path() / "missing.bmp").string();
    EXPECT_EQ(height(missing.c_str()), 0);
    EXPECT_EQ(width(nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'" + missing + "': cannot open"), std::string::npos) << err;
}

// Ink is drawn on stored rows 0, 2 and 4, so the page has three lines. `linecountVB` answers the
// line count minus one: 2 here, and -1 for the blank page with no lines.
TEST_F(Library, CountsLinesAndCharacters) {
    std::string page = dir_.file("page.bmp", drawnFile({"#.#..", ".....", "..#..", ".....", "#...."}));
    std::string blank = dir_.file("blank.bmp", drawnFile({"...", "..."}));
    EXPECT_EQ(find<Query>("linecountVB")(page.c_str()), 2);
    EXPECT_EQ(find<Query>("linecountVB")(blank.c_str()), -1);
    EXPECT_EQ(find<Query>("charCountVB")(page.c_str()), 2);
    EXPECT_EQ(find<Query>("charCountVB")(blank.c_str()), 0);
    // Export names are matched exactly: neither an internal name nor a different capitalisation of
    // an export is found.
    EXPECT_EQ(dlsym(handle_, "lineCount"), nullptr);
    EXPECT_EQ(dlsym(handle_, "linecountvb"), nullptr);
}

TEST_F(Library, SegmentationExportsEchoAsTheirFlavourSays) {
    std::string page = dir_.file("page.bmp", drawnFile({"#.#..", ".....", "..#..", ".....", "#...."}));
    std::string p = (dir_.path() / "p-").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(find<Segment>("segmentLines")(page.c_str(), p.c_str()), 2);
    EXPECT_EQ(find<Segment>("segmentLinesVB")(page.c_str(), p.c_str()), 1);
    EXPECT_EQ(find<Segment>("segmentImageVB")(page.c_str(), p.c_str()), 1);
    EXPECT_EQ(find<SegmentCharacters>("segmentCharactersVB")(page.c_str(), 7, p.c_str()), 1);
    const std::string lines = p + "Line_0.bmp\n" + p + "Line_1.bmp\n" + p + "Line_2.bmp\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              lines + lines + p + "Line_0.bmp" + p + "Line_1.bmp" + p + "Line_2.bmp");
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"p-Line_0.bmp", "p-Line_1.bmp", "p-Line_2.bmp",
                                                      "p-line 0_ char0.bmp", "p-line 0_ char1.bmp",
                                                      "p-line 1_ char0.bmp", "p-line 2_ char0.bmp",
                                                      "p-line 7_ char0.bmp", "p-line 7_ char1.bmp", "page.bmp"}));
}

// A null path is reported as the empty name `''`, and nothing is printed on standard output.
// `segmentLines` answers -1, and the `VB` exports answer 0.
TEST_F(Library, SegmentationExportsTakeNullPointers) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(find<Segment>("segmentLines")(nullptr, nullptr), -1);
    EXPECT_EQ(find<Segment>("segmentLinesVB")(nullptr, nullptr), 0);
    EXPECT_EQ(find<Segment>("segmentImageVB")(nullptr, nullptr), 0);
    EXPECT_EQ(find<SegmentCharacters>("segmentCharactersVB")(nullptr, 0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'': cannot open"), std::string::npos);

    // A null prefix is the empty one: the files go to the current directory.
    std::string page = dir_.file("page.bmp", drawnFile({"#...", "....", "..#."}));
    // The working directory is switched so that empty-prefix files land in the scratch directory.
    // It is restored below; `EXPECT` does not return early, so the restore always runs.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(find<Segment>("segmentImageVB")(page.c_str(), nullptr), 1);
    // Reads the line file that `segmentImageVB` just wrote in the working directory. Line number 5
    // only names the character files.
    EXPECT_EQ(find<SegmentCharacters>("segmentCharactersVB")("Line_0.bmp", 5, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line_0.bmpLine_1.bmp");
    std::filesystem::current_path(before);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"Line_0.bmp", "Line_1.bmp", "line 0_ char0.bmp",
                                                      "line 1_ char0.bmp", "line 5_ char0.bmp", "page.bmp"}));
}

// The filter prints its output name even when it refuses the settings. The even kernel height 4
// still echoes the `even-` name but writes no file, as the directory listing at the end confirms.
// A null path and null prefix echo the bare `OutGauss.bmp`.
TEST_F(Library, GaussianFilterEchoesWritesAndReturnsOneOrZero) {
    std::string page = dir_.file("page.bmp", drawnFile({".....", ".#...", "..#..", "....."}));
    std::string prefix = (dir_.path() / "g-").string();
    auto* filter = find<Filter>("GaussianFilterVB");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter(page.c_str(), 3, 1, 0.6, prefix.c_str()), 1);
    EXPECT_EQ(filter(page.c_str(), 3, 4, 0.6, (prefix + "even-").c_str()), 0);
    EXPECT_EQ(filter(nullptr, 3, 3, 1.0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              prefix + "OutGauss.bmp\n" + prefix + "even-OutGauss.bmp\nOutGauss.bmp\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("kernel height 4"), std::string::npos) << errors;
    EXPECT_NE(errors.find("'': cannot open"), std::string::npos) << errors;
    // 3 x 1, sigma 0.6: a pixel stays white only when both side neighbours are white too.
    EXPECT_EQ(readFile(prefix + "OutGauss.bmp"), drawnFile({".....", ".##..", ".###.", "....."}));
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"g-OutGauss.bmp", "page.bmp"}));
}

// Every export answers its failure value, says why on standard error and
// keeps the same message as the thread's last error; the next call that
// succeeds clears it.
TEST_F(Library, FailuresAreFailuresAndTheLastErrorSaysWhy) {
    // The page has ink on stored rows 0 and 2, and is 3 rows high; the check at the end of each
    // case relies on that height of 3.
    const std::string page = dir_.file("page.bmp", drawnFile({"#.#..", ".....", "..#.."}));
    const std::string missing = (dir_.path() / "missing.bmp").string();
    // Appending an empty element leaves a trailing separator, so this prefix names a directory
    // that does not exist, and every file under it fails to be created.
    const std::string noDir = (dir_.path() / "no-such-dir" / "").string();
    // One export call with the value it must answer on failure and a piece of text its message
    // must contain. Failure values differ: 0 for most exports, and -1 for `linecountVB` and
    // `segmentLines`.
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t failure;
        std::string message;
    };
    const Case cases[] = {
        {"HeightVB", [&] { return find<Query>("HeightVB")(missing.c_str()); }, 0, "'" + missing + "': cannot open"},
        {"WidthVB", [&] { return find<Query>("WidthVB")(missing.c_str()); }, 0, "'" + missing + "': cannot open"},
        {"charCountVB", [&] { return find<Query>("charCountVB")(missing.c_str()); }, 0, "cannot open"},
        {"linecountVB", [&] { return find<Query>("linecountVB")(missing.c_str()); }, -1, "cannot open"},
        {"segmentLines", [&] { return find<Segment>("segmentLines")(page.c_str(), noDir.c_str()); }, -1,
         noDir + "Line_0.bmp: cannot create"},
        {"segmentLinesVB", [&] { return find<Segment>("segmentLinesVB")(page.c_str(), noDir.c_str()); }, 0,
         noDir + "Line_0.bmp: cannot create"},
        {"segmentImageVB", [&] { return find<Segment>("segmentImageVB")(page.c_str(), noDir.c_str()); }, 0,
         noDir + "Line_0.bmp: cannot create"},
        {"segmentCharactersVB",
         [&] { return find<SegmentCharacters>("segmentCharactersVB")(page.c_str(), 0, noDir.c_str()); }, 0,
         noDir + "line 0_ char0.bmp: cannot create"},
        {"GaussianFilterVB", [&] { return find<Filter>("GaussianFilterVB")(page.c_str(), 3, 3, 1.0, noDir.c_str()); },
         0, noDir + "OutGauss.bmp: cannot create"},
        {"GaussianFilterVB settings", [&] { return find<Filter>("GaussianFilterVB")(page.c_str(), 2, 3, 1.0, ""); },
         0, "kernel width 2 is not an odd number"},
    };
    // Each case runs with both streams captured. Standard output only holds echoed names and is
    // thrown away.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.failure) << c.name;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string last = lastError();
        EXPECT_NE(last.find(c.message), std::string::npos) << c.name << ": " << last;
        // Standard error must carry exactly one line per failing call: the last error plus a
        // newline.
        EXPECT_EQ(err, last + "\n") << c.name;
        EXPECT_EQ(lastError(), last) << c.name << ": reading the last error changed it";
        // Another thread has its own record.
        std::string other = "unset";
        // A fresh thread must see an empty last error, so the record is kept per thread. `join`
        // comes before `other` is read.
        std::thread([&] { other = lastError(); }).join();
        EXPECT_EQ(other, "") << c.name;
        // A successful call must clear the record left by the failed one.
        EXPECT_EQ(find<Query>("HeightVB")(page.c_str()), 3) << c.name;
        EXPECT_EQ(lastError(), "") << c.name << ": a call that succeeded kept the last error";
    }
    // The -1 answer for a page without ink is a result, not a failure. Only the empty last error
    // tells it apart from the -1 of a failure.
    EXPECT_EQ(find<Query>("linecountVB")(dir_.file("blank.bmp", drawnFile({"..."})).c_str()), -1);
    EXPECT_EQ(lastError(), "") << "a page without ink is not a failure";
    // No failed call may leave a file behind.
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"blank.bmp", "page.bmp"}));
}

// The path is relative, so the message quotes it as given, followed by the system's reason.
TEST_F(Library, LastErrorIsCutToTheCallersBuffer) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(find<Query>("HeightVB")("missing.bmp"), 0);
    testing::internal::GetCapturedStderr();
    const std::string message = find<LastError>("brenvik_last_error")();
    ASSERT_EQ(message, "'missing.bmp': cannot open: No such file or directory");
    auto* copy = find<LastErrorVB>("BrenvikLastErrorVB");
    // Filling the buffer with `'x'` shows exactly which bytes the copy writes.
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 5 gives four characters plus the terminator, "'mis" in `buffer[0..4]`, and
    // `buffer[5]` stays `'x'`. Whatever the size, the answer is the full message length.
    EXPECT_EQ(copy(buffer, 5), static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(std::string(buffer), "'mis");
    EXPECT_EQ(buffer[5], 'x') << "wrote past the size given";
    // A size of 1 leaves room only for the terminator.
    EXPECT_EQ(copy(buffer, 1), static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(buffer[0], '\0');
    // A null buffer, and sizes of zero or below, write nothing but still answer the full length. A
    // caller can therefore ask for the length first, then allocate length plus one.
    EXPECT_EQ(copy(nullptr, 100), static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(copy(buffer, 0), static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(copy(buffer, -3), static_cast<std::int32_t>(message.size()));
}

TEST_F(Library, VersionQueryMatchesTheHeader) {
    using Version = std::int32_t();
    // The loaded library must answer the version number the test was compiled with, and the
    // header's version string must spell out its three parts.
    EXPECT_EQ(find<Version>("BrenvikVersionVB")(), BRENVIK_VERSION_NUMBER);
    EXPECT_EQ(std::to_string(BRENVIK_VERSION_MAJOR) + "." + std::to_string(BRENVIK_VERSION_MINOR) + "." +
                  std::to_string(BRENVIK_VERSION_PATCH),
              BRENVIK_VERSION);
}

}  // namespace
