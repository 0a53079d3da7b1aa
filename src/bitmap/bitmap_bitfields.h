// Pixels of 16 or 32 bits, little-endian, whose blue channel lies under a bit
// mask: one run of n set bits. Its value v becomes the 8-bit blue value
// round(v * 255 / (2^n - 1)), halves rounded up: a 5-bit channel's 31 is 255,
// an 8-bit channel reads as it stands, and only v = 0 reads as 0. The other
// channels, alpha among them, are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brenvik {

// Why `mask` cannot be the blue channel of a `bitsPerPixel`-bit pixel (it must
// be one run of set bits inside the pixel), or "" when it can.
std::string blueMaskProblem(std::uint32_t mask, std::uint32_t bitsPerPixel);

// The 8-bit blue value of a channel of `bits` bits (1 to 32) holding `value`.
std::uint8_t scaleChannel(std::uint32_t value, std::uint32_t bits);

// One channel of such pixels: its mask's place and width, and its 8-bit value.
struct BitFieldChannel {
    explicit BitFieldChannel(std::uint32_t mask);  // one that blueMaskProblem accepts
    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel >> shift) & max;
        return bits <= 16 ? table[v] : scaleChannel(v, bits);
    }

    std::uint32_t shift;
    std::uint32_t bits;
    std::uint32_t max;
    std::vector<std::uint8_t> table;  // every value of a channel of up to 16 bits
};

// Turns rows of such pixels into blue values.
class BitFieldRows {
public:
    // `blueMask` must be one that blueMaskProblem accepts.
    BitFieldRows(std::uint32_t bitsPerPixel, std::uint32_t blueMask);
    void operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const;

private:
    std::uint32_t bytesPerPixel_;
    BitFieldChannel blue_;
};

// Turns rows of such pixels into their luminance: luminance601 (bitmap.h) of
// the red, green and blue channels, each scaled to 8 bits as blue is.
class BitFieldLuminance {
public:
    BitFieldLuminance(std::uint32_t bitsPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                      std::uint32_t blueMask);
    void operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const;

private:
    std::uint32_t bytesPerPixel_;
    BitFieldChannel red_, green_, blue_;
};

}  // namespace brenvik
