#include "bitmap/bitmap_bitfields.h"

#include <bit>
#include <cstring>

namespace brenvik {

namespace {

std::string hex(std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
    return s;
}

}  // namespace

std::string blueMaskProblem(std::uint32_t mask, std::uint32_t bitsPerPixel) {
    if (mask == 0) return "bit fields without a blue channel (blue mask 0)";
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0)
        return "blue mask " + hex(mask) + " reaches past the " + std::to_string(bitsPerPixel) + "-bit pixel";
    const std::uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) return "blue mask " + hex(mask) + " is not one run of bits";
    return {};
}

std::uint8_t scaleChannel(std::uint32_t value, std::uint32_t bits) {
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((std::uint64_t{value} * 510 + max) / (2 * max));
}

BitFieldRows::BitFieldRows(std::uint32_t bitsPerPixel, std::uint32_t blueMask)
    : bytesPerPixel_(bitsPerPixel / 8),
      shift_(static_cast<std::uint32_t>(std::countr_zero(blueMask))),
      bits_(static_cast<std::uint32_t>(std::popcount(blueMask))),
      max_(blueMask >> shift_) {
    if (bits_ <= 16) {
        table_.resize(std::size_t{max_} + 1);
        for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scaleChannel(v, bits_);
    }
}

void BitFieldRows::operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
    if (bytesPerPixel_ == 2) {
        for (std::size_t i = 0; i < width; ++i, row += 2)
            out[i] = table_[((std::uint32_t{row[0]} | std::uint32_t{row[1]} << 8) >> shift_) & max_];
        return;
    }
    if (bits_ == 8 && shift_ % 8 == 0) {
        // One whole byte of each pixel (blue, green, red, unused is byte 0).
        row += shift_ / 8;
        for (std::size_t i = 0; i < width; ++i, row += 4) out[i] = *row;
        return;
    }
    for (std::size_t i = 0; i < width; ++i, row += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row, 4);  // little-endian, as bitmap.h requires
        const std::uint32_t v = (pixel >> shift_) & max_;
        out[i] = bits_ <= 16 ? table_[v] : scaleChannel(v, bits_);
    }
}

}  // namespace brenvik
