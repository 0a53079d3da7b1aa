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

#include "robust/ink_bits.h"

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

// The smallest area a component keeps at `dotsPerMeter` (the header's
// biXPelsPerMeter; 300 dpi when 0 or beyond reason): 6 pixels at 300 dpi,
// scaled with the square of the resolution, at least 2.
std::int32_t moteArea(std::int32_t dotsPerMeter);

// The resolution the header gives in dots per inch, 300 when it gives none or
// one beyond reason (below 50 or above 2400).
double dotsPerInch(std::int32_t dotsPerMeter);

}  // namespace brenvik::robust
