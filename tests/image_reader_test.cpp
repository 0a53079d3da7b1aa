// Pages of other forms than BMP: PNM's value rules (read by the library
// itself, in every build), reading by content, the luminance of colour pages,
// and the C API's options and answers. The forms read through libpng, libjpeg
// and libtiff are held against the 24-bit bitmap in python/tests/test_reading.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "support/exports.h"

namespace {

using brenvik::DecodedPage;
using brenvik::readPageBytes;
using testing_support::Exports;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The values as displayed, top row first (the page holds them bottom-up).
std::vector<std::uint8_t> displayed(const DecodedPage& page) {
    std::vector<std::uint8_t> values;
    for (std::int32_t r = page.image.height - 1; r >= 0; --r) {
        const std::uint8_t* row = page.image.view().row(r);
        values.insert(values.end(), row, row + page.image.width);
    }
    return values;
}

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
        EXPECT_EQ(page.luminance.empty(), !c.colour) << c.label;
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
    brenvik_page* page = lib.page_read_bytes(pgm.data(), pgm.size(), 0, 150, -1);
    ASSERT_NE(page, nullptr) << lib.lastError();
    double x = 0, y = 0;
    EXPECT_EQ(lib.page_resolution(page, &x, &y), BRENVIK_RESOLUTION_OPTION);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 150);
    std::int32_t count = 0;
    EXPECT_EQ(lib.page_number(page, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lib.page_lines(page, nullptr, 0), 2);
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
        EXPECT_EQ(lib.lastError(), c.message);
    }
    EXPECT_EQ(lib.page_resolution(nullptr, &x, &y), -1);
    EXPECT_EQ(lib.page_count("no such file.tif"), -1);
}

}  // namespace
