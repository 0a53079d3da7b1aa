/*
 * Reads one page from a file or from bytes in memory. The first bytes pick the form, and decode
 * sends the bytes to the matching decoder; it refuses forms this build lacks, and any page after
 * the first for forms other than TIFF. readPage reads a BMP straight from the open file, gives a
 * TIFF its path, and loads any other form whole. Both entry points then let the caller's dpi
 * replace the file's. countPages and countPageBytes sniff the same way and ask only the TIFF
 * reader for a count.
 */
#include "image/image_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap_info.h"
#include "bitmap/file_handle.h"
#include "image/decoders.h"
#include "image/page_builder.h"

namespace brenvik {
namespace {

// The resolution a bitmap header states, in dots per inch.
double dpiOf(std::int32_t pixelsPerMetre) { return pixelsPerMetre > 0 ? pixelsPerMetre * 0.0254 : 0; }

// NaN fails every comparison, so !(dpi >= 0) refuses it along with negative values. A dpi of -1 or
// 2e6 is an argument Error, while 0 keeps the file's own resolution.
void checkOptions(std::string_view name, const ReadOptions& options) {
    if (options.page < 0)
        throw Error(ErrorKind::argument, "'" + std::string(name) + "': page " + std::to_string(options.page) +
                                             " is not a page number (pages count from 0)");
    if (!(options.dpi >= 0) || !std::isfinite(options.dpi) || options.dpi > 1e6)
        throw Error(ErrorKind::argument, "'" + std::string(name) + "': resolution " + std::to_string(options.dpi) +
                                             " dpi is out of range (0 for the file's own, up to 1000000)");
}

// The forms this build reads, for messages.
constexpr const char* kReadableForms =
#if BRENVIK_HAVE_IMAGE_LIBRARIES
    "BMP, PNG, JPEG, TIFF and PNM";
#else
    "BMP and PNM";
#endif

// Refuses bytes whose first ones are those of no form this build reads.
[[noreturn]] void refuseUnknownForm(std::string_view name, bool empty) {
    refuseInput(name, std::string("not an image of a form this build reads (") + kReadableForms + "): " +
                          (empty ? "it is empty" : "its first bytes are those of none of them"));
}

// Pages count from 0, but the message counts from 1: page 2 is reported as "no page 3". This is
// called only for single-page forms.
[[noreturn]] void noSuchPage(std::string_view name, std::int32_t page) {
    throw Error(ErrorKind::argument, "'" + std::string(name) + "': there is no page " + std::to_string(page + 1) +
                                         ": the file holds 1 page");
}

// The page's resolution: the caller's, over the file's.
void applyOptions(DecodedPage& page, const ReadOptions& options) {
    // Also sets the header's pixels per metre, so the bitmap header and the source agree; 300 dpi
    // becomes 11811.
    if (options.dpi > 0) {
        page.source.dpiX = page.source.dpiY = options.dpi;
        page.source.resolutionSource = ResolutionSource::option;
        page.image.header.biXPelsPerMeter = page.image.header.biYPelsPerMeter = pixelsPerMetre(options.dpi);
    }
}

// The pixel limit is checked only after readBitmap has decoded the whole bitmap. A header value of
// 11811 pixels per metre gives about 299.9994 dpi. The source counts as the file's only when the
// horizontal value is positive.
DecodedPage fromBitmap(BitmapImage image, std::string_view name, const ReadOptions& options) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    if (options.maxPixels != 0 && pixels > options.maxPixels)
        refuseInput(name, "the page of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                              " pixels (" + std::to_string(pixels) + ") exceeds the limit of " +
                              std::to_string(options.maxPixels) + " pixels");
    DecodedPage page;
    page.source.dpiX = dpiOf(image.header.biXPelsPerMeter);
    page.source.dpiY = dpiOf(image.header.biYPelsPerMeter);
    page.source.resolutionSource = page.source.dpiX > 0 ? ResolutionSource::file : ResolutionSource::none;
    // The luminance is moved out before the image is moved into the page; the other order would
    // read it from a moved-from object.
    page.luminance = std::move(image.luminance);
    page.image = std::move(image);
    return page;
}

// A bitmap read from `stream`, packed where the options allow it.
DecodedPage readBitmapPage(std::FILE* stream, std::string_view name, const ReadOptions& options) {
    // readBitmap fills the plane only for a page it packs. An empty plane (height 0) means pixels
    // were decoded instead, and the page then keeps no ink.
    auto packed = options.packOneBit ? std::make_shared<InkPlane>() : nullptr;
    DecodedPage page = fromBitmap(readBitmap(stream, name, options.bitmapLuminance, packed.get()), name, options);
    if (packed != nullptr && packed->bits.height() > 0) page.ink = std::move(packed);
    return page;
}

DecodedPage decode(std::span<const std::uint8_t> bytes, [[maybe_unused]] const std::string& path, std::string_view name,
                   const ReadOptions& options) {
    const ImageFormat format = sniffImageFormat(bytes);
    if (format == ImageFormat::unknown) refuseUnknownForm(name, bytes.empty());
    // Only TIFF holds more than one page, so a later page of any other form is refused before
    // decoding.
    if (format != ImageFormat::tiff && options.page > 0) noSuchPage(name, options.page);
    switch (format) {
        case ImageFormat::pnm: return decodePnm(bytes, name, options);
#if BRENVIK_HAVE_IMAGE_LIBRARIES
        case ImageFormat::png: return decodePng(bytes, name, options);
        case ImageFormat::jpeg: return decodeJpeg(bytes, name, options);
        case ImageFormat::tiff: return decodeTiff(bytes, path, name, options);
#else
        case ImageFormat::png:
        case ImageFormat::jpeg:
        case ImageFormat::tiff:
            refuseInput(name, std::string("a ") + imageFormatName(format) +
                                  " file: this build reads BMP and PNM pages only");
#endif
        case ImageFormat::bmp: return readBitmapPage(memoryStream(bytes, name).get(), name, options);
        default: refuseUnknownForm(name, bytes.empty());  // told apart above
    }
}

// Reads 64 KiB chunks until one comes back short, which means either end of file or an error;
// ferror tells the two apart. errno is cleared before each read so that the message reports that
// read's failure.
std::vector<std::uint8_t> readWholeFile(const std::string& path, FileHandle& file) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) refuseInput(path, std::string("cannot read: ") + std::strerror(errno));
    return bytes;
}

