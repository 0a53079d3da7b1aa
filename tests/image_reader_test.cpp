// Pages of other forms than BMP: PNM's value rules (read by the library
// itself, in every build), reading by content, the luminance of colour pages,
// and the C API's options and answers. The forms read through libpng, libjpeg
// and libtiff are held against the 24-bit bitmap in python/tests/test_reading.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/page.h"
#include "image/image_reader.h"
#include "support/bmp_bytes.h"
#include "support/drawn_page.h"
#include "support/exports.h"

namespace {

using brenvik::DecodedPage;
using brenvik::readPageBytes;
using testing_support::Exports;

// Copies the characters one to one as bytes.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The values as displayed, top row first (the page holds them bottom-up).
std::vector<std::uint8_t> displayed(const DecodedPage& page) {
    std::vector<std::uint8_t> values;
    // Walks the stored rows from the last to the first, so the result starts with the displayed
    // top row. For the P4 case the two rows come out as 0, 255, 0 and then 255, 0, 255.
    for (std::int32_t r = page.image.height - 1; r >= 0; --r) {
        const std::uint8_t* row = page.image.view().row(r);
        values.insert(values.end(), row, row + page.image.width);
    }
    return values;
}

// P4 byte 0xA0 has leading bits 1 0 1, giving ink, paper, ink; 0x40 has 0 1 0. P2 scales by 255 /
// 15, so 7 becomes 119. P5 reads 0x8000 as 32768 × 255 / 65535 = 127.5, which becomes 128. The P6
// triplet has equal channels, so it counts as gray.
TEST(ImageReader, PnmFormsFollowTheValueRules) {
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::uint8_t> values;
        bool colour;
    } cases[] = {
        {"P1: 1 is ink", "P1\n# a comment\n3 1\n1 0 1\n", {0, 255, 0}, false},
        {"P4: 1 is ink", std::string("P4 3 2\n") + char(0xA0) + char(0x40), {0, 255, 0, 255, 0, 255}, false},
        {"P2: scaled to 8 bits", "P2 3 1 15\n0 7 15\n", {0, 119, 255}, false},
        {"P5: 16 bits to the nearest", std::string("P5 2 1 65535\n") + char(0x80) + char(0x00) + char(0xFF) + char(0xFF),
         {128, 255}, false},
        {"P3: the blue component", "P3 2 1 255\n255 255 0 10 20 200\n", {0, 200}, true},
        {"P6: gray triplets", std::string("P6 1 1 255\n") + char(9) + char(9) + char(9), {9}, false},
    };
    for (const auto& c : cases) {
        // Named as a bitmap: read by what the bytes are.
        const DecodedPage page = readPageBytes(bytesOf(c.bytes), "page.bmp");
        EXPECT_EQ(displayed(page), c.values) << c.label;
        // Only colour pages carry a luminance; gray pages, the P6 one with equal channels
        // included, leave it empty.
        EXPECT_EQ(page.luminance.empty(), !c.colour) << c.label;
        // PNM headers hold no resolution, so none is reported.
        EXPECT_EQ(page.source.resolutionSource, brenvik::ResolutionSource::none) << c.label;
    }
    // Rec. 601: yellow is light, dark blue dark.
    const DecodedPage colour = readPageBytes(bytesOf("P3 2 1 255\n255 255 0 10 20 200\n"), "c.ppm");
    EXPECT_EQ(colour.luminance, (std::vector<std::uint8_t>{226, 38}));
}

