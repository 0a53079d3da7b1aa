// The robust segmentation's steps, each on a page drawn for it: motes
// removed, rules set aside, the skew found, columns cut, fragments merged,
// lines numbered in reading order, and its pieces written as the exact mode
// writes its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "robust/blocks.h"
#include "robust/deskew.h"
#include "robust/glyphs.h"
#include "bitmap/ink_bits.h"
#include "robust/lines.h"
#include "robust/robust.h"
#include "robust/rules.h"
#include "robust/motes.h"
#include "segmentation/profiles.h"
#include "support/drawn_page.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace brenvik::robust;
using testing_support::Drawing;
using testing_support::header;
using testing_support::TwoColumnPage;
namespace fs = std::filesystem;

std::int64_t inkOf(const InkBits& bits) {
    std::int64_t n = 0;
    for (std::int32_t y = 0; y < bits.height(); ++y) n += countInk(bits.row(y), 0, bits.width());
    return n;
}

// ---- Ink and bits

TEST(RobustInk, ThresholdPicksInkBelowItInPictureOrder) {
    const std::uint8_t stored[] = {0, 127, 128, 255, 10, 200, 255, 255};  // 4 x 2, stored bottom row first
    const PixelView view{stored, 4, 2, 4};
    const InkBits bits = thresholdPage(view, false, 128);
    EXPECT_TRUE(bits.ink(0, 1) && bits.ink(1, 1) && !bits.ink(2, 1) && !bits.ink(3, 1));
    EXPECT_TRUE(bits.ink(0, 0) && !bits.ink(1, 0));
    EXPECT_EQ(thresholdPage(view, true, 1).ink(0, 0), true);
    EXPECT_EQ(thresholdPage(view, true, 1).ink(1, 0), false);
}

TEST(RobustInk, OtsuSplitsInkFromPaperAndLeavesBlankPagesAt128) {
    Drawing d(200, 100);
    d.ink(20, 20, 180, 40);
    for (std::uint8_t& p : d.pixels) p = p == 0 ? 30 : 230;
    const std::int32_t t = otsuThreshold(d.view());
    EXPECT_GT(t, 30);
    EXPECT_LE(t, 230);
    Drawing blank(64, 64);
    EXPECT_EQ(otsuThreshold(blank.view()), 128);
}

TEST(RobustInk, RunsAcrossWordsAndTheLastColumn) {
    InkBits bits(130, 1);
    for (const std::int32_t x : {0, 1, 2, 62, 63, 64, 65, 127, 128, 129}) bits.setInk(x, 0);
    std::vector<RunBounds> runs;
    forEachRun(bits.row(0), bits.words(), [&](std::int32_t s, std::int32_t e) { runs.push_back({s, e}); });
    EXPECT_EQ(runs, (std::vector<RunBounds>{{0, 3}, {62, 66}, {127, 130}}));
}

// A gap of one pixel between two inked pixels, across or down, is inked;
// wider gaps and lone pixels stay as they were, across word boundaries too.
TEST(RobustInk, BridgesGapsOfOnePixelAcrossAndDown) {
    struct Case {
        std::vector<std::pair<std::int32_t, std::int32_t>> ink, bridged;
    };
    const std::vector<Case> cases = {
        {{{10, 5}, {12, 5}}, {{11, 5}}},      // across
        {{{62, 5}, {64, 5}}, {{63, 5}}},      // across a word's end
        {{{20, 3}, {20, 5}}, {{20, 4}}},      // down
        {{{30, 5}, {33, 5}}, {}},             // two pixels apart
        {{{40, 0}, {41, 1}}, {}},             // diagonal neighbours touch already
        {{{128, 9}}, {}},                     // a lone pixel at the last column
    };
    for (const Case& c : cases) {
        InkBits bits(129, 10);
        for (const auto& [x, y] : c.ink) bits.setInk(x, y);
        const std::int64_t before = inkOf(bits);
        bridgeGaps(bits);
        for (const auto& [x, y] : c.bridged) EXPECT_TRUE(bits.ink(x, y)) << x << "," << y;
        EXPECT_EQ(inkOf(bits), before + static_cast<std::int64_t>(c.bridged.size())) << c.ink.front().first;
    }
}

// ---- Motes

TEST(RobustMotes, RemovesComponentsBelowTheAreaAndMeasuresTheRest) {
    InkBits bits(100, 60);
    struct Blob {
        std::int32_t x, y, w, h;
        bool kept;
    };
    const Blob blobs[] = {{5, 5, 1, 1, false}, {20, 5, 2, 2, false}, {40, 5, 5, 1, false},  // 1, 4, 5 pixels
                          {60, 5, 3, 2, true},  {5, 30, 10, 20, true}, {80, 40, 2, 3, true}};  // 6, 200, 6
    for (const Blob& b : blobs)
        for (std::int32_t y = b.y; y < b.y + b.h; ++y)
            for (std::int32_t x = b.x; x < b.x + b.w; ++x) bits.setInk(x, y);
    bits.setInk(30, 20);  // two pixels touching at a corner: one component of 2
    bits.setInk(31, 21);
    const MoteReport report = removeMotes(bits, 6);
    EXPECT_EQ(report.motes, 4);
    EXPECT_EQ(report.motePixels, 1 + 4 + 5 + 2);
    ASSERT_EQ(report.components.size(), 3u);
    for (const Blob& b : blobs) EXPECT_EQ(bits.ink(b.x, b.y), b.kept) << b.x << "," << b.y;
    EXPECT_FALSE(bits.ink(30, 20));
    EXPECT_EQ(inkOf(bits), 6 + 200 + 6);
}

TEST(RobustMotes, ASpiralIsOneComponent) {
    // A component whose parts meet only far below where they start.
    InkBits bits(40, 40);
    for (std::int32_t y = 0; y < 30; ++y) bits.setInk(2, y), bits.setInk(20, y);
    for (std::int32_t x = 2; x <= 20; ++x) bits.setInk(x, 30);
    const MoteReport report = removeMotes(bits, 6);
    ASSERT_EQ(report.components.size(), 1u);
    EXPECT_EQ(report.components[0].area, 30 + 30 + 19);
    EXPECT_EQ(report.components[0].height(), 31);
}

TEST(RobustMotes, AreaScalesWithResolution) {
    EXPECT_EQ(moteArea(0), 6);        // no resolution given: 300 dpi
    EXPECT_EQ(moteArea(11811), 6);    // 300 dpi
    EXPECT_EQ(moteArea(23622), 24);   // 600 dpi
    EXPECT_EQ(moteArea(5906), 2);     // 150 dpi: 1.5, at least 2
}

// ---- Skew

struct SkewCase {
    double degrees;
};

void PrintTo(const SkewCase& c, std::ostream* os) { *os << c.degrees << " degrees"; }

class RobustSkew : public testing::TestWithParam<SkewCase> {};

TEST_P(RobustSkew, FoundWithinAHundredthOfTheRotation) {
    // A level page of lines, rotated by the angle (rotateBits turns by
    // -degrees, so the level page is turned by -angle to skew it by angle).
    Drawing d(1600, 1200);
    std::mt19937 random(7);
    for (std::int32_t top = 100; top < 1100; top += 50) d.line(100, top, 1500, random);
    InkBits bits = d.bits();
    rotateBits(bits, -GetParam().degrees, 800, 600);
    const MoteReport report = removeMotes(bits, 6);
    const double found = estimateSkew(report.components, 1600, 1200, 5, 20);
    EXPECT_NEAR(found, GetParam().degrees, 0.05);
}

