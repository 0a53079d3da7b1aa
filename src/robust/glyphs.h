// The page's glyphs: components of a glyph's size, as boxes on the level
// page. They tell text from dust (a block or a line without a glyph's centre
// is not text), mark the rows of lines (a row a glyph covers is a row of a
// line however little ink it holds), give the columns the X-Y cut works on
// and the spaces between words.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/page_box.h"

namespace brenvik::robust {

// For every box, the nearest box to its right on the same line: one that
// starts at most `reach` columns after its right edge (or overlaps it by at
// most a fifth of a glyph), whose middle lies further right and whose rows
// overlap at least half of the shorter one's; boxes are sought in their band
// of rows (`glyphHeight` each) and the bands beside it. `none` when there
// is no such box.
struct Neighbour {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t index = none;
    std::int32_t gap = 0;  // columns between the two, 0 when they overlap
};
std::vector<Neighbour> nearestRight(const std::vector<PageBox>& boxes, std::int32_t glyphHeight, std::int32_t reach);

class Glyphs {
public:
    Glyphs() = default;
    // `glyphHeight` is the page's typical glyph height. Glyphs taller than
    // `tallest` are counted but cover no rows (two lines whose glyphs touch
    // make one such component).
    Glyphs(std::vector<PageBox> boxes, std::int32_t glyphHeight, std::int32_t tallest);

    const std::vector<PageBox>& boxes() const { return boxes_; }
    // The columns between glyph i and the nearest glyph to its right on the
    // same line (within three glyph heights), -1 when there is none.
    std::int32_t spaceAfter(std::size_t i) const { return spaces_[i]; }

    // The glyphs whose centre lies inside the box; the last of them in
    // `last` when given and there is one.
    std::int32_t count(const PageBox& box, PageBox* last = nullptr) const;
    // The glyphs whose centre lies inside the box, by the row of their centre.
    std::vector<PageBox> inside(const PageBox& box) const;
    // Marks in `rows` (one entry per row of the block, from its top) the rows
    // that the block's glyphs (those centred in it) cover.
    void cover(const PageBox& block, std::vector<char>& rows) const;

private:
    std::vector<PageBox> boxes_;         // by the row of their centre
    std::vector<std::int32_t> spaces_;   // per box
    std::int32_t tallest_ = 0;
};

}  // namespace brenvik::robust
