// The robust segmentation's tuning numbers, in one place, each with the
// reason for its value. Sizes are in glyph heights (the median height of the
// page's letter-sized components, measured on the page) unless they say
// otherwise; the resolution field of the file is only a hint.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvik::robust::tuning {

// ---- Scale

// Glyphs are told from dust by size before the glyph height is known: a
// component of at least this many motes' area counts towards the median.
inline constexpr std::int64_t kGlyphMotes = 3;
// A page whose glyph height is under this many pixels has no text worth
// cutting: its marks are show-through or dust (7-point type at 96 dpi is 7
// pixels; show-through a threshold made ink breaks into 5-pixel fragments
// at 300 dpi).
inline constexpr std::int32_t kGlyphLeastPixels = 6;
// ... nor a page where under this percentage of its letter-sized marks have
// another beside them on their line: the letters of words do (97% of them
// on clean text, 60% under an adaptive threshold's specks), fragments of
// show-through mostly stand alone (3% to 13% at 150 to 600 dpi, where they
// are 4 to 6 pixels tall, as tall as small type at 96 dpi).
inline constexpr std::int64_t kLeastBesidePercent = 30;
// Without glyphs to measure, those of 10-point text (x-height about 1/12 inch).
inline constexpr double kDefaultGlyphInches = 1.0 / 12;
// Motes: 6 pixels at 300 dpi (a speck of 0.2 mm), scaled with the square of
// the resolution.
inline constexpr double kMotePixelsAt300 = 6.0;
// The mote area from the page's own glyphs: this share of the glyph height
// squared (6 pixels for 10-point text at 300 dpi, whose median glyph is 20
// rows tall; the dot of an i is about 1/25 of it at any size, so it stays).
inline constexpr double kMoteGlyphShare = 1.0 / 64;

// Speckled paper: a page whose components under kSpeckGlyphShare of the
// glyph height squared (a glyph's dot, 1/16: 25 pixels for 10-point text at
// 300 dpi) outnumber its glyphs kSpecklePerGlyph times over has its paper
// speckled by the threshold (clean pages have fewer specks than glyphs;
// adaptively thresholded noise, 6 to 36 times as many); all specks of that
// size are motes there.
inline constexpr double kSpeckGlyphShare = 1.0 / 16;
inline constexpr std::int64_t kSpecklePerGlyph = 4;

// Dithered pages: when the first pass's single pixels outnumber the
// components left this many times over, the page is a dither's dots
// (dithered scans leave 14 to 440 per component, thresholds and adaptive
// thresholds at most 7), and its one-pixel gaps are bridged before the
// motes go, so that a light stroke drawn as dots stays a stroke.
inline constexpr std::int64_t kDitherSinglesPerComponent = 10;

// The first pass over motes removes single pixels only (components of fewer
// than this many), so that every glyph is measured whatever the resolution
// field says; the page's own mote area follows once its glyphs are known.
inline constexpr std::int32_t kFirstMoteArea = 2;
// The glyph height is the median height of the components at least this
// share of the ink-weighted scale tall: letters, not their dots or dust.
inline constexpr std::int32_t kGlyphScaleDivisor = 2;

// A scanner's shadow along the scan's edges is cleared this far in (inches,
// at the resolution field; 300 dpi without one): a tenth of an inch holds a
// shadow's fringe and no text, which starts at a margin.
inline constexpr double kEdgeShadowInches = 1.0 / 10;
inline constexpr std::int32_t kEdgeShadowLeastPixels = 2;

// ---- The glyphs that mark lines and spaces

// A component is a glyph when its longer side is at least this many
// twentieths of the glyph height: an x-height letter is, a dot of an i or j,
// a period, a comma or an accent is not (they are a fifth to a third of it),
// so that punctuation neither marks a line's rows nor splits a word space.
inline constexpr std::int32_t kGlyphSmallestTwentieths = 9;
// ... at most this many glyph heights tall: display type (a 36-point capital
// is 5 to 7 glyphs of 10-point text) is, a picture's blob is not;
inline constexpr std::int32_t kGlyphTallest = 8;
// ... and at most this many wide: a run of touching letters is, a rule or a
// drawing's stroke across the page is not.
inline constexpr std::int32_t kGlyphWidest = 12;
// Glyphs taller than this many glyph heights are counted but cover no rows:
// two lines whose letters touch make one such component, and its rows would
// join the lines.
inline constexpr double kGlyphCovering = 2.2;

