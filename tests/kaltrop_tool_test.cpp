// Kaltrop's parts on their own: the command line, the overlay's pixels, the
// report's layout and the progress bar's text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/layout.h"
#include "support/bmp_bytes.h"
#include "image/image_reader.h"
#include "tool/boxes_report.h"
#include "tool/options.h"
#include "overlay/overlay.h"
#include "tool/page_run.h"
#include "tool/progress.h"

namespace {

using namespace testing_support;
using kaltrop::Options;
using brenvik::Rgb;

// --- The command line --------------------------------------------------------

struct Parsed {
    // The options parseOptions returned; when it throws a UsageError they stay
    // default-constructed, so a case must check `error` before trusting them.
    Options options;
    std::string error;  // the usage error's text, "" when there is none
};

// Runs the parser on the operands alone and turns a UsageError into its message text; any other
// exception escapes and fails the test. The cases expect 3 jobs whenever `--jobs` is absent, the
// same number passed here.
Parsed parse(const std::vector<std::string>& args) {
    Parsed parsed;
    // Only UsageError is caught, so a parser that throws anything else for bad input makes the
    // test fail outright instead of passing as an error case.
    try {
        parsed.options = kaltrop::parseOptions(args, 3);
    } catch (const kaltrop::UsageError& e) {
        parsed.error = e.what();
    }
    return parsed;
}

// Each row gives the operands, the pages expected, the four optional names (absent as `none`),
// whether `--smooth` was set, and the job count. For example, `--` ends option parsing, so
// "-p.bmp" becomes a page and "--boxes" becomes the prefix. With `--out`, a bare `--boxes` or
// `--overlay` is present but carries no file name.
TEST(KaltropOptions, SensibleCombinations) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        V pages;
        std::optional<std::string> prefix, boxes, overlay, out;
        bool smooth;
        unsigned jobs;
    };
    // Shorthand for an absent optional in the table below, so each row lines up with the Case
    // fields.
    const std::optional<std::string> none;
    const std::vector<Case> cases = {
        {{"p.bmp", "out/"}, {"p.bmp"}, "out/", none, none, none, false, 3},
        {{"--", "-p.bmp", "--boxes"}, {"-p.bmp"}, "--boxes", none, none, none, false, 3},
        {{"--boxes", "-", "p.bmp", "out/"}, {"p.bmp"}, "out/", "-", none, none, false, 3},
        {{"p.bmp", "--overlay", "o.png", "out/"}, {"p.bmp"}, "out/", none, "o.png", none, false, 3},
        {{"--no-pieces", "--boxes=b.json", "p.bmp"}, {"p.bmp"}, none, "b.json", none, none, false, 3},
        {{"--no-pieces", "--overlay", "o.bmp", "--smooth", "3", "5", "-1.5", "p.bmp"}, {"p.bmp"}, none, none, "o.bmp",
         none, true, 3},
        {{"--out", "d", "a.bmp", "b/b.bmp"}, {"a.bmp", "b/b.bmp"}, none, none, none, "d", false, 3},
        {{"--out=d", "--boxes", "--overlay", "--jobs", "2", "a.bmp"}, {"a.bmp"}, none, "", "", "d", false, 2},
        {{"--boxes", "--out", "d", "--no-pieces", "a.bmp"}, {"a.bmp"}, none, "", none, "d", false, 3},
    };
    // ASSERT on the error stops at the first row that fails to parse, since its remaining fields
    // would only compare defaults.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string label = testing::PrintToString(c.args);
        ASSERT_EQ(p.error, "") << label;
        EXPECT_EQ(p.options.pages, c.pages) << label;
        EXPECT_EQ(p.options.prefix, c.prefix) << label;
        EXPECT_EQ(p.options.boxes, c.boxes) << label;
        EXPECT_EQ(p.options.overlay, c.overlay) << label;
        EXPECT_EQ(p.options.out, c.out) << label;
        // Only whether `--smooth` was given is compared here; its three values are checked once,
        // after the loop.
        EXPECT_EQ(p.options.smooth.has_value(), c.smooth) << label;
        EXPECT_EQ(p.options.jobs, c.jobs) << label;
    }
    // `--smooth` takes three operands, and "-1.5" is read as its sigma rather than as an option,
    // because it follows the two widths.
    const Options smooth = parse({"--smooth", "3", "5", "-1.5", "p.bmp", "o/"}).options;
    EXPECT_EQ(smooth.smooth->a, 3);
    EXPECT_EQ(smooth.smooth->b, 5);
    EXPECT_EQ(smooth.smooth->sigma, -1.5);
    // `--robust` is off unless given, and it may appear anywhere among the other options,
    // including in batch mode.
    EXPECT_FALSE(parse({"p.bmp", "o/"}).options.robust);
    EXPECT_TRUE(parse({"--robust", "p.bmp", "o/"}).options.robust);
    EXPECT_TRUE(parse({"--out", "d", "--boxes", "--robust", "a.bmp"}).options.robust);
    // `--version` and `-h` set the action even when page operands are present, whether they come
    // before or after them.
    EXPECT_EQ(parse({"--version", "p.bmp"}).options.action, Options::Action::version);
    EXPECT_EQ(parse({"p.bmp", "-h"}).options.action, Options::Action::help);
}

