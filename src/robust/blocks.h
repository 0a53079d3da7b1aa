// Blocks and columns: the page cut into text blocks at its white gutters,
// before lines are cut, so that lines of neighbouring columns are never
// taken for one.
//
// A recursive X-Y cut that looks for columns first, done on the glyphs'
// boxes (so that dust, rules and pictures neither close a gutter nor open
// one). A region's strips are its runs of rows that its glyphs cover; each
// strip's columns are those its glyphs span. Consecutive strips whose
// columns, taken together, leave a white gutter inside them (a run of
// columns no glyph spans, at least `gutter` wide, or `shortGutter` for a
// group of fewer than `tallLines` lines, a strip counting as its height over
// `line` lines, at least one; at least `spaces` times as wide as the median
// space between words in the group; and with glyphs on both sides of it in
// at least two of the group's lines and at least half of them) form a
// columnar group,
// cut at its gutters into
// columns, each cut again in turn; the strips in between (headings,
// single-column passages) form blocks of their own. So a title or a passage
// across the columns splits the page above and below it, and columns are
// found inside a region wherever they begin. Blocks come in reading order:
// a group's columns left to right, groups top to bottom; each block is the
// box of its glyphs widened by `margin` on either side (within its region).
//
// A search from a strip takes the following strips one at a time, each for a
// logarithm's cost in the strips and the widths of spaces (the word spaces
// counted by width for their median, the lines on either side of a gap
// summed by position), its columns united with the group's; it ends past
// tuning::kColumnLookahead strips with a gap but no gutter, so that every
// strip is taken by a bounded number of searches and the cut grows with the
// glyphs times a logarithm.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/glyphs.h"
#include "bitmap/ink_bits.h"
#include "robust/page_box.h"

namespace brenvik::robust {

struct BlockSettings {
    std::int32_t gutter = 1;       // narrowest gutter of a tall group
    std::int32_t shortGutter = 1;  // narrowest gutter of a short group
    std::int32_t line = 1;         // the rows of a line, roughly
    std::int32_t tallLines = 3;    // lines from which a group is tall
    std::int32_t margin = 0;       // columns a block reaches past its glyphs
    std::int32_t letterGap = 1;    // the narrowest gap between glyphs that counts as a word space
    double spaces = 0;             // a gutter is at least this many times the group's median word space
};

// The text blocks of a page of `width` x `height` pixels, from its glyphs.
std::vector<PageBox> findBlocks(const Glyphs& glyphs, std::int32_t width, std::int32_t height,
                                const BlockSettings& settings);

// The whole page as one block: the box of all its ink (none for a blank page).
std::vector<PageBox> wholePageBlock(const InkBits& bits);

}  // namespace brenvik::robust
