// Bitmap files: the 54-byte header, the page in memory, the reader and the writer.
//
// Pages are uncompressed 24-bit bitmaps. In memory a page keeps one byte per
// pixel, the blue byte of each triplet, in stored order: row 0 is the first row
// in the file (the bottom row of a bottom-up picture, the top row of a top-down
// one), each row left to right. Written files are gray: every pixel becomes
// three equal bytes. Rows in the file are padded to a multiple of 4 bytes.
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

namespace brenvik {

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

// Bytes of one stored 24-bit row of the given width, padding included.
constexpr std::uint64_t rowStride(std::int64_t width) {
    return (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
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
// no pixels). The header is kept as read; biHeight keeps its sign.
struct BitmapImage {
    BitmapHeader header{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height values, stored order

    bool topDown() const { return header.biHeight < 0; }
    PixelView view() const {
        return {pixels.data(), width, height, static_cast<std::size_t>(width)};
    }
    operator PixelView() const { return view(); }  // NOLINT: images are views
};

// Outcome of reading: an image, or a message naming the file and the problem.
struct BitmapRead {
    BitmapImage image;
    std::string error;
    bool ok() const { return error.empty(); }
};

struct HeaderRead {
    BitmapHeader header{};
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads a whole page. Refuses, with a message that starts with `name`, any file
// that is not an uncompressed 24-bit bitmap whose pixel data is all present.
BitmapRead readBitmap(const std::string& path);
BitmapRead readBitmap(std::FILE* stream, std::string_view name);

// readBitmap for operations that answer every file: a refused file gives an
// empty image, and the reader's message goes to standard error.
BitmapImage readBitmapOrReport(const std::string& path);

// Reads only the 54-byte header and checks only that it is one: the file opens,
// holds 54 bytes, starts with "BM" and has an info header of at least 40 bytes.
HeaderRead readBitmapHeader(const std::string& path);

// The header of a piece written from `source`: the source's fields with the
// piece's size, and the offsets and sizes of the file as it is written.
BitmapHeader pieceHeader(const BitmapHeader& source, std::int32_t width, std::int32_t height);

// Appends header and gray pixel rows, padded to 4 bytes, to `out`. The number
// of rows and the pixels per row are the header's; `pixels` supplies them.
void encodeBitmap(const BitmapHeader& header, PixelView pixels, std::vector<std::uint8_t>& out);

// Writes a bitmap to an open stream. Returns false when the stream refuses
// a byte.
bool writeBitmap(std::FILE* stream, PixelView pixels, const BitmapHeader& header);

// Creates `path` with exactly `bytes`, checking open, write and close. On
// failure removes whatever was created and returns "path: reason".
std::string writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Encodes the bitmap into `buffer`, whose storage is reused from call to call
// (it grows when needed and never shrinks), and writes it as writeWholeFile
// does. Returns "" or "path: reason".
std::string writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                            std::vector<std::uint8_t>& buffer);

// Puts rows first .. last - 1 of an image into `rows`, one row after another,
// `width` pixels each.
using RowBands = std::function<void(std::int32_t first, std::int32_t last, std::uint8_t* rows)>;

// Writes the bitmap of `header`, biWidth x |biHeight| gray pixels, whose rows
// `produce` supplies band by band (about 256 KiB of file each): no buffer for
// the whole image is needed. Checked as writeWholeFile: returns "" or
// "path: reason" and leaves no partial file.
std::string writeBitmapBands(const std::string& path, const BitmapHeader& header, const RowBands& produce);

}  // namespace brenvik