// `--max-pixels 0` is accepted here, while `--page 0` and `--dpi 0` are refused in UsageErrors.
TEST(KaltropOptions, PageResolutionAndPixelLimit) {
    const Parsed given = parse({"--page", "3", "--dpi", "150", "--max-pixels", "0", "m.tif", "out/"});
    ASSERT_EQ(given.error, "");
    EXPECT_EQ(given.options.page, 3);
    EXPECT_EQ(given.options.dpi, 150);
    EXPECT_EQ(given.options.maxPixels, 0u);
    // Without these options there is no page number, the dpi is 0, and the pixel limit falls back
    // to brenvik's default.
    const Parsed none = parse({"m.tif", "out/"});
    EXPECT_FALSE(none.options.page.has_value());
    EXPECT_EQ(none.options.dpi, 0);
    EXPECT_EQ(none.options.maxPixels, brenvik::kDefaultMaxPixels);
}

// With a single page, `--layout` takes FORMAT FILE, and "-" stays a file name. With `--out`, it
// takes only FORMAT and leaves the file empty until batchRun fills it in.
TEST(KaltropOptions, LayoutsWithTheirFilesOrInABatchFolder) {
    using brenvik::LayoutFormat;
    using Layouts = std::vector<std::pair<LayoutFormat, std::string>>;
    // `--no-pieces` between the two `--layout` options leaves both pairs intact, in the order they
    // were given.
    const Parsed single = parse({"--layout", "page", "p.xml", "--no-pieces", "--layout", "tsv", "-", "p.bmp"});
    ASSERT_EQ(single.error, "");
    EXPECT_EQ(single.options.layouts, (Layouts{{LayoutFormat::pageXml, "p.xml"}, {LayoutFormat::tsv, "-"}}));
    EXPECT_EQ(single.options.pages, std::vector<std::string>{"p.bmp"});
    const Parsed batch = parse({"--out", "d", "--layout", "hocr", "--layout", "alto", "a.bmp", "b.bmp"});
    ASSERT_EQ(batch.error, "");
    EXPECT_EQ(batch.options.layouts, (Layouts{{LayoutFormat::hocr, ""}, {LayoutFormat::alto, ""}}));
    EXPECT_EQ(batch.options.pages, (std::vector<std::string>{"a.bmp", "b.bmp"}));
    // batchRun puts each layout under the page's folder, built from its stem alone: "x/b.bmp"
    // gives "d/b/", so the "x/" is dropped.
    const kaltrop::PageRun run = kaltrop::batchRun(batch.options, "x/b.bmp");
    EXPECT_EQ(run.layouts, (Layouts{{LayoutFormat::hocr, "d/b/page.hocr"}, {LayoutFormat::alto, "d/b/alto.xml"}}));
}