// A glyph is at most this many times as long as it is wide (or wide as it
// is tall): an l or a dash is, a rule or a frame's side is not.
inline constexpr std::int32_t kGlyphLongest = 15;

// A component at least a glyph height tall and wide is a glyph only when its
// ink covers at least this share of its box: the sparsest letters (a
// dithered one broken by the threshold) cover 6 to 7% of theirs, a stretch of
// a drawing's curve or of a hair across the page 1 to 5%.
inline constexpr double kGlyphLeastInk = 0.06;

// ---- Rules and frames

// A horizontal rule is a run of at least this many glyph heights: longer than
// any word's run of touching letters.
inline constexpr double kRuleGlyphs = 8.0;
// A vertical one (a table's column, a frame's side): taller than any glyph
// with its accents, and than two lines that touch.
inline constexpr double kSideGlyphs = 4.5;

// Neither is shorter than this many pixels, whatever the glyph height: a few
// touching specks are no rule.
inline constexpr std::int32_t kRuleLeastPixels = 8;

// ---- Figures

// A figure's seed is at least this many glyph heights tall and wide: larger
// than any letter of a title set in display type (a 36-point capital is 5 to
// 7 glyphs of 10-point text), smaller than an inch-wide picture.
inline constexpr std::int32_t kFigureGlyphs = 8;
// ... and its ink covers at least this share of its box: a photograph's
// blobs, a filled shape or a halftone do; the frame of a table or a listing,
// as large, is a few percent ink, and so is a thick rule with a hair across
// it (6%), which must stay a rule.
inline constexpr double kFigureInk = 0.1;

// ---- Columns

// A group of at least this many lines is tall: its gutter shows in enough
// rows that a narrow one is trusted.
inline constexpr std::int32_t kTallGroupLines = 3;
// A gutter between the columns of a tall group is at least this many glyph
// heights wide: wider than a word space (half a glyph height, about one in
// loosely justified text), narrower than a narrow gutter (0.2 inch, about 3
// glyph heights of 10-point text).
inline constexpr double kGutterGlyphs = 1.6;
inline constexpr std::int32_t kGutterLeastPixels = 4;
// A short group's gutter (a few lines, where an aligned space or two could
// look like one) must be this many glyph heights wide.
inline constexpr double kShortGutterGlyphs = 4.0;
inline constexpr std::int32_t kShortGutterLeastPixels = 8;
// A line's rows, roughly, when the strips are counted in lines: text set
// solid to double-spaced is 2 to 3 glyph heights a line.
inline constexpr double kLineGlyphs = 2.5;
// A block reaches this many glyph heights past its glyphs, so that the dots,
// commas and accents left out of the glyphs stay inside it.
inline constexpr double kBlockMarginGlyphs = 0.5;
// Gaps between glyphs narrower than this many glyph heights are between
// letters (or inside one broken by the threshold); wider ones are word spaces.
inline constexpr double kLetterGapGlyphs = 0.5;
inline constexpr std::int32_t kLetterGapLeastPixels = 2;
// A gutter is at least this many times the group's median word space:
// monospaced text aligns its spaces from line to line, and a column of such
// spaces is no gutter.
inline constexpr double kGutterSpaces = 2.5;

// The column search from a strip gives up after this many strips in a row
// that leave a gap but no gutter: a real gutter is held by most of a
// group's lines, so it shows within a few strips of its start; a table's
// aligned spaces would otherwise be tried from every strip to the page's end.
inline constexpr std::size_t kColumnLookahead = 32;

// ---- Lines

