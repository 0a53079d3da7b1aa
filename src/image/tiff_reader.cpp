// TIFF through libtiff: strips and tiles; every compression the library is
// built with (none, PackBits, LZW, Deflate, CCITT Group 3 and 4, JPEG, ...);
// 1, 2, 4, 8 and 16 bits of gray (MinIsWhite or MinIsBlack), palette (each
// 16-bit entry's high byte, as libtiff reads them: writers put v * 256 or
// v * 257) and RGB,
// with or without alpha, contiguous samples; the Orientation tag; several
// pages (directories) in one file, one read at a time. Other forms (CMYK,
// YCbCr without JPEG, separate planes, ...) are read through libtiff's RGBA
// interface. The library's errors and warnings are caught per open file and
// never printed; its error becomes the message.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bitmap/bitmap_info.h"
#include "image/decoders.h"
#include "image/page_builder.h"

namespace brenvik {
namespace {

// Input for libtiff's client callbacks: the file's bytes and the current read position.
struct Memory {
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
};

// Copies at most what is left and returns the count, 0 at or past the end, so libtiff sees a short
// read rather than bytes from outside the span.
tsize_t memoryRead(thandle_t handle, tdata_t into, tsize_t size) {
    auto* memory = static_cast<Memory*>(handle);
    if (size <= 0 || memory->at >= memory->bytes.size()) return 0;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), memory->bytes.size() - memory->at);
    std::memcpy(into, memory->bytes.data() + memory->at, static_cast<std::size_t>(count));
    memory->at += count;
    return static_cast<tsize_t>(count);
}
// The file is opened for reading only; -1 reports a failed write.
tsize_t memoryWrite(thandle_t, tdata_t, tsize_t) { return -1; }
// The new position is not bounded: a seek past the end is allowed, and memoryRead then returns 0
// from there.
toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<Memory*>(handle);
    toff_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->bytes.size() : 0;
    memory->at = base + offset;
    return memory->at;
}
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
// Returning 0 tells libtiff the file is not mapped, so it reads through memoryRead.
int noMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void noUnmap(thandle_t, tdata_t, toff_t) {}

struct Messages {
    std::string first;
};

// Only the library's first error is kept: later ones usually follow from it. vsnprintf cuts the
// text to 511 characters. Returning 1 marks the message as handled, so libtiff's global handler
// does not print it.
int keepError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* messages = static_cast<Messages*>(data);
    if (messages->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->first = text;
    }
    return 1;
}
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One open file: the memory source and message store that the handle's callbacks point at live
// here beside it. The destructor body closes the handle before any member is destroyed, so they
// outlive it.
struct TiffFile {
    Memory memory;
    Messages messages;
    TIFF* tiff = nullptr;
    std::string name;
    ~TiffFile() {
        if (tiff != nullptr) TIFFClose(tiff);
    }
    // Appends the library's first error, if any, to the reader's own reason.
    [[noreturn]] void refuse(const std::string& what) const {
        refuseInput(name, "TIFF: " + what + (messages.first.empty() ? "" : ": " + messages.first));
    }
};

// With no bytes the file is opened from `path`, otherwise read from memory; "rm" opens for reading
// without memory mapping. The handlers stay registered to file.messages, which lives as long as
// the handle; the options object itself is freed on return.
void open(TiffFile& file, std::span<const std::uint8_t> bytes, const std::string& path) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) throw Error(ErrorKind::memory, "'" + file.name + "': cannot start the TIFF reader");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &file.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
    if (bytes.empty()) {
        file.tiff = TIFFOpenExt(path.c_str(), "rm", options.get());
    } else {
        file.memory.bytes = bytes;
        file.tiff = TIFFClientOpenExt(file.name.c_str(), "rm", &file.memory, memoryRead, memoryWrite, memorySeek,
                                      memoryClose, memorySize, noMap, noUnmap, options.get());
    }
    if (file.tiff == nullptr) file.refuse("cannot open");
}