// Each case passes when the message contains `says`. Some rows give only the option's name, so
// only that option is pinned and not the wording.
TEST(KaltropOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string says;  // part of the message
    };
    // The messages explain how the operands were counted. `--layout alto a.bmp` swallows "a.bmp"
    // as its FILE, which leaves no page. In batch mode, "x/a.bmp" and "y/a.bmp" clash because both
    // stems are "a".
    const std::vector<Case> cases = {
        {{}, "a page and a prefix are needed"},
        {{"a.bmp", "b.bmp", "out/"}, "one page and one prefix are taken, 3 operands were given"},
        {{"--no-pieces", "a.bmp"}, "--no-pieces writes nothing without --boxes, --overlay or --layout"},
        {{"--no-pieces", "--boxes", "-", "a.bmp", "out/"}, "with --no-pieces only the page is given"},
        {{"--no-pieces", "--boxes", "-"}, "a page is needed"},
        {{"--no-pieces", "--layout", "alto", "a.bmp"},
         "a page is needed ('a.bmp' was taken as the FILE of --layout alto, which takes FORMAT FILE)"},
        {{"--layout", "page", "a.bmp", "out/"},
         "a page and a prefix are needed ('a.bmp' was taken as the FILE of --layout page, which takes FORMAT FILE)"},
        {{"--jobs", "2", "a.bmp", "out/"}, "--jobs is taken only with --out"},
        {{"--out", "d", "--jobs", "0", "a.bmp"}, "--jobs"},
        {{"--out", "d"}, "--out needs the pages"},
        {{"--out", "d", "x/a.bmp", "y/a.bmp"}, "'x/a.bmp' and 'y/a.bmp' would both be cut into 'd/a/'"},
        {{"--out", "d", "..bmp"}, "no name to make its folder of"},
        {{"--out", "d", "--boxes=b.json", "a.bmp"}, "take no file"},
        {{"--out", "d", "--no-pieces", "a.bmp"}, "--no-pieces writes nothing"},
        {{"--out", "d", "--boxes", "out.json", "a.bmp"}, "'out.json' is no readable page; with --out, --boxes takes no file"},
        {{"--out", "d", "a.bmp", "--overlay", "o.png"}, "'o.png' is no readable page; with --out, --overlay takes no file"},
        {{"a.bmp", "."}, "the prefix '.' names a folder: write './'"},
        {{"--overlay", "-", "a.bmp", "o/"}, "--overlay writes a file"},
        {{"--boxes", "x", "--overlay", "x", "a.bmp", "o/"}, "name the same file"},
        {{"--smooth", "4", "3", "1", "a.bmp", "o/"}, "--smooth refused: kernel width 4"},
        {{"--smooth", "3", "3", "a.bmp", "o/"}, "--smooth"},
        {{"--smooth", "3", "3"}, "--smooth"},
        {{"--frobnicate", "a.bmp", "o/"}, "--frobnicate"},
        {{"--page", "0", "a.tif", "o/"}, "--page"},
        {{"--dpi", "0", "a.tif", "o/"}, "--dpi"},
        {{"--max-pixels", "-1", "a.tif", "o/"}, "--max-pixels"},
        {{"--layout", "xml", "x.xml", "a.bmp", "o/"}, "--layout: no format 'xml' (page, alto, hocr or tsv)"},
        {{"--layout", "hocr", "a.hocr", "--layout", "hocr", "b.hocr", "a.bmp", "o/"}, "--layout hocr is asked for twice"},
        {{"--out", "d", "--layout", "tsv", "--layout", "tsv", "a.bmp"}, "--layout tsv is asked for twice"},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure prints both the operands and
    // the message that was actually given.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << testing::PrintToString(c.args) << ": " << p.error;
    }
}

// batchFolder joins the output folder with the page's stem and a trailing slash. A slash already
// on the folder is not doubled, spaces survive, only the last extension goes ("a.b.bmp" gives
// "a.b"), an upper-case ".BMP" goes too, and a name without an extension is kept whole.
TEST(KaltropOptions, BatchFolders) {
    const std::vector<std::vector<std::string>> cases = {
        {"out", "scans/page 1.bmp", "out/page 1/"},
        {"out/", "page.BMP", "out/page/"},
        {"/tmp/o", "a.b.bmp", "/tmp/o/a.b/"},
        {"o", "noextension", "o/noextension/"},
    };
    // Each case is {folder, page, expected folder}.
    for (const auto& c : cases) EXPECT_EQ(kaltrop::batchFolder(c[0], c[1]), c[2]);
}

