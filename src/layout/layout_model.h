// What every layout writer writes: the page, its regions in reading order,
// their lines with words and glyphs, and the turn that takes a box of the
// page that was cut to a polygon of the scan.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/page.h"
#include "layout/page_words.h"

namespace brenvik::layout {

// How far every box of a turned page is grown on each side before it is
// turned back: the page was levelled by three shears of whole pixels, each
// of which may put a pixel up to half a pixel from where an exact turn
// would, so ink may lie that much outside the level box's turned corners.
inline constexpr double kTurnMargin = 1.0;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
using Quad = std::array<Point, 4>;  // top-left, top-right, bottom-right, bottom-left as cut

struct Region {
    std::int32_t index = 0;              // the block's index
    PageBox box;                         // the block, grown to hold its lines
    std::vector<std::size_t> lines;      // indices into LayoutModel::lines, in reading order
};

class LayoutModel {
public:
    // `glyphs`: pageGlyphs(page), which must outlive the model.
    LayoutModel(const Page& page, const std::vector<LineGlyphs>& glyphs, std::string_view imageName);

    std::string_view imageName;
    std::int32_t width = 0;
    std::int32_t height = 0;
    PageSource source;
    std::int64_t fileTime = 0;  // Page::fileTime(): the layout's time of making and of last change
    bool robust = false;
    double angle = 0;  // degrees counter-clockwise as displayed: the skew of the scan's text
    const std::vector<LineGlyphs>& lines;
    std::vector<Region> regions;

    // Whether the boxes are turned to reach the scan (a skewed robust page);
    // else the page that was cut is the scan and a box its own outline.
    bool turned() const { return robust && angle != 0; }

    // A box of the page that was cut as the quadrilateral it covers on the
    // scan, its corners rounded outward and kept on the page; on a page that
    // is not turned, the box's own corners.
    Quad outline(const PageBox& box) const { return turned() ? turnedOutline(box) : corners(box); }
    // The box that holds the outline.
    PageBox bounds(const PageBox& box) const;
    static Quad corners(const PageBox& box) {
        return {Point{box.left, box.top}, Point{box.right, box.top}, Point{box.right, box.bottom}, Point{box.left, box.bottom}};
    }
    // The outlines and bounds of glyph `j` and word `w` of line `line`: on a
    // turned page turned once, when the model is made, for every format.
    Quad glyphOutline(std::size_t line, std::size_t j) const {
        return turned() ? turnedOutlines_[line][j] : corners(lines[line].characters[j]);
    }
    Quad wordOutline(std::size_t line, std::size_t w) const {
        return turned() ? turnedOutlines_[line][lines[line].characters.size() + w] : corners(lines[line].words[w].box);
    }
    PageBox glyphBounds(std::size_t line, std::size_t j) const;
    PageBox wordBounds(std::size_t line, std::size_t w) const;
    // A line's baseline on the scan: from its left to its right edge on the
    // row its glyphs stand on.
    std::array<Point, 2> baseline(const LineGlyphs& line) const;

private:
    double centreX_ = 0;
    double centreY_ = 0;
    double cosine_ = 1;
    double sine_ = 0;
    // On a turned page, each line's glyphs' outlines, then its words'.
    std::vector<std::vector<Quad>> turnedOutlines_;
    void toScan(double x, double y, double& sx, double& sy) const;
    Quad turnedOutline(const PageBox& box) const;
};

inline PageBox boundsOf(const Quad& quad) {
    PageBox box{quad[0].x, quad[0].y, quad[0].x, quad[0].y};
    for (const Point& p : quad) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

inline PageBox LayoutModel::bounds(const PageBox& box) const { return turned() ? boundsOf(turnedOutline(box)) : box; }

inline PageBox LayoutModel::glyphBounds(std::size_t line, std::size_t j) const {
    return turned() ? boundsOf(turnedOutlines_[line][j]) : lines[line].characters[j];
}

inline PageBox LayoutModel::wordBounds(std::size_t line, std::size_t w) const {
    return turned() ? boundsOf(turnedOutlines_[line][lines[line].characters.size() + w]) : lines[line].words[w].box;
}

}  // namespace brenvik::layout
