// A rectangle of a picture in picture coordinates: columns from the left
// edge, rows from the top edge as displayed, right and bottom exclusive.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvik {

struct PageBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    friend bool operator==(const PageBox&, const PageBox&) = default;
};

namespace robust {

// The page's glyphs (components of a glyph's size) as boxes on the level page,
// to tell text from dust: a block or a line without a glyph's centre is not
// text, and a row that a glyph covers is a row of a line however little ink
// it holds.
class Glyphs {
public:
    Glyphs() = default;
    // Glyphs taller than `tallest` are counted but cover no rows (two lines
    // whose glyphs touch make one such component).
    Glyphs(std::vector<PageBox> boxes, std::int32_t tallest);
    // The glyphs whose centre lies inside the box.
    std::int32_t count(const PageBox& box) const;
    // Marks in `rows` (one entry per row of the block, from its top) the rows
    // that the block's glyphs (those centred in it) cover.
    void cover(const PageBox& block, std::vector<char>& rows) const;
    const std::vector<PageBox>& boxes() const { return boxes_; }

private:
    std::vector<PageBox> boxes_;  // by the row of their centre
    std::int32_t tallest_ = 0;
};

}  // namespace robust
}  // namespace brenvik
