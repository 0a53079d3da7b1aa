// JPEG through libjpeg-turbo: baseline and progressive; gray, YCbCr (the
// library's conversion to RGB) and CMYK (Adobe's inverted form, as
// Photoshop writes it, when an Adobe marker says so: R = C * K / 255; else
// R = (255 - C) * (255 - K) / 255). Resolution from the JFIF header, or
// failing that from EXIF's XResolution and YResolution; the page turned as
// EXIF's Orientation says, as a TIFF's is. libjpeg reports errors
// by calling error_exit, which here longjmps back: the functions that call the
// library keep no objects with destructors of their own.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "bitmap/bitmap_info.h"
#include "image/decoders.h"
#include "image/page_builder.h"

namespace brenvik {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX] = {};
};

void exitByJump(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->back, 1);
}

// Warnings are not printed; a file that ends before its last scan is an
// error, not a page filled with gray.
void warnOrStop(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "truncated: the file ends before the image does");
        std::longjmp(errors->back, 1);
    }
}

struct JpegRead {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    bool created = false;
    ~JpegRead() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

struct JpegLayout {
    JDIMENSION width = 0, height = 0;
    int components = 0;
    bool adobeInverted = false;
    double dpiX = 0, dpiY = 0;
    int orientation = 1;  // EXIF's, as TIFF's Orientation tag
};

// What an EXIF block's first image directory says: its XResolution and
// YResolution (with ResolutionUnit), 0 where absent or unreadable, and its
// Orientation (TIFF's tag, 1 to 8), 1 where absent or out of range. False
// for a block that is not EXIF.
bool readExif(const std::uint8_t* data, std::size_t size, double& dpiX, double& dpiY, int& orientation) {
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return false;
    const std::uint8_t* tiff = data + 6;
    const std::size_t n = size - 6;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? static_cast<std::uint32_t>(tiff[at] | tiff[at + 1] << 8)
                      : static_cast<std::uint32_t>(tiff[at] << 8 | tiff[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
    };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > n) return true;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    double x = 0, y = 0;
    std::uint32_t unit = 2;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint64_t at = ifd + 2 + 12ull * e;
        if (at + 12 > n) break;
        const std::uint32_t tag = u16(static_cast<std::size_t>(at));
        const std::uint32_t type = u16(static_cast<std::size_t>(at + 2));
        if (tag == 296 && type == 3) unit = u16(static_cast<std::size_t>(at + 8));
        if (tag == 0x0112 && type == 3) {
            const std::uint32_t value = u16(static_cast<std::size_t>(at + 8));
            if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
        }
        if ((tag == 282 || tag == 283) && type == 5) {
            const std::uint64_t value = u32(static_cast<std::size_t>(at + 8));
            if (value + 8 > n) continue;
            const std::uint32_t num = u32(static_cast<std::size_t>(value));
            const std::uint32_t den = u32(static_cast<std::size_t>(value + 4));
            if (den != 0) (tag == 282 ? x : y) = static_cast<double>(num) / den;
        }
    }
    const double scale = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
    dpiX = x * scale;
    dpiY = y * scale;
    return true;
}

bool readHeader(JpegRead& read, std::span<const std::uint8_t> bytes, JpegLayout& layout) {
    if (setjmp(read.errors.back)) return false;
    jpeg_create_decompress(&read.info);
    read.created = true;
    jpeg_mem_src(&read.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&read.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&read.info, TRUE);
    if (read.info.saw_JFIF_marker && read.info.X_density > 0 && read.info.Y_density > 0 &&
        (read.info.density_unit == 1 || read.info.density_unit == 2)) {
        const double scale = read.info.density_unit == 1 ? 1.0 : 2.54;
        layout.dpiX = read.info.X_density * scale;
        layout.dpiY = read.info.Y_density * scale;
    }
    // The first EXIF block: its orientation, and its resolution where JFIF gives none.
    for (jpeg_saved_marker_ptr marker = read.info.marker_list; marker != nullptr; marker = marker->next) {
        double dpiX = 0, dpiY = 0;
        if (!readExif(marker->data, marker->data_length, dpiX, dpiY, layout.orientation)) continue;
        if (layout.dpiX <= 0) {
            layout.dpiX = dpiX;
            layout.dpiY = dpiY;
        }
        break;
    }
    if (read.info.jpeg_color_space == JCS_CMYK || read.info.jpeg_color_space == JCS_YCCK) {
        read.info.out_color_space = JCS_CMYK;
        layout.adobeInverted = read.info.saw_Adobe_marker;
    } else if (read.info.num_components == 1) {
        read.info.out_color_space = JCS_GRAYSCALE;
    } else {
        read.info.out_color_space = JCS_RGB;
    }
    layout.width = read.info.image_width;
    layout.height = read.info.image_height;
    return true;
}

bool readRows(JpegRead& read, const JpegLayout& layout, PageBuilder& builder, std::uint8_t* row, std::uint8_t* rgb) {
    if (setjmp(read.errors.back)) return false;
    jpeg_start_decompress(&read.info);
    const int components = read.info.output_components;
    while (read.info.output_scanline < read.info.output_height) {
        const std::int64_t r = read.info.output_scanline;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&read.info, rows, 1);
        if (components == 1) {
            builder.grayRow(r, row);
        } else if (components == 3) {
            builder.rgbRow(r, row);
        } else {
            for (JDIMENSION i = 0; i < layout.width; ++i) {
                const std::uint8_t* p = row + 4 * std::size_t{i};
                for (int k = 0; k < 3; ++k)
                    rgb[3 * std::size_t{i} + static_cast<std::size_t>(k)] =
                        layout.adobeInverted ? static_cast<std::uint8_t>((p[k] * p[3] + 127) / 255)
                                             : static_cast<std::uint8_t>(((255 - p[k]) * (255 - p[3]) + 127) / 255);
            }
            builder.rgbRow(r, rgb);
        }
    }
    jpeg_finish_decompress(&read.info);
    return true;
}

}  // namespace

DecodedPage decodeJpeg(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options) {
    JpegRead read;
    read.info.err = jpeg_std_error(&read.errors.manager);
    read.errors.manager.error_exit = exitByJump;
    read.errors.manager.emit_message = warnOrStop;
    JpegLayout layout;
    if (!readHeader(read, bytes, layout)) refuseInput(name, std::string("JPEG: ") + read.errors.message);
    PageBuilder builder(name, layout.width, layout.height, options.maxPixels, layout.orientation);
    std::vector<std::uint8_t> row, rgb;
    try {
        row.resize(std::size_t{layout.width} * 4);
        rgb.resize(std::size_t{layout.width} * 3);
    } catch (const std::bad_alloc&) {
        refuseInput(name, "cannot allocate the JPEG's rows");
    }
    if (!readRows(read, layout, builder, row.data(), rgb.data()))
        refuseInput(name, std::string("JPEG: ") + read.errors.message);
    // A page shown turned a quarter has its resolutions swapped.
    if (layout.orientation >= 5) std::swap(layout.dpiX, layout.dpiY);
    return builder.finish(layout.dpiX, layout.dpiY);
}

}  // namespace brenvik
