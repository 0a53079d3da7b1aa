// Words and glyphs of a page, and what the layouts say of the page: boxes
// with their rows, words at the word spaces, the page's resolution and place
// in its file, names escaped, and the C API's buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api/page.h"
#include "layout/layout.h"
#include "layout/markup.h"
#include "layout/page_words.h"
#include "support/exports.h"

namespace {

using brenvik::Page;
using brenvik::PageBox;

// A page of glyph boxes (ink 0, paper 255) in picture coordinates, made
// bottom-up or top-down.
std::unique_ptr<Page> drawnPage(std::int32_t width, std::int32_t height, const std::vector<PageBox>& glyphs,
                                bool topDown) {
    // Starts as all paper with a stride equal to the width, so pixel (x, stored row) sits at
    // row·width + x.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    for (const PageBox& g : glyphs)
        for (std::int32_t y = g.top; y < g.bottom; ++y)
            for (std::int32_t x = g.left; x < g.right; ++x) {
                // Boxes are given in picture rows; a bottom-up page stores picture row y at
                // height-1-y.
                const std::int32_t stored = topDown ? y : height - 1 - y;
                pixels[static_cast<std::size_t>(stored) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 0;
            }
    return Page::fromPixels(pixels.data(), width, height, width, brenvik::PixelFormat::gray8, topDown, false);
}

// One line of words: glyphs 12 wide, 3 apart within a word, 14 between
// words; x-height glyphs and taller ones, one with a descender.
struct DrawnLine {
    // The glyph boxes in picture coordinates, left to right.
    std::vector<PageBox> glyphs;
    // Each word is a half-open range [first, end) of indexes into `glyphs`.
    std::vector<std::pair<std::int32_t, std::int32_t>> words;  // glyph runs
};

// Glyphs start at x=10 and advance by 15, so 12 wide with 3 apart; after each word 11 more makes a
// 14-column gap. With {3, 1}, the first word's glyphs sit at 10, 25 and 40 and the next word's
// glyph at 66.
DrawnLine drawnLine(std::int32_t top, const std::vector<std::int32_t>& wordLengths) {
    DrawnLine line;
    std::int32_t x = 10;
    for (std::int32_t length : wordLengths) {
        const auto first = static_cast<std::int32_t>(line.glyphs.size());
        for (std::int32_t k = 0; k < length; ++k) {
            // The kind cycles on the glyph's index across the whole line, not per word: kind 1 is
            // tall, rising to `top`; kind 2 drops to top+34; the others span top+8 to top+28.
            const std::int32_t kind = static_cast<std::int32_t>(line.glyphs.size()) % 3;
            line.glyphs.push_back({x, top + (kind == 1 ? 0 : 8), x + 12, top + (kind == 2 ? 34 : 28)});
            x += 15;
        }
        line.words.emplace_back(first, first + length);
        x += 11;
    }
    return line;
}

TEST(Layout, GlyphsKeepTheirRowsAndWordsEndAtTheSpaces) {
    // Line a is 10 glyphs in four words, at top 20; line b is one word of five glyphs, at top 80.
    // Both fit inside the 260×130 page.
    const DrawnLine a = drawnLine(20, {3, 1, 4, 2});
    const DrawnLine b = drawnLine(80, {5});
    std::vector<PageBox> all = a.glyphs;
    all.insert(all.end(), b.glyphs.begin(), b.glyphs.end());
    for (const bool topDown : {false, true}) {
        const auto page = drawnPage(260, 130, all, topDown);
        // A second page from the same pixels, cut in robust mode, so both modes are checked
        // against the same drawing.
        const auto robust = page->robust();
        for (const Page* cut : {page.get(), robust.get()}) {
            const std::vector<brenvik::LineGlyphs> lines = brenvik::pageGlyphs(*cut);
            ASSERT_EQ(lines.size(), 2u);
            // The exact mode's lines come bottom-up as stored; the robust
            // mode's in reading order.
            const bool upward = cut->robustCuts() == nullptr && !topDown;
            for (const auto& [line, drawn] : {std::pair{&lines[upward ? 1 : 0], &a}, std::pair{&lines[upward ? 0 : 1], &b}}) {
                EXPECT_EQ(line->characters, drawn->glyphs) << topDown;
                ASSERT_EQ(line->words.size(), drawn->words.size()) << topDown;
                for (std::size_t w = 0; w < line->words.size(); ++w) {
                    EXPECT_EQ(line->words[w].first, drawn->words[w].first);
                    EXPECT_EQ(line->words[w].end, drawn->words[w].second);
                }
                // Glyph 0 is kind 0, so the baseline is top+28 and not the descender's bottom.
                EXPECT_EQ(line->baseline, drawn->glyphs[0].bottom);
            }
        }
    }
}

TEST(Layout, ThePageSaysItsResolutionAndItsPlaceInItsFile) {
    const DrawnLine a = drawnLine(20, {2, 3});
    auto page = drawnPage(120, 60, a.glyphs, false);
    // The page's index 2 appears as 3 in Page XML and ALTO, while hOCR's ppageno below shows 2.
    page->setSource({300, 200, brenvik::ResolutionSource::file, 2, 5});
    // The name holds XML's special characters and the byte 0xFF, which is not valid UTF-8; the
    // expected output escapes the former and replaces the latter with U+FFFD (EF BF BD).
    const std::string name = "scan <3> & \"co\"\xff.bmp";
    const std::string pageXml = brenvik::layoutText(*page, brenvik::LayoutFormat::pageXml, name);
    // Resolutions are written with two decimals and the unit PPI.
    EXPECT_NE(pageXml.find("imageFilename=\"scan &lt;3&gt; &amp; &quot;co&quot;\xEF\xBF\xBD.bmp\" imageWidth=\"120\" "
                           "imageHeight=\"60\" imageXResolution=\"300.00\" imageYResolution=\"200.00\" "
                           "imageResolutionUnit=\"PPI\""),
              std::string::npos);
    EXPECT_NE(pageXml.find("name=\"pageNumber\" value=\"3\""), std::string::npos);
    const std::string alto = brenvik::layoutText(*page, brenvik::LayoutFormat::alto, name);
    EXPECT_NE(alto.find("<Page ID=\"page3\" PHYSICAL_IMG_NR=\"3\" WIDTH=\"120\" HEIGHT=\"60\">"), std::string::npos);
    // hOCR quotes the image name inside its title, escaping the quote and the backslash with a
    // backslash, and then escapes the title again for XML.
    const std::string hocr = brenvik::layoutText(*page, brenvik::LayoutFormat::hocr, "a\"b\\c.bmp");
    EXPECT_NE(hocr.find("title=\"image &quot;a\\&quot;b\\\\c.bmp&quot;; bbox 0 0 120 60; ppageno 2; scan_res 300 200\""),
              std::string::npos);
    const std::string tsv = brenvik::layoutText(*page, brenvik::LayoutFormat::tsv, name);
    // The row after the header: a leading 1, the page number 3, zeros, then width 120, height 60,
    // -1 and an empty text field.
    const std::string pageRow = "1\t3\t0\t0\t0\t0\t0\t0\t120\t60\t-1\t\n";
    EXPECT_EQ(tsv.substr(tsv.find('\n') + 1, pageRow.size()), pageRow);
    // Without a resolution none is written.
    page->setSource({});
    // After clearing the source, the word Resolution must not occur anywhere in the Page XML.
    EXPECT_EQ(brenvik::layoutText(*page, brenvik::LayoutFormat::pageXml, name).find("Resolution"), std::string::npos);
    EXPECT_EQ(brenvik::layoutText(*page, brenvik::LayoutFormat::hocr, name).find("scan_res"), std::string::npos);
}

TEST(Layout, TheExportFillsTheCallersBufferAndWritesTheFile) {
    const auto& e = testing_support::Exports::get();
    const DrawnLine a = drawnLine(20, {2, 3});
    auto page = drawnPage(120, 60, a.glyphs, true);
    // Copies the page's top-down rows into a tightly packed buffer, so the C API gets the same
    // pixels as the C++ page.
    std::vector<std::uint8_t> pixels(120 * 60);
    const auto view = page->view();
    for (std::int32_t r = 0; r < 60; ++r)
        std::copy_n(view.row(r), 120, pixels.begin() + static_cast<std::ptrdiff_t>(r) * 120);
    brenvik_page* handle = e.page_from_pixels(pixels.data(), 120, 60, 120, BRENVIK_GRAY8, BRENVIK_TOP_DOWN);
    ASSERT_NE(handle, nullptr);
    const std::string expected = brenvik::layoutText(*page, brenvik::LayoutFormat::hocr, "s.bmp");
    // With a null buffer and size 0, the call only reports the text's length, without the NUL.
    const std::int64_t size = e.page_layout(handle, BRENVIK_LAYOUT_HOCR, "s.bmp", nullptr, 0);
    ASSERT_EQ(size, static_cast<std::int64_t>(expected.size()));
    // One byte more than the length, filled with 'x', so the NUL written at the end is visible.
    std::string text(static_cast<std::size_t>(size) + 1, 'x');
    EXPECT_EQ(e.page_layout(handle, BRENVIK_LAYOUT_HOCR, "s.bmp", text.data(), size + 1), size);
    EXPECT_EQ(text, expected + '\0');
    // Too little room: as much as fits, and the NUL.
    char small[8];
    // The 8-byte buffer gets 7 characters and a NUL, yet the call still returns the full length.
    EXPECT_EQ(e.page_layout(handle, BRENVIK_LAYOUT_HOCR, "s.bmp", small, sizeof small), size);
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    // An unknown format code returns -1 and leaves its message in lastError.
    EXPECT_EQ(e.page_layout(handle, 9, "s.bmp", nullptr, 0), -1);
    EXPECT_EQ(e.lastError(), "no layout format 9");
    // A folder that does not exist makes the write fail with -1; the message starts with the path.
    EXPECT_EQ(e.page_write_layout(handle, BRENVIK_LAYOUT_TSV, "s.bmp", "missing-folder/x.tsv"), -1);
    EXPECT_TRUE(e.lastError().starts_with("missing-folder/x.tsv: cannot create: ")) << e.lastError();
    // Counting with a null buffer: the two words hold 2 + 3 = 5 glyphs.
    EXPECT_EQ(e.page_glyph_boxes(handle, nullptr, 0), 5);
    std::vector<brenvik_run> words(2);
    std::vector<std::int32_t> firsts(2);
    // The second word covers glyphs [2, 5).
    EXPECT_EQ(e.page_word_runs(handle, words.data(), firsts.data(), 2), 2);
    EXPECT_EQ(words[1].start, 2);
    EXPECT_EQ(words[1].end, 5);
    EXPECT_EQ(firsts, (std::vector<std::int32_t>{0, 2}));
    e.page_free(handle);
}

TEST(Layout, PageXmlIsDatedByItsFileSoTheSameFileGivesTheSameBytes) {
    const DrawnLine a = drawnLine(20, {2, 3});
    const std::string path = testing::TempDir() + "dated_scan.bmp";
    // Writes the page to a file so that the next steps can fix the file's time and read it back.
    drawnPage(120, 60, a.glyphs, false)->writeBitmap(path);
    // 2021-03-04T05:06:07Z, however long the test takes.
    const auto when = std::chrono::sys_seconds{std::chrono::seconds{1614834367}};
    // The file's modification time is set to a fixed instant, so the expected date does not depend
    // on when the test runs.
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
    const auto first = Page::fromFile(path);
    const std::string written = brenvik::layoutText(*first, brenvik::LayoutFormat::pageXml, "s.bmp");
    // Created and LastChange both take the file's time, written in UTC with a Z.
    EXPECT_NE(written.find("<Created>2021-03-04T05:06:07Z</Created>\n    <LastChange>2021-03-04T05:06:07Z</LastChange>"),
              std::string::npos)
        << written.substr(0, 600);
    // Reading the same file again gives byte-identical Page XML.
    EXPECT_EQ(brenvik::layoutText(*Page::fromFile(path), brenvik::LayoutFormat::pageXml, "s.bmp"), written);
    // The robust page made from it keeps its date.
    EXPECT_NE(brenvik::layoutText(*first->robust(), brenvik::LayoutFormat::pageXml, "s.bmp")
                  .find("<Created>2021-03-04T05:06:07Z</Created>"),
              std::string::npos);
    // The file is removed before the in-memory case, which has no file at all.
    std::filesystem::remove(path);
    // A page made in memory has no file: the first second of 1970.
    EXPECT_NE(brenvik::layoutText(*drawnPage(120, 60, a.glyphs, false), brenvik::LayoutFormat::pageXml, "s.bmp")
                  .find("<Created>1970-01-01T00:00:00Z</Created>"),
              std::string::npos);
}

// The layouts' numbers as printf's %lld writes them, each digit count and
// its edges, through a sink made too small so that it grows on the way; a
// box's corners likewise, those of five digits included.
TEST(Layout, NumbersAndCornersAreWrittenAsPrintfWritesThem) {
    using brenvik::layout::Sink;
    // Each digit count at both of its edges, negatives, and INT64_MIN, whose negation would
    // overflow.
    const std::int64_t numbers[] = {0, 1, 9, 10, 42, 99, 100, 101, 999, 1000, 4096, 9999,
                                    10000, 65535, 2147483647, -1, -9999, -10000, INT64_MIN, INT64_MAX};
    // A capacity of 1 makes every write below outgrow the sink.
    Sink out(1);
    std::string expected;
    for (const std::int64_t n : numbers) {
        // write takes a mix of characters, integers and strings in one call.
        out.write('[', n, "] ");
        expected += '[' + std::to_string(n) + "] ";
    }
    const struct {
        std::int32_t left, top, right, bottom;
    } boxes[] = {{0, 0, 1, 1}, {7, 10, 99, 100}, {999, 1000, 9999, 1234}, {9999, 9998, 10000, 12345}, {0, 3508, 2480, 0}};
    for (const auto& b : boxes) {
        // Writes the four corners clockwise from the top left, as "l,t r,t r,b l,b".
        out.corners(b.left, b.top, b.right, b.bottom);
        out += '|';
        const std::string l = std::to_string(b.left), t = std::to_string(b.top);
        const std::string r = std::to_string(b.right), bottom = std::to_string(b.bottom);
        expected += l + ',' + t + ' ' + r + ',' + t + ' ' + r + ',' + bottom + ' ' + l + ',' + bottom + '|';
    }
    // take() hands over everything written, which is compared as one string.
    EXPECT_EQ(out.take().view(), expected);
}

}  // namespace
