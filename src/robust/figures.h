// Figures: photographs, halftones, drawings and diagrams, found from the
// page's large components and set aside as regions, so that no line is cut
// inside them; text beside them is cut as usual.
//
// A figure's seed is a component at least kFigureGlyphs glyphs tall and
// wide whose ink covers at least kFigureInk of its box: a photograph's
// blobs, a hatched or filled shape, a plot's curves with their axes. The
// frame of a table or of a listing is as large but nearly empty inside, and
// is left to the rules. Seeds whose boxes come within a glyph of each other
// join into one region, which then takes in every other component whose box
// lies mostly inside it (a photograph's specks, a drawing's loose strokes).
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/ink_bits.h"
#include "robust/motes.h"
#include "robust/page_box.h"

namespace brenvik::robust {

// The figure regions among `components`, boxes in the same coordinates, top
// to bottom.
std::vector<PageBox> findFigures(const std::vector<ComponentBox>& components, std::int32_t glyphHeight);

// Clears the ink inside each of `boxes`.
void clearBoxes(InkBits& bits, const std::vector<PageBox>& boxes);

}  // namespace brenvik::robust
