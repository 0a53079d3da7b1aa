// PNG through libpng: every bit depth and colour type, palettes, tRNS
// transparency and alpha, interlaced or not. Samples are taken as stored (no
// gamma or colour profile applied); palettes and bit depths below 8 are
// expanded, 16-bit samples scaled as page_builder.h says, alpha composed over
// white. libpng reports errors by longjmp: the functions that call it keep no
// objects with destructors of their own.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "bitmap/bitmap_info.h"
#include "image/decoders.h"
#include "image/page_builder.h"

namespace brenvik {
namespace {

struct PngInput {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    char message[256] = {};
};

void readBytes(png_structp png, png_bytep into, png_size_t size) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (input->bytes.size() - input->at < size) png_error(png, "truncated: the file ends inside a chunk");
    std::memcpy(into, input->bytes.data() + input->at, size);
    input->at += size;
}

void keepError(png_structp png, png_const_charp message) {
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->message, sizeof input->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct PngLayout {
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    bool interlaced = false;
    double dpiX = 0, dpiY = 0;
    std::size_t rowBytes = 0;
};

// Reads the header and sets up the transformations. False after an error.
bool readHeader(PngRead& read, PngLayout& layout) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_set_user_limits(read.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(read.png, read.info);
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = 0;
    if (png_get_pHYs(read.png, read.info, &ppmX, &ppmY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        layout.dpiX = ppmX * 0.0254;
        layout.dpiY = ppmY * 0.0254;
    }
    png_set_expand(read.png);
    png_set_scale_16(read.png);
    layout.interlaced = png_set_interlace_handling(read.png) > 1;
    png_read_update_info(read.png, read.info);
    layout.width = png_get_image_width(read.png, read.info);
    layout.height = png_get_image_height(read.png, read.info);
    layout.channels = png_get_channels(read.png, read.info);
    layout.rowBytes = png_get_rowbytes(read.png, read.info);
    return true;
}

// Composes a decoded row into gray or RGB values and hands it on.
void deliver(PageBuilder& builder, const PngLayout& layout, std::int64_t row, std::uint8_t* in, std::uint8_t* scratch) {
    const std::size_t n = layout.width;
    switch (layout.channels) {
        case 1: builder.grayRow(row, in); break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) scratch[i] = overWhite(in[2 * i], in[2 * i + 1]);
            builder.grayRow(row, scratch);
            break;
        case 3: builder.rgbRow(row, in); break;
        default:
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 0; k < 3; ++k) scratch[3 * i + k] = overWhite(in[4 * i + k], in[4 * i + 3]);
            builder.rgbRow(row, scratch);
            break;
    }
}

// Reads the rows into `rows` (all of them for an interlaced image, else one
// at a time) and hands each to the builder. False after an error.
bool readRows(PngRead& read, const PngLayout& layout, PageBuilder& builder, std::uint8_t* rows, std::uint8_t* scratch) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    if (layout.interlaced) {
        for (int pass = 0; pass < 7; ++pass)
            for (png_uint_32 r = 0; r < layout.height; ++r) png_read_row(read.png, rows + r * layout.rowBytes, nullptr);
        for (png_uint_32 r = 0; r < layout.height; ++r) deliver(builder, layout, r, rows + r * layout.rowBytes, scratch);
    } else {
        for (png_uint_32 r = 0; r < layout.height; ++r) {
            png_read_row(read.png, rows, nullptr);
            deliver(builder, layout, r, rows, scratch);
        }
    }
    png_read_end(read.png, nullptr);
    return true;
}

}  // namespace

DecodedPage decodePng(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options) {
    PngInput input{bytes};
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, keepError, ignoreWarning);
    if (read.png == nullptr) throw Error(ErrorKind::memory, "'" + std::string(name) + "': cannot start the PNG reader");
    read.info = png_create_info_struct(read.png);
    if (read.info == nullptr) throw Error(ErrorKind::memory, "'" + std::string(name) + "': cannot start the PNG reader");
    png_set_read_fn(read.png, &input, readBytes);

    PngLayout layout;
    if (!readHeader(read, layout)) refuseInput(name, std::string("PNG: ") + input.message);
    PageBuilder builder(name, layout.width, layout.height, options.maxPixels);
    std::vector<std::uint8_t> rows, scratch;
    const std::uint64_t rowsBytes = std::uint64_t{layout.rowBytes} * (layout.interlaced ? layout.height : 1);
    if (rowsBytes > PTRDIFF_MAX) refuseInput(name, "the PNG's rows do not fit in memory");
    try {
        rows.resize(static_cast<std::size_t>(rowsBytes));
        scratch.resize(std::size_t{layout.width} * 3);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate the PNG's rows");
    }
    if (!readRows(read, layout, builder, rows.data(), scratch.data()))
        refuseInput(name, std::string("PNG: ") + input.message);
    return builder.finish(layout.dpiX, layout.dpiY);
}

}  // namespace brenvik
