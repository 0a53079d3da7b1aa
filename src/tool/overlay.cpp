/*
 * Turns a page and its cut lines into a colour picture and stores it as PNG or BMP. renderOverlay
 * maps each page pixel through one of three lookup tables, chosen by the line covering its stored
 * row, and writes rows top first; it then outlines every character box on top. writeOverlay picks
 * the encoder by build and file name. encodePng drives libpng through writePng, which keeps C++
 * objects out of the frame libpng jumps back into.
 */
#include "tool/overlay.h"

#include <algorithm>
#include <cstring>

#include "api/page.h"

#if KALTROP_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

namespace kaltrop {
namespace {

using Lut = std::array<Rgb, 256>;

// Each value v becomes dim(v) * tint / 255 per channel, rounded half up: with tint 168 and v = 0,
// this gives (128 * 168 + 127) / 255 = 84. A white tint gives back dim(v) itself, the gray used
// outside lines.
Lut tinted(Rgb tint) {
    Lut lut{};
    for (int v = 0; v < 256; ++v) {
        const int d = dim(static_cast<std::uint8_t>(v));
        for (std::size_t k = 0; k < 3; ++k) lut[static_cast<std::size_t>(v)][k] = static_cast<std::uint8_t>((d * tint[k] + 127) / 255);
    }
    return lut;
}

// Compares the last four characters lowercased in ASCII only, so ".BMP" matches too; a name under
// four characters never does.
bool endsWithBmp(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return end == ".bmp";
}

}  // namespace

RgbImage renderOverlay(brenvik::PixelView page, bool topDown, const std::vector<brenvik::LineLayout>& lines) {
    RgbImage image;
    image.width = page.width;
    image.height = page.height;
    const auto width = static_cast<std::size_t>(page.width);
    const auto height = static_cast<std::size_t>(page.height);
    image.pixels.resize(3 * width * height);
    // A page with no width or no height returns here, before any row table is indexed.
    if (image.pixels.empty()) return image;

    const std::array<Lut, 3> luts = {tinted({255, 255, 255}), tinted(kBandTints[0]), tinted(kBandTints[1])};
    std::vector<std::uint8_t> lutOfRow(height, 0);  // stored row: 0 outside lines, 1 + i % 2 inside line i
    // Lines are filled in order, so a row claimed by two lines takes the later one's table; each
    // line's rows must lie within 0 to height.
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::fill(lutOfRow.begin() + lines[i].rows.start, lutOfRow.begin() + lines[i].rows.end,
                  static_cast<std::uint8_t>(1 + i % 2));
    // The picture's row y is stored row y of a top-down page, height - 1 - y of a bottom-up one.
    auto storedRow = [&](std::size_t y) { return topDown ? y : height - 1 - y; };
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t r = storedRow(y);
        const Lut& lut = luts[lutOfRow[r]];
        const std::uint8_t* in = page.row(static_cast<std::int32_t>(r));
        std::uint8_t* out = image.pixels.data() + 3 * width * y;
        for (std::size_t c = 0; c < width; ++c, out += 3) std::memcpy(out, lut[in[c]].data(), 3);
    }

    auto paint = [&](std::size_t x, std::size_t y) { std::memcpy(&image.pixels[3 * (y * width + x)], kBoxColour.data(), 3); };
    for (const brenvik::LineLayout& line : lines) {
        // Top and bottom (exclusive) of the line in the picture's rows.
        const auto top = static_cast<std::size_t>(topDown ? line.rows.start : page.height - line.rows.end);
        // For a bottom-up page of height 100 and stored rows 10 to 20, top is 80 and bottom 90,
        // and picture rows 80 to 89 are stored rows 19 down to 10.
        const std::size_t bottom = top + static_cast<std::size_t>(line.rows.end - line.rows.start);
        for (const brenvik::RunBounds& box : line.characters) {
            const auto left = static_cast<std::size_t>(box.start), right = static_cast<std::size_t>(box.end);
            // The outline takes the line's first and last rows and the box's first and last
            // columns, so it lies inside the box rather than around it.
            for (std::size_t x = left; x < right; ++x) {
                paint(x, top);
                paint(x, bottom - 1);
            }
            for (std::size_t y = top; y < bottom; ++y) {
                paint(left, y);
                paint(right - 1, y);
            }
        }
    }
    return image;
}

