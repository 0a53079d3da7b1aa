// Loads the shared library by name, as a host program does, and calls its
// exports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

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

}  // namespace