// A row of a block holds no line when its ink outside glyphs is under this
// share of a glyph height (dust left by the motes' pass, a hair's crossing) ...
inline constexpr double kLineMoteRowGlyphs = 1.0 / 4;
inline constexpr std::int32_t kLineMoteRowLeastPixels = 2;
// ... or under one part in this many of the block's width (a rule's ragged
// edge, a row of specks beneath a column).
inline constexpr std::int32_t kLineMoteShare = 100;
// A line's box reaches to the ink just above and below it (the dots of i
// and j, accents, a descender's tail a dither broke off) by at most this many
// glyph heights: a dot or an accent tops the x-height by about half of it, a
// descender reaches as far below; the next line is a whole line's gap away ...
inline constexpr double kMarkReachGlyphs = 0.6;
// ... across blank runs of at most this many glyph heights: the gap between
// a dot and its stem, or an accent and its letter.
inline constexpr double kMarkGapGlyphs = 0.25;

// A band holding one glyph alone is a line when it is at least this many
// glyph heights tall: a page number, a brace closing a listing's block or a
// capital reaches above the median letter; a speck of dust or a hair's
// stretch of a glyph's width, alone on its rows, is mostly flatter (at 0.8
// of a glyph, a third of such bands on drawn pages stayed).
inline constexpr double kLoneGlyphBandGlyphs = 1.0;
// The band's height counts the glyph's own marks just above and below it in
// its columns, ink that ends within kMarkReachGlyphs, up to this many glyph
// heights: a digit whose curve a threshold broke leaves its tail a few rows
// under it (a 3 or a 5 at 0.9 of the glyph height on a page set in capitals,
// 1.0 with its tail); a piece of a drawing's stroke short of a glyph's
// height by more is flatter than a letter.
inline constexpr double kLoneGlyphMarkGlyphs = 0.15;
// ... and when its glyph is at most this many times as tall as it is wide: a
// digit 1 or a brace is a third to half as wide as tall; a steep stretch of
// a drawing's curve or a hair, alone on its rows, is narrower.
inline constexpr std::int32_t kLoneGlyphSlender = 3;
// ... and when its glyph's box is at least this share ink: a digit's is a
// quarter and more, a stretch of a hair or of a drawing's curve is mostly
// paper.
inline constexpr double kLoneGlyphInk = 0.12;
// ... and, when its glyph is lower than this many glyph heights (no taller
// than an x-height letter: a lone digit, capital or page number is taller),
// when that glyph covers at least this share of the band's rows: a letter
// alone on its line makes its band (marks and accents join it later); a
// piece of a drawing's curve or of a hair that a threshold broke out of the
// stroke covers a third to a half of its band, whose other rows hold the
// stroke's rest running on above and below it.
inline constexpr double kLoneGlyphStrokeGlyphs = 1.0;
inline constexpr double kLoneGlyphRows = 0.6;
// A band of several glyphs is a line only when one of them is at least this
// many glyph heights tall: a line of text has letters of about the glyph
// height (small type beside body text, 0.7 of it and more); a thin rule or a
// hair that a dither broke into pieces leaves glyphs of its width, but flat
// (a fifth to 0.45 of the glyph height).
inline constexpr double kLineLeastGlyphGlyphs = 0.5;
// A band of at least this many glyphs, at least this share of them straight
// strokes, is a drawing's (a field of short segments, ticks, hatching): a
// line of letters has a few strokes (l, i, 1, I, /) among curved and crossed
// letters; a segment crossed by a curve drawn through the field is not
// straight, which leaves a share of the field's glyphs curved ...
inline constexpr std::int32_t kStrokeBandLeastGlyphs = 8;
inline constexpr double kStrokeBandShare = 0.85;
// ... a glyph being straight when all but this share of its ink lies within
// this many glyph heights of the columns that a diagonal of its box crosses
// in each row (a stroke of a drawing's pen is a tenth of a glyph wide, a
// letter's serifs and bowls reach further off).
inline constexpr double kStrokeToleranceGlyphs = 0.12;
inline constexpr double kStrokeOffInk = 0.1;
// A band that fails these is still a line when its top and bottom are
// within this many glyph heights of a line's in another block: a
// table's row cut into cells, one of them a letter or a digit alone (its
// cells share their rows to the difference of a capital and an ascender, a
// tenth of a glyph, and a dither's ragged edge); dust and a curve's stretch
// in a drawing beside text missed the lines there by a third of a glyph and
// more on one edge.
inline constexpr double kLoneGlyphCellGlyphs = 0.2;

