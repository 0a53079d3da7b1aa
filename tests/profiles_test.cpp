#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/profiles.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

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

// The profiles count eight pixels at a time; compare them with a plain count
// on values next to 0 and 128, over widths and heights around the blocks.
TEST(Profiles, MatchAPlainCountForEveryWidthAndHeight) {
    std::mt19937 random(3);
    const std::uint8_t values[] = {0, 0, 1, 127, 128, 129, 254, 255};
    for (int width : {1, 7, 8, 9, 23, 64, 71}) {
        for (int height : {1, 254, 255, 256, 600}) {
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
            // Half the cases are solid ink: every column counts every row.
            const bool solid = random() % 2 == 0;
            for (auto& p : pixels) p = solid ? 0 : values[random() % 8];
            const std::size_t stride = static_cast<std::size_t>(width) + 3;  // a view into a wider image
            std::vector<std::uint8_t> wide(stride * static_cast<std::size_t>(height), 0);
            Profile rows(static_cast<std::size_t>(height)), columns(static_cast<std::size_t>(width));
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) {
                    const std::uint8_t v = pixels[static_cast<std::size_t>(r * width + c)];
                    wide[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)] = v;
                    rows[static_cast<std::size_t>(r)] += v == 0;
                    columns[static_cast<std::size_t>(c)] += v == 0;
                }
            const PixelView view{wide.data(), width, height, stride};
            EXPECT_EQ(rowProfile(view), rows) << width << " x " << height;
            EXPECT_EQ(columnProfile(view), columns) << width << " x " << height;
            // The line runs, found without counting, and never past the width
            // (the wider image's extra columns are ink).
            EXPECT_EQ(lineBounds(view), profileRuns(rows)) << width << " x " << height;
            // The character runs, found from each column's darkest pixel.
            Runs characters = profileRuns(columns);
            if (!characters.empty() && characters.back().start == width - 1) characters.pop_back();
            EXPECT_EQ(charBounds(view), characters) << width << " x " << height;
        }
    }
}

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
        ReadOutcome read = tryReadBitmap(dir.file("page.bmp", drawnFile(rows, topDown)));
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(rowProfile(read.image), (Profile{1, 0, 2, 1}));
        EXPECT_EQ(lineBounds(read.image), (Runs{{0, 1}, {2, 4}}));
        EXPECT_EQ(lineCount(dir.path().string() + "/page.bmp"), 1);
        EXPECT_EQ(charCount(dir.path().string() + "/page.bmp"), 1);
    }
}

TEST(Profiles, FilesTheReaderRefusesThrowTheReadersError) {
    ScratchDir dir;
    auto bytes = drawnFile({"##", "##"});
    bytes.pop_back();
    std::string path = dir.file("cut.bmp", bytes);
    for (const std::string& err : {errorOf([&] { lineCount(path); }), errorOf([&] { charCount(path); })})
        EXPECT_EQ(err.rfind("'" + path + "': truncated", 0), 0u) << err;
}

}  // namespace
