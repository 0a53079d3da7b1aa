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
inline void appendPoints(Sink& out, const Point* points, std::size_t count) { out.points(points, count); }
// The same of an outline; those that are a box's corners (every outline of
// a page that is not turned) with each of their four numbers made once.
inline void appendOutline(Sink& out, const Quad& quad) {
    if (quad[0].y == quad[1].y && quad[1].x == quad[2].x && quad[2].y == quad[3].y && quad[3].x == quad[0].x)
        out.corners(quad[0].x, quad[0].y, quad[2].x, quad[2].y);
    else
        appendPoints(out, quad.data(), quad.size());
}

// Room for a model's text: about `perGlyph` bytes a glyph and a few hundred
// for each line.
std::size_t expectedSize(const LayoutModel& model, std::size_t perGlyph);

}  // namespace brenvik::layout