// --- The overlay -------------------------------------------------------------

Rgb gray(int v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)}; }

// Scales each tint channel by shade/255, rounding to the nearest value through the +127. For
// example, shade 128 on channel 200 gives (25600+127)/255 = 100, and shade 255 returns the tint
// unchanged.
Rgb tinted(int shade, const Rgb& tint) {
    Rgb c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>((shade * tint[k] + 127) / 255);
    return c;
}

// The overlay's colour at picture column x, row y (from the top), by its
// rules, from the drawn rows (stored order) and the page's cuts (lines across
// the page, or across their `boxes`' columns).
Rgb expectedColour(const std::vector<std::string>& rows, bool topDown, const std::vector<brenvik::LineLayout>& lines,
                   std::size_t x, std::size_t y, const std::vector<brenvik::PageBox>& boxes = {}) {
    // Maps a picture row to a stored row: a bottom-up bitmap stores the last picture row first, so
    // with 7 rows picture row 0 is stored row 6.
    const std::size_t r = topDown ? y : rows.size() - 1 - y;
    const char ch = rows[r][x];
    // The drawing's code: '#' is ink 0, '.' is paper 255, and a digit d stands for 25d+1, so '5'
    // is 126 and '9' is 226.
    const int value = ch == '#' ? 0 : ch == '.' ? 255 : 25 * (ch - '0') + 1;
    const int shade = brenvik::dim(brenvik::shown(value));
    // The first line whose stored rows hold r decides the colour and returns; lines that miss r or
    // its column are skipped.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& rowsOf = lines[i].rows;
        // A line's rows are half-open, [start, end), in stored order.
        if (static_cast<std::int32_t>(r) < rowsOf.start || static_cast<std::int32_t>(r) >= rowsOf.end) continue;
        // With boxes, character columns count from the box's left edge; without them, from column
        // 0 and across the whole page.
        const std::size_t from = boxes.empty() ? 0 : static_cast<std::size_t>(boxes[i].left);
        if (!boxes.empty() && (x < from || x >= static_cast<std::size_t>(boxes[i].right))) continue;
        for (const brenvik::RunBounds& box : lines[i].characters) {
            const auto left = from + static_cast<std::size_t>(box.start), right = from + static_cast<std::size_t>(box.end);
            // A character's outline is the line's top and bottom stored rows plus the character's
            // first and last columns. A one-row line is all edge, so every column of its
            // characters gets the box colour.
            const bool edgeRow = static_cast<std::int32_t>(r) == rowsOf.start || static_cast<std::int32_t>(r) == rowsOf.end - 1;
            if (x >= left && x < right && (edgeRow || x == left || x == right - 1)) return brenvik::kBoxColour;
        }
        // Pixels inside a line but off any outline get the line's tint, with successive lines
        // alternating between the two band tints by index parity.
        return tinted(shade, brenvik::kBandTints[i % 2]);
    }
    // Outside every line the pixel keeps its dimmed gray, untinted.
    return gray(shade);
}

