// The overlay: a page's cuts drawn over the page, for looking at them at a
// glance. The page is dimmed, the rows of each line are tinted (alternately
// blue and amber, so that neighbouring lines stand apart) and each character
// is outlined in red, one pixel inside its box. Rows run top first, as the
// picture is displayed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/layout.h"

namespace kaltrop {

using Rgb = std::array<std::uint8_t, 3>;  // red, green, blue

// The colours: a page pixel of value v outside every line is dim(v) in gray;
// inside line i it is dim(v) times kBandTints[i % 2] / 255 per channel,
// rounded; the outline of a character box is kBoxColour.
inline constexpr std::array<Rgb, 2> kBandTints = {{{168, 204, 255}, {255, 212, 150}}};
inline constexpr Rgb kBoxColour = {220, 20, 60};
inline constexpr std::uint8_t dim(std::uint8_t v) { return static_cast<std::uint8_t>((v + 256) / 2); }

struct RgbImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows top first, 3 bytes per pixel: red, green, blue

    Rgb at(std::int32_t x, std::int32_t y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

// Draws the overlay of a page held in stored row order (`topDown`: stored
// row 0 is the top of the picture) with its cuts `lines`.
RgbImage renderOverlay(brenvik::PixelView page, bool topDown, const std::vector<brenvik::LineLayout>& lines);

// Whether this build encodes PNG; without it every overlay is a BMP file.
bool pngAvailable();
// The overlay's name in a batch folder: overlay.png, or overlay.bmp.
std::string defaultOverlayName();

// A PNG file of the image (only where pngAvailable()).
std::vector<std::uint8_t> encodePng(const RgbImage& image);
// A 24-bit colour BMP file of the image: bottom-up rows, blue first.
std::vector<std::uint8_t> encodeColourBmp(const RgbImage& image);

// Writes the image to `path`: a BMP file when the name ends in .bmp or the
// build has no PNG, else a PNG file. Checked as the pieces are: an output
// Error, no partial file.
void writeOverlay(const std::string& path, const RgbImage& image);

}  // namespace kaltrop
