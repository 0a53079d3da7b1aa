// A line's glyphs and words, as pageGlyphs (layout/page_words.h) finds them.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/page_box.h"

namespace brenvik {

struct WordBox {
    std::int32_t first = 0;  // the word's characters: first .. end - 1 of its line
    std::int32_t end = 0;
    PageBox box;             // the union of its characters' boxes
};

struct LineGlyphs {
    PageBox box;                       // the union of its characters' boxes (the line's ink)
    std::int32_t block = 0;            // the text block it belongs to (0 in exact mode)
    std::int32_t baseline = 0;         // the row its glyphs stand on: the median bottom edge of its characters
    std::vector<PageBox> characters;   // each character's columns and rows, left to right
    std::vector<WordBox> words;        // left to right
};

}  // namespace brenvik