// Past the limit the page is not turned by a wrong angle within it: the
// angle found is given, and the limit named as what stopped it; within the
// limit the angle applied never passes it.
TEST(RobustSkewLimit, BeyondTheLimitNothingIsTurnedWithinItNeverPastIt) {
    struct Case {
        double degrees, limit;
        SkewStop stopped;
    };
    for (const Case c : {Case{7.0, 5.0, SkewStop::limit}, Case{-7.0, 5.0, SkewStop::limit}, Case{4.7, 5.0, SkewStop::none},
                         Case{2.0, 1.0, SkewStop::limit}}) {
        Drawing d(1600, 1200);
        std::mt19937 random(7);
        for (std::int32_t top = 150; top < 1050; top += 50) d.line(200, top, 1400, random);
        InkBits bits = d.bits();
        rotateBits(bits, -c.degrees, 800, 600);
        const SkewEstimate skew = findSkew(removeMotes(bits, 6).components, 1600, 1200, c.limit, 20);
        EXPECT_EQ(skew.stopped, c.stopped) << c.degrees;
        EXPECT_NEAR(skew.found, c.degrees, 0.1) << c.degrees;
        EXPECT_LE(std::abs(skew.degrees), c.limit) << c.degrees;
        if (c.stopped != SkewStop::none) {
            EXPECT_EQ(skew.degrees, 0.0) << c.degrees;
        }
        EXPECT_GT(skew.confidence, 0.7) << c.degrees;
    }
}

// A curled edge bends the lines near it alone: a column of short words by
// the left edge, tilted by 2.5 degrees, gives more chains (and more of
// their length) than the four level lines across the page, yet the page is
// level, as most of its width says.
TEST(RobustSkewLimit, AColumnBentByACurlDoesNotOutvoteTheLinesAcrossThePage) {
    Drawing level(1600, 1700), column(1600, 1700);
    std::mt19937 random(9);
    for (std::int32_t top = 100; top < 300; top += 50) level.line(100, top, 1500, random);
    for (std::int32_t top = 400; top < 1600; top += 40) column.line(100, top, 360, random);
    InkBits bits = level.bits();
    InkBits bent = column.bits();
    rotateBits(bent, -2.5, 230, 1000);
    for (std::int32_t y = 0; y < 1700; ++y)
        for (std::int32_t x = 0; x < 1600; ++x)
            if (bent.ink(x, y)) bits.setInk(x, y);
    const SkewEstimate skew = findSkew(removeMotes(bits, 6).components, 1600, 1700, 5, 20);
    EXPECT_EQ(skew.stopped, SkewStop::none);
    EXPECT_NEAR(skew.degrees, 0.0, 0.1);
    EXPECT_GT(skew.confidence, 0.4);
}

// Dust alone gives no angle to trust.
TEST(RobustSkewLimit, ScatteredSpecksAreNoEvidence) {
    InkBits bits(1600, 1200);
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        const auto x = static_cast<std::int32_t>(random() % 1590), y = static_cast<std::int32_t>(random() % 1190);
        for (std::int32_t k = 0; k < 8; ++k) bits.setInk(x + static_cast<std::int32_t>(random() % 6), y + static_cast<std::int32_t>(random() % 9));
    }
    const SkewEstimate skew = findSkew(removeMotes(bits, 6).components, 1600, 1200, 5, 8);
    EXPECT_EQ(skew.degrees, 0.0);
    EXPECT_EQ(skew.stopped, SkewStop::confidence);
}

INSTANTIATE_TEST_SUITE_P(Angles, RobustSkew,
                         testing::Values(SkewCase{-3.0}, SkewCase{-1.2}, SkewCase{-0.3}, SkewCase{0.0}, SkewCase{0.35},
                                         SkewCase{0.7}, SkewCase{2.5}),
                         [](const auto& param) {
                             std::string name = std::to_string(static_cast<int>(std::lround(param.param.degrees * 100)));
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return "hundredths_" + name;
                         });

TEST(RobustRotation, TurnsAboutTheCentreAndLeavesPaperWhereItUncovers) {
    // A horizontal bar through the centre, turned by 2 degrees and back, is
    // level again; a page turned leaves paper in its corners.
    InkBits bits(400, 300);
    for (std::int32_t x = 50; x < 350; ++x) bits.setInk(x, 150);
    rotateBits(bits, 2.0, 200, 150);
    // Turned by -2 degrees (clockwise as displayed): the left end went up.
    EXPECT_FALSE(bits.ink(60, 150));
    std::int32_t row = 0;
    for (std::int32_t y = 0; y < 300; ++y)
        if (bits.ink(60, y)) row = y;
    EXPECT_NEAR(row, 150 - 140 * std::tan(2.0 * 3.14159265 / 180), 1.5);
    rotateBits(bits, -2.0, 200, 150);
    std::int32_t off = 0;
    for (std::int32_t x = 52; x < 348; ++x) off += !bits.ink(x, 150);
    EXPECT_LE(off, 4);

    InkBits full(200, 200);
    for (std::int32_t y = 0; y < 200; ++y)
        for (std::int32_t x = 0; x < 200; ++x) full.setInk(x, y);
    rotateBits(full, 3.0, 100, 100);
    EXPECT_FALSE(full.ink(0, 0));
    EXPECT_FALSE(full.ink(199, 199));
    EXPECT_TRUE(full.ink(100, 100));
}

// ---- Rules

TEST(RobustRules, RulesAndFramesGoTheirFringesWithThemTextStays) {
    Drawing d(800, 600);
    std::mt19937 random(3);
    const PageBox text = d.line(100, 100, 700, random);
    d.ink(100, 135, 700, 137);   // an underline, two rows
    d.ink(50, 300, 300, 301);    // a thin rule broken into dashes, stepping down a row
    d.ink(302, 301, 600, 302);
    d.ink(50, 400, 750, 403);    // a frame
    d.ink(50, 560, 750, 563);
    d.ink(50, 400, 53, 563);
    d.ink(747, 400, 750, 563);
    InkBits bits = d.bits();
    const std::int64_t textInk = [&] {
        std::int64_t n = 0;
        for (std::int32_t y = text.top; y < 131; ++y) n += countInk(bits.row(y), 0, 800);
        return n;
    }();
    const RuleReport report = removeRules(bits, 150, 100);
    EXPECT_GE(report.rules.size(), 4u);
    for (std::int32_t y = 132; y < 600; ++y) EXPECT_EQ(countInk(bits.row(y), 0, 800), 0) << "row " << y;
    std::int64_t left = 0;
    for (std::int32_t y = text.top; y < 131; ++y) left += countInk(bits.row(y), 0, 800);
    EXPECT_GE(left, textInk * 95 / 100);  // the descenders that touched the underline lose a row or two
}

TEST(RobustRules, ShadowAlongAnEdgeIsCleared) {
    Drawing d(600, 400);
    d.ink(0, 0, 40, 400);                                                 // solid shadow at the left edge
    for (std::int32_t y = 0; y < 400; y += 3) d.ink(40 + y % 4, y, 41 + y % 4, y + 2);  // its ragged edge
    std::mt19937 random(5);
    d.line(120, 100, 500, random);
    InkBits bits = d.bits();
    EXPECT_GT(clearEdgeShadows(bits, 30), 40 * 400);
    for (std::int32_t y = 0; y < 400; ++y) EXPECT_EQ(countInk(bits.row(y), 0, 100), 0);
    EXPECT_GT(countInk(bits.row(110), 100, 600), 0);
}

