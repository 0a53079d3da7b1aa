#include "segmentation/layout.h"

namespace brenvik {

std::vector<LineLayout> pageLayout(PixelView page) {
    std::vector<LineLayout> layout;
    for (const RunBounds& rows : lineBounds(page))
        layout.push_back({rows, charBounds(page.rows(rows.start, rows.end))});
    return layout;
}

}  // namespace brenvik
