// A 1-bit page kept packed: its ink as one bit per pixel and the value of its
// paper, read without spreading it to a byte per pixel. The cuts and the
// characters' rows are found on the bits (a pixel is ink when its value is
// 0, as profiles.h says, so a set bit is exactly a pixel of value 0); the
// bytes are made from them only when something needs the pixels themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/ink_bits.h"

namespace brenvik {

struct InkPlane {
    // The page's rows in stored order (the order of its pixel bytes, not
    // necessarily from the top), pixel x of a row in bit x % 64 of word x / 64.
    InkBits bits;
    std::uint8_t paper = 255;  // the value of every pixel whose bit is clear
};

// Which bits of a packed 1-bit row are ink: those that are set, those that
// are clear, both (every pixel is ink) or neither. A 1-bit form whose two
// values are 0 and something else, or twice the same, has one; any other
// (two values, neither 0) is read byte by byte.
struct InkBitRule {
    bool setIsInk = true;
    bool clearIsInk = false;
    std::uint8_t paper = 255;
};
// The rule for the values of bit 0 and bit 1, if there is one.
bool inkBitRule(std::uint8_t clearValue, std::uint8_t setValue, InkBitRule& rule);

// Packs a row of `width` 1-bit pixels, the first pixel of a byte in its high
// bit ((width + 7) / 8 bytes are read), into the words of `out` by `rule`.
// Bits past the width are cleared.
void packInkRow(const std::uint8_t* row, std::size_t width, const InkBitRule& rule, std::uint64_t* out);

// The pixels of the plane, width * height bytes in stored order: 0 for ink,
// the paper's value elsewhere.
void spreadInk(const InkPlane& plane, std::uint8_t* pixels);

}  // namespace brenvik