TEST(ImageReader, BadPnmPagesAreRefusedWithTheirProblem) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"P5 2 2 255\n\1\2\3", "'p.pgm': truncated: the pixels take 4 bytes, the file holds 3"},
        {"P2 2 1 7\n3 9\n", "'p.pgm': pixel value 9 exceeds the maximum 7"},
        {"P2 2 1 0\n", "'p.pgm': the maximum value 0 is not 1 to 65535"},
        {"P1 0 3\n", "'p.pgm': the page has no pixels (0 x 3)"},
        {"P5 40000 40000 255\n", "'p.pgm': the page of 40000 x 40000 pixels (1600000000) exceeds the limit of 600000000 pixels"},
        {"P3 1 1 255\n1 2", "'p.pgm': truncated: the file ends before its pixel value"},
    };
    for (const auto& c : cases) {
        try {
            // Every case must throw. Reaching ADD_FAILURE means the bytes were accepted, and it
            // reports the refusal that was expected.
            readPageBytes(bytesOf(c.bytes), "p.pgm");
            ADD_FAILURE() << c.message;
        } catch (const brenvik::Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(ImageReader, TheCApiTakesThePageTheResolutionAndTheLimit) {
    const Exports& lib = Exports::get();
    const std::string pgm = "P2 2 3 255\n0 255\n255 255\n0 0\n";
    EXPECT_EQ(lib.page_count_bytes(pgm.data(), pgm.size()), 1);
    // The arguments are the page number, a resolution of 150 dpi in place of the file's own (0
    // would keep that), and the pixel limit.
    brenvik_page* page = lib.page_read_bytes(pgm.data(), pgm.size(), 0, 150, -1);
    ASSERT_NE(page, nullptr) << lib.lastError();
    double x = 0, y = 0;
    // The resolution came from the argument, so that is the source reported.
    EXPECT_EQ(lib.page_resolution(page, &x, &y), BRENVIK_RESOLUTION_OPTION);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 150);
    std::int32_t count = 0;
    EXPECT_EQ(lib.page_number(page, &count), 0);
    EXPECT_EQ(count, 1);
    // With no buffer it only counts the lines. Rows 0 and 2 hold a 0 value, row 1 is all 255,
    // which gives two lines.
    EXPECT_EQ(lib.page_lines(page, nullptr, 0), 2);
    // The page returned by page_read_bytes is released here; it is not used afterwards.
    lib.page_free(page);

    const struct {
        std::int32_t page;
        double dpi;
        std::int64_t maxPixels;
        const char* message;
    } refused[] = {
        {1, 0, -1, "'bytes': there is no page 2: the file holds 1 page"},
        {-1, 0, -1, "'bytes': page -1 is not a page number (pages count from 0)"},
        {0, -3, -1, "'bytes': resolution -3.000000 dpi is out of range (0 for the file's own, up to 1000000)"},
        {0, 0, 5, "'bytes': the page of 2 x 3 pixels (6) exceeds the limit of 5 pixels"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(lib.page_read_bytes(pgm.data(), pgm.size(), c.page, c.dpi, c.maxPixels), nullptr) << c.message;
        // Each refusal returns null and leaves its message in lastError.
        EXPECT_EQ(lib.lastError(), c.message);
    }
    // A null page is answered with -1 rather than a resolution.
    EXPECT_EQ(lib.page_resolution(nullptr, &x, &y), -1);
    EXPECT_EQ(lib.page_count("no such file.tif"), -1);
}

// Bytes of no form this build reads are named so, with the forms it reads, by
// every reader of pages; the nine original exports read bitmaps only and keep
// their message.
TEST(ImageReader, AFileOfNoKnownFormSaysSoAndListsTheForms) {
    const Exports& lib = Exports::get();
    const testing_support::ScratchDir dir;
    // "Dear reader,\n" is 13 bytes, the count that linecountVB's message quotes.
    const std::vector<std::uint8_t> text = bytesOf("Dear reader,\n");
    const std::string notes = dir.file("notes.bmp", text);
    // An empty file with an image name, so the "it is empty" answer is also checked for files, not
    // only for bytes.
    const std::string empty = dir.file("empty.png", {});
    // The list of forms in the message depends on whether this build has the image libraries.
    const std::string unknown = std::string("not an image of a form this build reads (") +
                                (BRENVIK_HAVE_IMAGE_LIBRARIES ? "BMP, PNG, JPEG, TIFF and PNM" : "BMP and PNM") + "): ";
    const std::string none = unknown + "its first bytes are those of none of them";
    const struct {
        const char* label;
        std::function<bool()> fails;
        std::string message;
    } cases[] = {
        {"read bytes", [&] { return lib.page_read_bytes(text.data(), text.size(), 0, 0, -1) == nullptr; },
         "'bytes': " + none},
        {"read no bytes", [&] { return lib.page_read_bytes("", 0, 0, 0, -1) == nullptr; },
         "'bytes': " + unknown + "it is empty"},
        {"count bytes", [&] { return lib.page_count_bytes(text.data(), text.size()) == -1; }, "'bytes': " + none},
        {"read file", [&] { return lib.page_read_file(notes.c_str(), 0, 0, -1) == nullptr; }, "'" + notes + "': " + none},
        {"read empty file", [&] { return lib.page_read_file(empty.c_str(), 0, 0, -1) == nullptr; },
         "'" + empty + "': " + unknown + "it is empty"},
        {"page from file", [&] { return lib.page_from_file(notes.c_str()) == nullptr; }, "'" + notes + "': " + none},
        {"count file", [&] { return lib.page_count(notes.c_str()) == -1; }, "'" + notes + "': " + none},
        {"linecountVB", [&] { return lib.linecountVB(notes.c_str()) == -1; },
         "'" + notes + "': not a bitmap: 13 bytes, shorter than the 54-byte header"},
    };
    // Each case is checked right after its call, since lastError holds only the latest message.
    for (const auto& c : cases) {
        EXPECT_TRUE(c.fails()) << c.label;
        EXPECT_EQ(lib.lastError(), c.message) << c.label;
    }
}

}  // namespace

// Yellow paper and dark-blue ink in every colour form of a bitmap: exact mode
// keeps the blue values (the paper 0, the ink dark blue's), the robust mode
// cuts the luminance (light paper, dark ink), as it would a gray page of it.
TEST(ImageReader, ColourBitmapsOfEveryFormKeepTheirLuminance) {
    using testing_support::Drawing;
    using testing_support::Form;
    using testing_support::Triplet;
    // A fixed seed makes the two drawn lines the same on every run.
    Drawing drawn(160, 70);
    std::mt19937 random(7);
    drawn.line(4, 14, 156, random);
    drawn.line(4, 44, 156, random);
    const std::vector<std::uint8_t> stored = drawn.stored(false);
    // In the stored drawing, 0 marks ink and any other value paper.
    const auto inkAt = [&](std::size_t i) { return stored[i] == 0; };
    // Triplets are blue first, so yellow has blue 0 and dark blue has blue 128. Luminance is 0.587
    // × 255 + 0.299 × 255 = 225.9 for yellow and 0.114 × 128 = 14.6 for dark blue.
    const Triplet yellow{0, 255, 255}, darkBlue{128, 0, 0};
    constexpr std::uint8_t kYellowLuminance = 226, kDarkBlueLuminance = 15;  // Rec. 601, rounded

    struct Case {
        const char* label;
        Form form;
        std::function<std::uint32_t(bool ink)> value;  // a pixel's stored value
        std::uint8_t inkBlue;                          // the ink's blue value
    };
    // Half the palettes put ink at index 0 and half at index 1, so neither index can stand for ink
    // by chance. In 5-6-5, 0xFFE0 is full red and full green with no blue, and 16 is blue alone.
    const Case cases[] = {
        {"8-bit palette", {.bitCount = 8, .palette = {yellow, darkBlue}}, [](bool ink) { return ink ? 1u : 0u; }, 128},
        {"4-bit palette", {.bitCount = 4, .palette = {darkBlue, yellow}}, [](bool ink) { return ink ? 0u : 1u; }, 128},
        {"1-bit palette", {.bitCount = 1, .palette = {yellow, darkBlue}}, [](bool ink) { return ink ? 1u : 0u; }, 128},
        {"RLE8", {.bitCount = 8, .compression = 1, .palette = {yellow, darkBlue}}, [](bool ink) { return ink ? 1u : 0u; },
         128},
        {"RLE4", {.bitCount = 4, .compression = 2, .palette = {darkBlue, yellow}}, [](bool ink) { return ink ? 0u : 1u; },
         128},
        // 5-6-5: yellow 31, 63, 0; dark blue's 16 of 31 is 132.
        {"16-bit fields", {.bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
         [](bool ink) { return ink ? 16u : 0xFFE0u; }, 132},
        {"32-bit", {.bitCount = 32}, [](bool ink) { return ink ? 0x000080u : 0xFFFF00u; }, 128},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> values(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) values[i] = c.value(inkAt(i));
        // Compressions 1 and 2 need run-length rows, 4-bit ones for compression 2; the other forms
        // pack the values at their bit count.
        const std::vector<std::uint8_t> file = testing_support::formFile(
            c.form, drawn.width, drawn.height,
            c.form.compression == 1 || c.form.compression == 2
                ? testing_support::rleRows(static_cast<std::size_t>(drawn.width), values, c.form.compression == 2)
                : testing_support::packRows(drawn.width, drawn.height, c.form.bitCount, values));
        // The exact view of the page holds blue values, one byte per pixel.
        const std::unique_ptr<brenvik::Page> page = brenvik::Page::fromBytes(file, c.label);
        const brenvik::PixelView view = page->view();
        std::vector<std::uint8_t> blue(view.pixels, view.pixels + stored.size()), expectedBlue(stored.size());
        std::vector<std::uint8_t> luminance(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            expectedBlue[i] = inkAt(i) ? c.inkBlue : 0;
            luminance[i] = inkAt(i) ? kDarkBlueLuminance : kYellowLuminance;
        }
        EXPECT_EQ(blue, expectedBlue) << c.label;
        EXPECT_EQ(brenvik::readPageBytes(file, c.label).luminance, luminance) << c.label;

        // The same page in gray, its luminance as index and value of a gray
        // palette, in a header of the same resolution.
        const std::vector<std::uint32_t> levels(luminance.begin(), luminance.end());
        const std::vector<std::uint8_t> grayFile = testing_support::formFile(
            {.bitCount = 8, .palette = testing_support::grayPalette(256)}, drawn.width, drawn.height,
            testing_support::packRows(drawn.width, drawn.height, 8, levels));
        const std::unique_ptr<brenvik::Page> cut = page->robust();
        // A non-empty layout keeps the comparison below from passing on two empty layouts.
        EXPECT_FALSE(cut->layout().empty()) << c.label;
        // The layouts agree only if the robust mode cuts the colour page by its luminance and not
        // by its blue values.
        EXPECT_EQ(cut->layout(), brenvik::Page::fromBytes(grayFile, "gray")->robust()->layout()) << c.label;
    }
}