// The layout of the current directory, as readForm sets it; it decides between readDirect and
// readRgba and how deliver turns samples into values.
struct Form {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = 1;
    std::uint16_t alpha = EXTRASAMPLE_UNSPECIFIED;  // the kind of the first extra sample
    bool direct = false;  // read by scanlines or tiles here; else through RGBA
    const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    bool wideMap = true;  // palette entries of 16 bits (else 8 bits written as such)
};

// Sample `index` of a row whose samples are `bits` wide, in libtiff's unpacked order. Below 8 bits
// samples are packed most significant first: with 4 bits, index 3 starts at bit 12, so byte 1
// shifted by 0 and masked to 0xF. 16-bit samples are read in host order.
std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, std::uint16_t bits) {
    if (bits == 8) return row[index];
    if (bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    const std::size_t bit = index * bits;
    return static_cast<std::uint32_t>(row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Widths below 8 scale to the nearest value: 2 bits give a maximum of 3, and 2 becomes (510 + 1) /
// 3 = 170.
std::uint8_t toByte(std::uint32_t v, std::uint16_t bits) {
    if (bits == 8) return static_cast<std::uint8_t>(v);
    if (bits == 16) return scale16(v);
    return scaleTo8(v, (1u << bits) - 1);
}

// One decoded row of the file to gray values or RGB triplets, handed on.
void deliver(const Form& form, PageBuilder& builder, std::int64_t r, const std::uint8_t* raw, std::uint8_t* out) {
    // Samples of one pixel lie `spp` apart, so extra samples beyond those read are stepped over.
    const std::size_t n = form.width;
    const std::uint16_t spp = form.samples;
    const bool alpha = form.alpha == EXTRASAMPLE_ASSOCALPHA || form.alpha == EXTRASAMPLE_UNASSALPHA;
    // Associated alpha already holds the colour times alpha, so over white it only adds 255 - a: c
    // = 100, a = 128 gives 227. Unassociated alpha is blended with overWhite.
    auto compose = [&](std::uint8_t c, std::uint8_t a) -> std::uint8_t {
        if (form.alpha == EXTRASAMPLE_ASSOCALPHA) return static_cast<std::uint8_t>(std::min(255, c + 255 - a));
        return overWhite(c, a);
    };
    if (form.photometric == PHOTOMETRIC_PALETTE) {
        const std::uint32_t entries = 1u << form.bits;
        for (std::size_t i = 0; i < n; ++i) {
            // Indices are clamped to the 2^bits entries of the map, so an index can never reach
            // past it.
            const std::uint32_t index = std::min(sampleAt(raw, i, form.bits), entries - 1);
            const std::uint16_t rgb[3] = {form.red[index], form.green[index], form.blue[index]};
            for (std::size_t k = 0; k < 3; ++k)
                out[3 * i + k] = static_cast<std::uint8_t>(form.wideMap ? rgb[k] >> 8 : rgb[k]);
        }
        builder.rgbRow(r, out);
    } else if (form.photometric == PHOTOMETRIC_RGB) {
        for (std::size_t i = 0; i < n; ++i) {
            // Alpha is the fourth sample, read only when the first extra sample is alpha.
            const std::uint8_t a = alpha ? toByte(sampleAt(raw, i * spp + 3, form.bits), form.bits) : 255;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint8_t c = toByte(sampleAt(raw, i * spp + k, form.bits), form.bits);
                out[3 * i + k] = alpha ? compose(c, a) : c;
            }
        }
        builder.rgbRow(r, out);
    } else if (spp == 1 && form.bits == 1) {
        // A packing builder takes the row's bits as stored, photometric applied by its rule.
        if (builder.packing()) {
            builder.bitRow(r, raw);
            return;
        }
        // Eight pixels a byte, through a table of each byte's eight values.
        static const auto groups = [] {
            std::array<std::array<std::uint8_t, 8>, 256> table{};
            for (std::size_t b = 0; b < 256; ++b)
                for (std::size_t k = 0; k < 8; ++k) table[b][k] = (b >> (7 - k) & 1) != 0 ? 255 : 0;
            return table;
        }();
        // For MinIsWhite each byte is inverted before the lookup, so its set bits become 0
        // (black).
        const std::uint8_t flip = form.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) std::memcpy(out + i, groups[raw[i / 8] ^ flip].data(), 8);
        // The last pixels of a width that is not a multiple of 8 come one at a time from a partial
        // byte.
        for (; i < n; ++i) out[i] = groups[raw[i / 8] ^ flip][i % 8];
        builder.grayRow(r, out);
    } else if (spp == 1 && form.bits == 8 && form.photometric == PHOTOMETRIC_MINISBLACK) {
        // One 8-bit MinIsBlack sample per pixel is already a gray value: the row goes through as
        // read.
        builder.grayRow(r, raw);
    } else {
        const bool white = form.photometric == PHOTOMETRIC_MINISWHITE;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t v = toByte(sampleAt(raw, i * spp, form.bits), form.bits);
            // MinIsWhite is inverted before alpha is composed, so the colour composed over white
            // is already dark for ink.
            if (white) v = static_cast<std::uint8_t>(255 - v);
            // Alpha, when present, is the sample right after the gray one.
            if (alpha && spp > 1) v = compose(v, toByte(sampleAt(raw, i * spp + 1, form.bits), form.bits));
            out[i] = v;
        }
        builder.grayRow(r, out);
    }
}