// Compares every overlay pixel against expectedColour, with the lines that pageLayout finds on the
// page, in both storage orders.
TEST(KaltropOverlay, EveryPixelFollowsTheRules) {
    // Three lines (the last of characters one column wide), gray values
    // outside and inside them, a blank row between the last two.
    const std::vector<std::string> rows = {
        "..##..#...", "..#.#.##..", "5.........", ".#...###..", "..........", "#..9.#....", "8........1",
    };
    // The same drawing is written both bottom-up and top-down, so that the row mapping in
    // expectedColour is exercised both ways.
    for (const bool topDown : {false, true}) {
        // The scratch folder lives only while the file is read; the BitmapImage is used after it
        // is gone.
        const brenvik::BitmapImage page = [&] {
            ScratchDir dir;
            return brenvik::readBitmap(dir.file("p.bmp", drawnFile(rows, topDown)));
        }();
        const std::vector<brenvik::LineLayout> lines = brenvik::pageLayout(page);
        // ASSERT first, since the checks below index all three lines.
        ASSERT_EQ(lines.size(), 3u);
        // The overlay keeps the page's size, one colour per page pixel.
        const brenvik::Overlay overlay = brenvik::renderOverlay(brenvik::OverlayPainter(page, topDown, lines));
        ASSERT_EQ(overlay.width, 10);
        ASSERT_EQ(overlay.height, 7);
        EXPECT_LE(overlay.palette.size(), 256u);
        for (std::size_t y = 0; y < rows.size(); ++y)
            for (std::size_t x = 0; x < rows[0].size(); ++x)
                EXPECT_EQ(overlay.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)),
                          expectedColour(rows, topDown, lines, x, y))
                    << "column " << x << ", row " << y << (topDown ? " top-down" : " bottom-up");
        // A few pixels by hand: stored row 4 is blank, between lines.
        const std::int32_t blank = topDown ? 4 : 2;
        // Blank stored row 4 is picture row 4 top-down and 7-1-4 = 2 bottom-up. Its paper 255 is
        // shown as 255 and dims to 255 (see ShownGraysAndDimming).
        EXPECT_EQ(overlay.at(0, blank), gray(255));
        // Stored row 0, column 2 starts a character: its box's corner.
        EXPECT_EQ(overlay.at(2, topDown ? 0 : 6), brenvik::kBoxColour);
        // Stored row 2 holds the gray 5 (126) inside no line: dimmed, not tinted.
        EXPECT_EQ(overlay.at(0, topDown ? 2 : 4), gray(brenvik::dim(brenvik::shown(126))));
    }
}

// Lines of blocks side by side share rows: each is tinted across its box's
// columns only, its characters counted from the box's left.
TEST(KaltropOverlay, LinesOfBlocksSideBySideKeepToTheirBoxes) {
    // Two blocks side by side, columns 0-5 and 6-11, each with lines in stored rows 0 and 2-3,
    // plus a gray row that belongs to no line.
    const std::vector<std::string> rows = {
        "#.#...##.#..", "............", "..##...#.#..", ".#.#..##....", "5..........9",
    };
    // Here the lines and boxes are given by hand, not found by pageLayout, so the painter's use of
    // boxes is tested on its own.
    for (const bool topDown : {false, true}) {
        const brenvik::BitmapImage page = [&] {
            ScratchDir dir;
            return brenvik::readBitmap(dir.file("p.bmp", drawnFile(rows, topDown)));
        }();
        // Stored rows 0 (both blocks) and 2-3 (both blocks), blocks at columns 0-5 and 6-11.
        const std::vector<brenvik::LineLayout> lines = {
            {{0, 1}, {{0, 1}, {2, 3}}}, {{2, 4}, {{1, 4}}}, {{0, 1}, {{0, 2}, {3, 4}}}, {{2, 4}, {{0, 2}, {3, 4}}}};
        // Converts stored rows [start, end) to the picture's top row. Bottom-up in a 5-row page,
        // rows 2-4 start at 5-4 = 1, and row 0-1 at 4.
        const auto top = [&](std::int32_t start, std::int32_t end) { return topDown ? start : 5 - end; };
        const std::vector<brenvik::PageBox> boxes = {{0, top(0, 1), 6, top(0, 1) + 1}, {0, top(2, 4), 6, top(2, 4) + 2},
                                                     {6, top(0, 1), 12, top(0, 1) + 1}, {6, top(2, 4), 12, top(2, 4) + 2}};
        // The same painter as before, now also given the boxes, which confine each line's tint to
        // its own columns.
        const brenvik::Overlay overlay =
            brenvik::renderOverlay(brenvik::OverlayPainter(page, topDown, lines, boxes));
        for (std::size_t y = 0; y < rows.size(); ++y)
            for (std::size_t x = 0; x < rows[0].size(); ++x)
                EXPECT_EQ(overlay.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)),
                          expectedColour(rows, topDown, lines, x, y, boxes))
                    << "column " << x << ", row " << y << (topDown ? " top-down" : " bottom-up");
        // Stored row 0, column 7 is line 2's first character, tinted as line 2.
        EXPECT_EQ(overlay.at(6, topDown ? 0 : 4), brenvik::kBoxColour);
        EXPECT_EQ(overlay.at(8, topDown ? 0 : 4), tinted(brenvik::dim(255), brenvik::kBandTints[0]));
    }
}

