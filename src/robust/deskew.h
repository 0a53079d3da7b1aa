// Skew: the angle of the text lines, found from the glyphs' boxes, and the
// rotation that levels them.
//
// Angles are in degrees, counter-clockwise as the picture is displayed: a
// page skewed by +1 has lines that rise to the right. Deskewing a page skewed
// by angle rotates it by -angle about the centre of rotation.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/ink_bits.h"
#include "robust/motes.h"

namespace brenvik::robust {

// Why a skew found was not applied.
enum class SkewStop : std::uint8_t {
    none,        // applied (or no skew to look for)
    limit,       // the text's lines slope beyond the limit searched: turning by the limit would not level them
    confidence,  // too little of the page agrees on one angle
};

struct SkewEstimate {
    double degrees = 0;     // the rotation to level the page by (0 when stopped)
    double found = 0;       // the angle the evidence gives, which may lie beyond the limit
    double confidence = 0;  // how much of the page agrees with it, 0 .. 1
    SkewStop stopped = SkewStop::none;
};

// The skew of the page's text from its glyphs' baselines: glyphs linked into
// chains along their lines, each long chain voting the slope of its
// baseline, weighted by its length, up to 30 degrees either way; each strip
// of the page's width (kSkewStripGlyphs) takes the weighted median of the
// votes across it, the median of the strips' angles picks the angle and the
// weighted median of the votes within kSkewAgreement of it places it; the
// confidence is the weight of the votes that agree, the mean over the
// strips. When the median lies beyond +-maxDegrees nothing is
// turned (stopped by the limit), nor when the confidence is under
// kLeastSkewConfidence. Pages with too few chains fall back to the
// projection below, within the limit; the confidence then is how far its
// best profile stands out of the median one, and a best angle at the very
// limit stops there too.
SkewEstimate findSkew(const std::vector<ComponentBox>& components, std::int32_t width, std::int32_t height,
                      double maxDegrees, std::int32_t glyphHeight);

// The angle within +-maxDegrees at which the glyph boxes line up best: their
// vertical extents, turned about the page's centre, projected on the rows,
// give the profile of largest sum of squares (the sharpest lines). Glyphs
// are the components between 0.4 and 3 times `glyphHeight` tall and at most
// 10 times as wide; with fewer than 8 of them the angle is 0. findSkew's
// degrees.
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
