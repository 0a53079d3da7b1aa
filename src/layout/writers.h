// One writer per layout format, each from the shared model.
#pragma once

#include "layout/layout_model.h"
#include "layout/markup.h"

namespace brenvik::layout {

LayoutText pageXml(const LayoutModel& model);
LayoutText alto(const LayoutModel& model);
LayoutText hocr(const LayoutModel& model);
LayoutText tsv(const LayoutModel& model);

// "x,y x,y ..." as PAGE and ALTO write polygons.
void appendPoints(Sink& out, const Point* points, std::size_t count);

// Room for a model's text: about `perGlyph` bytes a glyph and a few hundred
// for each line.
std::size_t expectedSize(const LayoutModel& model, std::size_t perGlyph);

}  // namespace brenvik::layout
