/*
 * Reads and checks a bitmap's file header, info header, bit masks and palette, in file order, from
 * a stream at its start. readRaw reads the 14-byte file header and the whole info header, and
 * normalise recasts them into the 40-byte info layout. readPageFormat then tells the header family
 * by the info header's size, picks the pixel encoding from compression and depth, reads masks that
 * follow a 40-byte header and, for indexed encodings, the palette. Every refusal throws through
 * refuseInput.
 */
#include "bitmap/bitmap_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "bitmap/bitmap_bitfields.h"

namespace brenvik {

// Reserves room for the name, the problem and the four added characters: two quotes, a colon and a
// space.
void refuseInput(std::string_view name, const std::string& problem) {
    std::string message;
    message.reserve(name.size() + problem.size() + 4);
    message += '\'';
    message += name;
    message += "': ";
    message += problem;
    throw Error(ErrorKind::input, std::move(message));
}

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
// Sizes of the file header and the longest known info header; RawHeaders holds both in 138 bytes.
constexpr std::uint32_t kLongestInfoHeader = 124;

enum class Family { os2Core, os2, windows };

// Assembles little-endian values byte by byte, whatever the host's byte order or the pointer's
// alignment.
std::uint32_t load16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t load32(const std::uint8_t* p) { return load16(p) | load16(p + 2) << 16; }

bool knownInfoSize(std::uint32_t size) {
    switch (size) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
        default: return false;
    }
}

Family familyOf(std::uint32_t infoSize) {
    if (infoSize == 12) return Family::os2Core;
    if (infoSize == 16 || infoSize == 64) return Family::os2;
    return Family::windows;
}

// Reads up to `size` bytes; refuses a read error, returns how many came.
std::size_t readSome(std::FILE* stream, void* into, std::size_t size, std::string_view name) {
    // errno is cleared so a nonzero value after fread comes from this read; a short count at end
    // of file is returned, not refused, and each caller decides what is too short.
    errno = 0;
    const std::size_t got = std::fread(into, 1, size, stream);
    if (got != size && std::ferror(stream) && errno != 0)
        refuseInput(name, std::string("cannot read: ") + std::strerror(errno));
    return got;
}

[[noreturn]] void refuseShort(std::string_view name, std::size_t got, std::uint64_t headerBytes) {
    refuseInput(name, "not a bitmap: " + std::to_string(got) + " bytes, shorter than the " +
                          std::to_string(headerBytes) + "-byte header");
}

// The file header and the whole info header, as they stand in the file.
struct RawHeaders {
    std::uint8_t bytes[kFileHeaderBytes + kLongestInfoHeader] = {};
    std::uint32_t infoSize = 0;
    const std::uint8_t* info() const { return bytes + kFileHeaderBytes; }
};

RawHeaders readRaw(std::FILE* stream, std::string_view name) {
    RawHeaders raw;
    // The file header and the info header's size first: 18 bytes.
    std::size_t got = readSome(stream, raw.bytes, kFileHeaderBytes + 4, name);
    // A short read is reported against kHeaderBytes rather than the 18 bytes asked for.
    if (got < kFileHeaderBytes + 4) refuseShort(name, got, kHeaderBytes);
    if (load16(raw.bytes) != kSignature) refuseInput(name, "not a bitmap: signature is not \"BM\"");
    raw.infoSize = load32(raw.info());
    if (!knownInfoSize(raw.infoSize))
        refuseInput(name, "not a bitmap: info header of " + std::to_string(raw.infoSize) +
                              " bytes (the format's are 12, 16, 40, 52, 56, 64, 108 and 124)");
    // The size field is already read, so infoSize - 4 more bytes land right after it: a 40-byte
    // header reads 36 and got becomes 54, and a 124-byte one ends at byte 138, the buffer's end.
    got += readSome(stream, raw.bytes + got, raw.infoSize - 4, name);
    if (got < kFileHeaderBytes + raw.infoSize) refuseShort(name, got, kFileHeaderBytes + raw.infoSize);
    return raw;
}

// The headers in the 54-byte layout: the file header as it stands, then the
// info header's fields in the 40-byte layout, 0 where it has none.
BitmapHeader normalise(const RawHeaders& raw) {
    BitmapHeader header{};
    // The raw bytes are copied straight over the start of BitmapHeader, so this relies on its
    // fields lying in the file's order and offsets.
    auto* fields = reinterpret_cast<std::uint8_t*>(&header);
    std::memcpy(fields, raw.bytes, kFileHeaderBytes);
    // The OS/2 1.x header has 16-bit width, height, planes and depth at offsets 4, 6, 8 and 10;
    // read unsigned, width and height never come out negative, and compression stays 0.
    if (raw.infoSize == 12) {
        header.biSize = raw.infoSize;
        header.biWidth = static_cast<std::int32_t>(load16(raw.info() + 4));
        header.biHeight = static_cast<std::int32_t>(load16(raw.info() + 6));
        header.biPlanes = static_cast<std::uint16_t>(load16(raw.info() + 8));
        header.biBitCount = static_cast<std::uint16_t>(load16(raw.info() + 10));
    } else {
        // Longer headers are cut to the 40-byte layout, their masks staying in raw; a 16-byte OS/2
        // header fills the fields up to the bit count and leaves compression 0.
        std::memcpy(fields + kFileHeaderBytes, raw.info(), std::min(raw.infoSize, kInfoHeaderBytes));
    }
    return header;
}

