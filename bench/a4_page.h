// The benchmarks' page: a generated 300 dpi A4 page of text-like glyphs,
// 45 lines of about 2800 pieces in all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"

namespace bench_page {

inline constexpr std::int32_t kWidth = 2480;
inline constexpr std::int32_t kHeight = 3508;
inline constexpr int kLines = 45;

// A page of kLines lines of glyph-like blobs: outlined boxes of x-height, some
// with an ascender or descender stem, grouped in words.
inline std::vector<std::uint8_t> textPage() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 255);
    auto ink = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            std::fill_n(&pixels[static_cast<std::size_t>(y * kWidth + x0)], x1 - x0, 0);
    };
    std::mt19937 random(2480);
    auto between = [&](int lo, int hi) {
        return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
    };
    const int pitch = (kHeight - 300) / kLines;
    for (int line = 0; line < kLines; ++line) {
        const int base = 150 + line * pitch + 44;  // x-height band base - 28 to base
        int x = 150;
        int inWord = between(2, 8);
        while (true) {
            const int w = between(17, 31);
            if (x + w > kWidth - 150) break;
            ink(x, base - 28, x + w, base - 25);     // top
            ink(x, base - 3, x + w, base);           // bottom
            ink(x, base - 28, x + 3, base);          // left
            ink(x + w - 3, base - 28, x + w, base);  // right
            const auto stem = random() % 5;
            if (stem == 0) ink(x, base - 42, x + 3, base);                   // ascender
            if (stem == 1) ink(x + w - 3, base - 28, x + w, base + 12);      // descender
            x += w + between(5, 9);
            if (--inWord == 0) {
                x += between(16, 26);
                inWord = between(2, 8);
            }
        }
    }
    return pixels;
}

// Writes the page as a bottom-up 24-bit bitmap file at 300 dpi.
inline void writeTextPage(const std::string& path) {
    brenvik::BitmapHeader header{};
    header.bfType = brenvik::kSignature;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;  // 300 dpi
    header = brenvik::pieceHeader(header, kWidth, kHeight);
    const std::vector<std::uint8_t> pixels = textPage();
    std::vector<std::uint8_t> buffer;
    const brenvik::PixelView view{pixels.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth)};
    brenvik::writeBitmapFile(path, header, view, buffer);
}

}  // namespace bench_page
