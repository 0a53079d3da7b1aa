// Bitmap files: the 54-byte header, the page in memory, the reader and the writer.
//
// The reader takes every form of the format a scanner or a paint program
// writes (bitmap_info.h lists the headers): 1, 2, 4 and 8 bits per pixel
// with a palette, 16 and 32 bits plain or with bit fields, 24 bits, RLE8,
// RLE4 and OS/2's RLE24, bottom-up and (all but RLE) top-down. In memory a
// page keeps one byte per pixel, its blue value, in stored order: row 0 is the
// first row in the file (the bottom row of a bottom-up picture, the top row of
// a top-down one), each row left to right. The blue value is the blue byte of
// a 24-bit pixel, the blue byte of a palette pixel's entry (bitmap_palette.h),
// the blue channel of a bit-field pixel scaled to 8 bits (bitmap_bitfields.h).
// Written files are 24-bit gray: every pixel becomes three equal bytes, rows
// padded to a multiple of 4 bytes, behind a 40-byte info header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bitmap_size.h"
#include "common/error.h"

namespace brenvik {

struct InkPlane;
class OutputFolder;  // output/atomic_output.h

static_assert(std::endian::native == std::endian::little,
              "the header is read and written as one little-endian block");

#pragma pack(push, 1)
// BITMAPFILEHEADER followed by BITMAPINFOHEADER, exactly as the bytes stand in
// the file.
struct BitmapHeader {
    std::uint16_t bfType;
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapHeader) == 54);

inline constexpr std::uint32_t kHeaderBytes = sizeof(BitmapHeader);
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint16_t kSignature = 0x4D42;  // "BM"

// Rec. 601 luminance of a colour, rounded: (299 R + 587 G + 114 B + 500) / 1000.
constexpr std::uint8_t luminance601(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// A borrowed rectangle of 8-bit pixels: `height` rows of `width` pixels, the
// first pixel of row r at pixels[r * stride].
struct PixelView {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;

    const std::uint8_t* row(std::int32_t r) const {
        return pixels + static_cast<std::size_t>(r) * stride;
    }
    // Rows first to last - 1 at full width.
    PixelView rows(std::int32_t first, std::int32_t last) const {
        return {row(first), width, last - first, stride};
    }
};

// A page read from a file. `width` and `height` are the pixel geometry: the
// header's biWidth and |biHeight|, both 0 when either is 0 (such an image has
// no pixels). The header is the file's as readBitmapHeader gives it; biHeight
// keeps its sign.
struct BitmapImage {
    BitmapHeader header{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height values, stored order
    // A colour page's luminance (luminance601) in the same order; empty when
    // every pixel's luminance is its value (every gray page). Read for 24-bit,
    // palette (RLE8 and RLE4 too) and bit-field pages, not OS/2's RLE24.
    std::vector<std::uint8_t> luminance{};

    bool topDown() const { return header.biHeight < 0; }
    PixelView view() const {
        return {pixels.data(), width, height, static_cast<std::size_t>(width)};
    }
    operator PixelView() const { return view(); }  // NOLINT: images are views
};

// Reads a whole page. Throws an input Error, whose message starts with the
// quoted `name`, for any file that is not a bitmap of a form the reader takes
// ("unsupported: " and what it holds, such as "compression 4 (an embedded
// JPEG)"), whose headers contradict themselves, or whose pixel data is not all
// present. Sizes are computed in 64 bits and checked before anything is
// allocated: at most 2^31 - 1 pixels, the stored rows of an uncompressed page
// present in the file, and for RLE as bitmap_size.h's rleDataCanCover says.
// With `luminance`, a 24-bit, palette (RLE8 and RLE4 too) or bit-field page
// that holds a colour pixel also gets its luminance plane (the check costs a
// little time on every 24-bit page, and on palette pages whose palette holds
// a colour).
// With `packed`, an uncompressed 1-bit page whose palette has an InkBitRule
// (ink_plane.h) comes as its ink in *packed instead: the image's pixels stay
// empty (its width and height are set).
BitmapImage readBitmap(const std::string& path);
BitmapImage readBitmap(std::FILE* stream, std::string_view name, bool luminance = false, InkPlane* packed = nullptr);

// Reads only the headers and checks only that they are a bitmap's: the file
// opens, starts with "BM", has an info header of one of the format's sizes
// (12, 16, 40, 52, 56, 64, 108 or 124 bytes) and holds all of it. Throws an
// input Error otherwise. The result is the file header as it stands and the
// info header's fields in the 40-byte layout: biSize as in the file; the
// 12-byte OS/2 header's 16-bit width, height, planes and bits per pixel
// widened; every field the info header lacks 0.
BitmapHeader readBitmapHeader(const std::string& path);

// The header of a piece written from `source`: the source's resolution with
// the piece's size, and the rest as the file is written: "BM", reserved
// fields 0, pixels at byte 54, a 40-byte info header, 1 plane, 24 bits per
// pixel, uncompressed, no palette (biClrUsed and biClrImportant 0). The size
// fields are those of checkedBitmapSize; the writers refuse a piece whose file
// would not fit them.
BitmapHeader pieceHeader(const BitmapHeader& source, std::int32_t width, std::int32_t height);

// Appends header and gray pixel rows, padded to 4 bytes, to `out`. The number
// of rows and the pixels per row are the header's; `pixels` supplies them.
void encodeBitmap(const BitmapHeader& header, PixelView pixels, std::vector<std::uint8_t>& out);

// Creates `path` with exactly `bytes`, checking open, write and close. On
// failure removes whatever it created and throws an output Error
// "path: reason". With `in`, the folder `path` lies in, held open.
void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, const OutputFolder* in = nullptr);

// Room the encoder takes in a buffer beyond the file's bytes: a row's white
// columns and padding are stored in whole words, and what runs over is
// overwritten by the next row, or lies in this room after the last.
inline constexpr std::size_t kEncodeSlack = 16;

// Encodes the bitmap into `buffer`, whose storage is reused from call to call
// (it grows when needed, to the file's size and kEncodeSlack, and never
// shrinks), and writes it as writeWholeFile does. A piece whose file would not fit the format's 32-bit sizes is refused
// before anything is created.
void writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                     std::vector<std::uint8_t>& buffer, const OutputFolder* in = nullptr);

// The same for a picture `width` pixels wide (at least pixels.width): each row
// of `pixels` followed by white (255) pixels up to `width`.
void writeWidenedBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                            std::int32_t width, std::vector<std::uint8_t>& buffer, const OutputFolder* in = nullptr);

// Puts rows first .. last - 1 of an image into `rows`, one row after another,
// `width` pixels each.
using RowBands = std::function<void(std::int32_t first, std::int32_t last, std::uint8_t* rows)>;

// Writes the bitmap of `header`, biWidth x |biHeight| gray pixels, whose rows
// `produce` supplies band by band (about 256 KiB of file each): no buffer for
// the whole image is needed. Checked as writeWholeFile: throws an output
// Error and leaves no partial file.
void writeBitmapBands(const std::string& path, const BitmapHeader& header, const RowBands& produce);

}  // namespace brenvik
