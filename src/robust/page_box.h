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

// The centres of the page's glyphs (components of a glyph's size), to tell
// text from dust: a block or a line with none is not text.
class GlyphCentres {
public:
    struct Point {
        std::int32_t x;
        std::int32_t y;
    };
    GlyphCentres() = default;
    explicit GlyphCentres(std::vector<Point> points);
    // The glyph centres inside the box.
    std::int32_t count(const PageBox& box) const;
    bool empty() const { return points_.empty(); }

private:
    std::vector<Point> points_;  // by row
};

}  // namespace robust
}  // namespace brenvik