// Reads the current directory's tags into a Form and chooses the read path. A compression libtiff
// was not built with is refused here, before any pixel is read.
Form readForm(TiffFile& file) {
    TIFF* tiff = file.tiff;
    Form form;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &form.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &form.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &form.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &form.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &form.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &form.orientation);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
        file.refuse("unsupported compression " + std::to_string(compression));
    // Without a Photometric tag, three or more samples are taken as RGB, fewer as MinIsBlack.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &form.photometric) == 0)
        form.photometric = form.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 0 && extraCount > 0) form.alpha = extra[0];
    // libtiff's JPEG codec then converts YCbCr to RGB itself, so the page is read directly as RGB.
    if (form.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        form.photometric = PHOTOMETRIC_RGB;
    }
    // Direct reading needs one of these widths and pixels whose samples lie together. Gray takes
    // any count of samples, RGB only 8 or 16 bits, and palette only with a colour map present;
    // anything else goes through RGBA.
    const bool bitsDirect = form.bits == 1 || form.bits == 2 || form.bits == 4 || form.bits == 8 || form.bits == 16;
    const bool contiguous = form.planar == PLANARCONFIG_CONTIG || form.samples == 1;
    if (bitsDirect && contiguous) {
        if (form.photometric == PHOTOMETRIC_MINISWHITE || form.photometric == PHOTOMETRIC_MINISBLACK)
            form.direct = form.samples >= 1;
        else if (form.photometric == PHOTOMETRIC_RGB)
            form.direct = form.samples >= 3 && (form.bits == 8 || form.bits == 16);
        else if (form.photometric == PHOTOMETRIC_PALETTE && form.samples == 1 && form.bits <= 8)
            form.direct = TIFFGetField(tiff, TIFFTAG_COLORMAP, &form.red, &form.green, &form.blue) != 0;
    }
    // The map holds 2^bits entries per colour. If none exceeds 255 the entries are used as 8-bit
    // values; one entry above 255 marks the whole map as 16-bit, read by its high byte.
    if (form.direct && form.photometric == PHOTOMETRIC_PALETTE) {
        // Writers that put 8-bit entries in the 16-bit map: every entry below 256.
        form.wideMap = false;
        for (std::uint32_t i = 0; i < (1u << form.bits) && !form.wideMap; ++i)
            form.wideMap = form.red[i] > 255 || form.green[i] > 255 || form.blue[i] > 255;
    }
    return form;
}