// ---- Blocks and columns

struct ColumnsCase {
    const char* name;
    bool title;
    std::int32_t columns;
    std::vector<PageBox> expected;  // block boxes, roughly: left, top, right, bottom within 12 pixels
};

void PrintTo(const ColumnsCase& c, std::ostream* os) { *os << c.name; }

class RobustColumns : public testing::TestWithParam<ColumnsCase> {};

TEST_P(RobustColumns, CutAtGuttersInReadingOrder) {
    const ColumnsCase& c = GetParam();
    Drawing d(1300, 1000);
    std::mt19937 random(11);
    std::int32_t top = 80;
    if (c.title) {
        d.line(100, top, 1200, random);
        top += 80;
    }
    const std::int32_t width = (1100 - (c.columns - 1) * 60) / c.columns;
    for (std::int32_t k = 0; k < c.columns; ++k)
        for (std::int32_t y = top + 17 * k; y < 900; y += 45) d.line(100 + k * (width + 60), y, 100 + k * (width + 60) + width, random);
    InkBits bits = d.bits();
    const MoteReport report = removeMotes(bits, 6);
    std::vector<PageBox> boxes;
    for (const ComponentBox& b : report.components) boxes.push_back({b.left, b.top, b.right, b.bottom});
    const Glyphs glyphs(std::move(boxes), 20, 44);
    BlockSettings settings;
    settings.gutter = 32;
    settings.shortGutter = 80;
    settings.line = 50;
    settings.letterGap = 10;
    settings.spaces = 2.5;
    const std::vector<PageBox> blocks = findBlocks(glyphs, 1300, 1000, settings);
    ASSERT_EQ(blocks.size(), c.expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_NEAR(blocks[i].left, c.expected[i].left, 12) << "block " << i;
        EXPECT_NEAR(blocks[i].right, c.expected[i].right, 12) << "block " << i;
        EXPECT_NEAR(blocks[i].top, c.expected[i].top, 12) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RobustColumns,
    testing::Values(ColumnsCase{"one_column", false, 1, {{100, 70, 1200, 0}}},
                    ColumnsCase{"two_columns", false, 2, {{100, 70, 620, 0}, {680, 87, 1200, 0}}},
                    ColumnsCase{"title_over_two", true, 2, {{100, 70, 1200, 0}, {100, 150, 620, 0}, {680, 167, 1200, 0}}},
                    ColumnsCase{"three_columns", false, 3,
                                {{100, 70, 427, 0}, {487, 87, 813, 0}, {873, 104, 1200, 0}}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Lines and fragments

TEST(RobustLines, FragmentsJoinTheirLineFullLinesStayApart) {
    InkBits bits(400, 200);
    auto fill = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) bits.setInk(x, y);
    };
    fill(10, 20, 390, 50);   // line 1 (30 rows)
    fill(10, 52, 390, 54);   // its fragment, 2 rows below a gap of 2
    fill(10, 60, 390, 90);   // line 2, 6 rows below: a full line, never merged
    fill(10, 93, 300, 96);   // a fragment of line 2 (3 rows)
    fill(10, 140, 390, 170); // line 3
    fill(200, 190, 204, 192);  // dust alone: dropped
    const std::vector<BlockLine> lines = findLines(bits, {{0, 0, 400, 200}}, LineSettings{});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].top, 20);
    EXPECT_EQ(lines[0].bottom, 54);
    EXPECT_EQ(lines[1].top, 60);
    EXPECT_EQ(lines[1].bottom, 96);
    EXPECT_EQ(lines[2].top, 140);
}

// Lines whose glyphs touch (a descender meets an ascender: a few columns
// inked across the gap) are split at the emptiest row; a split's upper part
// still holding two lines (the lower of two meetings the emptier) is split in
// turn. Below them, separate lines make the typical line.
TEST(RobustLines, LinesWhoseGlyphsTouchAreSplit) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::int32_t>> meetings;  // the columns inked across each gap, top gap first
        std::vector<std::int32_t> cuts;       // the rows where the touching lines part
    };
    const std::vector<Case> cases = {
        {"two lines", {{101}}, {41}},
        {"three lines, the lower meeting emptier", {{101, 201}, {151}}, {41, 75}},
    };
    for (const Case& c : cases) {
        InkBits bits(400, 300);
        auto stripes = [&](std::int32_t y0, std::int32_t y1) {
            for (std::int32_t y = y0; y < y1; ++y)
                for (std::int32_t x = 10; x < 390; x += 2) bits.setInk(x, y);
        };
        // Lines of 30 rows with gaps of 4, each gap crossed by its columns.
        std::int32_t top = 10;
        stripes(top, top + 30);
        for (const std::vector<std::int32_t>& columns : c.meetings) {
            for (const std::int32_t x : columns)
                for (std::int32_t y = top + 30; y < top + 34; ++y) bits.setInk(x, y);
            top += 34;
            stripes(top, top + 30);
        }
        const std::size_t gaps = c.meetings.size();
        const std::int32_t end = top + 30;
        for (std::int32_t t = end + 20; t + 30 <= 300; t += 50) stripes(t, t + 30);
        const std::vector<BlockLine> lines = findLines(bits, {{0, 0, 400, 300}}, LineSettings{});
        ASSERT_GE(lines.size(), gaps + 1) << c.name;
        EXPECT_EQ(lines[0].top, 10) << c.name;
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            EXPECT_EQ(lines[i].bottom, c.cuts[i]) << c.name << ", line " << i;
            EXPECT_EQ(lines[i + 1].top, c.cuts[i]) << c.name << ", line " << i + 1;
        }
        EXPECT_EQ(lines[gaps].bottom, end) << c.name;
        EXPECT_EQ(lines[gaps + 1].top, end + 20) << c.name;
    }
}

// Lines one row high make the typical line; a band of five rows whose last
// row is nearly blank is no pair of lines: nothing is split off past it.
TEST(RobustLines, ASplitLeavesBothPartsOnThePage) {
    InkBits bits(20, 9);
    for (const std::int32_t y : {0, 2, 4, 5, 6, 7})
        for (std::int32_t x = 0; x < 20; x += 2) bits.setInk(x, y);
    bits.setInk(3, 8);
    LineSettings settings;
    settings.mergeFragments = false;
    const std::vector<BlockLine> lines = findLines(bits, {{0, 0, 20, 9}}, settings);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].top, 4);
    EXPECT_EQ(lines[2].bottom, 9);
}