// Names used only in refusal messages; OS/2 gives 3 and 4 other meanings than Windows.
std::string compressionName(Family family, std::uint32_t compression) {
    if (family == Family::os2) {
        switch (compression) {
            case 1: return "RLE8";
            case 2: return "RLE4";
            case 3: return "OS/2 Huffman-coded 1-bit pixels";
            case 4: return "RLE24";
            default: return "unknown";
        }
    }
    switch (compression) {
        case 1: return "RLE8";
        case 2: return "RLE4";
        case 3: return "bit fields";
        case 4: return "an embedded JPEG";
        case 5: return "an embedded PNG";
        case 6: return "bit fields with alpha";
        case 11: case 12: case 13: return "CMYK";
        default: return "unknown";
    }
}

// Reads the palette at the stream's position, which is `start` in the file,
// into format.palette.
void readPalette(std::FILE* stream, std::string_view name, Family family, std::uint64_t start, PageFormat& format) {
    const BitmapHeader& h = format.header;
    const std::uint64_t entryBytes = family == Family::os2Core ? 3 : 4;
    // readPageFormat refuses a bfOffBits below start before calling here, so this cannot
    // underflow. Start 54 with pixels at 1078 leaves room for (1078 - 54) / 4 = 256 entries.
    const std::uint64_t room = (h.bfOffBits - start) / entryBytes;  // entries before the pixels
    // Gives 2, 4, 16 or 256 entries for the depths 1, 2, 4 and 8, never more than the 256-entry
    // arrays hold.
    const std::uint64_t depthEntries = std::uint64_t{1} << std::min<std::uint32_t>(format.bitsPerPixel, 8);
    std::uint64_t entries = 0;
    if (h.biClrUsed != 0) {
        // A declared palette must lie before the pixels; entries past what the
        // depth can index are never used.
        if (h.biClrUsed > room)
            refuseInput(name, "palette of " + std::to_string(h.biClrUsed) +
                                  " entries runs past the pixel data at offset " + std::to_string(h.bfOffBits));
        entries = std::min<std::uint64_t>(h.biClrUsed, depthEntries);
    } else {
        // The depth's full palette, or as much of it as lies before the pixels.
        entries = std::min(depthEntries, room);
    }
    // Happens only when no entry fits between the headers and the pixels.
    if (entries == 0)
        refuseInput(name, "palette-indexed pixels without a palette (pixel offset " + std::to_string(h.bfOffBits) +
                              ", the palette starts at " + std::to_string(start) + ")");
    std::uint8_t bytes[256 * 4];
    const auto size = static_cast<std::size_t>(entries * entryBytes);
    const std::size_t got = readSome(stream, bytes, size, name);
    if (got != size)
        refuseInput(name, "truncated: palette ends after " + std::to_string(got) + " of " + std::to_string(size) +
                              " bytes");
    // Cleared first so indices past the entries read as 0 in both arrays.
    format.palette.fill(0);
    format.paletteLuminance.fill(0);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = bytes + i * entryBytes;  // blue, green, red
        format.palette[i] = entry[0];
        format.paletteLuminance[i] = luminance601(entry[2], entry[1], entry[0]);
        // Any entry whose three bytes differ marks the palette as colour; a gray palette leaves
        // the flag false.
        format.colourPalette = format.colourPalette || entry[0] != entry[1] || entry[1] != entry[2];
    }
    format.paletteEntries = static_cast<std::uint32_t>(entries);
}

}  // namespace

BitmapHeader readHeaders(std::FILE* stream, std::string_view name) { return normalise(readRaw(stream, name)); }