// Both resolutions must be present and positive, in inches or centimetres (scaled by 2.54);
// otherwise dpiX and dpiY keep their values. Orientations 5 to 8 exchange the axes, so the two
// values are swapped to match the displayed page.
void resolution(TIFF* tiff, const Form& form, double& dpiX, double& dpiY) {
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 0 || TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 0) return;
    if (!(x > 0) || !(y > 0) || (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER)) return;
    const double scale = unit == RESUNIT_INCH ? 1.0 : 2.54;
    dpiX = x * scale;
    dpiY = y * scale;
    if (form.orientation >= 5 && form.orientation <= 8) std::swap(dpiX, dpiY);
}

void readDirect(TiffFile& file, const Form& form, PageBuilder& builder) {
    TIFF* tiff = file.tiff;
    std::vector<std::uint8_t> out(std::size_t{form.width} * 3);
    if (!TIFFIsTiled(tiff)) {
        // Rows are read in order from 0, which libtiff's scanline reading of compressed strips
        // requires.
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFScanlineSize64(tiff)) + 8);
        for (std::uint32_t r = 0; r < form.height; ++r) {
            if (TIFFReadScanline(tiff, raw.data(), r, 0) < 0) file.refuse("cannot read row " + std::to_string(r));
            deliver(form, builder, r, raw.data(), out.data());
        }
        return;
    }
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileLength == 0) file.refuse("tiles of no size");
    const auto tileRow = static_cast<std::size_t>(TIFFTileRowSize64(tiff));
    // Tiles across the page, rounded up: a width of 1000 in tiles of 256 takes 4, and the last
    // tile's 24 extra columns are never delivered, since deliver reads only the page width.
    const std::uint64_t tiles = (std::uint64_t{form.width} + tileWidth - 1) / tileWidth;
    const std::uint64_t bandRow = tiles * tileRow;  // a band's row: every tile across, padding included
    const std::uint64_t bandBytes = bandRow * tileLength;
    // A band is refused above 4 GiB before being allocated.
    if (bandBytes > (std::uint64_t{1} << 32)) file.refuse("tiles too large");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tiff)));
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bandBytes));
    // The tiles of one band side by side: each tile row is whole bytes, so a
    // band row joins them only when their width fills whole bytes.
    const bool packed = (std::uint64_t{tileWidth} * form.bits * form.samples) % 8 == 0;
    if (!packed) file.refuse("tiles whose rows do not end on a byte");
    const std::size_t tileRowUsed = static_cast<std::size_t>(std::uint64_t{tileWidth} * form.bits * form.samples / 8);
    // One band of tileLength rows at a time: the tiles are copied side by side into band, then its
    // rows are delivered. In the last band only rows inside the page height are delivered.
    for (std::uint32_t top = 0; top < form.height; top += tileLength) {
        for (std::uint64_t t = 0; t < tiles; ++t) {
            if (TIFFReadTile(tiff, tile.data(), static_cast<std::uint32_t>(t * tileWidth), top, 0, 0) < 0)
                file.refuse("cannot read the tile at row " + std::to_string(top));
            for (std::uint32_t r = 0; r < tileLength; ++r)
                std::memcpy(band.data() + r * bandRow + t * tileRowUsed, tile.data() + r * tileRow, tileRowUsed);
        }
        for (std::uint32_t r = top; r < std::min(form.height, top + tileLength); ++r)
            deliver(form, builder, r, band.data() + (r - top) * bandRow, out.data());
    }
}

