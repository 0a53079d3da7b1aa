// The overlay: a page's cuts drawn over the page, for looking at them at a
// glance. The page is dimmed, the rows of each line are tinted (alternately
// blue and amber, so that neighbouring lines stand apart) and each character
// is outlined in red, one pixel inside its box. Rows run top first, as the
// picture is displayed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "robust/page_box.h"
#include "segmentation/layout.h"

namespace brenvik {

class Page;  // api/page.h

using Rgb = std::array<std::uint8_t, 3>;  // red, green, blue

// The colours. The page's gray values are shown in kLevels steps: value v as
// shown(v) = round(round(v * (kLevels - 1) / 255) * 255 / (kLevels - 1)). A
// pixel outside every line is dim(shown(v)) in gray; inside line i it is that
// times kBandTints[i % 2] / 255 per channel, rounded; the outline of a
// character box is kBoxColour. So every overlay fits a palette of 256 colours.
inline constexpr int kLevels = 85;
inline constexpr std::array<Rgb, 2> kBandTints = {{{168, 204, 255}, {255, 212, 150}}};
inline constexpr Rgb kBoxColour = {220, 20, 60};
inline constexpr int shown(int v) { return ((v * (kLevels - 1) + 127) / 255 * 255 + (kLevels - 1) / 2) / (kLevels - 1); }
inline constexpr int dim(int v) { return (v + 256) / 2; }

// The overlay as a palette image: each pixel an index into `palette`.
struct Overlay {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Rgb> palette;          // at most 256 colours
    std::vector<std::uint8_t> pixels;  // rows top first, one index per pixel

    Rgb at(std::int32_t x, std::int32_t y) const {
        return palette[pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]];
    }
};

// Draws the overlay of a page held in stored row order (`topDown`: stored
// row 0 is the top of the picture) with its cuts `lines`, one picture row at
// a time: no buffer for the whole overlay is needed. Borrows the page and the
// cuts. Without `boxes` every line spans the page's width; with them (one per
// line, in picture coordinates) line i is tinted across the columns of
// boxes[i] only and its characters' columns count from that box's left.
class OverlayPainter {
public:
    OverlayPainter(brenvik::PixelView page, bool topDown, const std::vector<brenvik::LineLayout>& lines,
                   std::span<const brenvik::PageBox> boxes = {});

    std::int32_t width() const { return page_.width; }
    std::int32_t height() const { return page_.height; }
    const std::vector<Rgb>& palette() const { return palette_; }
    // The palette indices of the picture's row y (0: the top), width() of them.
    void row(std::int32_t y, std::uint8_t* out) const;

private:
    brenvik::PixelView page_;
    bool topDown_;
    const std::vector<brenvik::LineLayout>& lines_;
    std::span<const brenvik::PageBox> boxes_;
    std::vector<Rgb> palette_;
    std::array<std::array<std::uint8_t, 256>, 3> indices_{};  // outside lines, band 0, band 1
    // The lines over each stored row: rowLines_[rowStart_[r] .. rowStart_[r + 1]).
    std::vector<std::size_t> rowStart_;
    std::vector<std::int32_t> rowLines_;
};

// The whole overlay in memory.
Overlay renderOverlay(const OverlayPainter& painter);

// Whether this build encodes PNG (the builds that read PNG pages); without it
// every overlay is a BMP file.
bool pngAvailable();
// Whether `path` ends in .bmp, in any case: the name of a BMP overlay.
bool endsWithBmp(const std::string& path);
// The overlay's name in a batch folder: overlay.png, or overlay.bmp.
std::string defaultOverlayName();

// A PNG file of the overlay, with its palette (only where pngAvailable()).
std::vector<std::uint8_t> encodePng(const OverlayPainter& painter);
// A 24-bit colour BMP file of the overlay: bottom-up rows, blue first.
std::vector<std::uint8_t> encodeColourBmp(const OverlayPainter& painter);

// Writes the overlay to `path`: a BMP file when the name ends in .bmp or the
// build has no PNG, else a PNG file. Checked as the pieces are: an output
// Error, no partial file.
void writeOverlay(const std::string& path, const OverlayPainter& painter);
// The same for a page and its cuts (a robust page's lines across their
// blocks' columns only).
void writeOverlay(const std::string& path, const Page& page);

}  // namespace brenvik
