/*
 * Collects a decoded page row by row into one byte per pixel in bottom-up stored order, turning
 * and mirroring pixels as orientation 1 to 8 asks. The constructor checks the size and allocates
 * either the value plane or, for a packed 1-bit page whose rows need only reordering, an ink
 * plane. grayRow, rgbRow or bitRow then take each decoded row, and the first colour row starts a
 * luminance plane. finish moves the planes out, so it comes last and is called once.
 */
#include "image/page_builder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "api/page.h"
#include "bitmap/bitmap_info.h"
#include "bitmap/bitmap_size.h"
#include "bitmap/fresh_buffer.h"

namespace brenvik {

// An orientation outside 1 to 8 is treated as 1, unturned.
PageBuilder::PageBuilder(std::string_view name, std::int64_t width, std::int64_t height, std::uint64_t maxPixels,
                         int orientation, const InkBitRule* packRule)
    : name_(name), width_(width), height_(height), orientation_(orientation < 1 || orientation > 8 ? 1 : orientation) {
    if (width <= 0 || height <= 0)
        refuseInput(name, "the page has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    // Both at most 2^32 - 1: the product is exact in 64 bits.
    if (width > 0xFFFFFFFFll || height > 0xFFFFFFFFll)
        refuseInput(name, "pixel count overflows: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (maxPixels != 0 && pixels > maxPixels)
        refuseInput(name, "the page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                              std::to_string(pixels) + ") exceeds the limit of " + std::to_string(maxPixels) +
                              " pixels");
    if (pixels > kMaxPagePixels)
        refuseInput(name, "pixel count overflows: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // Orientations 5 to 8 swap the axes: a page decoded as 4000 x 3000 with orientation 6 is
    // stored as 3000 x 4000.
    const bool turned = orientation_ >= 5;
    outWidth_ = turned ? height : width;
    outHeight_ = turned ? width : height;
    try {
        // Packing keeps whole rows, so it is used only for orientations 1 and 4, which at most
        // reverse the row order. With a pack rule and any other orientation, the pixels are kept
        // as values.
        if (packRule != nullptr && (orientation_ == 1 || orientation_ == 4)) {
            rule_ = *packRule;
            packed_ = std::make_shared<InkPlane>();
            packed_->bits = InkBits::unset(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
            packed_->paper = rule_.paper;
        } else {
            values_.resize(static_cast<std::size_t>(pixels));
        }
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate " + std::to_string(pixels) + " bytes of pixels");
    }
}

// The byte of `plane` that decoded pixel (row, column) goes to: its place as
// displayed, in a bottom-up bitmap's stored order.
std::uint8_t* PageBuilder::target(std::int64_t row, std::int64_t column, std::vector<std::uint8_t>& plane) {
    // Example: width_ 4, height_ 3, orientation 6. Decoded (0, 0) is displayed at x 2, y 0. In the
    // turned plane, 3 wide and 4 high, it lands at offset (4 - 1 - 0) * 3 + 2 = 11, in the last
    // stored row, because the top row is stored last.
    std::int64_t x = column, y = row;  // displayed column and row from the top
    switch (orientation_) {
        case 2: x = width_ - 1 - column; break;
        case 3: x = width_ - 1 - column; y = height_ - 1 - row; break;
        case 4: y = height_ - 1 - row; break;
        case 5: x = row; y = column; break;
        case 6: x = height_ - 1 - row; y = column; break;
        case 7: x = height_ - 1 - row; y = width_ - 1 - column; break;
        case 8: x = row; y = width_ - 1 - column; break;
        default: break;
    }
    return plane.data() + static_cast<std::size_t>((outHeight_ - 1 - y) * outWidth_ + x);
}

void PageBuilder::grayRow(std::int64_t row, const std::uint8_t* gray) {
    // Unmirrored whole rows are copied at once while there is no luminance yet; orientation 4 only
    // changes which stored row target picks.
    if ((orientation_ == 1 || orientation_ == 4) && luminance_.empty()) {
        std::memcpy(target(row, 0, values_), gray, static_cast<std::size_t>(width_));
        return;
    }
    if (orientation_ <= 2 || orientation_ == 3 || orientation_ == 4) {
        // Whole rows: mirrored or not.
        std::uint8_t* out = target(row, 0, values_);
        std::uint8_t* lum = luminance_.empty() ? nullptr : target(row, 0, luminance_);
        const bool mirrored = orientation_ == 2 || orientation_ == 3;
        for (std::int64_t c = 0; c < width_; ++c) {
            // For mirrored orientations, target(row, 0) is the row's last byte, so negative
            // offsets walk leftwards: with width 4, column 1 goes to x 2.
            const std::int64_t at = mirrored ? -c : c;
            out[at] = gray[c];
            if (lum != nullptr) lum[at] = gray[c];
        }
        return;
    }
    for (std::int64_t c = 0; c < width_; ++c) {
        *target(row, c, values_) = gray[c];
        if (!luminance_.empty()) *target(row, c, luminance_) = gray[c];
    }
}

void PageBuilder::bitRow(std::int64_t row, const std::uint8_t* bits) {
    // Bottom-up stored order; upside down (4), the first decoded row is stored first.
    const std::int64_t stored = orientation_ == 4 ? row : height_ - 1 - row;
    // packed_ exists only when a pack rule was given and the orientation is 1 or 4, so bitRow
    // needs that construction.
    packInkRow(bits, static_cast<std::size_t>(width_), rule_, packed_->bits.row(static_cast<std::int32_t>(stored)));
}

void PageBuilder::startLuminance() {
    // The rows so far were gray: their luminance is their value.
    try {
        luminance_ = values_;
    } catch (const std::bad_alloc&) {
        refuseInput(name_, "cannot allocate " + std::to_string(values_.size()) + " bytes for the page's luminance");
    }
}

void PageBuilder::rgbRow(std::int64_t row, const std::uint8_t* rgb) {
    // Rows fill only the value plane while every pixel so far has R = G = B. The first row with a
    // differing pixel starts the luminance plane, and after that every row writes both planes. For
    // example, (10, 10, 10) stores 10, and (200, 100, 50) stores 50 together with its Rec. 601
    // luminance.
    if (luminance_.empty()) {
        bool colour = false;
        for (std::int64_t c = 0; c < width_ && !colour; ++c)
            colour = rgb[3 * c] != rgb[3 * c + 1] || rgb[3 * c + 1] != rgb[3 * c + 2];
        if (!colour) {
            // A gray row: its blue values are its values.
            std::uint8_t* out = target(row, 0, values_);
            if (orientation_ == 1 || orientation_ == 4) {
                for (std::int64_t c = 0; c < width_; ++c) out[c] = rgb[3 * c + 2];
            } else {
                for (std::int64_t c = 0; c < width_; ++c) *target(row, c, values_) = rgb[3 * c + 2];
            }
            return;
        }
        startLuminance();
    }
    for (std::int64_t c = 0; c < width_; ++c) {
        const std::uint8_t* p = rgb + 3 * c;
        *target(row, c, values_) = p[2];
        *target(row, c, luminance_) = luminance601(p[0], p[1], p[2]);
    }
}

std::int32_t pixelsPerMetre(double dpi) {
    // Returns 0 for a zero, negative, NaN or overflowing resolution; 300 dpi gives
    // lround(11811.02) = 11811.
    if (!(dpi > 0) || dpi * 100 / 2.54 > 2147483647.0) return 0;
    return static_cast<std::int32_t>(std::lround(dpi * 100 / 2.54));
}

DecodedPage PageBuilder::finish(double dpiX, double dpiY) {
    DecodedPage page;
    const auto w = static_cast<std::int32_t>(outWidth_);
    const auto h = static_cast<std::int32_t>(outHeight_);
    page.image.header = rawPageHeader(w, h, false);
    page.image.header.biXPelsPerMeter = pixelsPerMetre(dpiX);
    page.image.header.biYPelsPerMeter = pixelsPerMetre(dpiY);
    page.image.width = w;
    page.image.height = h;
    page.image.pixels = std::move(values_);
    page.luminance = std::move(luminance_);
    page.ink = std::move(packed_);
    page.source.dpiX = dpiX > 0 ? dpiX : 0;
    page.source.dpiY = dpiY > 0 ? dpiY : 0;
    // The source counts as the file's when the horizontal resolution is positive.
    page.source.resolutionSource = page.source.dpiX > 0 ? ResolutionSource::file : ResolutionSource::none;
    return page;
}

}  // namespace brenvik
