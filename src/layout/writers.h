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
// The same of a box's outline on the scan.
inline void appendOutline(Sink& out, const LayoutModel& model, const PageBox& box) {
    if (model.turned()) {
        const Quad quad = model.outline(box);
        appendPoints(out, quad.data(), quad.size());
    } else {
        out.corners(box.left, box.top, box.right, box.bottom);
    }
}

// Room for a model's text: about `perGlyph` bytes a glyph and a few hundred
// for each line.
std::size_t expectedSize(const LayoutModel& model, std::size_t perGlyph);

}  // namespace brenvik::layout