// Lines whose right ends a curled edge bends down towards the next line
// (their rows touch and overlap across the block, so the block's rows make
// one band) are cut into one box per line, each holding its own letters and
// at most half of another line's; level lines stay as they are.
TEST(RobustLines, LinesBentByACurlAreFollowed) {
    struct Case {
        const char* name;
        std::int32_t lines;
        std::int32_t drop;       // rows the right end of each line drops by
        bool ascenders;          // every fourth letter an ascender, 8 rows taller
    };
    const std::vector<Case> cases = {
        {"two lines, level", 2, 0, false},
        {"two lines touching", 2, 22, false},
        {"three lines, rows overlapping, ascenders", 3, 26, true},
    };
    constexpr std::int32_t glyph = 20;  // x-height letters, 12 columns wide, 16 apart
    constexpr std::int32_t pitch = 40;
    constexpr std::int32_t width = 2000;  // the curl over the right half, 50 glyphs
    for (const Case& c : cases) {
        InkBits bits(width, 300);
        std::vector<std::vector<PageBox>> truth(static_cast<std::size_t>(c.lines));
        std::vector<PageBox> all;
        for (std::int32_t l = 0; l < c.lines; ++l)
            for (std::int32_t x = 20, k = 0; x + 12 <= width - 20; x += 16, ++k) {
                // The drop grows with the square of the way past the middle.
                const double t = std::max(0.0, (x - width / 2.0) / (width / 2.0 - 20));
                const std::int32_t bottom = 30 + glyph + l * pitch + static_cast<std::int32_t>(c.drop * t * t);
                const std::int32_t top = bottom - glyph - (c.ascenders && k % 4 == 0 ? 8 : 0);
                const PageBox box{x, top, x + 12, bottom};
                for (std::int32_t y = box.top; y < box.bottom; ++y)
                    for (std::int32_t xx = box.left; xx < box.right; xx += 2) bits.setInk(xx, y);
                truth[static_cast<std::size_t>(l)].push_back(box);
                all.push_back(box);
            }
        const Glyphs glyphs(all, glyph, 44);
        LineSettings settings;
        settings.glyphHeight = glyph;
        settings.curlStrip = 8 * glyph;
        settings.curlTall = 32;
        settings.curlTallest = 32;
        settings.curlCoreLow = 16;
        settings.curlCoreHigh = 25;
        settings.curlRowGap = 30;
        settings.curlLink = 16;
        settings.curlLeastGlyphs = 3;
        settings.curlDrift = 15;
        const std::vector<BlockLine> lines = findLines(bits, {{0, 0, width, 300}}, settings, &glyphs);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines)) << c.name;
        auto rowsInside = [](const PageBox& g, const BlockLine& line) {
            return std::max(0, std::min(g.bottom, line.bottom) - std::max(g.top, line.top));
        };
        for (std::size_t l = 0; l < truth.size(); ++l)
            for (const PageBox& g : truth[l])
                for (std::size_t k = 0; k < lines.size(); ++k) {
                    if (k == l)
                        EXPECT_GE(10 * rowsInside(g, lines[k]), 7 * g.height())
                            << c.name << ": line " << l << ", letter at " << g.left;
                    else
                        EXPECT_LE(2 * rowsInside(g, lines[k]), g.height())
                            << c.name << ": line " << l << "'s letter at " << g.left << " in box " << k;
                }
    }
}

TEST(RobustLines, CharactersFollowTheExactRuleOnTheLinePiece) {
    InkBits bits(64, 20);
    for (const std::int32_t x : {2, 3, 10, 63})
        for (std::int32_t y = 5; y < 15; ++y) bits.setInk(x, y);
    const std::vector<BlockLine> lines = findLines(bits, {{0, 0, 64, 20}}, LineSettings{});
    ASSERT_EQ(lines.size(), 1u);
    // The run that starts at the block's last column is not a character.
    EXPECT_EQ(lines[0].characters, (std::vector<RunBounds>{{2, 4}, {10, 11}}));
}

// ---- The whole robust segmentation

TEST(RobustLayout, FindsEveryLineInReadingOrderOnASkewedDustyTwoColumnPage) {
    const TwoColumnPage page;
    for (const bool topDown : {false, true}) {
        const std::vector<std::uint8_t> stored = page.scan(topDown, 1.5);
        const PixelView view{stored.data(), 1400, 1100, 1400};
        const RobustLayout layout = robustLayout(view, header(1400, 1100, topDown));
        EXPECT_NEAR(layout.angle, 1.5, 0.1);
        EXPECT_DOUBLE_EQ(layout.centreX, 700);
        EXPECT_DOUBLE_EQ(layout.centreY, 550);
        ASSERT_EQ(layout.lines.size(), 25u) << (topDown ? "top-down" : "bottom-up");
        std::vector<PageBox> expected = page.title;
        expected.insert(expected.end(), page.left.begin(), page.left.end());
        expected.insert(expected.end(), page.right.begin(), page.right.end());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const RobustLine& line = layout.lines[i];
            EXPECT_NEAR(line.box.top, expected[i].top, 3) << "line " << i;
            EXPECT_NEAR(line.box.bottom, expected[i].bottom, 3) << "line " << i;
            EXPECT_LE(line.box.left, expected[i].left + 2) << "line " << i;
            EXPECT_GE(line.box.right, expected[i].right - 2) << "line " << i;
            // Stored rows are the same rows counted in the stored order.
            const RunBounds fromTop = topDown ? line.rows : RunBounds{1100 - line.rows.end, 1100 - line.rows.start};
            EXPECT_EQ(fromTop, (RunBounds{line.box.top, line.box.bottom}));
            EXPECT_EQ(line.box, (PageBox{layout.blocks[static_cast<std::size_t>(line.block)].left, line.box.top,
                                         layout.blocks[static_cast<std::size_t>(line.block)].right, line.box.bottom}));
        }
        EXPECT_EQ(layout.lines[1].block, layout.lines[12].block);
        EXPECT_NE(layout.lines[12].block, layout.lines[13].block);
        EXPECT_GE(layout.rules.size(), 1u);
        EXPECT_GT(layout.motes, 0);
    }
}

// The resolution field is a hint: the page's own glyphs size the cuts, so
// its true field, a writer's default of 96 dpi and none give the same lines;
// the layout says where its scale came from.
TEST(RobustLayout, TheSameLinesWithTheTrueResolutionNinetySixDotsPerInchOrNone) {
    const TwoColumnPage page;
    const std::vector<std::uint8_t> stored = page.scan(false, 1.5);
    const PixelView view{stored.data(), 1400, 1100, 1400};
    const RobustLayout base = robustLayout(view, header(1400, 1100, false));
    EXPECT_EQ(base.scale, ScaleSource::glyphs);
    for (const std::int32_t dpi : {96, 0, 600}) {
        const RobustLayout layout = robustLayout(view, header(1400, 1100, false, dpi));
        EXPECT_EQ(layout.scale, ScaleSource::glyphs) << dpi;
        EXPECT_EQ(layout.glyphHeight, base.glyphHeight) << dpi;
        EXPECT_EQ(layout.moteArea, base.moteArea) << dpi;
        ASSERT_EQ(layout.lines.size(), base.lines.size()) << dpi;
        for (std::size_t i = 0; i < base.lines.size(); ++i) EXPECT_EQ(layout.lines[i].box, base.lines[i].box) << dpi;
    }
}