// Each row is {value, shown(value), dim(shown(value))}. Showing moves 1 to 0 and 2 to 3; dimming
// lifts 0 to 128 and 128 to 192 and leaves 255.
TEST(KaltropOverlay, ShownGraysAndDimming) {
    struct Case {
        int value, shown, dimmed;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 128}, {255, 255, 255}, {1, 0, 128}, {2, 3, 129}, {128, 128, 192}}) {
        EXPECT_EQ(brenvik::shown(c.value), c.shown) << c.value;
        EXPECT_EQ(brenvik::dim(brenvik::shown(c.value)), c.dimmed) << c.value;
    }
}

// Checks that the colour BMP's pixel bytes match renderOverlay's picture, pixel by pixel.
TEST(KaltropOverlay, ColourBmpHoldsThePicture) {
    const std::vector<std::string> rows = {"#.#..", ".....", ".##.7"};
    ScratchDir dir;
    const brenvik::BitmapImage page = brenvik::readBitmap(dir.file("p.bmp", drawnFile(rows)));
    const std::vector<brenvik::LineLayout> lines = brenvik::pageLayout(page);
    const brenvik::OverlayPainter painter(page, false, lines);
    const brenvik::Overlay overlay = brenvik::renderOverlay(painter);
    // The file is encoded from the painter directly, not from the rendered overlay, so the two
    // paths are compared.
    const std::vector<std::uint8_t> file = brenvik::encodeColourBmp(painter);
    // 5 pixels × 3 bytes = 15 per row, padded to a multiple of 4 (16), times 3 rows, after a
    // 54-byte header.
    ASSERT_EQ(file.size(), 54u + 3 * 16u);  // rows of 15 bytes padded to 16
    EXPECT_EQ(get32(file, kWidth), 5u);
    EXPECT_EQ(get32(file, kHeight), 3u);  // bottom-up
    EXPECT_EQ(get32(file, kFileSize), file.size());
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t c = 0; c < 5; ++c) {
            // File row k holds picture row 2-k, since the file is stored bottom-up.
            const std::size_t at = 54 + 16 * k + 3 * c;
            const Rgb colour = overlay.at(static_cast<std::int32_t>(c), static_cast<std::int32_t>(2 - k));
            // Pixel bytes are stored blue, green, red, so the triple is reversed before comparing.
            EXPECT_EQ((Rgb{file[at + 2], file[at + 1], file[at]}), colour) << k << ", " << c;
        }
}

// --- The report --------------------------------------------------------------

