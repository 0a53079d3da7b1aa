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

// Turns rows of such pixels into blue values.
class BitFieldRows {
public:
    // `blueMask` must be one that blueMaskProblem accepts.
    BitFieldRows(std::uint32_t bitsPerPixel, std::uint32_t blueMask);
    void operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const;

private:
    std::uint32_t bytesPerPixel_;
    std::uint32_t shift_;
    std::uint32_t bits_;
    std::uint32_t max_;
    std::vector<std::uint8_t> table_;  // every value of a channel of up to 16 bits
};

}  // namespace brenvik