// The first bytes of a file, and the file left open at its start.
std::vector<std::uint8_t> head(const std::string& path, FileHandle& file) {
    // Reads at most 8 bytes and shrinks the vector to what was read, so an empty file gives no
    // bytes and the message says it is empty. The rewind lets whichever reader follows start at
    // byte 0.
    file = FileHandle::open(path, "rb");
    if (!file) refuseInput(path, std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes(8);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    std::rewind(file.get());
    return bytes;
}

}  // namespace

FileHandle memoryStream(std::span<const std::uint8_t> bytes, std::string_view name) {
#if defined(_WIN32)
    // The bytes are copied into a temporary file and rewound. A failed write or flush drops the
    // stream, so the memory Error below is thrown.
    FileHandle stream(std::tmpfile());
    if (stream && !bytes.empty() &&
        (std::fwrite(bytes.data(), 1, bytes.size(), stream.get()) != bytes.size() || std::fflush(stream.get()) != 0))
        stream = FileHandle(nullptr);
    if (stream) std::rewind(stream.get());
#else
    // fmemopen wants a buffer even for no bytes; it only reads from it here.
    static const std::uint8_t none = 0;
    void* data = const_cast<std::uint8_t*>(bytes.empty() ? &none : bytes.data());
    FileHandle stream(fmemopen(data, bytes.size(), "rb"));
#endif
    if (!stream)
        throw Error(ErrorKind::memory, "'" + std::string(name) + "': cannot open the bytes as a stream: " +
                                           std::strerror(errno));
    return stream;
}

