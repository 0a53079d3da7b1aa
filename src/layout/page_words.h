// The words and glyphs of a page's lines: every character's full box (its
// columns and the rows its ink covers within the line) and the characters
// grouped into words at the line's word spaces, in the picture coordinates of
// the page that was cut (the level page in robust mode).
//
// Both modes use one gap rule, line by line. The gaps between neighbouring
// characters are split in two by Otsu's rule (the split that leaves the two
// groups' values closest to their means); when the wider group stands
// clearly apart (its mean at least kSpaceContrast times the narrower's, and
// its narrowest gap at least kMinWordSpaceShare of the line's typical glyph
// height), its gaps are the word spaces. Otherwise the line is one word, or
// every gap of at least kWordSpaceShare of that height ends a word (a line
// whose gaps are all alike: one word, or words of one letter each). The
// typical glyph height is the median height of the characters' boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "api/page.h"
#include "layout/glyph_boxes.h"

namespace brenvik {

// The share of a line's typical glyph height from which a gap is a word
// space in a line whose gaps do not fall into two groups: the space of
// common text faces is a quarter to a third of the em, their glyphs' median
// height (x-height to cap height) about half to two thirds of it, and the
// gaps within a word a tenth of the em or less.
inline constexpr double kWordSpaceShare = 0.5;
// The narrowest word space, as a share of that height, when the gaps do fall
// into two groups: a little under the narrowest space of a justified line.
inline constexpr double kMinWordSpaceShare = 0.2;
// How much wider than the gaps within words the word spaces are on average:
// about three times in common faces; less and the two groups are one.
inline constexpr double kSpaceContrast = 1.8;
// The narrowest gap taken as a word space, whatever the line's size: gaps of
// a pixel or two are where a scan split a glyph.
inline constexpr std::int32_t kMinWordSpace = 3;

// The lines of page->layout(), in its order, worked out anew (Page::glyphs()
// keeps them, worked out once).
std::vector<LineGlyphs> pageGlyphs(const Page& page);

}  // namespace brenvik
