// 1-bit pages read with their ink packed (Page::fromBytes) against the same
// bytes read a byte per pixel (readPageBytes): the same pixels, cuts, line
// boxes and characters, for every container of 1-bit pages, awkward widths,
// both stored orders and palettes of any two values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/page.h"
#include "image/image_reader.h"
#include "support/bmp_bytes.h"

namespace {

using brenvik::Page;

// Ink as bands of random pixels between blank rows, some columns blank: rows
// from the top, true for ink.
std::vector<std::vector<bool>> inkPattern(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(height), std::vector<bool>(static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        if (y % 7 >= 5) continue;  // a gap between lines
        for (int x = 0; x < width; ++x)
            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = x % 11 != 3 && random() % 3 == 0;
    }
    return rows;
}

// A row packed a bit per pixel, the first pixel in a byte's high bit; `ink`
// is the bit ink gets. `rowBytes` at least (width + 7) / 8.
std::vector<std::uint8_t> packRow(const std::vector<bool>& row, std::size_t rowBytes, bool ink) {
    std::vector<std::uint8_t> bytes(rowBytes, 0);
    for (std::size_t x = 0; x < row.size(); ++x)
        if (row[x] == ink) bytes[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return bytes;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 1-bit bitmap whose palette entries 0 and 1 are gray `values`; ink pixels
// get index `inkIndex`.
std::vector<std::uint8_t> bitmap1(const std::vector<std::vector<bool>>& ink, const std::uint8_t (&values)[2],
                                  bool inkIndex, bool topDown) {
    const auto width = static_cast<std::int32_t>(ink[0].size());
    const auto height = static_cast<std::int32_t>(ink.size());
    std::vector<std::uint32_t> indices;
    for (std::int32_t i = 0; i < height; ++i)
        for (const bool pixel : ink[static_cast<std::size_t>(topDown ? i : height - 1 - i)])
            indices.push_back(pixel == inkIndex ? 1u : 0u);
    testing_support::Form form{.bitCount = 1};
    for (const std::uint8_t v : values) form.palette.push_back({v, v, v});
    return testing_support::formFile(form, width, topDown ? -height : height,
                                     testing_support::packRows(width, height, 1, indices));
}

std::vector<std::uint8_t> pbm(const std::vector<std::vector<bool>>& ink) {
    const std::string head = "P4\n" + std::to_string(ink[0].size()) + " " + std::to_string(ink.size()) + "\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    for (const auto& row : ink) {
        const std::vector<std::uint8_t> bytes = packRow(row, (row.size() + 7) / 8, true);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// An uncompressed 1-bit TIFF, one strip, little-endian: MinIsWhite (ink is
// 1) or MinIsBlack (ink is 0), with an Orientation tag.
std::vector<std::uint8_t> tiff1(const std::vector<std::vector<bool>>& ink, bool minIsWhite, int orientation) {
    const auto width = static_cast<std::uint32_t>(ink[0].size());
    const auto height = static_cast<std::uint32_t>(ink.size());
    const std::uint32_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    put(out, 8, 4);
    const std::uint32_t entries = 9;
    const std::uint32_t pixelsAt = 8 + 2 + entries * 12 + 4;
    const std::uint32_t tags[entries][3] = {{256, 4, width},         {257, 4, height},   {258, 3, 1},
                                            {259, 3, 1},             {262, 3, minIsWhite ? 0u : 1u},
                                            {273, 4, pixelsAt},      {274, 3, static_cast<std::uint32_t>(orientation)},
                                            {278, 4, height},        {279, 4, rowBytes * height}};
    put(out, entries, 2);
    for (const auto& tag : tags) {
        put(out, tag[0], 2);
        put(out, tag[1], 2);
        put(out, 1, 4);
        put(out, tag[2], 4);
    }
    put(out, 0, 4);
    for (const auto& row : ink) {
        const std::vector<std::uint8_t> bytes = packRow(row, rowBytes, minIsWhite);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

void expectSamePage(const Page& packed, const Page& bytes, const std::string& label) {
    ASSERT_EQ(packed.width(), bytes.width()) << label;
    ASSERT_EQ(packed.height(), bytes.height()) << label;
    EXPECT_EQ(packed.topDown(), bytes.topDown()) << label;
    EXPECT_EQ(packed.layout(), bytes.layout()) << label;
    EXPECT_EQ(packed.lineBoxes(), bytes.lineBoxes()) << label;
    const auto& a = packed.glyphs();
    const auto& b = bytes.glyphs();
    ASSERT_EQ(a.size(), b.size()) << label;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].box, b[i].box) << label << ", line " << i;
        EXPECT_EQ(a[i].baseline, b[i].baseline) << label << ", line " << i;
        EXPECT_EQ(a[i].characters, b[i].characters) << label << ", line " << i;
        ASSERT_EQ(a[i].words.size(), b[i].words.size()) << label << ", line " << i;
        for (std::size_t w = 0; w < a[i].words.size(); ++w)
            EXPECT_TRUE(a[i].words[w].first == b[i].words[w].first && a[i].words[w].end == b[i].words[w].end &&
                        a[i].words[w].box == b[i].words[w].box)
                << label << ", line " << i << ", word " << w;
    }
    // The pixels last: asking for them spreads the packed page.
    const brenvik::PixelView p = packed.view();
    const brenvik::PixelView q = bytes.view();
    for (std::int32_t r = 0; r < p.height; ++r)
        ASSERT_EQ(std::memcmp(p.row(r), q.row(r), static_cast<std::size_t>(p.width)), 0) << label << ", stored row " << r;
}

TEST(OneBitPages, PackedInkGivesWhatTheBytesGive) {
    struct Case {
        std::string label;
        std::vector<std::uint8_t> bytes;
        bool packed;  // read with its ink packed
    };
    std::vector<Case> cases;
    const int widths[] = {1, 7, 8, 9, 63, 64, 65, 130};
    unsigned seed = 1;
    for (const int width : widths) {
        const auto ink = inkPattern(width, 23, seed++);
        const std::string w = " width " + std::to_string(width);
        cases.push_back({"bmp black ink, bottom-up" + w, bitmap1(ink, {255, 0}, true, false), true});
        cases.push_back({"bmp index 0 white, top-down" + w, bitmap1(ink, {255, 0}, true, true), true});
        cases.push_back({"bmp index 0 black, gray paper" + w, bitmap1(ink, {0, 200}, false, false), true});
        cases.push_back({"bmp both black" + w, bitmap1(ink, {0, 0}, true, true), true});
        cases.push_back({"bmp both white" + w, bitmap1(ink, {255, 255}, true, false), true});
        cases.push_back({"bmp two grays" + w, bitmap1(ink, {128, 255}, false, false), false});
        cases.push_back({"pbm" + w, pbm(ink), true});
    }
    // TIFF (read where the build reads it): both photometrics; orientations
    // that keep the rows packed, and one that turns the page (bytes then).
    const auto ink = inkPattern(77, 31, 99);
    cases.push_back({"tiff min-is-white", tiff1(ink, true, 1), true});
    cases.push_back({"tiff min-is-black", tiff1(ink, false, 1), true});
    cases.push_back({"tiff upside down", tiff1(ink, true, 4), true});
    cases.push_back({"tiff turned", tiff1(ink, false, 6), false});

    for (const Case& c : cases) {
        std::unique_ptr<Page> packed, bytes;
        try {
            bytes = Page::fromDecoded(brenvik::readPageBytes(c.bytes, "page"));
        } catch (const brenvik::Error& error) {
            // A build without libtiff says so; anything else is a fault.
            ASSERT_NE(std::string(error.what()).find("this build reads BMP and PNM pages only"), std::string::npos)
                << c.label << ": " << error.what();
            continue;
        }
        ASSERT_EQ(bytes->ink(), nullptr) << c.label;
        packed = Page::fromBytes(c.bytes, "page");
        EXPECT_EQ(packed->ink() != nullptr, c.packed) << c.label;
        expectSamePage(*packed, *bytes, c.label);
    }
}

}  // namespace
