// Lines within blocks: runs of inked rows across a block's columns, with
// fragments merged into their neighbours, and the characters of each line.
//
// When the page's glyphs are given, a row of a block is inked when one of
// the block's glyphs covers it or when it holds more than `moteRow` pixels
// of ink, and more than one pixel in `moteShare` of the block's width: dust
// between lines neither joins them nor makes lines of its own,
// while the thin ends of glyphs (the tips of ascenders) still count.
//
// The page's typical line is the median height of the bands at least half a
// glyph tall, over all blocks. A band thinner than `fragment` times the
// typical line (the dot of an i, an accent, the top of a line that a
// threshold broke) is a fragment: fragments are merged, nearest gap first,
// into the band above or below them in the same block when the gap is at
// most `reach` times the typical line. Two bands that are not fragments are
// never merged, and no merge makes a band taller than 1.5 times the larger of
// the typical line and its parts. A fragment that nothing takes and that is
// thinner than `noise` times the typical line (dust, what a rule left) is
// dropped, and so is a band without a glyph's centre (when glyphs are given)
// or with one glyph's centre only and fewer than `loneGlyphBand` rows (with
// the ink in its glyph's columns just above and below it that ends within
// `markReach` rows, up to `loneGlyphMarks` rows of it: a digit's broken-off
// tail) or a glyph more than `loneGlyphSlender` times as tall as it is wide, or whose
// glyph's box is under `loneGlyphInk` ink, or whose glyph is lower than
// `loneGlyphStroke` rows and covers under `loneGlyphRows` of the band's rows
// (the rest other ink's: a drawing's stroke running through), and so is a
// band of several glyphs all lower than `lineLeastGlyph` rows, or of at
// least `strokeBandLeast` glyphs at least `strokeBandShare` of them straight
// strokes (their ink, but for `strokeOffInk` of it, within `strokeTolerance`
// columns of a diagonal of their box: a drawing's ticks or field of
// segments), unless its top and bottom are
// within `loneGlyphCell` rows of a line's in another block (a table's row
// cut into cells, one cell a letter or a digit alone).
// A band `tall` times the typical line or more (two lines whose descenders
// and ascenders touch) is split at its emptiest row, when that row holds at
// most `valley` times the band's median row of ink and leaves two parts at
// least `part` times the typical line high; both parts are split again the
// same way (three lines that touch).
// Each band then reaches to the ink just above and below it (`markReach`,
// `markGap`), never into the band beside it; a block's first and last bands
// may reach past the block's edges (its glyphs' rows: a superscript that a
// rule above took its top with), up to the nearest block over and under it
// whose columns meet its own.
// A run of touching bands at least `curlTall` rows tall whose glyphs lie in
// lines that drift from row to row across the block (a curled edge bends
// them), where a band holds at least `curlLeastGlyphs` glyphs of two of those
// lines and one of them drifts by at least `curlDrift` rows, is cut into those
// lines, followed strip by strip (`curlStrip` columns) along the centres of
// their glyphs of about the glyph height; their boxes may overlap in rows,
// each holding its own glyphs and at most half of another line's.
#pragma once

#include <cstdint>
#include <vector>

#include "robust/glyphs.h"
#include "bitmap/ink_bits.h"
#include "robust/page_box.h"
#include "segmentation/profiles.h"

namespace brenvik::robust {

struct LineSettings {
    bool mergeFragments = true;
    double fragment = 0.35;
    double reach = 0.5;
    double noise = 0.2;
    bool splitTouching = true;     // split bands of two lines whose glyphs touch:
    double tall = 1.7;             //   bands this many typical lines high,
    double part = 0.6;             //   into parts at least this many typical lines high,
    double valley = 0.3;           //   at a row with at most this share of the band's median row
    std::int32_t glyphHeight = 0;  // bands below half of it do not count towards the typical line
    std::int32_t moteRow = 0;     // the ink a row may hold outside glyphs and still be blank,
    std::int32_t moteShare = 0;   // and the share of the block's width it may hold (1 / moteShare; 0: none)
    std::int32_t markReach = 0;   // a line reaches by at most this many rows to the marks above and below
    std::int32_t markGap = 0;     //   it (dots, accents, tails) across blank runs of at most this many rows
    std::int32_t loneGlyphBand = 0;  // a band of one glyph (when glyphs are given) lower than this is dust,
    std::int32_t loneGlyphMarks = 0;    //   its own marks above and below counted up to this many rows,
    std::int32_t loneGlyphSlender = 0;  //   and so is one whose glyph is more than this many times as tall as wide
    double loneGlyphInk = 0;            //   or whose glyph's box holds under this share of ink,
    std::int32_t loneGlyphStroke = 0;   //   or whose glyph is lower than this
    double loneGlyphRows = 0;           //   and covers under this share of the band's rows,
    std::int32_t lineLeastGlyph = 0;    // a band of glyphs all lower than this is dust too,
    std::int32_t strokeBandLeast = 0;   // a band of at least this many glyphs (0: never)
    double strokeBandShare = 0;         //   at least this share of them straight strokes
    std::int32_t strokeTolerance = 0;   //   (their ink within this many columns of a diagonal of their box
    double strokeOffInk = 0;            //   but for this share of it) is dust too,
    std::int32_t loneGlyphCell = -1;    //   unless it lines up with a line of another block within this
                                        //   many rows, top and bottom (-1: never)
    std::int32_t curlStrip = 0;        // lines bent by a curled edge (when glyphs are given) are followed
                                       //   in strips of this many columns (0: never),
    std::int32_t curlTall = 0;         //   in runs of touching bands at least this many rows tall,
    std::int32_t curlTallest = 0;      //   by their glyphs at most this many rows tall,
    std::int32_t curlCoreLow = 0;      //   chained by those of this many rows
    std::int32_t curlCoreHigh = 0;     //   up to this many (the others join the nearest line),
    std::int32_t curlRowGap = 0;       //   a strip's glyphs in rows apart where their centres are further apart,
    std::int32_t curlLink = 0;         //   a row continuing a line within this many rows of its last row,
    std::int32_t curlLeastGlyphs = 0;  //   where a band holds at least this many glyphs of two lines
    std::int32_t curlDrift = 0;        //   and a line's rows drift by at least this many rows across the block
};

struct BlockLine {
    std::size_t block;                   // index into the blocks
    std::int32_t top;                    // rows top .. bottom - 1 of the picture
    std::int32_t bottom;
    std::vector<RunBounds> characters;   // columns counted from the block's left edge
};

// The lines of every block, blocks in their order, each block's lines top to
// bottom. A line's characters are the runs of inked columns of the line's
// rows across its block's columns, less one that starts at the block's last
// column: the character rule of the exact segmentation, applied to the line
// piece.
std::vector<BlockLine> findLines(const InkBits& bits, const std::vector<PageBox>& blocks,
                                 const LineSettings& settings, const Glyphs* glyphs = nullptr);

// The typical line height findLines worked with, for the bands given.
std::int32_t typicalLineHeight(const std::vector<std::int32_t>& bandHeights, std::int32_t glyphHeight);

}  // namespace brenvik::robust
