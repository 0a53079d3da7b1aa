// Loads the shared library by name, as a host program does, and calls its
// exports.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;

class Library : public testing::Test {
protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(BRENVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <class Fn>
    static Fn* find(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Fn*>(symbol);
    }
    using Query = std::int32_t(const char*);
    using Segment = std::int32_t(const char*, const char*);
    using SegmentCharacters = std::int32_t(const char*, std::int32_t, const char*);
    static inline void* handle_ = nullptr;
    ScratchDir dir_;
};

TEST_F(Library, SizeQueriesReadOnlyTheHeader) {
    auto bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    put32(bytes, kWidth, 640);
    put32(bytes, kHeight, 480);
    std::string headerOnly = dir_.file("header-only.bmp", bytes);
    put32(bytes, kHeight, static_cast<std::uint32_t>(-480));
    put16(bytes, kBitCount, 32);
    std::string topDown = dir_.file("top-down.bmp", bytes);

    auto* height = find<Query>("HeightVB");
    auto* width = find<Query>("WidthVB");
    EXPECT_EQ(height(headerOnly.c_str()), 480);
    EXPECT_EQ(width(headerOnly.c_str()), 640);
    EXPECT_EQ(height(topDown.c_str()), -480);
    EXPECT_EQ(width(topDown.c_str()), 640);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(height(headerOnly.c_str()), 480);

    testing::internal::CaptureStderr();
    std::string missing = (dir_.path() / "missing.bmp").string();
    EXPECT_EQ(height(missing.c_str()), 0);
    EXPECT_EQ(width(nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'" + missing + "': cannot open"), std::string::npos) << err;
}

TEST_F(Library, CountsLinesAndCharacters) {
    std::string page = dir_.file("page.bmp", drawnFile({"#.#..", ".....", "..#..", ".....", "#...."}));
    std::string blank = dir_.file("blank.bmp", drawnFile({"...", "..."}));
    EXPECT_EQ(find<Query>("linecountVB")(page.c_str()), 2);
    EXPECT_EQ(find<Query>("linecountVB")(blank.c_str()), -1);
    EXPECT_EQ(find<Query>("charCountVB")(page.c_str()), 2);
    EXPECT_EQ(find<Query>("charCountVB")(blank.c_str()), 0);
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

TEST_F(Library, SegmentationExportsTakeNullPointers) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(find<Segment>("segmentLines")(nullptr, nullptr), -1);
    EXPECT_EQ(find<Segment>("segmentLinesVB")(nullptr, nullptr), 1);
    EXPECT_EQ(find<Segment>("segmentImageVB")(nullptr, nullptr), 1);
    EXPECT_EQ(find<SegmentCharacters>("segmentCharactersVB")(nullptr, 0, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'': cannot open"), std::string::npos);

    // A null prefix is the empty one: the files go to the current directory.
    std::string page = dir_.file("page.bmp", drawnFile({"#...", "....", "..#."}));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(find<Segment>("segmentImageVB")(page.c_str(), nullptr), 1);
    EXPECT_EQ(find<SegmentCharacters>("segmentCharactersVB")("Line_0.bmp", 5, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line_0.bmpLine_1.bmp");
    std::filesystem::current_path(before);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"Line_0.bmp", "Line_1.bmp", "line 0_ char0.bmp",
                                                      "line 1_ char0.bmp", "line 5_ char0.bmp", "page.bmp"}));
}

TEST_F(Library, GaussianFilterEchoesWritesAndReturnsOne) {
    std::string page = dir_.file("page.bmp", drawnFile({".....", ".#...", "..#..", "....."}));
    std::string prefix = (dir_.path() / "g-").string();
    using Filter = std::int32_t(const char*, std::int32_t, std::int32_t, double, const char*);
    auto* filter = find<Filter>("GaussianFilterVB");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter(page.c_str(), 3, 1, 0.6, prefix.c_str()), 1);
    EXPECT_EQ(filter(page.c_str(), 3, 4, 0.6, (prefix + "even-").c_str()), 1);
    EXPECT_EQ(filter(nullptr, 3, 3, 1.0, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              prefix + "OutGauss.bmp\n" + prefix + "even-OutGauss.bmp\nOutGauss.bmp\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("kernel height 4"), std::string::npos) << errors;
    EXPECT_NE(errors.find("'': cannot open"), std::string::npos) << errors;
    // 3 x 1, sigma 0.6: a pixel stays white only when both side neighbours are white too.
    EXPECT_EQ(readFile(prefix + "OutGauss.bmp"), drawnFile({".....", ".##..", ".###.", "....."}));
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"g-OutGauss.bmp", "page.bmp"}));
}

}  // namespace