// Lines a curled edge bends are followed in strips of this many glyph heights
// (four or five words of text): a line drifts by a few rows across a strip,
// far less than the rows between two lines ...
inline constexpr double kCurlStripGlyphs = 8.0;
// ... in runs of touching bands at least this many glyph heights tall: one
// line with its ascenders and descenders is about this tall; a run that
// holds two lines is taller ...
inline constexpr double kCurlTallGlyphs = 1.6;
// ... by the glyphs of one line's height (those of two lines that touch, up
// to the glyphs' own limit of covering rows, are left out) ...
inline constexpr double kCurlTallestGlyphs = 1.6;
// ... chained by the glyphs of between these shares of the glyph height (the
// median glyph: an x-height letter, or a capital of a line of capitals),
// whose centres lie on one row; ascenders', descenders' and marks' centres
// are up to half a glyph off it, and they join the nearest line ...
inline constexpr double kCurlCoreLow = 0.8;
inline constexpr double kCurlCoreHigh = 1.25;
// ... whose centres, sorted in a strip, are in two rows where two of them
// are this many glyph heights apart: two lines' differ by two glyphs and
// more, the x-height letters of one line by a few rows; a dither breaks
// letters into pieces whose centres scatter over a glyph (at one glyph, a
// dithered line was cut in two) ...
inline constexpr double kCurlRowGapGlyphs = 1.5;
// ... a strip's row continuing the line whose last row is within this many
// glyph heights of it: the drift from one strip to the next is a fraction
// of a glyph, the next line two glyphs away ...
inline constexpr double kCurlLinkGlyphs = 0.8;
// ... when a band holds at least this many glyphs of two such lines (a word
// of each): one letter out of its row is a raised mark or a capital, not a
// bent line.
inline constexpr std::int32_t kCurlLeastGlyphs = 3;
// ... and one of the lines drifts by at least this many glyph heights from
// strip to strip across the block: a level line's rows stay within a few
// rows of each other, sub- and superscripts make short lines of their own
// but do not drift; a curled edge bends a line by a glyph and more.
inline constexpr double kCurlDriftGlyphs = 0.75;

// ---- Skew

// The coarse projection search scores every angle of its grid on at most
// this many glyphs (a third of a dense page's): enough for a profile of
// thousands of lines, and the grid's hundreds of angles cost no more than
// the page.
inline constexpr std::size_t kProjectionSample = 5000;

// The votes are counted in strips of the page's width this many glyph
// heights wide (four or five words), each strip giving its own angle and the
// page the median of theirs: a curled edge bends the lines within a third
// of the page's width of it, where a table's column of long words gives
// many short chains that would outweigh the few long lines across the page.
inline constexpr double kSkewStripGlyphs = 8.0;
// A vote agrees with the page's angle within this many degrees: the slope
// that a chain's baseline carries from curl and the thirds' medians.
inline constexpr double kSkewAgreement = 0.5;
// Under this share of agreeing votes the page is not turned: on pages of
// text the chains agree on one angle by 0.7 and more; on pictures, drawings
// and dust they scatter.
inline constexpr double kLeastSkewConfidence = 0.4;
// Votes are taken up to this slope, so that a page skewed past the limit is
// known to be (and not turned by a wrong angle within it).
inline constexpr double kSkewVotesUpTo = 30.0;
// The projection's best profile must stand out of the median one by this
// share of itself: scattered specks stand out by 0.16, lines of text by far
// more; a flat score over all angles is no evidence.
inline constexpr double kLeastProjectionConfidence = 0.3;

}  // namespace brenvik::robust::tuning
