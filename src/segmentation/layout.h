// The cuts of a page: its text lines and, within each, its characters,
// exactly the bounds the piece files are cut from.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/ink_plane.h"
#include "segmentation/profiles.h"

namespace brenvik {

struct LineLayout {
    RunBounds rows;                       // stored rows start .. end - 1
    std::vector<RunBounds> characters;    // columns of the line's characters, left to right
    friend bool operator==(const LineLayout&, const LineLayout&) = default;
};

// Every run of inked rows (lineBounds), each with the characters of the line
// image cut at those rows (charBounds of the slice).
std::vector<LineLayout> pageLayout(PixelView page);
// The same cuts from a packed page's ink: those of its pixels.
std::vector<LineLayout> pageLayout(const InkPlane& page);

}  // namespace brenvik
