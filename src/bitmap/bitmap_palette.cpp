#include "bitmap/bitmap_palette.h"

#include <cstring>

namespace brenvik {

namespace {

// `PixelsPerByte` pixels from every whole byte, then those of the
// last byte, which the row does not fill.
template <std::size_t PixelsPerByte>
void expand(const std::array<std::array<std::uint8_t, 8>, 256>& groups, const std::uint8_t* row, std::size_t width,
            std::uint8_t* out) {
    const std::size_t whole = width / PixelsPerByte;
    for (std::size_t i = 0; i < whole; ++i, out += PixelsPerByte) std::memcpy(out, groups[row[i]].data(), PixelsPerByte);
    const std::size_t rest = width % PixelsPerByte;
    if (rest != 0) std::memcpy(out, groups[row[whole]].data(), rest);
}

// Eight 8-bit indices at a time: one load of the indices, one store of their
// blue values.
void lookUp(const BluePalette& blue, const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        std::uint64_t indices;
        std::memcpy(&indices, row + i, 8);
        auto at = [&](unsigned k) { return std::uint64_t{blue[(indices >> (8 * k)) & 0xFF]} << (8 * k); };
        const std::uint64_t values = at(0) | at(1) | at(2) | at(3) | at(4) | at(5) | at(6) | at(7);
        std::memcpy(out + i, &values, 8);  // little-endian, as bitmap.h requires
    }
    for (; i < width; ++i) out[i] = blue[row[i]];
}

}  // namespace

PaletteRows::PaletteRows(std::uint32_t bitsPerPixel, const BluePalette& palette)
    : bits_(bitsPerPixel), blue_(palette) {
    if (bits_ == 8) {
        // A gray palette whose index is its value, as scanners write: rows copy.
        identity_ = true;
        for (std::size_t i = 0; i < blue_.size(); ++i) identity_ = identity_ && blue_[i] == i;
        return;
    }
    const std::uint32_t perByte = 8 / bits_;
    const std::uint32_t indexMask = (1u << bits_) - 1;
    for (std::uint32_t byte = 0; byte < 256; ++byte)
        for (std::uint32_t p = 0; p < perByte; ++p)
            groups_[byte][p] = blue_[(byte >> (8 - bits_ * (p + 1))) & indexMask];
}

void PaletteRows::operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
    switch (bits_) {
        case 1: expand<8>(groups_, row, width, out); break;
        case 2: expand<4>(groups_, row, width, out); break;
        case 4: expand<2>(groups_, row, width, out); break;
        default:
            if (identity_) std::memcpy(out, row, width);
            else lookUp(blue_, row, width, out);
            break;
    }
}

}  // namespace brenvik
