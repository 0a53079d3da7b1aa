#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_bitfields.h"
#include "bitmap/bitmap_info.h"
#include "bitmap/bitmap_palette.h"
#include "bitmap/bitmap_rle.h"
#include "bitmap/file_handle.h"
#include "bitmap/fresh_buffer.h"
#include "bitmap/ink_plane.h"

namespace brenvik {
namespace {

// Reads exactly `size` bytes or throws, naming what went wrong.
void readExactly(std::FILE* stream, void* into, std::size_t size, std::string_view name, const char* what) {
    errno = 0;
    std::size_t got = std::fread(into, 1, size, stream);
    if (got == size) return;
    if (std::ferror(stream) && errno != 0)
        refuseInput(name, std::string("cannot read ") + what + ": " + std::strerror(errno));
    refuseInput(name, std::string("truncated: ") + what + " ends after " + std::to_string(got) + " of " +
                          std::to_string(size) + " bytes");
}

FileHandle openForReading(const std::string& path) {
    FileHandle file = FileHandle::open(path, "rb");
    if (!file) refuseInput(path, std::string("cannot open: ") + std::strerror(errno));
    return file;
}

std::int64_t streamSize(std::FILE* stream) {
#if defined(_WIN32)
    if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
    return _ftelli64(stream);
#else
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    return static_cast<std::int64_t>(ftello(stream));
#endif
}

bool seekTo(std::FILE* stream, std::int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(stream, offset, SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

void seekToPixels(std::FILE* stream, std::string_view name, std::uint64_t offset) {
    if (!seekTo(stream, static_cast<std::int64_t>(offset)))
        refuseInput(name, std::string("cannot seek to the pixel data: ") + std::strerror(errno));
}

// Keeps the first byte of each of `count` triplets. Returns 0 when every
// triplet is gray (its three bytes equal), else a nonzero value.
std::uint64_t takeBlue(const std::uint8_t* triplets, std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    std::uint64_t colour = 0;
    // Eight triplets (three 8-byte words) at a time: bytes 0, 3, 6, 9, ..., 21.
    // A triplet is gray when its first and second bytes equal their next ones:
    // the words against themselves one byte on, at bytes 0, 1, 3, 4, ..., 22.
    for (; i + 8 <= count; i += 8, triplets += 24, out += 8) {
        std::uint64_t u0, u1, u2;
        std::memcpy(&u0, triplets, 8);
        std::memcpy(&u1, triplets + 8, 8);
        std::memcpy(&u2, triplets + 16, 8);
        const std::uint64_t blue = (u0 & 0xFF) | ((u0 >> 16) & 0xFF00) | ((u0 >> 32) & 0xFF0000) |
                                   ((u1 << 16) & 0xFF000000) | (u1 & 0xFF00000000) |
                                   ((u1 >> 16) & 0xFF0000000000) | ((u2 << 32) & 0xFF000000000000) |
                                   ((u2 << 16) & 0xFF00000000000000);
        std::memcpy(out, &blue, 8);
        colour |= ((u0 ^ (u0 >> 8 | u1 << 56)) & 0xFFFF00FFFF00FFFF) | ((u1 ^ (u1 >> 8 | u2 << 56)) & 0xFF00FFFF00FFFF00) |
                  ((u2 ^ (u2 >> 8)) & 0x00FFFF00FFFF00FF);
    }
    for (; i < count; ++i, triplets += 3) {
        *out++ = *triplets;
        colour |= static_cast<std::uint64_t>((triplets[0] ^ triplets[1]) | (triplets[1] ^ triplets[2]));
    }
    return colour;
}

// Reads `height` stored rows of `rowBytes` bytes, whole rows at a time through
// one reused buffer of at most 112 KiB, turns each into `width` pixels in a
// row buffer and appends them to `pixels`, whose storage is reserved: the
// pixels are written once, not cleared first. The buffer stays below the C
// library's 128 KiB threshold for mapping a block anew (fresh pages, each
// faulted in on first touch) and in the cache between reading and decoding.
template <class TakeRow>
void forEachStoredRow(std::FILE* stream, std::string_view name, std::size_t rowBytes, std::int64_t height,
                      const TakeRow& take) {
    const std::size_t rowsPerChunk = std::min<std::size_t>(
        static_cast<std::size_t>(height), std::max<std::size_t>(1, (std::size_t{112} << 10) / rowBytes));
    std::unique_ptr<std::uint8_t[]> chunk;
    try {
        chunk.reset(new std::uint8_t[rowsPerChunk * rowBytes]);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate a row buffer of " + std::to_string(rowsPerChunk * rowBytes) + " bytes");
    }
    for (std::int64_t done = 0; done < height;) {
        const std::size_t rows = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(rowsPerChunk), height - done));
        readExactly(stream, chunk.get(), rows * rowBytes, name, "pixel data");
        for (std::size_t r = 0; r < rows; ++r) take(chunk.get() + r * rowBytes);
        done += static_cast<std::int64_t>(rows);
    }
}

template <class DecodeRow>
void readRows(std::FILE* stream, std::string_view name, std::size_t rowBytes, std::int64_t height, std::size_t width,
              std::vector<std::uint8_t>& pixels, const DecodeRow& decode) {
    std::unique_ptr<std::uint8_t[]> row;
    try {
        row.reset(new std::uint8_t[width]);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate a row buffer of " + std::to_string(width) + " bytes");
    }
    forEachStoredRow(stream, name, rowBytes, height, [&](const std::uint8_t* stored) {
        decode(stored, width, row.get());
        pixels.insert(pixels.end(), row.get(), row.get() + width);
    });
}

// Reads rows as readRows does, and their luminance, as `luma` gives it, into
// `plane` from the first row whose luminance differs from its values on (the
// rows before it are their own luminance); `plane` stays empty when none does.
template <class DecodeRow, class LumaRow>
void readRowsWithLuminance(std::FILE* stream, std::string_view name, std::size_t rowBytes, std::int64_t height,
                           std::size_t width, std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& plane,
                           const DecodeRow& decode, const LumaRow& luma) {
    std::vector<std::uint8_t> row;
    try {
        row.resize(width);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate a row buffer of " + std::to_string(width) + " bytes");
    }
    auto both = [&](const std::uint8_t* stored, std::size_t count, std::uint8_t* to) {
        decode(stored, count, to);
        luma(stored, count, row.data());
        if (plane.empty()) {
            if (std::memcmp(row.data(), to, count) == 0) return;
            plane.reserve(pixels.capacity());
            plane.assign(pixels.begin(), pixels.end());
        }
        plane.insert(plane.end(), row.begin(), row.end());
    };
    readRows(stream, name, rowBytes, height, width, pixels, both);
}

bool isRle(PixelEncoding encoding) {
    return encoding == PixelEncoding::rle8 || encoding == PixelEncoding::rle4 || encoding == PixelEncoding::rle24;
}

}  // namespace

BitmapImage readBitmap(std::FILE* stream, std::string_view name, bool luminance, InkPlane* packed) {
    BitmapImage image;
    const PageFormat format = readPageFormat(stream, name);
    image.header = format.header;
    const std::int64_t width = format.width;
    const std::int64_t height = format.height;
    if (width == 0 || height == 0) return image;  // a valid image without pixels

    // Sizes in 64 bits, checked before anything is allocated: the pixels in
    // memory, and the stored rows of an uncompressed page, which must be
    // present in the file.
    const bool rle = isRle(format.encoding);
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const BitmapSize stored = bitmapSize(width, height, format.bitsPerPixel);
    if (pixelCount > kMaxPagePixels)
        refuseInput(name, "pixel count overflows: " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels");
    if (!rle && !fitsBitmapFormat(stored))
        refuseInput(name, "pixel data overflows: " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels at " + std::to_string(format.bitsPerPixel) + " bits per pixel make " +
                              std::to_string(stored.dataBytes) + " bytes");

    const std::int64_t size = streamSize(stream);
    if (size < 0) refuseInput(name, std::string("cannot determine the file size: ") + std::strerror(errno));
    const std::uint64_t offset = image.header.bfOffBits;
    const std::uint64_t present = static_cast<std::uint64_t>(size) > offset ? static_cast<std::uint64_t>(size) - offset : 0;
    if (rle) {
        if (!rleDataCanCover(pixelCount, present))
            refuseInput(name, "RLE data of " + std::to_string(present) + " bytes cannot describe " +
                                  std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels (beyond " + std::to_string(kRleFreePixels) + " pixels it needs a byte for every " +
                                  std::to_string(kRlePixelsPerByte) + ")");
    } else if (present < stored.dataBytes) {
        refuseInput(name, "truncated: pixel data holds " + std::to_string(present) + " bytes, the header promises " +
                              std::to_string(stored.dataBytes) + " (" + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels)");
    }
    seekToPixels(stream, name, offset);

    InkBitRule rule;
    // Packed unless the robust mode's luminance is wanted from a colour palette.
    if (packed != nullptr && format.encoding == PixelEncoding::palette && format.bitsPerPixel == 1 &&
        !(luminance && format.colourPalette) && inkBitRule(format.palette[0], format.palette[1], rule)) {
        try {
            packed->bits = InkBits::unset(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        } catch (const std::bad_alloc&) {
            refuseInput(name, "cannot allocate " + std::to_string(stored.dataBytes) + " bytes of packed pixels");
        }
        packed->paper = rule.paper;
        image.width = static_cast<std::int32_t>(width);
        image.height = static_cast<std::int32_t>(height);
        std::int32_t r = 0;
        forEachStoredRow(stream, name, static_cast<std::size_t>(stored.stride), height, [&](const std::uint8_t* row) {
            packInkRow(row, static_cast<std::size_t>(width), rule, packed->bits.row(r++));
        });
        return image;
    }
    try {
        reserveFresh(image.pixels, static_cast<std::size_t>(pixelCount));
        // Pixels an RLE stream leaves unset are white.
        if (rle) image.pixels.resize(static_cast<std::size_t>(pixelCount), 255);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate " + std::to_string(pixelCount) + " bytes of pixels");
    }
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);

    if (rle) {
        decodeRle(stream, name, format, image.pixels.data());
        if (luminance && format.colourPalette) {
            // The data once more, through the palette's luminance; kept where
            // it differs from the values.
            PageFormat bright = format;
            bright.palette = format.paletteLuminance;
            try {
                image.luminance.assign(static_cast<std::size_t>(pixelCount), 255);
            } catch (const std::bad_alloc&) {
                refuseInput(name, "cannot allocate " + std::to_string(pixelCount) + " bytes for the page's luminance");
            }
            seekToPixels(stream, name, offset);
            decodeRle(stream, name, bright, image.luminance.data());
            if (image.luminance == image.pixels) image.luminance = {};
        }
        return image;
    }
    // A stored row fits size_t: the pixel data fits the format's 32-bit fields.
    const auto rowBytes = static_cast<std::size_t>(stored.stride);
    const auto columns = static_cast<std::size_t>(width);
    switch (format.encoding) {
        case PixelEncoding::rgb24: {
            if (!luminance) {
                readRows(stream, name, rowBytes, height, columns, image.pixels,
                         [](const std::uint8_t* row, std::size_t count, std::uint8_t* to) { takeBlue(row, count, to); });
                break;
            }
            // The luminance too, from the first row that holds a colour on;
            // the rows before it are gray, their luminance their value.
            std::vector<std::uint8_t>& plane = image.luminance;
            const std::vector<std::uint8_t>& done = image.pixels;
            readRows(stream, name, rowBytes, height, columns, image.pixels,
                     [&](const std::uint8_t* row, std::size_t count, std::uint8_t* to) {
                         if (takeBlue(row, count, to) == 0 && plane.empty()) return;
                         if (plane.empty()) {
                             plane.reserve(static_cast<std::size_t>(pixelCount));
                             plane.assign(done.begin(), done.end());
                         }
                         for (std::size_t i = 0; i < count; ++i, row += 3)
                             plane.push_back(luminance601(row[2], row[1], row[0]));
                     });
            break;
        }
        case PixelEncoding::palette:
            if (luminance && format.colourPalette)
                readRowsWithLuminance(stream, name, rowBytes, height, columns, image.pixels, image.luminance,
                                      PaletteRows(format.bitsPerPixel, format.palette),
                                      PaletteRows(format.bitsPerPixel, format.paletteLuminance));
            else
                readRows(stream, name, rowBytes, height, columns, image.pixels,
                         PaletteRows(format.bitsPerPixel, format.palette));
            break;
        default:  // bit fields
            if (luminance && format.redMask != 0)
                readRowsWithLuminance(
                    stream, name, rowBytes, height, columns, image.pixels, image.luminance,
                    BitFieldRows(format.bitsPerPixel, format.blueMask),
                    BitFieldLuminance(format.bitsPerPixel, format.redMask, format.greenMask, format.blueMask));
            else
                readRows(stream, name, rowBytes, height, columns, image.pixels,
                         BitFieldRows(format.bitsPerPixel, format.blueMask));
            break;
    }
    return image;
}

BitmapImage readBitmap(const std::string& path) {
    FileHandle file = openForReading(path);
    return readBitmap(file.get(), path);
}

BitmapHeader readBitmapHeader(const std::string& path) {
    FileHandle file = openForReading(path);
    return readHeaders(file.get(), path);
}

}  // namespace brenvik
