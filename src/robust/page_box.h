// A rectangle of a picture in picture coordinates: columns from the left
// edge, rows from the top edge as displayed, right and bottom exclusive.
#pragma once

#include <cstdint>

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

}  // namespace brenvik
