#include "bitmap/ink_plane.h"

#include <array>
#include <cstring>

namespace brenvik {
namespace {

// Every byte of v with its bits in reverse order: the first pixel of a file's
// byte (its high bit) becomes the word's lower bit.
constexpr std::uint64_t reverseBitsOfBytes(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

}  // namespace

bool inkBitRule(std::uint8_t clearValue, std::uint8_t setValue, InkBitRule& rule) {
    if (clearValue != 0 && setValue != 0 && clearValue != setValue) return false;
    rule.setIsInk = setValue == 0;
    rule.clearIsInk = clearValue == 0;
    rule.paper = clearValue != 0 ? clearValue : setValue != 0 ? setValue : 255;
    return true;
}

void packInkRow(const std::uint8_t* row, std::size_t width, const InkBitRule& rule, std::uint64_t* out) {
    const std::uint64_t whenSet = rule.setIsInk ? kAllOnes : 0;
    const std::uint64_t whenClear = rule.clearIsInk ? kAllOnes : 0;
    const std::size_t bytes = (width + 7) / 8;
    const std::size_t words = (width + 63) / 64;
    auto pack = [&](std::uint64_t v) {
        const std::uint64_t bits = reverseBitsOfBytes(v);
        return (bits & whenSet) | (~bits & whenClear);
    };
    // Whole words, then the last, which the row may not fill (little-endian
    // loads, as bitmap.h requires).
    for (std::size_t k = 0; k + 1 < words; ++k) {
        std::uint64_t v;
        std::memcpy(&v, row + 8 * k, 8);
        out[k] = pack(v);
    }
    if (words == 0) return;
    std::uint64_t last = 0;
    std::memcpy(&last, row + 8 * (words - 1), bytes - 8 * (words - 1));
    out[words - 1] = pack(last);
    if (width % 64 != 0) out[words - 1] &= (std::uint64_t{1} << (width % 64)) - 1;
}

void spreadInk(const InkPlane& plane, std::uint8_t* pixels) {
    // The eight values of every byte of bits, lowest bit first.
    std::array<std::uint64_t, 256> groups{};
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t i = 0; i < 8; ++i)
            if ((b >> i & 1) == 0) groups[b] |= std::uint64_t{plane.paper} << (8 * i);
    const auto width = static_cast<std::size_t>(plane.bits.width());
    const std::size_t whole = width / 8;
    for (std::int32_t r = 0; r < plane.bits.height(); ++r, pixels += width) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(plane.bits.row(r));  // little-endian words
        for (std::size_t i = 0; i < whole; ++i) std::memcpy(pixels + 8 * i, &groups[bytes[i]], 8);
        if (width % 8 != 0) std::memcpy(pixels + 8 * whole, &groups[bytes[whole]], width % 8);
    }
}

}  // namespace brenvik
