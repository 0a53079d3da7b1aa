// Blocks and columns: the page cut into text blocks at its white gutters,
// before lines are cut, so that lines of neighbouring columns are never
// taken for one.
//
// A recursive X-Y cut that looks for columns first. A region's strips are
// its runs of inked rows; each strip's column mask says which columns hold
// its ink. Consecutive strips whose masks, taken together, leave a white
// gutter inside their ink (a run of blank columns at least `gutter` wide, or
// `shortGutter` for a group of fewer than `tallLines` lines, a strip counting
// as its height over `line` lines, at least one) form a columnar
// group, cut at its gutters into columns, each cut again in turn; the strips
// in between (headings, single-column passages) form blocks of their own.
// So a title or a passage across the columns splits the page above and
// below it, and columns are found inside a region wherever they begin.
// Blocks come in reading order: a group's columns left to right, groups top
// to bottom. Dust in a gutter does not close it: a run of ink at most
// `speck` columns wide with blank columns on either side at least half a
// gutter wide is passed over.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/ink_bits.h"
#include "robust/page_box.h"

namespace brenvik::robust {

struct BlockSettings {
    std::int32_t gutter = 1;       // narrowest gutter of a tall group
    std::int32_t shortGutter = 1;  // narrowest gutter of a short group
    std::int32_t line = 1;         // the rows of a line, roughly
    std::int32_t tallLines = 3;    // lines from which a group is tall
    std::int32_t speck = 0;        // widest run of ink a gutter ignores
};

// The text blocks of the page, in reading order, each the box of its ink;
// blocks without a glyph's centre are left out when glyphs are given.
std::vector<PageBox> findBlocks(const InkBits& bits, const BlockSettings& settings,
                                const Glyphs* glyphs = nullptr);

// The whole page as one block: the box of all its ink (none for a blank page).
std::vector<PageBox> wholePageBlock(const InkBits& bits);

}  // namespace brenvik::robust