// A blank verso 2 x 2.5 inches at `dpi`, showing the page behind through:
// lines of glyph-like blobs (10-point text, drawn at 300 dpi and scaled),
// mirrored, blurred, 8% as dark as print, on paper with noise; then, with an
// `offset`, thresholded at that many levels under the mean of its 0.1-inch
// neighbourhood as a scanner's adaptive threshold does (the show-through
// breaks into fragments, or specks), else left gray with a few specks of
// dust.
Drawing showThrough(std::int32_t dpi, std::int32_t offset, std::uint32_t seed) {
    Drawing behind(600, 750);
    std::mt19937 random(seed);
    for (std::int32_t top = 60; top < 700; top += 40) behind.line(50, top, 550, random);
    const std::int32_t width = 2 * dpi, height = 5 * dpi / 2;
    std::vector<double> gray(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    auto at = [&](std::int32_t x, std::int32_t y) -> double& {
        return gray[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            at(x, y) = behind.pixels[static_cast<std::size_t>(y * 300 / dpi) * 600 + static_cast<std::size_t>(599 - x * 300 / dpi)] == 0;
    // Three box blurs across and down, as wide as the blur of paper between.
    const std::int32_t r = std::max(1, dpi / 100);
    std::vector<double> line;
    for (int pass = 0; pass < 3; ++pass)
        for (const bool across : {true, false}) {
            const std::int32_t lines = across ? height : width, length = across ? width : height;
            for (std::int32_t l = 0; l < lines; ++l) {
                line.assign(static_cast<std::size_t>(length), 0);
                for (std::int32_t i = 0; i < length; ++i) {
                    double sum = 0;
                    for (std::int32_t j = std::max(0, i - r); j <= std::min(length - 1, i + r); ++j)
                        sum += across ? at(j, l) : at(l, j);
                    line[static_cast<std::size_t>(i)] = sum / (2 * r + 1);
                }
                for (std::int32_t i = 0; i < length; ++i) (across ? at(i, l) : at(l, i)) = line[static_cast<std::size_t>(i)];
            }
        }
    std::normal_distribution<double> noise(0, 6);
    for (double& g : gray) g = 230 - 190 * 0.08 * g + noise(random);
    Drawing page(width, height);
    if (offset == 0) {
        for (std::size_t i = 0; i < gray.size(); ++i) page.pixels[i] = static_cast<std::uint8_t>(std::clamp(gray[i], 0.0, 255.0));
        for (int speck = 0; speck < 40; ++speck) {
            const auto x = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(width - 3));
            const auto y = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(height - 3));
            page.ink(x, y, x + 1 + dpi / 300, y + 1 + dpi / 300);
        }
        return page;
    }
    // The neighbourhood means from sums over the rectangle above and left.
    std::vector<double> sums(static_cast<std::size_t>(width + 1) * static_cast<std::size_t>(height + 1), 0);
    auto sum = [&](std::int32_t x, std::int32_t y) -> double& {
        return sums[static_cast<std::size_t>(y) * static_cast<std::size_t>(width + 1) + static_cast<std::size_t>(x)];
    };
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) sum(x + 1, y + 1) = at(x, y) + sum(x, y + 1) + sum(x + 1, y) - sum(x, y);
    const std::int32_t half = dpi / 20;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t x0 = std::max(0, x - half), x1 = std::min(width, x + half + 1);
            const std::int32_t y0 = std::max(0, y - half), y1 = std::min(height, y + half + 1);
            const double mean = (sum(x1, y1) - sum(x0, y1) - sum(x1, y0) + sum(x0, y0)) / ((x1 - x0) * (y1 - y0));
            if (at(x, y) < mean - offset) page.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 0;
        }
    return page;
}

// A blank verso gives no lines whatever its resolution field says (true, a
// writer's 96 dpi or none), at 150, 300 and 600 dpi: its marks are measured,
// not sized by the field.
TEST(RobustLayout, AShowThroughVersoHasNoLinesWithAnyResolutionField) {
    for (const std::int32_t dpi : {150, 300, 600})
        for (const std::int32_t offset : {0, 12, 14})
            for (const std::uint32_t seed : {1u, 2u}) {
                const Drawing page = showThrough(dpi, offset, seed);
                std::int32_t glyph = -1;
                for (const std::int32_t field : {dpi, 96, 0}) {
                    const RobustLayout layout = robustLayout(page.view(), header(page.width, page.height, true, field));
                    EXPECT_TRUE(layout.lines.empty()) << dpi << " dpi, field " << field << ", offset " << offset << ", seed "
                                                      << seed << ": " << layout.lines.size() << " lines";
                    if (glyph >= 0) {
                        EXPECT_EQ(layout.glyphHeight, glyph) << dpi << " dpi, field " << field;
                    }
                    glyph = layout.glyphHeight;
                }
            }
}

// A photograph beside a column of text: the picture is set aside as a figure
// (a halftone: dots of ink on most of its box, all touching), no line is cut
// inside it, and the text beside it keeps every line.
TEST(RobustLayout, APictureIsSetAsideAndTheTextBesideItKeepsItsLines) {
    Drawing d(1600, 1200);
    std::mt19937 random(11);
    for (std::int32_t top = 100; top < 1100; top += 50) d.line(80, top, 760, random);
    // The picture: a grid of touching dots, some larger, over 560 x 700 pixels.
    for (std::int32_t y = 200; y < 900; y += 4)
        for (std::int32_t x = 900; x < 1460; x += 4) d.ink(x, y, x + 2 + static_cast<std::int32_t>(random() % 3), y + 4);
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1600, 1200, 1600}, header(1600, 1200, false));
    ASSERT_EQ(layout.figures.size(), 1u);
    const PageBox& f = layout.figures[0];
    EXPECT_LE(f.left, 900);
    EXPECT_GE(f.right, 1460);
    EXPECT_LE(f.top, 200);
    EXPECT_GE(f.bottom, 900);
    EXPECT_EQ(layout.lines.size(), 20u);
    for (const RobustLine& l : layout.lines) EXPECT_LE(l.box.left, 100);
}

// A drawing's curve beside a column of text, drawn as a plot draws a steep
// one: stretches of a thin stroke as large as letters, mostly paper. They
// are no glyphs, so they make no line; the text keeps every line.
TEST(RobustLayout, AThinCurveBesideTextMakesNoLine) {
    Drawing d(1600, 1200);
    std::mt19937 random(5);
    for (std::int32_t top = 100; top < 1100; top += 50) d.line(80, top, 760, random);
    // A zigzag between rows 300 and 700, two pixels thick, broken every 60
    // columns by a gap of 8.
    for (std::int32_t x = 900; x < 1500; ++x) {
        if ((x - 900) % 68 >= 60) continue;
        const std::int32_t phase = (x - 900) % 800;
        const std::int32_t y = phase < 400 ? 300 + phase : 1100 - phase;
        d.ink(x, y, x + 2, y + 2);
    }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1600, 1200, 1600}, header(1600, 1200, false));
    EXPECT_EQ(layout.lines.size(), 20u);
    for (const RobustLine& l : layout.lines) EXPECT_LE(l.box.right, 800) << l.box.top;
}

// A glyph alone on its rows is a line when it stands a glyph tall or more,
// is at least a third as wide as tall and its box is not mostly paper (a
// page number); a speck of a glyph's width but flatter, a steep stroke or a
// hair's stretch across its box is dust.
TEST(RobustLayout, ALoneSpeckOrStrokeMakesNoLineALonePageNumberDoes) {
    Drawing d(1200, 1200);
    std::mt19937 random(7);
    for (std::int32_t top = 100; top < 700; top += 50) d.line(80, top, 900, random);
    d.ink(400, 800, 411, 813);   // a speck, 13 rows
    d.ink(700, 1060, 704, 1100);  // a steep stroke, 40 rows by 4
    for (std::int32_t k = 0; k < 30; ++k) d.ink(900 + k, 860 + k, 902 + k, 861 + k);  // a hair's stretch, 30 x 30
    // A page number: an outlined digit 28 rows tall.
    d.ink(480, 950, 494, 953), d.ink(480, 975, 494, 978), d.ink(480, 950, 483, 978), d.ink(491, 950, 494, 978);
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 1200, 1200}, header(1200, 1200, false));
    ASSERT_EQ(layout.lines.size(), 13u);
    EXPECT_LE(layout.lines[11].box.bottom, 740);
    EXPECT_LE(layout.lines[12].box.top, 950);
    EXPECT_GE(layout.lines[12].box.bottom, 978);
}