std::vector<std::uint8_t> encodeColourBmp(const RgbImage& image) {
    const brenvik::BitmapHeader header = brenvik::rawPageHeader(image.width, image.height, false);
    const auto width = static_cast<std::size_t>(image.width);
    // Each BMP row is padded to a multiple of four bytes: width 5 needs 15 bytes, stored in 16,
    // and the padding stays zero from the vector's initial fill.
    const std::size_t stride = (3 * width + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> file(brenvik::kHeaderBytes + stride * static_cast<std::size_t>(image.height), 0);
    std::memcpy(file.data(), &header, brenvik::kHeaderBytes);
    for (std::int32_t k = 0; k < image.height; ++k) {
        // File row k is the picture's row height - 1 - k.
        const std::uint8_t* in = image.pixels.data() + 3 * width * static_cast<std::size_t>(image.height - 1 - k);
        std::uint8_t* out = file.data() + brenvik::kHeaderBytes + stride * static_cast<std::size_t>(k);
        for (std::size_t c = 0; c < width; ++c, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return file;
}

#if KALTROP_HAVE_PNG

bool pngAvailable() { return true; }
std::string defaultOverlayName() { return "overlay.png"; }

namespace {

struct PngOutput {
    std::vector<std::uint8_t>* bytes;
    char message[160];
};

// libpng's error handler copies the message, cut to fit the buffer, and jumps back to the setjmp
// in writePng, so it never returns.
[[noreturn]] void pngFailed(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

// Catching the allocation failure here keeps a C++ exception from passing through libpng's C
// frames; the png_error after the try block turns it into libpng's own error path.
void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->bytes->insert(out->bytes->end(), data, data + size);
    } catch (...) {
        grown = false;  // no C++ object may live on when png_error jumps out
    }
    if (!grown) png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

// The libpng calls, apart from any C++ object with a destructor: png_error
// jumps back into this frame. Returns false with out.message set on failure.
bool writePng(const RgbImage& image, PngOutput& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, pngFailed, pngWarned);
    if (png == nullptr) {
        std::snprintf(out.message, sizeof out.message, "cannot start the PNG encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when pngFailed jumps back; both failure paths free whatever was
    // created, and on the jump path the message is already set.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (info == nullptr) std::snprintf(out.message, sizeof out.message, "cannot start the PNG encoder");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // Fast: one filter that turns runs of one colour into zeros, and zlib's
    // run-length mode, which finds them; overlays are mostly such runs.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    // 8 bits per channel, RGB, no interlace: the same layout as RgbImage, so each row goes to
    // libpng as stored, 3 * width bytes apart.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = 3 * static_cast<std::size_t>(image.width);
    for (std::int32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + stride * static_cast<std::size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodePng(const RgbImage& image) {
    std::vector<std::uint8_t> bytes;
    // This is only a first guess at the encoded size, sixteen times smaller than the pixels plus 1
    // KiB; the vector still grows as needed.
    bytes.reserve(image.pixels.size() / 16 + 1024);
    PngOutput out{&bytes, {}};
    if (!writePng(image, out)) throw brenvik::Error(brenvik::ErrorKind::output, std::string("PNG: ") + out.message);
    return bytes;
}

#else

bool pngAvailable() { return false; }
std::string defaultOverlayName() { return "overlay.bmp"; }
std::vector<std::uint8_t> encodePng(const RgbImage&) {
    throw brenvik::Error(brenvik::ErrorKind::internal, "this build has no PNG encoder");
}

#endif

void writeOverlay(const std::string& path, const RgbImage& image) {
    std::vector<std::uint8_t> bytes;
    try {
        // The file is PNG unless the name ends in .bmp or the build lacks PNG; the caught Error
        // keeps its kind and gains the path in front of its message.
        bytes = pngAvailable() && !endsWithBmp(path) ? encodePng(image) : encodeColourBmp(image);
    } catch (const brenvik::Error& e) {
        throw brenvik::Error(e.kind(), path + ": " + e.message());
    }
    brenvik::writeWholeFile(path, bytes);
}

}  // namespace kaltrop
