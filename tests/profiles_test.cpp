#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/profiles.h"
#include "support/bmp_bytes.h"

namespace {

using namespace brenvik;
using namespace testing_support;

using Runs = std::vector<RunBounds>;
using Profile = std::vector<std::int32_t>;

// An image whose pixels are given as text: '#' ink, '.' white, digit d gray.
struct Drawn {
    std::vector<std::uint8_t> pixels;
    PixelView view;
    explicit Drawn(const std::vector<std::string>& rows) {
        for (const auto& row : rows)
            for (char ch : row)
                pixels.push_back(ch == '#' ? 0 : ch == '.' ? 255 : static_cast<std::uint8_t>(ch - '0'));
        const auto width = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
        view = {pixels.data(), width, static_cast<std::int32_t>(rows.size()), static_cast<std::size_t>(width)};
    }
};

// A page one pixel wide per profile entry: row r has `profile[r]` ink pixels.
Drawn pageWithRowProfile(const Profile& profile) {
    std::vector<std::string> rows;
    for (int ink : profile) rows.push_back(std::string(static_cast<std::size_t>(ink), '#') + std::string(static_cast<std::size_t>(6 - ink), '.'));
    return Drawn(rows);
}

// A line image one row per unit of ink: column c has `profile[c]` ink pixels.
Drawn lineWithColumnProfile(const Profile& profile) {
    std::vector<std::string> rows(6, std::string(profile.size(), '.'));
    for (std::size_t c = 0; c < profile.size(); ++c)
        for (int r = 0; r < profile[c]; ++r) rows[static_cast<std::size_t>(r)][c] = '#';
    return Drawn(rows);
}

TEST(Profiles, CountInkPixelsOnlyWhereTheValueIsZero) {
    Drawn image({"#1#.", "..#9", "####"});
    EXPECT_EQ(rowProfile(image.view), (Profile{2, 1, 4}));
    EXPECT_EQ(columnProfile(image.view), (Profile{2, 1, 3, 1}));
    Drawn faint({"111", "121"});
    EXPECT_EQ(lineCount(faint.view), -1);
    EXPECT_EQ(charCount(faint.view), 0);
}

struct LineCase {
    Profile rows;
    std::int32_t count;
    Runs bounds;
};

TEST(Lines, EveryRunOfInkedRowsIsBoundedAndCountedAsTheLastIndex) {
    const std::vector<LineCase> cases = {
        {{0, 3, 5, 0, 0, 2, 0, 4, 4}, 2, {{1, 3}, {5, 6}, {7, 9}}},
        {{2, 0, 0, 4, 0}, 1, {{0, 1}, {3, 4}}},
        {{0, 0, 0}, -1, {}},
        {{}, -1, {}},
        {{0, 1, 1, 0}, 0, {{1, 3}}},
        {{6, 6}, 0, {{0, 2}}},
    };
    for (const LineCase& c : cases) {
        Drawn page = pageWithRowProfile(c.rows);
        EXPECT_EQ(rowProfile(page.view), c.rows);
        EXPECT_EQ(lineCount(page.view), c.count) << testing::PrintToString(c.rows);
        EXPECT_EQ(lineBounds(page.view), c.bounds) << testing::PrintToString(c.rows);
    }
}

struct CharCase {
    Profile columns;
    std::int32_t count;
    Runs bounds;
};

TEST(Characters, RunsStartingInTheLastColumnAreNotCharacters) {
    const std::vector<CharCase> cases = {
        {{2, 0, 1, 1, 0, 3}, 2, {{0, 1}, {2, 4}}},
        {{0, 1, 1}, 1, {{1, 3}}},   // continues into the last column: ends at the width
        {{1, 1, 1, 1}, 1, {{0, 4}}},
        {{0, 0, 5}, 0, {}},
        {{4}, 0, {}},               // one column wide
        {{0}, 0, {}},
        {{1, 0, 1, 0, 1, 0}, 3, {{0, 1}, {2, 3}, {4, 5}}},
    };
    for (const CharCase& c : cases) {
        Drawn line = lineWithColumnProfile(c.columns);
        EXPECT_EQ(columnProfile(line.view), c.columns);
        EXPECT_EQ(charCount(line.view), c.count) << testing::PrintToString(c.columns);
        EXPECT_EQ(charBounds(line.view), c.bounds) << testing::PrintToString(c.columns);
    }
}

TEST(Profiles, WorkOnStoredRowsOfFilesInEitherOrientation) {
    ScratchDir dir;
    const std::vector<std::string> rows = {"#....", ".....", ".##..", ".#..."};
    for (bool topDown : {false, true}) {
        BitmapRead read = readBitmap(dir.file("page.bmp", drawnFile(rows, topDown)));
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(rowProfile(read.image), (Profile{1, 0, 2, 1}));
        EXPECT_EQ(lineBounds(read.image), (Runs{{0, 1}, {2, 4}}));
        EXPECT_EQ(lineCount(dir.path().string() + "/page.bmp"), 1);
        EXPECT_EQ(charCount(dir.path().string() + "/page.bmp"), 1);
    }
}

TEST(Profiles, FilesTheReaderRefusesCountAsEmptyAndAreReported) {
    ScratchDir dir;
    auto bytes = drawnFile({"##", "##"});
    bytes.pop_back();
    std::string path = dir.file("cut.bmp", bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lineCount(path), -1);
    EXPECT_EQ(charCount(path), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'" + path + "': truncated"), std::string::npos) << err;
}

}  // namespace
