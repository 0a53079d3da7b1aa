// Writes the fuzzers' seed corpus into the folder named on the command line:
// valid pages of several sizes and orientations, a page in every form the
// reader takes, and one file for each way the reader refuses a page.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<std::uint8_t>;

// A page of text-like blocks: `lines` rows of `glyphs` ink blocks.
std::vector<std::string> textPage(int lines, int glyphs) {
    // Each text line adds three drawn rows and a blank row after it, on top of one leading blank
    // row, so textPage(3, 5) gives 1 + 3 × 4 = 13 rows.
    std::vector<std::string> rows;
    // Each glyph takes four columns, and a paper column is added at each side. For 5 glyphs that
    // makes 5 × 4 + 2 = 22 columns.
    const std::string blank(static_cast<std::size_t>(glyphs * 4 + 2), '.');
    rows.push_back(blank);
    for (int l = 0; l < lines; ++l) {
        for (int r = 0; r < 3; ++r) {
            std::string row = ".";
            // The cell chosen depends on (g + r + l) % 3, so the shapes shift from glyph to glyph,
            // row to row and line to line. For l = 0 and r = 0, glyph 0 gets "#.#." and glyph 1
            // gets "##5.".
            for (int g = 0; g < glyphs; ++g) row += (g + r + l) % 3 == 0 ? "#.#." : "##5.";
            rows.push_back(row + ".");
        }
        rows.push_back(blank);
    }
    return rows;
}

// Gives a 24-bit page whose first triplet byte is v and whose other bytes differ from it (255 - v
// and 17). A reader that takes the wrong byte of the triplet therefore reads different values.
Bytes pattern(std::int32_t width, std::int32_t height) {
    return bmpFile(width, height, [](int r, int c) {
        // v is 0 where (7r + 3c) % 5 is 0, and otherwise 40 × ((r + c) % 7), which runs from 0 to
        // 240. At r = 0, c = 1 it is 40; at r = 1, c = 1 it is 0, since 10 % 5 is 0.
        const auto v = static_cast<std::uint8_t>((r * 7 + c * 3) % 5 == 0 ? 0 : 40 * ((r + c) % 7));
        return Triplet{v, static_cast<std::uint8_t>(255 - v), 17};
    });
}

// The small page that each entry of the refusal table below spoils in its own way. Every refusal
// starts from a fresh copy of it.
Bytes plain() { return drawnFile({"#.#.", "....", ".##."}); }

}  // namespace

