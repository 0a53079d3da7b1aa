// Rules and frames: long thin runs of ink, horizontal (underlines, table
// rules, the tops and bottoms of boxes) and vertical (table columns, the
// sides of boxes, the shadow at a page's edge), set aside before lines are
// cut, so that they neither join lines nor become lines of their own.
//
// A horizontal rule is a run of at least minHorizontal inked pixels in a row,
// a vertical one a run of at least minVertical inked pixels in a column; the
// page must be level first. Runs are taken loosely: across two rows (two
// columns) at once, for a rule that steps by one, and across gaps of up to 2
// pixels, for a thin rule that a threshold broke into dashes. With each rule goes its fringe: the pixels just
// beside it whose other neighbour across the rule's direction is paper (the
// ragged edge of a scanned or rotated rule), never a stroke that crosses it.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/ink_bits.h"
#include "robust/page_box.h"

namespace brenvik::robust {

using Box = PageBox;

struct RuleReport {
    std::vector<Box> rules;      // the rules found, as boxes of the runs that touch
    std::int64_t pixels = 0;     // ink cleared, fringes included
};

// Clears every rule and its fringe from `bits`. A length of 0 finds none in
// that direction.
RuleReport removeRules(InkBits& bits, std::int32_t minHorizontal, std::int32_t minVertical);

// A scanner's shadow along the edges of the scan: from each edge inward, the
// columns (rows) where at least 40% of the pixels are ink, and after them
// those with ink on at least 1 pixel in 50, up to `fringe` more; all cleared, unless the dark
// stretch runs past 15% of the page (then it is not a shadow). Returns the
// pixels cleared.
std::int64_t clearEdgeShadows(InkBits& bits, std::int32_t fringe);

}  // namespace brenvik::robust