// A piece of a letter's size broken off a drawing's stroke, alone on its
// rows beside the stroke, is dust: the stroke's ink makes the piece's band
// many times its own height. A letter alone on its line, of the text's
// height, makes its band and stays a line.
TEST(RobustLayout, APieceBesideADrawingsStrokeMakesNoLineALoneLetterDoes) {
    Drawing d(1200, 1200);
    std::mt19937 random(17);
    for (std::int32_t top = 100; top < 500; top += 50) d.line(80, top, 800, random);
    // The stroke: 16 pixels of each row (more than a row of the block may
    // hold and stay blank), one column in four rows, from row 600 to row
    // 1000 (too tall for a glyph).
    for (std::int32_t y = 600; y < 1000; ++y) d.ink(1000 + (y - 600) / 4, y, 1016 + (y - 600) / 4, y + 1);
    d.ink(1060, 752, 1068, 768);  // the piece, 16 rows by 8, 2 to 6 columns right of the stroke
    // The letter alone: an outlined box of the text's x-height, 20 rows.
    d.ink(300, 1100, 314, 1103), d.ink(300, 1117, 314, 1120), d.ink(300, 1100, 303, 1120), d.ink(311, 1100, 314, 1120);
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 1200, 1200}, header(1200, 1200, false));
    ASSERT_EQ(layout.lines.size(), 9u);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_LE(layout.lines[k].box.bottom, 540) << k;
    EXPECT_LE(layout.lines[8].box.top, 1100);
    EXPECT_GE(layout.lines[8].box.bottom, 1120);
}

// A thin rule that a dither broke into flat dashes (glyphs by their width,
// a third of the glyph height tall) makes no line; a line of small type, its
// letters 0.6 of the text's height, does.
TEST(RobustLayout, ARuleBrokenIntoDashesMakesNoLineSmallTypeDoes) {
    Drawing d(1200, 800);
    std::mt19937 random(19);
    for (const std::int32_t top : {100, 150, 200, 400, 450, 700}) d.line(80, top, 1100, random);
    for (std::int32_t x = 80; x + 28 <= 1100; x += 38) d.ink(x, 300, x + 28, 309);  // the dashes, 9 rows
    // Small type: outlined letters 12 rows tall, 10 wide, in words of five.
    for (std::int32_t x = 80, k = 0; x + 10 <= 900; x += 14, ++k) {
        if (k % 5 == 4) x += 10;
        d.ink(x, 560, x + 10, 562), d.ink(x, 570, x + 10, 572), d.ink(x, 560, x + 2, 572), d.ink(x + 8, 560, x + 10, 572);
    }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 800, 1200}, header(1200, 800, false));
    ASSERT_EQ(layout.lines.size(), 7u);
    for (const RobustLine& l : layout.lines) EXPECT_FALSE(l.box.top >= 250 && l.box.bottom <= 350) << l.box.top;
    EXPECT_LE(layout.lines[5].box.top, 560);
    EXPECT_GE(layout.lines[5].box.bottom, 572);
}

// A table's rows cut into two columns of cells: a cell of one short letter
// alone (lower than a glyph, which alone would be dust) is a line when its
// top and bottom line up with its row's other cell; the same letter off its
// row's rows by a third of a glyph is dust.
TEST(RobustLayout, ALoneLetterInATableCellIsALineWhenItLinesUpWithItsRow) {
    Drawing d(1400, 900);
    std::mt19937 random(13);
    // Small capitals, 14 rows (the text's letters are 20 to 30), outlined as
    // Drawing::line draws its letters.
    auto letter = [&](std::int32_t x, std::int32_t top) {
        d.ink(x, top, x + 16, top + 3), d.ink(x, top + 11, x + 16, top + 14);
        d.ink(x, top, x + 3, top + 14), d.ink(x + 13, top, x + 16, top + 14);
    };
    struct Row {
        std::int32_t offset;  // the lone letter's rows from its row's; -1: a cell of text
        bool line;            // whether the left cell is a line
    };
    const std::vector<Row> rows = {{-1, true}, {-1, true}, {0, true}, {-1, true}, {-1, true},
                                   {7, false}, {-1, true}, {-1, true}, {1, true},  {-1, true}};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::int32_t top = 100 + 60 * static_cast<std::int32_t>(k);
        if (rows[k].offset < 0)
            d.line(80, top, 500, random);
        else
            letter(100, top + rows[k].offset);
        // The right cell: a word of small capitals.
        for (std::int32_t x = 800; x < 900; x += 20) letter(x, top);
    }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1400, 900, 1400}, header(1400, 900, false));
    ASSERT_GE(layout.blocks.size(), 2u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::int32_t top = 100 + 60 * static_cast<std::int32_t>(k);
        std::size_t left = 0, right = 0;
        for (const RobustLine& l : layout.lines) {
            if (l.box.top > top + 10 || l.box.bottom < top + 14) continue;
            ++(l.box.right <= 700 ? left : right);
        }
        EXPECT_EQ(left, rows[k].line ? 1u : 0u) << "row " << k;
        EXPECT_EQ(right, 1u) << "row " << k;
    }
}

// Light text dithered into dots, on paper dithered into sparse specks: the
// dots' one-pixel gaps are bridged, so that the letters stay letters and
// every line is found.
TEST(RobustLayout, LightTextDitheredIntoDotsKeepsItsLines) {
    Drawing d(1200, 900);
    std::mt19937 random(3);
    std::vector<PageBox> drawn;
    for (std::int32_t top = 100; top < 400; top += 50) drawn.push_back(d.line(80, top, 1100, random));
    // Ink at 67% gray, paper at 94%, a sensor's noise of up to 10 levels,
    // dithered by error diffusion.
    std::vector<double> level(d.pixels.size());
    for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = (d.pixels[i] == 0 ? 170 : 240) + static_cast<double>(random() % 21) - 10;
    for (std::int32_t y = 0; y < d.height; ++y)
        for (std::int32_t x = 0; x < d.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) + static_cast<std::size_t>(x);
            const double out = level[i] < 128 ? 0 : 255, error = level[i] - out;
            d.pixels[i] = static_cast<std::uint8_t>(out);
            if (x + 1 < d.width) level[i + 1] += error * 7 / 16;
            if (y + 1 == d.height) continue;
            const std::size_t below = i + static_cast<std::size_t>(d.width);
            if (x > 0) level[below - 1] += error * 3 / 16;
            level[below] += error * 5 / 16;
            if (x + 1 < d.width) level[below + 1] += error / 16;
        }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 900, 1200}, header(1200, 900, false));
    ASSERT_EQ(layout.lines.size(), drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_LE(layout.lines[i].box.top, drawn[i].top + 2) << i;
        EXPECT_GE(layout.lines[i].box.bottom, drawn[i].bottom - 2) << i;
    }
}

