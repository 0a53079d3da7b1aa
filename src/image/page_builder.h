// Where every decoder puts its rows: a page of bitmap.h's model (bottom-up
// stored order, one value byte per pixel) and, for colour pages, a luminance
// plane beside it; the value rules of image_reader.h in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_reader.h"

namespace brenvik {

// 16-bit sample to 8 bits: the nearest value.
constexpr std::uint8_t scale16(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 32767) / 65535); }
// A sample of `maxValue` at most to 8 bits: the nearest value.
constexpr std::uint8_t scaleTo8(std::uint32_t v, std::uint32_t maxValue) {
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxValue / 2) / maxValue);
}
// A sample of alpha `a` over white paper.
constexpr std::uint8_t overWhite(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

class PageBuilder {
public:
    // A page of `width` x `height` pixels as decoded (rows from the top), to be
    // shown turned as TIFF's Orientation tag `orientation` (1 to 8) says.
    // Refuses, before allocating, a page of no pixels, one over `maxPixels`
    // (0: no limit but the format's) or over 2^31 - 1 pixels.
    // With `packRule`, a page shown unturned or upside down keeps its ink
    // packed (DecodedPage::ink, packing() says so): its rows come by bitRow.
    PageBuilder(std::string_view name, std::int64_t width, std::int64_t height, std::uint64_t maxPixels,
                int orientation = 1, const InkBitRule* packRule = nullptr);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // Row `row` (from the top, as decoded) of gray values or of RGB triplets.
    void grayRow(std::int64_t row, const std::uint8_t* gray);
    void rgbRow(std::int64_t row, const std::uint8_t* rgb);
    // Row `row` of 1-bit pixels, the first in a byte's high bit, of a page
    // that keeps its ink packed.
    bool packing() const { return packed_ != nullptr; }
    void bitRow(std::int64_t row, const std::uint8_t* bits);

    // The page, with the given resolution (0 where unknown) and place.
    DecodedPage finish(double dpiX, double dpiY);

private:
    std::uint8_t* target(std::int64_t row, std::int64_t column, std::vector<std::uint8_t>& plane);
    void startLuminance();

    std::string name_;
    std::int64_t width_, height_;        // as decoded
    std::int64_t outWidth_, outHeight_;  // as displayed
    int orientation_;
    std::vector<std::uint8_t> values_;
    std::vector<std::uint8_t> luminance_;
    std::shared_ptr<InkPlane> packed_;
    InkBitRule rule_;
};

// The page's resolution as a bitmap header states it, in pixels per metre.
std::int32_t pixelsPerMetre(double dpi);

}  // namespace brenvik
