// Skew: the angle of the text lines, found from the glyphs' boxes, and the
// rotation that levels them.
//
// Angles are in degrees, counter-clockwise as the picture is displayed: a
// page skewed by +1 has lines that rise to the right. Deskewing a page skewed
// by angle rotates it by -angle about the centre of rotation.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/ink_bits.h"
#include "robust/motes.h"

namespace brenvik::robust {

// The angle within +-maxDegrees at which the glyph boxes line up best: their
// vertical extents, turned about the page's centre, projected on the rows,
// give the profile of largest sum of squares (the sharpest lines). Glyphs
// are the components between 0.4 and 3 times `glyphHeight` tall and at most
// 10 times as wide; with fewer than 8 of them the angle is 0.
double estimateSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                    double maxDegrees, std::int32_t glyphHeight);

// Rotates the picture by -degrees about (centreX, centreY) (picture
// coordinates: x from the left edge, y from the top edge, in pixels), so
// that a page skewed by `degrees` comes out level: every pixel p of the
// result is the pixel of the original nearest to the centre + R(p - centre),
// R the rotation by `degrees`, or paper where that falls outside. The
// rotation is three shears (rows, columns, rows) done in place with
// whole-word moves (one row of scratch, no copy of the page).
void rotateBits(InkBits& bits, double degrees, double centreX, double centreY);

}  // namespace brenvik::robust