// A mote area up to the page's size clears every component, and costs no
// more than the page (its window is never deeper than the page); past it the
// option is refused, naming the page's size.
TEST(RobustLayout, AMoteAreaMustFitThePage) {
    const TwoColumnPage page;
    const std::vector<std::uint8_t> stored = page.scan(false, 0);
    const PixelView view{stored.data(), 1400, 1100, 1400};
    RobustOptions options;
    options.moteArea = 1400 * 1100;
    const RobustLayout layout = robustLayout(view, header(1400, 1100, false), options);
    EXPECT_TRUE(layout.lines.empty());
    EXPECT_GT(layout.motes, 0);
    EXPECT_EQ(layout.moteArea, options.moteArea);
    for (const std::int32_t area : {1400 * 1100 + 1, 2000000000}) {
        options.moteArea = area;
        const std::string error =
            testing_support::errorOf([&] { robustLayout(view, header(1400, 1100, false), options); });
        EXPECT_NE(error.find("mote area " + std::to_string(area) + " is larger than the page (1400 x 1100 = 1540000 pixels)"),
                  std::string::npos)
            << error;
    }
}

// A line without ascenders is boxed up to the dots and accents above its
// letters (too small to be glyphs, too few to ink a row of the line), not
// from its x-height, and down to a descender's tail broken off its letter;
// the lines beside keep their own rows.
TEST(RobustLayout, ALineKeepsTheDotsAboveAndTheTailsBelowItsLetters) {
    Drawing d(1600, 1200);
    std::mt19937 random(5);
    for (std::int32_t top = 100; top < 1100; top += 50)
        if (top != 350) d.line(100, top, 1500, random);
    // Rows 350 .. 369: x-height letters only (rings 14 pixels wide), two of
    // them dotted by a 5-pixel square 4 blank rows above, one with a tail
    // of 3 x 4 pixels 4 blank rows below.
    for (std::int32_t x = 100; x + 14 < 1500; x += 18) {
        d.ink(x, 350, x + 14, 353);
        d.ink(x, 367, x + 14, 370);
        d.ink(x, 350, x + 3, 370);
        d.ink(x + 11, 350, x + 14, 370);
    }
    d.ink(307, 341, 312, 346);
    d.ink(703, 341, 708, 346);
    d.ink(1001, 374, 1004, 378);
    const std::vector<std::uint8_t> stored = d.stored(true);
    const RobustLayout layout = robustLayout({stored.data(), 1600, 1200, 1600}, header(1600, 1200, true));
    ASSERT_EQ(layout.lines.size(), 20u);
    EXPECT_EQ(layout.angle, 0.0);
    EXPECT_EQ(layout.lines[5].box.top, 341);
    EXPECT_EQ(layout.lines[5].box.bottom, 378);
    EXPECT_LE(layout.lines[4].box.bottom, 341);
    EXPECT_GE(layout.lines[6].box.top, 378);
}

// A block's rows are its glyphs' rows: its first line still reaches up to
// the dot above its letters and its last line down to a tail below them
// (a superscript's top that a rule took with it is such ink), no further.
TEST(RobustLayout, ABlocksFirstAndLastLinesKeepTheMarksPastItsGlyphs) {
    struct Case {
        std::int32_t ringsTop;  // the line of x-height letters only
        std::int32_t markTop, markBottom;
        bool first;  // the block's first line, else its last
    };
    for (const Case& c : {Case{100, 91, 96, true}, Case{1050, 1074, 1078, false}}) {
        Drawing d(1600, 1200);
        std::mt19937 random(5);
        for (std::int32_t top = 100; top < 1100; top += 50)
            if (top != c.ringsTop) d.line(100, top, 1500, random);
        for (std::int32_t x = 100; x + 14 < 1500; x += 18) {
            d.ink(x, c.ringsTop, x + 14, c.ringsTop + 3);
            d.ink(x, c.ringsTop + 17, x + 14, c.ringsTop + 20);
            d.ink(x, c.ringsTop, x + 3, c.ringsTop + 20);
            d.ink(x + 11, c.ringsTop, x + 14, c.ringsTop + 20);
        }
        d.ink(703, c.markTop, 708, c.markBottom);
        const std::vector<std::uint8_t> stored = d.stored(true);
        const RobustLayout layout = robustLayout({stored.data(), 1600, 1200, 1600}, header(1600, 1200, true));
        ASSERT_EQ(layout.lines.size(), 20u);
        ASSERT_EQ(layout.angle, 0.0);
        const RobustLine& line = c.first ? layout.lines.front() : layout.lines.back();
        EXPECT_EQ(c.first ? line.box.top : line.box.bottom, c.first ? c.markTop : c.markBottom) << c.ringsTop;
        EXPECT_EQ(c.first ? line.box.bottom : line.box.top, c.ringsTop + (c.first ? 20 : 0)) << c.ringsTop;
        // The block grows to hold the line it reaches past its glyphs.
        const PageBox& block = layout.blocks[static_cast<std::size_t>(line.block)];
        EXPECT_TRUE(block.top <= line.box.top && line.box.bottom <= block.bottom) << c.ringsTop;
    }
}

// A letter or a digit alone on its rows (lower than a glyph height, which
// alone would be dust) is a line when the ink just under it in its columns,
// a tail a threshold broke off its curve, ends within a few rows and makes
// up its height; not when it is shorter by more, nor when that ink runs on
// (a drawing's stroke it is a piece of).
TEST(RobustLayout, ALoneDigitCountsItsBrokenOffTail) {
    struct Case {
        std::int32_t height;  // the digit's rows
        std::int32_t tail;    // rows of its tail, one blank row under it; -1: dots running on
        bool line;
    };
    // The text's glyph height is 28 rows (its letters with their stems).
    const std::vector<Case> cases = {{25, 3, true}, {25, -1, false}, {25, 0, false}, {20, 9, false}};
    Drawing d(1200, 1200);
    std::mt19937 random(23);
    for (std::int32_t top = 100; top < 550; top += 50) d.line(80, top, 1100, random);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const std::int32_t top = 650 + 120 * static_cast<std::int32_t>(k), x = 300;
        d.ink(x, top, x + 12, top + 3), d.ink(x, top + c.height - 3, x + 12, top + c.height);
        d.ink(x, top, x + 3, top + c.height), d.ink(x + 9, top, x + 12, top + c.height);
        if (c.tail > 0) d.ink(x + 2, top + c.height + 1, x + 7, top + c.height + 1 + c.tail);
        if (c.tail < 0)
            for (std::int32_t y = top + c.height + 1; y < top + c.height + 40; y += 4) d.ink(x + 2, y, x + 7, y + 3);
    }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 1200, 1200}, header(1200, 1200, false));
    ASSERT_EQ(layout.glyphHeight, 28);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::int32_t top = 650 + 120 * static_cast<std::int32_t>(k);
        const bool found = std::any_of(layout.lines.begin(), layout.lines.end(), [&](const RobustLine& l) {
            return l.box.top <= top && l.box.bottom >= top + cases[k].height;
        });
        EXPECT_EQ(found, cases[k].line) << "case " << k;
    }
}

