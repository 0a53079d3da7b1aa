// The headers of a bitmap file in every form the reader takes, and what they
// say about the pixels.
//
// A file starts with the 14-byte file header ("BM", the file's size, the
// offset of the pixels), followed by an info header whose first 4 bytes give
// its size:
//   12 bytes             OS/2 1.x: 16-bit width and height, planes, bits per
//                        pixel; no compression; 3-byte palette entries
//   16 or 64 bytes       OS/2 2.x: the Windows layout's fields as far as they
//                        go; compression 3 is Huffman-coded, 4 is RLE24
//   40, 52, 56, 108, 124 Windows: compression 3 and 6 are bit fields, 4 and 5
//                        an embedded JPEG or PNG; the 52-byte and longer
//                        headers hold the bit masks themselves, after a 40-byte
//                        one they follow it (3 masks, or 4 for compression 6)
// Then the palette (1 to 8 bits per pixel, RLE8 and RLE4), and the pixels at
// bfOffBits.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bitmap/bitmap.h"

namespace brenvik {

// Throws the input Error "'name': problem".
[[noreturn]] void refuseInput(std::string_view name, const std::string& problem);

// Reads the file header and the info header from the start of `stream`, which
// is left just after the info header. The result is the file's header in the
// 54-byte layout (see readBitmapHeader). Throws an input Error when there is
// no such header: fewer bytes than it, no "BM", or an info header size that is
// none of the above.
BitmapHeader readHeaders(std::FILE* stream, std::string_view name);

// How the pixels are stored.
enum class PixelEncoding {
    rgb24,      // blue, green, red
    palette,    // 1, 2, 4 or 8 bits: palette indices, the first pixel in the high bits
    bitFields,  // 16 or 32 bits: blue under `blueMask` (16: 5-5-5, 32: the low byte, by default)
    rle8,       // run-length coded palette indices, 8 or 4 bits each
    rle4,
    rle24,      // OS/2's run-length coded blue, green, red
};

// The blue value of every palette index: the palette's blue bytes, and 0
// (black) for every index past its entries.
using BluePalette = std::array<std::uint8_t, 256>;

// What the headers say about a page, checked.
struct PageFormat {
    BitmapHeader header{};    // as readHeaders gives it
    std::int64_t width = 0;   // biWidth, never negative
    std::int64_t height = 0;  // |biHeight|
    std::uint32_t bitsPerPixel = 0;
    PixelEncoding encoding = PixelEncoding::rgb24;
    std::uint32_t blueMask = 0;  // bitFields: one run of set bits inside the pixel
    BluePalette palette{};       // palette, rle8 and rle4
    std::uint32_t paletteEntries = 0;
    // Each palette index's luminance (luminance601; 0 past its entries), and
    // whether any entry is a colour (not gray).
    BluePalette paletteLuminance{};
    bool colourPalette = false;
    // bitFields: the red and green channels' masks, 0 where the header's
    // are not one run of bits inside the pixel (the page then reads as gray).
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
};

// Reads the headers, the bit masks and the palette; `stream` is left after
// whatever of them was read. Throws an input Error for a page the reader does
// not take, saying what the file holds: "unsupported: ..." for forms it does
// not read, or the problem of a header that contradicts itself.
PageFormat readPageFormat(std::FILE* stream, std::string_view name);

}  // namespace brenvik
