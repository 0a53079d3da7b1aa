/*
 * Turns rows of 16- or 32-bit bit-field pixels into 8-bit blue values, or into the luminance of
 * all three channels. BitFieldChannel derives a mask's shift, width and largest value and, for
 * channels of up to 16 bits, tabulates scaleChannel for every value; BitFieldRows and
 * BitFieldLuminance apply such channels along a row. Masks must first pass blueMaskProblem, so
 * each channel is one run of bits inside the pixel.
 */
#include "bitmap/bitmap_bitfields.h"

#include <bit>
#include <cstring>

#include "bitmap/bitmap.h"

namespace brenvik {

namespace {

// Always eight digits after 0x, leading zeros kept, so 0x1F prints as 0x0000001f.
std::string hex(std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
    return s;
}

// Byte `Byte` of each of `width` 4-byte pixels (blue, green, red, unused:
// byte 0): eight pixels from four 8-byte words, two pixels in each.
template <unsigned Byte>
void takeByteOfFour(const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= width; i += 8, row += 32) {
        std::uint64_t w0, w1, w2, w3;  // little-endian, as bitmap.h requires
        std::memcpy(&w0, row, 8);
        std::memcpy(&w1, row + 8, 8);
        std::memcpy(&w2, row + 16, 8);
        std::memcpy(&w3, row + 24, 8);
        // Each word holds two pixels: byte Byte of the first sits at bit 8 * Byte, that of the
        // second 32 bits higher.
        constexpr unsigned low = 8 * Byte, high = 8 * Byte + 32;
        const std::uint64_t v = ((w0 >> low) & 0xFF) | ((w0 >> high) & 0xFF) << 8 | ((w1 >> low) & 0xFF) << 16 |
                                ((w1 >> high) & 0xFF) << 24 | ((w2 >> low) & 0xFF) << 32 | ((w2 >> high) & 0xFF) << 40 |
                                ((w3 >> low) & 0xFF) << 48 | ((w3 >> high) & 0xFF) << 56;
        std::memcpy(out + i, &v, 8);
    }
    for (; i < width; ++i, row += 4) out[i] = row[Byte];
}

}  // namespace

std::string blueMaskProblem(std::uint32_t mask, std::uint32_t bitsPerPixel) {
    if (mask == 0) return "bit fields without a blue channel (blue mask 0)";
    // The width check skips 32-bit pixels, where shifting a 32-bit value by 32 would be undefined.
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0)
        return "blue mask " + hex(mask) + " reaches past the " + std::to_string(bitsPerPixel) + "-bit pixel";
    // Dropping the trailing zeros leaves 2^n - 1 only for contiguous bits: 0x7C00 gives 0x1F, and
    // 0x1F & 0x20 is 0; 0x0505 gives 0x505 & 0x506 = 0x504. 0xFFFFFFFF passes because run + 1
    // wraps to 0.
    const std::uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) return "blue mask " + hex(mask) + " is not one run of bits";
    return {};
}

std::uint8_t scaleChannel(std::uint32_t value, std::uint32_t bits) {
    // The 64-bit max and product keep a 32-bit channel from overflowing. (value * 510 + max) / (2
    // * max) is value * 255 / max plus one half, floored: for 5 bits, 31 gives 15841 / 62 = 255
    // and 1 gives 541 / 62 = 8.
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((std::uint64_t{value} * 510 + max) / (2 * max));
}

// max is computed from shift, which works because shift is declared before max in the struct.
BitFieldChannel::BitFieldChannel(std::uint32_t mask)
    : shift(static_cast<std::uint32_t>(std::countr_zero(mask))),
      bits(static_cast<std::uint32_t>(std::popcount(mask))),
      max(mask >> shift) {
    // Up to 65536 entries; wider channels are scaled per pixel in operator().
    if (bits <= 16) {
        table.resize(std::size_t{max} + 1);
        for (std::uint32_t v = 0; v <= max; ++v) table[v] = scaleChannel(v, bits);
    }
}

BitFieldRows::BitFieldRows(std::uint32_t bitsPerPixel, std::uint32_t blueMask)
    : bytesPerPixel_(bitsPerPixel / 8), blue_(blueMask) {}

BitFieldLuminance::BitFieldLuminance(std::uint32_t bitsPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                                     std::uint32_t blueMask)
    : bytesPerPixel_(bitsPerPixel / 8), red_(redMask), green_(greenMask), blue_(blueMask) {}

void BitFieldLuminance::operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
    for (std::size_t i = 0; i < width; ++i, row += bytesPerPixel_) {
        std::uint32_t pixel = 0;
        // pixel starts at 0, so a 2-byte pixel fills only its low 16 bits.
        std::memcpy(&pixel, row, bytesPerPixel_);  // little-endian, as bitmap.h requires
        out[i] = luminance601(red_(pixel), green_(pixel), blue_(pixel));
    }
}

void BitFieldRows::operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
    // Little-endian words, as bitmap.h requires.
    std::size_t i = 0;
    const std::uint32_t shift = blue_.shift, bits = blue_.bits, max = blue_.max;
    const std::vector<std::uint8_t>& table = blue_.table;
    if (bytesPerPixel_ == 2) {
        // Four pixels per 8-byte word; the channel lies inside each 16 bits.
        for (; i + 4 <= width; i += 4, row += 8) {
            std::uint64_t w;
            std::memcpy(&w, row, 8);
            // The mask lies within 16 bits, so after this shift each pixel's channel starts at bit
            // 16k and the next pixel's bits land above max, where masking drops them.
            w >>= shift;
            const auto low = static_cast<std::uint32_t>(w);
            const auto high = static_cast<std::uint32_t>(w >> 32);
            const std::uint32_t v = std::uint32_t{table[low & max]} | std::uint32_t{table[(low >> 16) & max]} << 8 |
                                    std::uint32_t{table[high & max]} << 16 |
                                    std::uint32_t{table[(high >> 16) & max]} << 24;
            std::memcpy(out + i, &v, 4);
        }
        for (; i < width; ++i, row += 2)
            out[i] = table[((std::uint32_t{row[0]} | std::uint32_t{row[1]} << 8) >> shift) & max];
        return;
    }
    // A byte-aligned 8-bit channel scales to itself, so its byte is copied without the table.
    if (bits == 8 && shift % 8 == 0) {
        switch (shift / 8) {
            case 0: takeByteOfFour<0>(row, width, out); break;
            case 1: takeByteOfFour<1>(row, width, out); break;
            case 2: takeByteOfFour<2>(row, width, out); break;
            default: takeByteOfFour<3>(row, width, out); break;
        }
        return;
    }
    for (; i < width; ++i, row += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row, 4);
        out[i] = blue_(pixel);
    }
}

}  // namespace brenvik
