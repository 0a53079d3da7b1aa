/*
 * Draws a page's cuts as a palette image and writes it as a PNG file (through libpng, in builds
 * with image libraries) or as a 24-bit BMP file. The OverlayPainter constructor builds the
 * palette, a table per band from gray value to palette index, and an index of which lines cover
 * each stored row. After that, row() fills one picture row at a time from those tables.
 * renderOverlay, encodeColourBmp and writePng each call row() once per picture row. writeOverlay
 * picks the format from the name and the build, and prefixes any error with the path.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <cstring>

#include "api/page.h"

#if BRENVIK_HAVE_IMAGE_LIBRARIES
#include <png.h>
#include <zlib.h>
#endif

namespace brenvik {
namespace {

// Palette indices: kLevels grays outside the lines, kLevels for each band
// tint, then the box colour.
constexpr int kBoxIndex = 3 * kLevels;
// kBoxIndex is 3 * 85 = 255, so the palette has exactly 256 entries, with indices 0 to 255.
static_assert(kBoxIndex < 256, "the overlay's colours fit a palette of 256");

// There are three runs of kLevels entries (plain gray, band 0, band 1) and then the box colour.
// Run b starts at b * kLevels, which matches the indices_ tables built in the constructor.
std::vector<Rgb> overlayPalette() {
    std::vector<Rgb> palette;
    const std::array<Rgb, 3> tints = {{{255, 255, 255}, kBandTints[0], kBandTints[1]}};
    for (const Rgb& tint : tints)
        for (int level = 0; level < kLevels; ++level) {
            // This is the level's gray, level * 255 / 84 rounded, then dimmed into 128..255. For
            // example, level 0 gives dim(0) = 128 and level 84 gives dim(255) = 255. The tint then
            // scales each channel: band 0's red at d = 255 is (255 * 168 + 127) / 255 = 168.
            const int d = dim((level * 255 + (kLevels - 1) / 2) / (kLevels - 1));
            Rgb colour{};
            for (std::size_t k = 0; k < 3; ++k) colour[k] = static_cast<std::uint8_t>((d * tint[k] + 127) / 255);
            palette.push_back(colour);
        }
    palette.push_back(kBoxColour);
    return palette;
}

}  // namespace

bool endsWithBmp(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return end == ".bmp";
}

// Each indices_ table maps gray v to band * kLevels + round(v * 84 / 255). For example, v = 128
// gives (10752 + 127) / 255 = 42: index 42 outside the lines and 127 in band 0. Line rows must lie
// within 0 .. height, because they index rowStart_ directly.
OverlayPainter::OverlayPainter(brenvik::PixelView page, bool topDown, const std::vector<brenvik::LineLayout>& lines,
                               std::span<const brenvik::PageBox> boxes)
    : page_(page), topDown_(topDown), lines_(lines), boxes_(boxes), palette_(overlayPalette()),
      rowStart_(static_cast<std::size_t>(page.height) + 1, 0) {
    for (std::size_t band = 0; band < 3; ++band)
        for (int v = 0; v < 256; ++v)
            indices_[band][static_cast<std::size_t>(v)] =
                static_cast<std::uint8_t>(static_cast<int>(band) * kLevels + (v * (kLevels - 1) + 127) / 255);
    // Lines over each row, counted and then placed (lines in different
    // blocks share rows).
    for (const brenvik::LineLayout& line : lines)
        for (std::int32_t r = line.rows.start; r < line.rows.end; ++r) ++rowStart_[static_cast<std::size_t>(r) + 1];
    // This is a prefix sum over per-row counts stored one slot ahead, so rowStart_[r] becomes the
    // offset of row r's first line. For example, lines over rows 2..3 and 3..4 give starts 0, 0,
    // 0, 1, 3 for rows 0 to 4.
    for (std::size_t r = 1; r < rowStart_.size(); ++r) rowStart_[r] += rowStart_[r - 1];
    rowLines_.resize(rowStart_.back());
    // next[r] is the slot to fill for row r. Lines are visited in index order, so each row's list
    // is in ascending line order.
    std::vector<std::size_t> next(rowStart_.begin(), rowStart_.end() - 1);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::int32_t r = lines[i].rows.start; r < lines[i].rows.end; ++r)
            rowLines_[next[static_cast<std::size_t>(r)]++] = static_cast<std::int32_t>(i);
}

// Overlapping lines are painted in ascending order, so where their columns meet, the later line's
// tint and boxes overwrite the earlier one's.
void OverlayPainter::row(std::int32_t y, std::uint8_t* out) const {
    // The picture's row y is stored row y of a top-down page, height - 1 - y of a bottom-up one.
    const std::int32_t r = topDown_ ? y : page_.height - 1 - y;
    const std::uint8_t* in = page_.row(r);
    const auto width = static_cast<std::size_t>(page_.width);
    const std::size_t first = rowStart_[static_cast<std::size_t>(r)];
    const std::size_t last = rowStart_[static_cast<std::size_t>(r) + 1];
    // Without boxes, any line over the row tints the full width, so the gray fill is only needed
    // when no line covers the row. With boxes, the columns outside each line's box stay gray.
    if (first == last || !boxes_.empty())
        for (std::size_t c = 0; c < width; ++c) out[c] = indices_[0][in[c]];
    for (std::size_t k = first; k < last; ++k) {
        const auto line = static_cast<std::size_t>(rowLines_[k]);
        // Line parity picks the band, so neighbouring lines alternate tints. boxes_ is indexed by
        // line, so it needs one box per line.
        const std::array<std::uint8_t, 256>& index = indices_[1 + line % 2];
        const std::size_t left = boxes_.empty() ? 0 : static_cast<std::size_t>(boxes_[line].left);
        const std::size_t right = boxes_.empty() ? width : static_cast<std::size_t>(boxes_[line].right);
        for (std::size_t c = left; c < right; ++c) out[c] = index[in[c]];
        // Each character's box spans the line's rows: its top and bottom rows
        // are the line's first and last in the picture.
        const brenvik::LineLayout& cuts = lines_[line];
        // A character box's first and last rows are filled fully. The rows between them get only
        // the box's first and last columns.
        const bool edge = r == cuts.rows.start || r == cuts.rows.end - 1;
        std::uint8_t* at = out + left;
        for (const brenvik::RunBounds& box : cuts.characters) {
            if (edge) {
                std::memset(at + box.start, kBoxIndex, static_cast<std::size_t>(box.end - box.start));
            } else {
                at[box.start] = kBoxIndex;
                at[box.end - 1] = kBoxIndex;
            }
        }
    }
}

// Every row is painted into a single buffer of width * height indices, with the top row first.
Overlay renderOverlay(const OverlayPainter& painter) {
    Overlay image;
    image.width = painter.width();
    image.height = painter.height();
    image.palette = painter.palette();
    const auto width = static_cast<std::size_t>(image.width);
    image.pixels.resize(width * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y) painter.row(y, image.pixels.data() + width * static_cast<std::size_t>(y));
    return image;
}

// Each row takes three bytes per pixel, padded to a multiple of four. For example, width 5 gives
// 15 bytes padded to 16.
std::vector<std::uint8_t> encodeColourBmp(const OverlayPainter& painter) {
    const std::int32_t height = painter.height();
    const brenvik::BitmapHeader header = brenvik::rawPageHeader(painter.width(), height, false);
    const auto width = static_cast<std::size_t>(painter.width());
    const std::size_t stride = (3 * width + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> file(brenvik::kHeaderBytes + stride * static_cast<std::size_t>(height), 0);
    std::memcpy(file.data(), &header, brenvik::kHeaderBytes);
    std::vector<std::uint8_t> indices(width);
    for (std::int32_t k = 0; k < height; ++k) {
        // File row k is the picture's row height - 1 - k.
        painter.row(height - 1 - k, indices.data());
        std::uint8_t* out = file.data() + brenvik::kHeaderBytes + stride * static_cast<std::size_t>(k);
        for (std::size_t c = 0; c < width; ++c, out += 3) {
            const Rgb& colour = painter.palette()[indices[c]];
            // Channels are stored blue, green, red, which is the reverse of Rgb.
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
        }
    }
    return file;
}

#if BRENVIK_HAVE_IMAGE_LIBRARIES

bool pngAvailable() { return true; }
std::string defaultOverlayName() { return "overlay.png"; }

namespace {

// One object serves as both libpng's error pointer and its I/O pointer. message holds the text of
// a failure.
struct PngOutput {
    std::vector<std::uint8_t>* bytes;
    std::uint8_t* row;  // one row of indices
    char message[160];
};

// This saves libpng's message and jumps back to the setjmp in writePng. It never returns to
// libpng.
[[noreturn]] void pngFailed(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

// An allocation failure is caught here, so that no C++ exception passes through libpng's C frames.
// It is reported through png_error instead.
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
bool writePng(const OverlayPainter& painter, PngOutput& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, pngFailed, pngWarned);
    if (png == nullptr) {
        std::snprintf(out.message, sizeof out.message, "cannot start the PNG encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when pngFailed jumps back, and message is already set by then. Both
    // structs are destroyed on either failure path.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (info == nullptr) std::snprintf(out.message, sizeof out.message, "cannot start the PNG encoder");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // Fast: no filter and zlib's run-length mode; an overlay is mostly runs
    // of one index.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(painter.width()), static_cast<png_uint_32>(painter.height()), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // Palette size is at most 256, as the static_assert above guarantees, so this array always
    // holds it.
    png_color palette[256];
    const std::vector<Rgb>& colours = painter.palette();
    for (std::size_t i = 0; i < colours.size(); ++i) palette[i] = {colours[i][0], colours[i][1], colours[i][2]};
    png_set_PLTE(png, info, palette, static_cast<int>(colours.size()));
    png_write_info(png, info);
    for (std::int32_t y = 0; y < painter.height(); ++y) {
        painter.row(y, out.row);
        png_write_row(png, out.row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodePng(const OverlayPainter& painter) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(painter.width()));
    // The row buffer is owned here, outside writePng, so no destructor is skipped when png_error
    // jumps. The empty braces start message as an empty string.
    PngOutput out{&bytes, row.data(), {}};
    if (!writePng(painter, out)) throw brenvik::Error(brenvik::ErrorKind::output, std::string("PNG: ") + out.message);
    return bytes;
}

#else

bool pngAvailable() { return false; }
std::string defaultOverlayName() { return "overlay.bmp"; }
std::vector<std::uint8_t> encodePng(const OverlayPainter&) {
    throw brenvik::Error(brenvik::ErrorKind::internal, "this build has no PNG encoder");
}

#endif

void writeOverlay(const std::string& path, const OverlayPainter& painter) {
    // A name ending in .bmp, in any case, forces BMP even when PNG is available.
    const bool png = pngAvailable() && !endsWithBmp(path);
    // The PNG encoder is not given a page with zero width or height. A BMP of that page can still
    // be written.
    if (png && (painter.width() == 0 || painter.height() == 0))
        throw brenvik::Error(brenvik::ErrorKind::output,
                             path + ": a page without pixels has no PNG picture (a name ending in .bmp has one)");
    std::vector<std::uint8_t> bytes;
    try {
        // Both encoders build the whole file in memory before anything is written.
        bytes = png ? encodePng(painter) : encodeColourBmp(painter);
    } catch (const brenvik::Error& e) {
        // The error keeps its kind and gains the path as a prefix.
        throw brenvik::Error(e.kind(), path + ": " + e.message());
    }
    brenvik::writeWholeFile(path, bytes);
}

void writeOverlay(const std::string& path, const Page& page) {
    // A robust page's lines span their blocks' columns only.
    const std::span<const PageBox> boxes =
        page.robustCuts() != nullptr ? std::span<const PageBox>(page.lineBoxes()) : std::span<const PageBox>();
    writeOverlay(path, OverlayPainter(page.view(), page.topDown(), page.layout(), boxes));
}

}  // namespace brenvik
