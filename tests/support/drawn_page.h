// Pages drawn for the robust segmentation's tests: glyph-like blobs set in
// lines, in picture coordinates, stored bottom-up or top-down, and a skewed,
// dusty two-column page with a title and an underline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bitmap/bitmap.h"
#include "robust/deskew.h"
#include "bitmap/ink_bits.h"
#include "robust/page_box.h"

namespace testing_support {

using brenvik::BitmapHeader;
using brenvik::PageBox;
using brenvik::PixelView;
using brenvik::InkBits;

// A page drawn in picture coordinates (row 0 at the top): 255 paper, 0 ink.
struct Drawing {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> pixels;

    Drawing(std::int32_t w, std::int32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 255) {}

    void ink(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
        for (std::int32_t y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (std::int32_t x = std::max(0, x0); x < std::min(width, x1); ++x)
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 0;
    }

    // A line of glyph-like blobs (outlined boxes of x-height 20, some with an
    // ascender or descender stem), its x-height band's top at `top`, from
    // `left` to at most `right`. Returns the line's ink box.
    PageBox line(std::int32_t left, std::int32_t top, std::int32_t right, std::mt19937& random) {
        PageBox box{left, top - 10, left, top + 28};
        std::int32_t x = left;
        std::int32_t inWord = 3 + static_cast<std::int32_t>(random() % 5);
        while (true) {
            const std::int32_t w = 12 + static_cast<std::int32_t>(random() % 8);
            if (x + w > right) break;
            ink(x, top, x + w, top + 3);
            ink(x, top + 17, x + w, top + 20);
            ink(x, top, x + 3, top + 20);
            ink(x + w - 3, top, x + w, top + 20);
            const auto stem = random() % 4;
            if (stem == 0) ink(x, top - 10, x + 3, top + 20);
            if (stem == 1) ink(x + w - 3, top, x + w, top + 28);
            box.right = x + w;
            x += w + 4;
            if (--inWord == 0) {
                x += 10;
                inWord = 3 + static_cast<std::int32_t>(random() % 5);
            }
        }
        return box;
    }

    // The drawing as stored pixels of a page: bottom-up unless topDown.
    std::vector<std::uint8_t> stored(bool topDown) const {
        if (topDown) return pixels;
        std::vector<std::uint8_t> out(pixels.size());
        for (std::int32_t y = 0; y < height; ++y)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
                        out.begin() + static_cast<std::ptrdiff_t>(height - 1 - y) * width);
        return out;
    }

    PixelView view() const { return {pixels.data(), width, height, static_cast<std::size_t>(width)}; }
    InkBits bits() const { return brenvik::thresholdPage(view(), true, 128); }
};

inline BitmapHeader header(std::int32_t width, std::int32_t height, bool topDown, std::int32_t dpi = 300) {
    BitmapHeader h{};
    h.bfType = brenvik::kSignature;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biXPelsPerMeter = h.biYPelsPerMeter = static_cast<std::int32_t>(std::lround(dpi / 0.0254));
    return brenvik::pieceHeader(h, width, topDown ? -height : height);
}

// A two-column page of 12 + 12 lines under a title, skewed by 1.5 degrees,
// with motes and an underline.
struct TwoColumnPage {
    Drawing level{1400, 1100};
    std::vector<PageBox> title, left, right;
    TwoColumnPage() {
        std::mt19937 random(21);
        title.push_back(level.line(100, 60, 1000, random));
        for (std::int32_t k = 0; k < 12; ++k) {
            left.push_back(level.line(100, 160 + 70 * k, 650, random));
            right.push_back(level.line(750, 185 + 70 * k, 1300, random));
        }
        level.ink(750, 215 + 70 * 3, 1300, 217 + 70 * 3);  // an underline in the right column
    }
    // The page skewed and dusted with motes, as stored pixels.
    std::vector<std::uint8_t> scan(bool topDown, double degrees) const {
        InkBits bits = level.bits();
        brenvik::robust::rotateBits(bits, -degrees, level.width / 2.0, level.height / 2.0);
        Drawing skewed(level.width, level.height);
        for (std::int32_t y = 0; y < level.height; ++y)
            for (std::int32_t x = 0; x < level.width; ++x)
                if (bits.ink(x, y)) skewed.ink(x, y, x + 1, y + 1);
        std::mt19937 random(9);
        for (int i = 0; i < 400; ++i) {
            const auto x = static_cast<std::int32_t>(random() % 1400), y = static_cast<std::int32_t>(random() % 1100);
            skewed.ink(x, y, x + 1 + static_cast<std::int32_t>(random() % 2), y + 1);
        }
        return skewed.stored(topDown);
    }
};

}  // namespace testing_support