BitmapImage readBitmapBytes(std::span<const std::uint8_t> bytes, std::string_view name, bool luminance,
                            InkPlane* packed) {
    FileHandle stream = memoryStream(bytes, name);
    return readBitmap(stream.get(), name, luminance, packed);
}

// Checked in this order: "BM"; the 8-byte PNG signature; FF D8 FF for JPEG; classic (42) and
// BigTIFF (43) headers in either byte order; then "P1" to "P6" followed by whitespace or '#'. So
// "P5\n" is PNM, but "P7 " and "P5x" are unknown.
ImageFormat sniffImageFormat(std::span<const std::uint8_t> h) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return h.size() >= magic.size() && std::equal(magic.begin(), magic.end(), h.begin());
    };
    if (starts({'B', 'M'})) return ImageFormat::bmp;
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFormat::png;
    if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::jpeg;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
        return ImageFormat::tiff;
    if (h.size() >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' &&
        (h[2] == ' ' || h[2] == '\t' || h[2] == '\n' || h[2] == '\r' || h[2] == '#'))
        return ImageFormat::pnm;
    return ImageFormat::unknown;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::bmp: return "BMP";
        case ImageFormat::png: return "PNG";
        case ImageFormat::jpeg: return "JPEG";
        case ImageFormat::tiff: return "TIFF";
        case ImageFormat::pnm: return "PNM";
        default: return "unknown";
    }
}

// The file stays open after head, so a BMP is read straight from it. A TIFF's handle is closed and
// its decoder reads the path itself. Every other form is loaded whole and goes through decode; in
// builds without the image libraries this includes TIFF.
DecodedPage readPage(const std::string& path, const ReadOptions& options) {
    checkOptions(path, options);
    FileHandle file(nullptr);
    const std::vector<std::uint8_t> first = head(path, file);
    const ImageFormat format = sniffImageFormat(first);
    DecodedPage page;
    if (format == ImageFormat::unknown) refuseUnknownForm(path, first.empty());
    if (format == ImageFormat::bmp) {
        if (options.page > 0) noSuchPage(path, options.page);
        page = readBitmapPage(file.get(), path, options);
#if BRENVIK_HAVE_IMAGE_LIBRARIES
    } else if (format == ImageFormat::tiff) {
        file = FileHandle(nullptr);
        page = decodeTiff({}, path, path, options);
#endif
    } else {
        const std::vector<std::uint8_t> bytes = readWholeFile(path, file);
        page = decode(bytes, path, path, options);
    }
    applyOptions(page, options);
    return page;
}

// With no path given, a TIFF is decoded from the bytes themselves.
DecodedPage readPageBytes(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options) {
    checkOptions(name, options);
    DecodedPage page = decode(bytes, {}, name, options);
    applyOptions(page, options);
    return page;
}

std::int32_t countPages(const std::string& path) {
    FileHandle file(nullptr);
    const std::vector<std::uint8_t> first = head(path, file);
    const ImageFormat format = sniffImageFormat(first);
    if (format == ImageFormat::unknown) refuseUnknownForm(path, first.empty());
#if BRENVIK_HAVE_IMAGE_LIBRARIES
    // Only a TIFF is asked for its count, which it reads by path; every other recognised form
    // holds one page.
    if (format == ImageFormat::tiff) return countTiffPages({}, path, path);
#endif
    return 1;
}

std::int32_t countPageBytes(std::span<const std::uint8_t> bytes, std::string_view name) {
    const ImageFormat format = sniffImageFormat(bytes);
    if (format == ImageFormat::unknown) refuseUnknownForm(name, bytes.empty());
#if BRENVIK_HAVE_IMAGE_LIBRARIES
    if (format == ImageFormat::tiff) return countTiffPages(bytes, {}, name);
#endif
    return 1;
}

}  // namespace brenvik