PageFormat readPageFormat(std::FILE* stream, std::string_view name) {
    const RawHeaders raw = readRaw(stream, name);
    PageFormat format;
    format.header = normalise(raw);
    const BitmapHeader& h = format.header;
    const Family family = familyOf(raw.infoSize);
    const std::uint32_t bits = h.biBitCount;
    format.bitsPerPixel = bits;

    if (h.biPlanes > 1) refuseInput(name, "unsupported: " + std::to_string(h.biPlanes) + " colour planes");
    // The OS/2 1.x header has no compression field, so its pages count as uncompressed.
    const std::uint32_t compression = family == Family::os2Core ? 0 : h.biCompression;
    // Refusals name both the compression number and what this family calls it.
    auto refuseCompression = [&](const std::string& why) {
        refuseInput(name, "unsupported: compression " + std::to_string(compression) + " (" +
                              compressionName(family, compression) + ")" + why);
    };
    auto requireBits = [&](std::initializer_list<std::uint32_t> allowed) {
        if (std::find(allowed.begin(), allowed.end(), bits) == allowed.end())
            refuseCompression(" with " + std::to_string(bits) + " bits per pixel");
    };
    std::uint32_t maskBytes = 0;  // bit masks after a 40-byte info header
    switch (compression) {
        case 0:
            switch (bits) {
                case 1: case 2: case 4: case 8: format.encoding = PixelEncoding::palette; break;
                case 16:
                case 32:
                    // The default masks: 5-5-5 in 16 bits, a byte each in 32.
                    format.encoding = PixelEncoding::bitFields;
                    // With compression 0, 16- and 32-bit pixels use fixed masks: 5 bits per
                    // channel below bit 15, or a byte per channel with blue lowest.
                    format.redMask = bits == 16 ? 0x7C00 : 0x00FF0000;
                    format.greenMask = bits == 16 ? 0x03E0 : 0x0000FF00;
                    format.blueMask = bits == 16 ? 0x001F : 0x000000FF;
                    break;
                case 24: format.encoding = PixelEncoding::rgb24; break;
                default: refuseInput(name, "unsupported: " + std::to_string(bits) + " bits per pixel");
            }
            break;
        case 1:
            requireBits({8});
            format.encoding = PixelEncoding::rle8;
            break;
        case 2:
            requireBits({4});
            format.encoding = PixelEncoding::rle4;
            break;
        case 3:
        case 6:
            // Bit fields belong to Windows headers; OS/2 uses 3 for Huffman coding.
            if (family != Family::windows) refuseCompression("");
            requireBits({16, 32});
            format.encoding = PixelEncoding::bitFields;
            // Only a 40-byte header has its masks after it: 12 bytes for red, green and blue, 16
            // when compression 6 adds alpha. Longer headers hold them at offset 40 and add nothing
            // here.
            if (raw.infoSize == kInfoHeaderBytes) maskBytes = compression == 3 ? 12 : 16;
            break;
        case 4:
            if (family != Family::os2) refuseCompression("");
            requireBits({24});
            format.encoding = PixelEncoding::rle24;
            break;
        default:
            refuseCompression("");
    }
    const bool rle = format.encoding == PixelEncoding::rle8 || format.encoding == PixelEncoding::rle4 ||
                     format.encoding == PixelEncoding::rle24;
    // RLE pages must be bottom-up, so a negative height is refused for them only.
    if (rle && h.biHeight < 0)
        refuseInput(name, "unsupported: " + compressionName(family, compression) + " stored top-down (height " +
                              std::to_string(h.biHeight) + "): the format's RLE is bottom-up only");
    if (h.biWidth < 0) refuseInput(name, "negative width " + std::to_string(h.biWidth));
    format.width = h.biWidth;
    // Negated in 64 bits, so a height of INT32_MIN still gives its magnitude.
    format.height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : std::int64_t{h.biHeight};

    const std::uint64_t headersEnd = kFileHeaderBytes + std::uint64_t{raw.infoSize} + maskBytes;
    // This also keeps readPalette's room from underflowing, since the palette starts at
    // headersEnd.
    if (h.bfOffBits < headersEnd)
        refuseInput(name, "pixel offset " + std::to_string(h.bfOffBits) + " lies inside the header, which ends at " +
                              std::to_string(headersEnd));

    if (format.encoding == PixelEncoding::bitFields) {
        if (compression != 0) {
            std::uint8_t masks[16];
            // Windows headers of 52 bytes or more already hold the masks at offset 40, in raw.
            const std::uint8_t* red = raw.info() + 40;  // red, green, blue in a header of 52 bytes or more
            if (maskBytes != 0) {
                // The stream stands just after the 40-byte info header, where its masks lie; the
                // alpha mask of compression 6 is read but not used.
                const std::size_t got = readSome(stream, masks, maskBytes, name);
                if (got != maskBytes)
                    refuseInput(name, "truncated: bit masks end after " + std::to_string(got) + " of " +
                                          std::to_string(maskBytes) + " bytes");
                red = masks;
            }
            format.redMask = load32(red);
            format.greenMask = load32(red + 4);
            format.blueMask = load32(red + 8);
        }
        const std::string problem = blueMaskProblem(format.blueMask, bits);
        if (!problem.empty()) refuseInput(name, "unsupported: " + problem);
        // An unusable blue mask refuses the page, but unusable red or green masks only clear both,
        // and luminance is then not taken from them.
        if (!blueMaskProblem(format.redMask, bits).empty() || !blueMaskProblem(format.greenMask, bits).empty())
            format.redMask = format.greenMask = 0;
    }
    if (format.encoding == PixelEncoding::palette || format.encoding == PixelEncoding::rle8 ||
        format.encoding == PixelEncoding::rle4)
        readPalette(stream, name, family, headersEnd, format);
    return format;
}

}  // namespace brenvik
