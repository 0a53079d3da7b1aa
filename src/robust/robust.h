// The robust segmentation: the cuts of a real scan (motes, skew, rules and
// frames, columns, lines a threshold broke), beside the exact one, which it
// leaves as it is.
//
// In robust mode a pixel is ink when its value is below a threshold: Otsu's
// split of the page's gray levels unless one is given, so a gray scan is
// thresholded as a scanner would, and a bilevel page (0 and 255) reads as in
// the exact mode. Then, in this order:
//  1. a scanner's shadow along the edges of the scan is cleared;
//  2. the glyph height is measured on the page and motes, 8-connected
//     components of fewer than moteArea pixels (from the glyph height; the
//     resolution field only on a page without glyphs), are removed; a page
//     whose marks are smaller than any print has no lines;
//  3. the skew (within +-maxSkewDegrees) is found from the glyphs' baselines
//     with its confidence, and the page rotated level about its centre
//     unless the skew lies beyond the limit or too little of the page agrees;
//  4. pictures and drawings are set aside as figures (cleared), rules and
//     frames (long horizontal and vertical runs) as rules;
//  5. the page is cut into blocks at its white gutters (an X-Y cut that
//     looks for columns first);
//  6. each block is cut into lines, runs of inked rows across its columns,
//     fragments merged into their neighbours, each line widened to the dots,
//     accents and tails just above and below it;
//  7. each line is cut into characters by the exact character rule.
// Lines are numbered in reading order: blocks as the cut orders them (a
// group's columns left to right, groups top to bottom), lines top to bottom.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "robust/deskew.h"
#include "bitmap/ink_bits.h"
#include "robust/motes.h"
#include "robust/page_box.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"

namespace brenvik {

struct RobustOptions {
    std::int32_t threshold = 0;    // ink: value < threshold (1 .. 256); 0: Otsu's
    std::int32_t moteArea = -1;   // motes: fewer pixels than this; -1: from the page's glyphs; 0: none
    double maxSkewDegrees = 5.0;   // the skew searched (0 .. 15); 0: no deskew
    bool clearEdgeShadows = true;
    bool removeRules = true;
    bool splitColumns = true;
    bool mergeFragments = true;
};

struct RobustLine {
    PageBox box;                          // the block's columns, the line's rows, in the deskewed picture
    std::int32_t block = 0;               // index into RobustLayout::blocks
    RunBounds rows{};                     // the line's stored rows of the cleaned page
    std::vector<RunBounds> characters;    // columns counted from box.left, left to right
};

struct RobustLayout {
    double angle = 0;                     // the skew found, degrees, counter-clockwise as displayed
    double centreX = 0;                   // the centre of the rotation by -angle that levelled the page,
    double centreY = 0;                   //   in picture coordinates (the middle of the page)
    std::int32_t threshold = 0;           // the threshold used: ink was value < threshold
    std::int32_t moteArea = 0;           // the mote size used
    std::int32_t glyphHeight = 0;         // the median height of the glyphs (components), in pixels
    std::int32_t lineHeight = 0;          // the typical line's height, in pixels
    std::int64_t motes = 0;              // motes removed
    // Where the sizes came from: the glyph height measured on the page, or,
    // on a page without glyphs to measure, the resolution field (or, without
    // one, 300 dpi).
    robust::ScaleSource scale = robust::ScaleSource::glyphs;
    // The skew: the angle the page's lines give (which may be beyond the
    // limit), how much of the page agrees with it (0 .. 1), and why it was
    // not applied (`angle` is then 0).
    double skewFound = 0;
    double skewConfidence = 0;
    robust::SkewStop skewStopped = robust::SkewStop::none;
    // The cleaned, deskewed page, one bit per pixel in picture order (rows
    // from the top), paper where the rotation uncovers; cleanedPage makes
    // its pixels. `header` is the input's, with the sizes of the page as a
    // file.
    BitmapHeader header{};
    InkBits cleaned;
    std::vector<PageBox> blocks;          // in reading order
    std::vector<PageBox> rules;           // the rules and frames set aside
    std::vector<PageBox> figures;         // pictures and drawings set aside (cleared), top to bottom
    std::vector<RobustLine> lines;        // in reading order
};

// The robust cuts of a page held as `page` (stored order) under `header`
// (its orientation and resolution; its sizes are not used). Throws an
// argument Error for options out of range or a view without pixels, a
// memory Error for a page beyond the address space.
RobustLayout robustLayout(PixelView page, const BitmapHeader& header, const RobustOptions& options = {});

// The cleaned, deskewed page as pixels: bilevel (ink 0, paper 255), the
// input's size and stored order.
BitmapImage cleanedPage(const RobustLayout& layout);

// Writes prefix + "Line_<i>.bmp" for every line of the layout, in its order:
// the line's rows across its block's columns, from the cleaned page; each
// followed by prefix + "line <i>_ char<j>.bmp" for its characters, cut from
// the line piece as the exact segmentation cuts them. Files are checked and
// failures thrown as segmentImage does. Returns the last line's index (-1:
// none).
std::int32_t writeRobustPieces(const RobustLayout& layout, std::string_view prefix, Echo echo);

}  // namespace brenvik