// A row of short straight segments (a drawing's field of slopes, its ticks)
// makes no line, falling, rising or upright; a line of letters, a third of
// them upright strokes, does.
TEST(RobustLayout, ARowOfStraightSegmentsMakesNoLineLettersWithStrokesDo) {
    enum class Kind { falling, rising, upright, letters };
    const std::vector<std::pair<Kind, bool>> rows = {
        {Kind::falling, false}, {Kind::rising, false}, {Kind::upright, false}, {Kind::letters, true}};
    Drawing d(1200, 1200);
    std::mt19937 random(29);
    for (std::int32_t top = 100; top < 550; top += 50) d.line(80, top, 1100, random);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::int32_t top = 650 + 120 * static_cast<std::int32_t>(k);
        for (std::int32_t x = 80, n = 0; x + 20 < 1100; x += 40, ++n) {
            for (std::int32_t r = 0; r < 24; ++r) {
                if (rows[k].first == Kind::falling) d.ink(x + r * 16 / 24, top + r, x + r * 16 / 24 + 3, top + r + 1);
                if (rows[k].first == Kind::rising) d.ink(x + 16 - r * 16 / 24, top + r, x + 16 - r * 16 / 24 + 3, top + r + 1);
            }
            if (rows[k].first == Kind::upright || (rows[k].first == Kind::letters && n % 3 == 0)) {
                d.ink(x, top, x + 3, top + 24);
            } else if (rows[k].first == Kind::letters) {
                d.ink(x, top + 4, x + 16, top + 7), d.ink(x, top + 21, x + 16, top + 24);
                d.ink(x, top + 4, x + 3, top + 24), d.ink(x + 13, top + 4, x + 16, top + 24);
            }
        }
    }
    const std::vector<std::uint8_t> stored = d.stored(false);
    const RobustLayout layout = robustLayout({stored.data(), 1200, 1200, 1200}, header(1200, 1200, false));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::int32_t top = 650 + 120 * static_cast<std::int32_t>(k);
        const bool found = std::any_of(layout.lines.begin(), layout.lines.end(), [&](const RobustLine& l) {
            return l.box.top <= top + 4 && l.box.bottom >= top + 24;
        });
        EXPECT_EQ(found, rows[k].second) << "row " << k;
    }
}

TEST(RobustLayout, ACleanPageCutsAsTheExactMode) {
    Drawing d(900, 700);
    std::mt19937 random(2);
    for (std::int32_t top = 60; top < 640; top += 48) d.line(60, top, 840, random);
    const std::vector<std::uint8_t> stored = d.stored(false);
    const PixelView view{stored.data(), 900, 700, 900};
    const RobustLayout layout = robustLayout(view, header(900, 700, false));
    const std::vector<RunBounds> exact = lineBounds(view);
    EXPECT_EQ(layout.angle, 0.0);
    ASSERT_EQ(layout.lines.size(), exact.size());
    // Exact mode counts from the bottom of a bottom-up page, robust mode in reading order.
    for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_EQ(layout.lines[i].rows, exact[exact.size() - 1 - i]);
}

TEST(RobustLayout, PiecesAreTheLinesAcrossTheirBlockAndTheirCharactersAsTheExactModeCutsThem) {
    const TwoColumnPage page;
    const std::vector<std::uint8_t> stored = page.scan(false, 0.8);
    const PixelView view{stored.data(), 1400, 1100, 1400};
    const RobustLayout layout = robustLayout(view, header(1400, 1100, false));
    const fs::path dir = fs::temp_directory_path() / ("brenvik-robust-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string prefix = (dir / "").string();
    ASSERT_EQ(writeRobustPieces(layout, prefix, Echo::None), static_cast<std::int32_t>(layout.lines.size()) - 1);
    const BitmapImage cleaned = cleanedPage(layout);
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        const RobustLine& line = layout.lines[i];
        const BitmapImage piece = readBitmap(prefix + "Line_" + std::to_string(i) + ".bmp");
        ASSERT_EQ(piece.width, line.box.width());
        ASSERT_EQ(piece.height, line.rows.end - line.rows.start);
        for (std::int32_t r = 0; r < piece.height; ++r)
            ASSERT_TRUE(std::equal(piece.view().row(r), piece.view().row(r) + piece.width,
                                   cleaned.view().row(line.rows.start + r) + line.box.left));
        EXPECT_EQ(charBounds(piece.view()), line.characters) << "line " << i;
        for (std::size_t j = 0; j < line.characters.size(); ++j)
            EXPECT_TRUE(fs::exists(prefix + "line " + std::to_string(i) + "_ char" + std::to_string(j) + ".bmp"));
    }
    EXPECT_FALSE(fs::exists(prefix + "Line_" + std::to_string(layout.lines.size()) + ".bmp"));
    fs::remove_all(dir);
}

// Pages the fuzzer found: a rule along the last row, glyphs that turn past
// the top and bottom edges. Every box stays on the page.
TEST(RobustLayout, EveryBoxStaysOnThePage) {
    const std::vector<std::vector<std::string>> pages = {
        {std::string(99, '#'), std::string(99, '#')},
        {"..........#.#.#.##+..#.##+.##+...##+.#.#..#..........",
         ".##+.##+..#.##+.#.#..#.#.#.##+............#.##+.#.#..",
         ".#.#.##+..#.##+.##+..#...........#.#.##+..#.##+.##+-.",
         ".##+.#.#..#..........#.##+.##+...##+.#.#..#.#.#.##+..",
         "..........#.##+.##.#.#.#.#.##+...##+.##+..#..........",
         ".#.#.##+..#.##+.##+..#.##+.#.#...........+.#.##+.##+."},
    };
    for (const auto& rows : pages) {
        const auto width = static_cast<std::int32_t>(rows[0].size()), height = static_cast<std::int32_t>(rows.size());
        std::vector<std::uint8_t> pixels;
        for (const std::string& row : rows)
            for (const char c : row) pixels.push_back(c == '#' ? 0 : c == '+' ? 112 : c == '-' ? 132 : 255);
        const RobustLayout layout =
            robustLayout({pixels.data(), width, height, static_cast<std::size_t>(width)}, header(width, height, true, 72));
        auto onPage = [&](const PageBox& b) {
            return 0 <= b.left && b.left < b.right && b.right <= width && 0 <= b.top && b.top < b.bottom && b.bottom <= height;
        };
        for (const PageBox& b : layout.rules) EXPECT_TRUE(onPage(b)) << testing::PrintToString(rows);
        for (const PageBox& b : layout.blocks) EXPECT_TRUE(onPage(b)) << testing::PrintToString(rows);
        for (const RobustLine& l : layout.lines) EXPECT_TRUE(onPage(l.box)) << testing::PrintToString(rows);
        EXPECT_FALSE(layout.rules.empty() && layout.lines.empty());
    }
}

TEST(RobustLayout, RefusesOptionsOutOfRangeAndViewsWithoutPixels) {
    const std::uint8_t pixel = 255;
    const PixelView one{&pixel, 1, 1, 1};
    auto with = [&](auto change) {
        RobustOptions options;
        change(options);
        return testing_support::errorOf([&] { robustLayout(one, header(1, 1, false), options); });
    };
    EXPECT_NE(with([](RobustOptions& o) { o.threshold = 257; }), "");
    EXPECT_NE(with([](RobustOptions& o) { o.threshold = -1; }), "");
    EXPECT_NE(with([](RobustOptions& o) { o.maxSkewDegrees = 16; }), "");
    EXPECT_NE(with([](RobustOptions& o) { o.maxSkewDegrees = std::nan(""); }), "");
    EXPECT_NE(with([](RobustOptions& o) { o.moteArea = -2; }), "");
    EXPECT_EQ(with([](RobustOptions&) {}), "");
    EXPECT_NE(testing_support::errorOf([] { robustLayout({nullptr, 10, 10, 10}, header(10, 10, false)); }), "");
    const RobustLayout blank = robustLayout(one, header(1, 1, false));
    EXPECT_TRUE(blank.lines.empty());
    const RobustLayout empty = robustLayout({nullptr, 0, 0, 0}, header(0, 0, false));
    EXPECT_TRUE(empty.lines.empty());
}

}  // namespace
