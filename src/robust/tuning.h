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
// A page whose glyph height is under this fraction of an inch (the x-height
// of 4-point type) at its resolution field (300 dpi without one) has no text
// worth cutting: its marks are show-through or dust.
inline constexpr double kGlyphLeastInches = 1.0 / 40;
// ... or under this many pixels, whatever the field says (7-point type at
// 96 dpi is 7 pixels; a 96 dpi field on a 300 dpi scan of show-through must
// not let its 5-pixel fragments through).
inline constexpr std::int32_t kGlyphLeastPixels = 6;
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

// A glyph is at most this many times as long as it is wide (or wide as it
// is tall): an l or a dash is, a rule or a frame's side is not.
inline constexpr std::int32_t kGlyphLongest = 15;

// ---- Rules and frames

// A horizontal rule is a run of at least this many glyph heights: longer than
// any word's run of touching letters.
inline constexpr double kRuleGlyphs = 8.0;
// A vertical one (a table's column, a frame's side): taller than any glyph
// with its accents, and than two lines that touch.
inline constexpr double kSideGlyphs = 4.5;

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

// The column search from a strip gives up after this many strips in a row
// that leave a gap but no gutter: a real gutter is held by most of a
// group's lines, so it shows within a few strips of its start; a table's
// aligned spaces would otherwise be tried from every strip to the page's end.
inline constexpr std::size_t kColumnLookahead = 32;

// ---- Skew

// The coarse projection search scores every angle of its grid on at most
// this many glyphs (a third of a dense page's): enough for a profile of
// thousands of lines, and the grid's hundreds of angles cost no more than
// the page.
inline constexpr std::size_t kProjectionSample = 5000;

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