TEST(KaltropReport, LayoutOfTheText) {
    const std::vector<brenvik::LineLayout> lines = {{{1, 3}, {{0, 2}, {4, 5}}}, {{5, 6}, {}}};
    // The page is {path, width 6, height 8, bottom-up}. For a bottom-up page, rows_from_top of
    // [1,3) is [8-3, 8-1] = [5,7], and the box spans the full width as {left, top, right, bottom}.
    // The quote in the path is escaped, and the file names are built from the "out/" prefix.
    const std::string text = kaltrop::boxesReport({"a\"b.bmp", 6, 8, false}, lines, "out/");
    EXPECT_EQ(text, R"({
  "format": "brenvik-boxes",
  "version": 2,
  "mode": "exact",
  "page": {"path": "a\"b.bmp", "width": 6, "height": 8, "orientation": "bottom-up", "resolution": null, "resolution_source": "none", "page_number": 1, "page_count": 1},
  "lines": [
    {
      "index": 0,
      "rows": [1, 3],
      "rows_from_top": [5, 7],
      "box": [0, 5, 6, 7],
      "block": 0,
      "file": "out/Line_0.bmp",
      "characters": [
        {"index": 0, "columns": [0, 2], "file": "out/line 0_ char0.bmp"},
        {"index": 1, "columns": [4, 5], "file": "out/line 0_ char1.bmp"}
      ]
    },
    {
      "index": 1,
      "rows": [5, 6],
      "rows_from_top": [2, 3],
      "box": [0, 2, 6, 3],
      "block": 0,
      "file": "out/Line_1.bmp",
      "characters": []
    }
  ]
}
)");
    // The text must also parse as JSON, and an empty characters list stays an array.
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["lines"][1]["characters"].size(), 0u);
    // A top-down page with no path and no prefix: the path becomes null and the rows need no
    // flipping.
    const std::string topDown = kaltrop::boxesReport({std::nullopt, 6, 8, true}, lines, std::nullopt);
    const auto memory = nlohmann::json::parse(topDown);
    EXPECT_TRUE(memory["page"]["path"].is_null());
    EXPECT_EQ(memory["page"]["orientation"], "top-down");
    // A resolution given, and the page's place in a file of several.
    brenvik::PageSource given{600, 300, brenvik::ResolutionSource::option, 2, 5};
    // Page index 2 is written one-based as page_number 3; the resolution pair is written as
    // numbers with its source.
    const auto chosen = nlohmann::json::parse(kaltrop::boxesReport({"m.tif", 6, 8, false, given}, lines, std::nullopt));
    EXPECT_EQ(chosen["page"]["resolution"], nlohmann::json::array({600.0, 300.0}));
    EXPECT_EQ(chosen["page"]["resolution_source"], "option");
    EXPECT_EQ(chosen["page"]["page_number"], 3);
    EXPECT_EQ(chosen["page"]["page_count"], 5);
    // For a top-down page, rows_from_top equals rows.
    EXPECT_EQ(memory["lines"][0]["rows_from_top"], memory["lines"][0]["rows"]);
    // Without a prefix, no piece files are named, so each character's file is null.
    EXPECT_TRUE(memory["lines"][0]["characters"][1]["file"].is_null());
    // A 0×0 page with no lines still closes with an empty lines array.
    EXPECT_TRUE(kaltrop::boxesReport({"e.bmp", 0, 0, false}, {}, "o/").ends_with("\"lines\": []\n}\n"));
}

// --- The progress bar --------------------------------------------------------

TEST(KaltropProgress, Text) {
    // Each row is {pages done, total, seconds so far, the exact line expected}.
    struct Case {
        std::size_t done, total;
        double seconds;
        std::string line;
    };
    // The bar is 24 cells wide: 5/20 fills 6 and 1/3 fills 8. For 5 pages in 2.5 s the rate is 2.0
    // pages/s, and the 15 pages left take 7.5 s, written "8 s". For 1 page in 100 s the rate shows
    // as 0.0, and the 2 pages left take 200 s, written "3 min 20 s". At 0 done no rate is given,
    // and when all are done the elapsed time is given instead.
    const std::vector<Case> cases = {
        {0, 20, 0, "kaltrop: [------------------------] 0/20 pages"},
        {5, 20, 2.5, "kaltrop: [######------------------] 5/20 pages, 2.0 pages/s, 8 s left"},
        {1, 3, 100, "kaltrop: [########----------------] 1/3 pages, 0.0 pages/s, 3 min 20 s left"},
        {20, 20, 4, "kaltrop: [########################] 20/20 pages, 5.0 pages/s, done in 4 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(kaltrop::Progress::line(c.done, c.total, c.seconds), c.line);
    // 7265 s is 2 h 1 min 5 s. Hours drop the seconds and pad the minutes to two digits; under a
    // minute, the seconds are whole.
    EXPECT_EQ(kaltrop::Progress::duration(7265), "2 h 01 min");
    EXPECT_EQ(kaltrop::Progress::duration(59.4), "59 s");
}

}  // namespace
