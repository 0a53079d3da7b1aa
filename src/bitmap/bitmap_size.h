// Sizes of bitmap files, computed in 64 bits and checked in one place.
//
// Rows in a bitmap file are padded to a multiple of 4 bytes. A file's size,
// its pixel data's size and its offsets must fit the format's 32-bit fields,
// and whatever is held in memory must fit this process's address space (on a
// 32-bit build, size_t is 32 bits and no object exceeds PTRDIFF_MAX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brenvik {

inline constexpr std::uint64_t kHeaderBytes64 = 54;

// Bytes of one stored row of `width` pixels of `bitsPerPixel` bits, padding included.
constexpr std::uint64_t rowStride(std::int64_t width, std::uint32_t bitsPerPixel = 24) {
    return (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

struct BitmapSize {
    std::uint64_t stride = 0;     // bytes of one stored row
    std::uint64_t dataBytes = 0;  // stride x rows
    std::uint64_t fileBytes = 0;  // the 54-byte header and the rows

    // The pixel data and the whole file as sizes in memory; only valid from
    // checkedBitmapSize.
    std::size_t data() const { return static_cast<std::size_t>(dataBytes); }
    std::size_t file() const { return static_cast<std::size_t>(fileBytes); }
};

// The sizes of a file of `rows` rows of `width` pixels, unchecked. Exact for
// every width and row count an int32 holds.
constexpr BitmapSize bitmapSize(std::int64_t width, std::int64_t rows, std::uint32_t bitsPerPixel = 24) {
    BitmapSize size;
    size.stride = rowStride(width, bitsPerPixel);
    size.dataBytes = size.stride * static_cast<std::uint64_t>(rows);
    size.fileBytes = kHeaderBytes64 + size.dataBytes;
    return size;
}

// True when the file's size fits the format's 32-bit fields.
constexpr bool fitsBitmapFormat(const BitmapSize& size) {
    return size.fileBytes <= std::numeric_limits<std::uint32_t>::max();
}

// True when the file's size fits the format's 32-bit fields and this
// process's address space, so that the whole file can be held in memory.
constexpr bool fitsBitmapFile(const BitmapSize& size) {
    constexpr auto addressLimit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return fitsBitmapFormat(size) && size.fileBytes <= addressLimit;
}

// bitmapSize, refusing with an Error of `kind` that names `name` a file the
// format or the address space cannot hold.
inline BitmapSize checkedBitmapSize(std::string_view name, ErrorKind kind, std::int64_t width, std::int64_t rows,
                                    std::uint32_t bitsPerPixel = 24) {
    const BitmapSize size = bitmapSize(width, rows, bitsPerPixel);
    if (width < 0 || rows < 0 || !fitsBitmapFile(size))
        throw Error(kind, std::string(name) + ": " + std::to_string(width) + " x " + std::to_string(rows) +
                              " pixels make a file of " + std::to_string(size.fileBytes) +
                              " bytes, too large for a bitmap file");
    return size;
}

// A page is held in memory as one byte per pixel; a file is read only when
// its width x height is at most this many pixels.
inline constexpr std::uint64_t kMaxPagePixels = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// An RLE stream says nothing about the pixels it skips (the rest of a row, the
// rest of the picture: they read as white), so a few bytes can describe a
// picture of any size. Up to kRleFreePixels (1 MiB in memory) any data may; a
// larger picture needs at least one byte of RLE data for every
// kRlePixelsPerByte pixels. Encoders write at least one 2-byte code for each
// row they reach, so a real page comes near the limit only when its rows are
// blank and wider than 8192 pixels, or when it is nearly blank and ends its
// data early (a 300 dpi A4 page needs 2.1 KB of data). No file makes the
// reader allocate more than 1 MiB, or 4096 bytes per byte of its RLE data.
inline constexpr std::uint64_t kRleFreePixels = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kRlePixelsPerByte = 4096;

// True when `dataBytes` of RLE data may describe `pixels` pixels.
constexpr bool rleDataCanCover(std::uint64_t pixels, std::uint64_t dataBytes) {
    return pixels <= kRleFreePixels || (pixels + kRlePixelsPerByte - 1) / kRlePixelsPerByte <= dataBytes;
}

// Bytes of `count` 8-bit pixels held in memory, refused as checkedBitmapSize
// refuses when they exceed the address space.
inline std::size_t checkedPixelBytes(std::string_view name, ErrorKind kind, std::int64_t width, std::int64_t rows) {
    constexpr auto addressLimit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
    if (width < 0 || rows < 0 || count > addressLimit)
        throw Error(kind, std::string(name) + ": " + std::to_string(width) + " x " + std::to_string(rows) +
                              " pixels do not fit in memory");
    return static_cast<std::size_t>(count);
}

}  // namespace brenvik