// Other forms go through libtiff's RGBA interface, which holds the whole page in memory at once as
// 32-bit pixels.
void readRgba(TiffFile& file, const Form& form, PageBuilder& builder) {
    char message[1024] = {};
    if (TIFFRGBAImageOK(file.tiff, message) == 0) file.refuse(std::string("unsupported: ") + message);
    std::vector<std::uint32_t> pixels;
    try {
        pixels.resize(std::size_t{form.width} * form.height);
    } catch (const std::bad_alloc&) {
        refuseInput(file.name, "cannot allocate the TIFF's pixels");
    }
    // Asked for in the file's own orientation, libtiff leaves the rows as
    // stored (it would only mirror them, never turn them a quarter): the
    // builder turns them as it turns directly read rows.
    const int stored = form.orientation >= 1 && form.orientation <= 8 ? form.orientation : ORIENTATION_TOPLEFT;
    // Stop-on-error 1: the read fails at the first bad strip or tile rather than returning a
    // partial page.
    if (TIFFReadRGBAImageOriented(file.tiff, form.width, form.height, pixels.data(), stored, 1) == 0)
        file.refuse("cannot read the image");
    std::vector<std::uint8_t> rgb(std::size_t{form.width} * 3);
    for (std::uint32_t r = 0; r < form.height; ++r) {
        const std::uint32_t* in = pixels.data() + std::size_t{r} * form.width;
        for (std::size_t i = 0; i < form.width; ++i) {
            // Alpha from RGBA is associated: over white, c + 255 - a.
            const std::uint32_t p = in[i];
            // A transparent pixel (a = 0) becomes white whatever its colour, and the sum is
            // clamped to 255.
            const auto a = static_cast<int>(TIFFGetA(p));
            rgb[3 * i] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(TIFFGetR(p)) + 255 - a));
            rgb[3 * i + 1] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(TIFFGetG(p)) + 255 - a));
            rgb[3 * i + 2] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(TIFFGetB(p)) + 255 - a));
        }
        builder.rgbRow(r, rgb.data());
    }
}

// A file with no directory is refused; a count beyond the int32 range is clamped to its maximum.
std::int32_t directories(TiffFile& file) {
    const tdir_t count = TIFFNumberOfDirectories(file.tiff);
    if (count == 0) file.refuse("no pages");
    return static_cast<std::int32_t>(std::min<tdir_t>(count, 0x7FFFFFFF));
}

}  // namespace

// Opens the file, checks the asked page against the directory count, selects that directory and
// reads it through the path readForm chose. The resolution is read after the pixels, from the same
// directory.
DecodedPage decodeTiff(std::span<const std::uint8_t> bytes, const std::string& path, std::string_view name,
                       const ReadOptions& options) {
    TiffFile file;
    file.name = std::string(name);
    open(file, bytes, path);
    const std::int32_t count = directories(file);
    // options.page counts from 0; the message counts pages from 1.
    if (options.page < 0 || options.page >= count)
        throw Error(ErrorKind::argument, "'" + file.name + "': there is no page " + std::to_string(options.page + 1) +
                                             ": the file holds " + std::to_string(count) + " page" +
                                             (count == 1 ? "" : "s"));
    if (TIFFSetDirectory(file.tiff, static_cast<tdir_t>(options.page)) == 0)
        file.refuse("cannot read page " + std::to_string(options.page + 1));
    const Form form = readForm(file);
    // A bilevel page keeps its ink packed where the caller takes that: set
    // bits are black in MinIsWhite, white in MinIsBlack.
    InkBitRule packRule;
    // Bilevel pages that libtiff hands over directly are the only ones that may keep their ink
    // packed.
    const bool bilevel = form.direct && form.samples == 1 && form.bits == 1 &&
                         (form.photometric == PHOTOMETRIC_MINISWHITE || form.photometric == PHOTOMETRIC_MINISBLACK);
    if (form.photometric == PHOTOMETRIC_MINISWHITE) inkBitRule(255, 0, packRule);
    else inkBitRule(0, 255, packRule);
    PageBuilder builder(name, form.width, form.height, options.maxPixels, form.orientation,
                        bilevel && options.packOneBit ? &packRule : nullptr);
    if (form.direct) readDirect(file, form, builder);
    else readRgba(file, form, builder);
    double dpiX = 0, dpiY = 0;
    resolution(file.tiff, form, dpiX, dpiY);
    DecodedPage page = builder.finish(dpiX, dpiY);
    page.source.pageIndex = options.page;
    page.source.pageCount = count;
    return page;
}

// Only opens the file and counts its directories; no page is read.
std::int32_t countTiffPages(std::span<const std::uint8_t> bytes, const std::string& path, std::string_view name) {
    TiffFile file;
    file.name = std::string(name);
    open(file, bytes, path);
    return directories(file);
}

}  // namespace brenvik
