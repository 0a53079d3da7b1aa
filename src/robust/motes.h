// Motes: 8-connected components of ink below a size, removed in one pass
// over the rows. The components that stay are measured on the way (their
// boxes and areas), which is all the later steps need to know about glyphs.
//
// Components are found on runs of ink, two rows at a time, with a union-find
// over run labels; a finished component's label is dropped when its rows
// leave a window of a few rows, so the memory is that of the runs in the
// window, never a label per pixel. A component of fewer than minArea pixels
// is at most minArea - 1 rows tall, so it is known to be a mote before its
// first row leaves the window; its runs are cleared then.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/ink_bits.h"

namespace brenvik::robust {

// A component's box: columns left .. right - 1, rows top .. bottom - 1.
struct ComponentBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int64_t area = 0;  // ink pixels
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

// Where the robust segmentation's sizes came from.
enum class ScaleSource : std::uint8_t {
    glyphs,      // the glyph height measured on the page
    resolution,  // the resolution field (a page without glyphs to measure)
    none,        // neither: the sizes of 10-point type at 300 dpi
};

struct MoteReport {
    std::vector<ComponentBox> components;  // every component kept, in the order they end
    std::int64_t motes = 0;               // components removed
    std::int64_t motePixels = 0;          // their pixels
};

// Removes every component of fewer than minArea pixels (none when minArea <=
// 1) and reports the others.
MoteReport removeMotes(InkBits& bits, std::int32_t minArea);

// The median height of the components at least minHeight (and 2) rows tall
// and of at least minArea pixels, the page's glyph height (0 when there are
// none).
std::int32_t medianHeight(const std::vector<ComponentBox>& components, std::int64_t minArea,
                          std::int32_t minHeight);

// The letter-sized components (at least half of `glyphHeight` tall, at most
// tuning::kGlyphTallest glyph heights tall and tuning::kGlyphWidest wide),
// and those of them with another beside them on their line (nearestRight,
// within three glyph heights): the letters of words stand side by side, the
// fragments of show-through and dust mostly alone.
struct LettersBeside {
    std::int64_t letters = 0;
    std::int64_t beside = 0;
};
LettersBeside lettersBeside(const std::vector<ComponentBox>& components, std::int32_t glyphHeight);

// The page's glyph height from its components, whatever its resolution: the
// median height of the letter-sized components weighted by their ink (so
// that text outweighs dust, however many specks there are), those of at
// least minArea pixels and 2 rows, neither longer than a fifth of the page
// nor far longer than they are wide or tall (rules, frames, pictures). 0
// when there are none.
std::int32_t inkWeightedGlyphHeight(const std::vector<ComponentBox>& components, std::int64_t minArea,
                                    std::int32_t width, std::int32_t height);

// The smallest area a component keeps at `dotsPerMeter` (the header's
// biXPelsPerMeter; 300 dpi when 0 or beyond reason): 6 pixels at 300 dpi,
// scaled with the square of the resolution, at least 2.
std::int32_t moteArea(std::int32_t dotsPerMeter);

// The resolution the header gives in dots per inch, 300 when it gives none or
// one beyond reason (below 50 or above 2400).
double dotsPerInch(std::int32_t dotsPerMeter);

// Whether the header gives a resolution within reason (50 to 2400 dpi).
bool resolutionKnown(std::int32_t dotsPerMeter);

}  // namespace brenvik::robust
