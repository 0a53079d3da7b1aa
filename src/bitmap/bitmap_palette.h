// Rows of palette indices of 1, 2, 4 or 8 bits, the first pixel of a byte in
// its high bits, turned into the blue values of their palette entries. An
// index past the palette's entries reads as 0 (black: ink), as if the palette
// were completed with black entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitmap/bitmap_info.h"

namespace brenvik {

class PaletteRows {
public:
    PaletteRows(std::uint32_t bitsPerPixel, const BluePalette& palette);
    void operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const;

private:
    std::uint32_t bits_;
    BluePalette blue_;
    // The blue values of the 8 / bits_ pixels of every byte, first pixel first:
    // 1-bit rows expand 8 pixels per table look-up.
    std::array<std::array<std::uint8_t, 8>, 256> groups_{};
    bool identity_ = false;  // 8 bits, every index's blue value the index itself
};

}  // namespace brenvik