int main(int argc, char** argv) {
    // The folder is the only argument; any other count prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // The folder may not exist yet, and writing into it would fail without it.
    std::filesystem::create_directories(folder);
    int written = 0;
    // Names each seed after its label plus ".bmp" and counts it for the closing summary.
    auto seed = [&](const std::string& name, const Bytes& bytes) {
        writeFile(folder / (name + ".bmp"), bytes);
        ++written;
    };

    // Valid pages.
    seed("text-bottom-up", drawnFile(textPage(3, 5)));
    // The same page stored top row first, so both row orders of the reader are seeded.
    seed("text-top-down", drawnFile(textPage(3, 5), /*topDown=*/true));
    seed("text-wide", drawnFile(textPage(2, 15)));
    seed("text-tall", drawnFile(textPage(9, 2)));
    seed("one-line", drawnFile(textPage(1, 4)));
    seed("blank", drawnFile({"....", "....", "...."}));
    seed("all-ink", drawnFile({"###", "###"}));
    seed("faint-not-ink", drawnFile({"000", "010"}));
    seed("ink-in-last-column", drawnFile({"..#", "#.#", "..#"}));
    seed("one-column", drawnFile({"#", ".", "#", "#"}));
    seed("one-pixel", drawnFile({"#"}));
    // These widths give 24-bit rows of 3, 6, 9, 12, 15, 21, 24, 39 and 48 bytes, so rows need
    // every padding from 0 to 3 bytes to reach a multiple of four. Each width comes bottom-up
    // (height 1 or 3) and top-down (height -3), 27 files in all.
    for (std::int32_t width : {1, 2, 3, 4, 5, 7, 8, 13, 16})
        for (std::int32_t height : {1, 3, -3})
            seed("pattern-" + std::to_string(width) + "x" + std::to_string(height), pattern(width, height));
    seed("pixel-gap", bmpFile(4, 2, [](int r, int c) { return Triplet{static_cast<std::uint8_t>(r * c), 0, 0}; }, 6));
    {
        // 84 is the difference between the 124-byte info header written next and the 40-byte one.
        Bytes b = bmpFile(5, 2, [](int, int c) { return Triplet{static_cast<std::uint8_t>(c % 2 * 255), 1, 2}; }, 84);
        put32(b, kInfoSize, 124);  // a V5 info header before the pixels
        seed("info-header-124", b);
    }
    // Pages with a zero width or height. The reader gives these no pixels but accepts them, even
    // with a height of 1 << 30 or a negative height.
    for (auto [w, h] : {std::pair{0, 0}, {0, 1 << 30}, {7, 0}, {0, -5}}) {
        // The page is built with no pixels and then given the claimed size, so the header promises
        // rows that the file never holds.
        Bytes b = bmpFile(0, 0, [](int, int) { return Triplet{}; });
        put32(b, kWidth, static_cast<std::uint32_t>(w));
        put32(b, kHeight, static_cast<std::uint32_t>(h));
        seed("empty-" + std::to_string(w) + "x" + std::to_string(h), b);
    }

    // Every other form the reader takes, of the text page.
    {
        const std::vector<std::string> page = textPage(2, 4);
        const auto w = static_cast<std::int32_t>(page[0].size());
        const auto h = static_cast<std::int32_t>(page.size());
        // The values of the drawn page. Below they are packed, run-length coded or spread over
        // colour channels, so every form describes the same page.
        const std::vector<std::uint32_t> values = drawnValues(page);
        std::vector<std::uint32_t> ink;
        // Nonzero values become 1, so ink is palette entry 0 (black) of blackWhite and paper is
        // entry 1 (white).
        for (std::uint32_t v : values) ink.push_back(v == 0 ? 0 : 1);
        const std::vector<Triplet> blackWhite = {{0, 0, 0}, {255, 255, 255}};
        const auto gray = grayPalette(256);
        std::vector<std::uint32_t> rgb16, rgb32;
        for (std::uint32_t v : values) {
            // A 5-5-5 pixel with the top five bits of v in each channel; v = 255 gives 31 in each
            // field, 0x7FFF.
            rgb16.push_back(v >> 3 | (v >> 3) << 5 | (v >> 3) << 10);
            // v in each of the three low bytes, with 0xFF above them; v = 255 gives 0xFFFFFFFF.
            rgb32.push_back(v | v << 8 | v << 16 | 0xFF000000u);
        }
        seed("form-pal1", formFile({.bitCount = 1, .palette = blackWhite}, w, h, packRows(w, h, 1, ink)));
        // The height is negated in the header only; packRows still gets the positive height.
        seed("form-pal1-top-down", formFile({.bitCount = 1, .palette = blackWhite}, w, -h, packRows(w, h, 1, ink)));
        seed("form-pal2", formFile({.bitCount = 2, .clrUsed = 2, .palette = blackWhite}, w, h, packRows(w, h, 2, ink)));
        seed("form-pal4", formFile({.bitCount = 4, .palette = grayPalette(16)}, w, h, packRows(w, h, 4, ink)));
        seed("form-pal8", formFile({.bitCount = 8, .palette = gray}, w, h, packRows(w, h, 8, values)));
        // A palette of only 7 entries for 8-bit values, so any value above 6 indexes past it.
        seed("form-pal8-short-palette", formFile({.bitCount = 8, .clrUsed = 7, .palette = grayPalette(7)}, w, h,
                                                 packRows(w, h, 8, values)));
        // Info size 12 is the core header, whose palette entries are 3 bytes rather than 4.
        seed("form-os2-core-pal8", formFile({.infoSize = 12, .bitCount = 8, .palette = gray}, w, h, packRows(w, h, 8, values)));
        seed("form-os2-core-pal1", formFile({.infoSize = 12, .bitCount = 1, .palette = blackWhite}, w, h, packRows(w, h, 1, ink)));
        seed("form-os2-16-pal4", formFile({.infoSize = 16, .bitCount = 4, .palette = grayPalette(16)}, w, h, packRows(w, h, 4, ink)));
        seed("form-os2-64-rle8", formFile({.infoSize = 64, .bitCount = 8, .compression = 1, .palette = gray}, w, h,
                                          rleRows(static_cast<std::size_t>(w), values, false)));
        seed("form-v5-pal8", formFile({.infoSize = 124, .bitCount = 8, .palette = gray}, w, h, packRows(w, h, 8, values)));
        seed("form-rgb16", formFile({.bitCount = 16}, w, h, packRows(w, h, 16, rgb16)));
        // The same stored values as the page above, read through 5-6-5 masks.
        seed("form-rgb16-565", formFile({.bitCount = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}}, w, h,
                                        packRows(w, h, 16, rgb16)));
        seed("form-rgb32", formFile({.bitCount = 32}, w, h, packRows(w, h, 32, rgb32)));
        // A 108-byte header whose blue mask is ten bits wide.
        seed("form-rgb32-v4-bit-fields", formFile({.infoSize = 108, .bitCount = 32, .compression = 3,
                                                   .masks = {0xFF0000, 0xFF00, 0x3FF, 0xFF000000}},
                                                  w, h, packRows(w, h, 32, rgb32)));
        // Compression 6 with an alpha mask, stored top-down.
        seed("form-rgba32-alpha-bit-fields", formFile({.bitCount = 32, .compression = 6,
                                                       .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
                                                      w, -h, packRows(w, h, 32, rgb32)));
        seed("form-rle8", formFile({.bitCount = 8, .compression = 1, .palette = gray}, w, h,
                                   rleRows(static_cast<std::size_t>(w), values, false)));
        // The last argument of rleRows is true only for the 4-bit coding.
        seed("form-rle4", formFile({.bitCount = 4, .compression = 2, .clrUsed = 2, .palette = blackWhite}, w, h,
                                   rleRows(static_cast<std::size_t>(w), ink, true)));
        seed("form-rle8-literals-moves-end", formFile({.bitCount = 8, .compression = 1, .palette = gray}, 8, 4,
                                                      {0, 5, 0, 9, 0, 99, 255, 0, 0, 2, 2, 1, 3, 7, 0, 0, 0, 1}));
        seed("form-rle24", formFile({.infoSize = 64, .bitCount = 24, .compression = 4}, 3, 2,
                                    {2, 15, 0, 0, 0, 0, 0, 3, 25, 1, 1, 0, 1, 1, 45, 1, 1, 0, 0, 1}));
        // The page is 4 pixels wide, but the first run asks for 5.
        seed("refused-rle-run-past-row", formFile({.bitCount = 8, .compression = 1, .palette = gray}, 4, 2, {5, 0, 0, 1}));
        seed("refused-rle-top-down", formFile({.bitCount = 8, .compression = 1, .palette = gray}, 4, -2, {4, 0, 0, 1}));
        // 40000 × 40000 is 1.6 billion pixels, claimed by two bytes of data.
        seed("refused-rle-huge-claim", formFile({.bitCount = 4, .compression = 2, .palette = grayPalette(16)}, 40000,
                                                40000, {0, 1}));
        // The pixel bytes begin with the same three bytes that the jpeg fuzzer uses as its
        // signature.
        seed("refused-jpeg", formFile({.bitCount = 0, .compression = 4}, w, h, {0xFF, 0xD8, 0xFF, 0xD9}));
        seed("refused-huffman", formFile({.infoSize = 64, .bitCount = 1, .compression = 3, .palette = blackWhite}, w, h, {0, 0}));
        seed("refused-no-blue-channel", formFile({.bitCount = 16, .compression = 3, .masks = {0xFF00, 0xFF, 0}}, w, h,
                                                 packRows(w, h, 16, rgb16)));
        seed("refused-palette-past-pixels", formFile({.bitCount = 8, .clrUsed = 300, .palette = grayPalette(2)}, w, h,
                                                     packRows(w, h, 8, values)));
    }

    // One file for each refusal.
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> refusals = {
        {"short", [](Bytes& b) { b.resize(53); }},
        {"nothing", [](Bytes& b) { b.clear(); }},
        {"signature", [](Bytes& b) { b[1] = 'A'; }},
        {"info-header-66", [](Bytes& b) { put32(b, kInfoSize, 66); }},
        {"bit-count-8-without-palette", [](Bytes& b) { put16(b, kBitCount, 8); }},
        {"bit-count-64", [](Bytes& b) { put16(b, kBitCount, 64); }},
        {"compression-rle8-of-24-bits", [](Bytes& b) { put32(b, kCompression, 1); }},
        {"negative-width", [](Bytes& b) { put32(b, kWidth, static_cast<std::uint32_t>(-4)); }},
        {"offset-in-header", [](Bytes& b) { put32(b, kOffBits, 40); }},
        {"offset-before-long-info-header", [](Bytes& b) { put32(b, kInfoSize, 56); }},
        {"overflow", [](Bytes& b) { put32(b, kWidth, 100000); put32(b, kHeight, 100000); }},
        {"most-negative-height", [](Bytes& b) { put32(b, kHeight, 0x80000000u); }},
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"offset-past-end", [](Bytes& b) { put32(b, kOffBits, 1000); }},
        {"huge-claim", [](Bytes& b) { put32(b, kWidth, 3000000); put32(b, kHeight, 2000000); }},
    };
    for (const auto& [name, spoil] : refusals) {
        Bytes b = plain();
        spoil(b);
        seed("refused-" + name, b);
    }
    // The count comes from the seed lambda, so it matches the files written.
    std::printf("%d seed files in %s\n", written, folder.string().c_str());
    return 0;
}
