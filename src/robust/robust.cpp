#include "robust/robust.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "bitmap/bitmap_size.h"
#include "robust/blocks.h"
#include "robust/deskew.h"
#include "robust/figures.h"
#include "robust/glyphs.h"
#include "bitmap/ink_bits.h"
#include "robust/lines.h"
#include "robust/rules.h"
#include "robust/tuning.h"
#include "robust/motes.h"
#include "segmentation/pieces.h"

namespace brenvik {
namespace {

void check(const PixelView& page, const RobustOptions& options) {
    auto refuse = [](const std::string& why) { throw Error(ErrorKind::argument, "robust segmentation: " + why); };
    if (page.width < 0 || page.height < 0)
        refuse("negative size " + std::to_string(page.width) + " x " + std::to_string(page.height));
    if (page.width > 0 && page.height > 0 && (page.pixels == nullptr || page.stride < static_cast<std::size_t>(page.width)))
        refuse("a page of " + std::to_string(page.width) + " x " + std::to_string(page.height) + " without its pixels");
    if (options.threshold < 0 || options.threshold > 256)
        refuse("threshold " + std::to_string(options.threshold) + " is not 0 (automatic) or 1 to 256");
    if (options.moteArea < -1) refuse("mote area " + std::to_string(options.moteArea) + " is below -1");
    // A mote area past the page's pixels would clear every mark of it: a
    // page-sized option meant for another page, refused rather than a page
    // silently cut into nothing.
    const std::int64_t pixels = std::int64_t{page.width} * page.height;
    if (options.moteArea > pixels)
        refuse("mote area " + std::to_string(options.moteArea) + " is larger than the page (" +
               std::to_string(page.width) + " x " + std::to_string(page.height) + " = " + std::to_string(pixels) +
               " pixels)");
    if (!(options.maxSkewDegrees >= 0 && options.maxSkewDegrees <= 15))
        refuse("largest skew " + std::to_string(options.maxSkewDegrees) + " is not 0 to 15 degrees");
}

std::int32_t atLeast(double value, std::int32_t least) {
    return std::max(least, static_cast<std::int32_t>(std::lround(value)));
}

RobustLayout layOut(PixelView page, const BitmapHeader& header, const RobustOptions& options);

}  // namespace

RobustLayout robustLayout(PixelView page, const BitmapHeader& header, const RobustOptions& options) {
    check(page, options);
    try {
        return layOut(page, header, options);
    } catch (const std::length_error&) {
        // A container asked for more than the address space: as running out of memory.
        throw Error(ErrorKind::memory, "robust segmentation: a page of " + std::to_string(page.width) + " x " +
                                           std::to_string(page.height) + " pixels is too large to work on");
    }
}

namespace {

RobustLayout layOut(PixelView page, const BitmapHeader& header, const RobustOptions& options) {
    using namespace robust;
    RobustLayout layout;
    const bool topDown = header.biHeight < 0;
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    // The resolution field is a hint: it sizes the first pass over motes and
    // the edge shadows' fringe; the glyphs measured on the page size the rest.
    const double dpi = dotsPerInch(header.biXPelsPerMeter);
    const bool hinted = resolutionKnown(header.biXPelsPerMeter);
    layout.centreX = width / 2.0;
    layout.centreY = height / 2.0;
    layout.threshold = options.threshold != 0 ? options.threshold : otsuThreshold(page);

    InkBits bits = thresholdPage(page, topDown, layout.threshold);
    if (options.clearEdgeShadows)
        clearEdgeShadows(bits, atLeast(dpi * tuning::kEdgeShadowInches, tuning::kEdgeShadowLeastPixels));
    // Motes: first single pixels (or those of the option's size), so that
    // every glyph is measured whatever the resolution field says; then those
    // of the page's own scale (from its glyphs, or without glyphs from the
    // resolution field), when larger.
    std::int32_t area = options.moteArea >= 0 ? options.moteArea : tuning::kFirstMoteArea;
    MoteReport motes = removeMotes(bits, area);
    const bool dithered =
        options.moteArea < 0 &&
        motes.motes >= tuning::kDitherSinglesPerComponent * static_cast<std::int64_t>(motes.components.size());
    if (dithered) {
        // A dither's dots: the page again with their gaps bridged.
        bits = thresholdPage(page, topDown, layout.threshold);
        if (options.clearEdgeShadows)
            clearEdgeShadows(bits, atLeast(dpi * tuning::kEdgeShadowInches, tuning::kEdgeShadowLeastPixels));
        bridgeGaps(bits);
        motes = removeMotes(bits, area);
    }
    auto measure = [&] {
        const std::int64_t least = tuning::kGlyphMotes * std::max<std::int32_t>(area, tuning::kFirstMoteArea);
        const std::int32_t scale = inkWeightedGlyphHeight(motes.components, least, width, height);
        return scale > 0 ? medianHeight(motes.components, least, std::max(2, scale / tuning::kGlyphScaleDivisor)) : 0;
    };
    layout.glyphHeight = measure();
    // A page of specks alone (no component of a glyph's least area over two
    // rows, before the field sizes the motes) has nothing worth cutting,
    // whatever size of glyph the resolution field would lend it.
    auto glyphSized = [&](const ComponentBox& c) {
        return c.height() >= 2 && c.area >= tuning::kGlyphMotes * std::max<std::int32_t>(area, tuning::kFirstMoteArea);
    };
    const bool specksAlone =
        layout.glyphHeight == 0 && std::none_of(motes.components.begin(), motes.components.end(), glyphSized);
    if (options.moteArea < 0) {
        const double side = layout.glyphHeight;
        std::int32_t fromPage = layout.glyphHeight > 0 ? atLeast(side * side * tuning::kMoteGlyphShare, tuning::kFirstMoteArea)
                                                       : moteArea(header.biXPelsPerMeter);
        // Speckled paper (an adaptive threshold's, or a dithered tone): specks
        // under a glyph's dot far outnumber the glyphs; all of their size go.
        if (layout.glyphHeight > 0) {
            const std::int64_t speck = std::llround(side * side * tuning::kSpeckGlyphShare);
            std::int64_t specks = 0, letters = 0;
            for (const ComponentBox& c : motes.components) {
                if (c.area < speck) ++specks;
                else if (tuning::kGlyphScaleDivisor * c.height() >= layout.glyphHeight) ++letters;
            }
            if (specks > tuning::kSpecklePerGlyph * letters)
                fromPage = std::max<std::int32_t>(fromPage, static_cast<std::int32_t>(speck));
        }
        if (fromPage > area) {
            const std::int64_t first = motes.motes;
            area = fromPage;
            motes = removeMotes(bits, area);
            motes.motes += first;
            layout.glyphHeight = measure();
        }
    }
    if (dithered) {
        // The bridges told the dots of strokes from those of the paper; the
        // lines are cut on the dots themselves (less the motes), where no
        // bridge joins a descender to the ascender below it.
        const InkBits dots = thresholdPage(page, topDown, layout.threshold);
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint64_t* row = bits.row(y);
            const std::uint64_t* dot = dots.row(y);
            for (std::size_t k = 0; k < bits.words(); ++k) row[k] &= dot[k];
        }
    }
    layout.moteArea = area;
    layout.motes = motes.motes;
    layout.scale = layout.glyphHeight > 0 ? ScaleSource::glyphs : hinted ? ScaleSource::resolution : ScaleSource::none;
    // Without glyphs to measure, those of 10-point text.
    const std::int32_t glyph = layout.glyphHeight > 0 ? layout.glyphHeight : atLeast(dpi * tuning::kDefaultGlyphInches, 2);
    // Marks whose median is smaller than any legible glyph, or that mostly
    // stand alone on their line, are no text: the broken strokes of
    // show-through a threshold made ink, or dust. The page has no lines,
    // whatever its resolution field says.
    auto alone = [&] {
        const LettersBeside counts = lettersBeside(motes.components, layout.glyphHeight);
        return 100 * counts.beside < tuning::kLeastBesidePercent * counts.letters || counts.letters == 0;
    };
    if (specksAlone || (layout.glyphHeight > 0 && (layout.glyphHeight < tuning::kGlyphLeastPixels || alone()))) {
        layout.header = pieceHeader(header, width, topDown ? -height : height);
        layout.cleaned = std::move(bits);
        return layout;
    }

    const SkewEstimate skew = findSkew(motes.components, width, height, options.maxSkewDegrees, glyph);
    layout.angle = skew.degrees;
    layout.skewFound = skew.found;
    layout.skewConfidence = skew.confidence;
    layout.skewStopped = skew.stopped;
    rotateBits(bits, layout.angle, layout.centreX, layout.centreY);
    // The glyphs on the level page: the centre turned as the page was, the
    // box narrowed by what the skew added to its height.
    std::vector<PageBox> boxes;
    const double cosine = std::cos(layout.angle * std::numbers::pi / 180);
    const double sine = std::sin(layout.angle * std::numbers::pi / 180);
    // Figures: their regions turned onto the level page (the box of the
    // turned corners) and cleared; no glyph inside them makes a line.
    for (const PageBox& f : findFigures(motes.components, glyph)) {
        double left = width, top = height, right = 0, bottom = 0;
        for (const auto& [px, py] : {std::pair{f.left, f.top}, std::pair{f.right, f.top}, std::pair{f.left, f.bottom},
                                     std::pair{f.right, f.bottom}}) {
            const double dx = px - layout.centreX, dy = py - layout.centreY;
            const double x = layout.centreX + cosine * dx - sine * dy, y = layout.centreY + sine * dx + cosine * dy;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
        const PageBox box{std::max(0, static_cast<std::int32_t>(std::floor(left))),
                          std::max(0, static_cast<std::int32_t>(std::floor(top))),
                          std::min(width, static_cast<std::int32_t>(std::ceil(right))),
                          std::min(height, static_cast<std::int32_t>(std::ceil(bottom)))};
        if (box.left < box.right && box.top < box.bottom) layout.figures.push_back(box);
    }
    clearBoxes(bits, layout.figures);
    auto inFigure = [&](double x, double y) {
        return std::any_of(layout.figures.begin(), layout.figures.end(), [&](const PageBox& f) {
            return x >= f.left && x < f.right && y >= f.top && y < f.bottom;
        });
    };
    for (const ComponentBox& c : motes.components) {
        // Glyphs only: not dots, punctuation and accents, nor blobs, rules and strokes.
        if (20 * std::max(c.height(), c.width()) < tuning::kGlyphSmallestTwentieths * glyph ||
            c.height() > tuning::kGlyphTallest * glyph || c.width() > tuning::kGlyphWidest * glyph)
            continue;
        if (c.width() > tuning::kGlyphLongest * c.height() || c.height() > tuning::kGlyphLongest * c.width()) continue;
        // Nor the sparse stretch of a curve or a hair, as large as a letter.
        if (std::min(c.width(), c.height()) >= glyph &&
            static_cast<double>(c.area) < tuning::kGlyphLeastInk * c.width() * c.height())
            continue;
        const double dx = (c.left + c.right) / 2.0 - layout.centreX;
        const double dy = (c.top + c.bottom) / 2.0 - layout.centreY;
        const double x = layout.centreX + cosine * dx - sine * dy;
        const double y = layout.centreY + sine * dx + cosine * dy;
        if (inFigure(x, y)) continue;
        const double halfWidth = c.width() / 2.0;
        const double halfHeight = std::max(0.5, (c.height() - c.width() * std::abs(sine)) / 2.0);
        // Kept on the page: a glyph near an edge may turn past it.
        const PageBox box{std::max(0, static_cast<std::int32_t>(std::floor(x - halfWidth))),
                          std::max(0, static_cast<std::int32_t>(std::floor(y - halfHeight + 0.5))),
                          std::min(width, static_cast<std::int32_t>(std::floor(x + halfWidth)) + 1),
                          std::min(height, static_cast<std::int32_t>(std::floor(y + halfHeight + 0.5)))};
        if (box.left < box.right && box.top < box.bottom) boxes.push_back(box);
    }
    const Glyphs glyphs(std::move(boxes), glyph, atLeast(tuning::kGlyphCovering * glyph, 2));

    if (options.removeRules) {
        RuleReport rules = removeRules(bits, atLeast(tuning::kRuleGlyphs * glyph, tuning::kRuleLeastPixels),
                                       atLeast(tuning::kSideGlyphs * glyph, tuning::kRuleLeastPixels));
        layout.rules = std::move(rules.rules);
    }

    if (options.splitColumns) {
        BlockSettings settings;
        settings.gutter = atLeast(tuning::kGutterGlyphs * glyph, tuning::kGutterLeastPixels);
        settings.shortGutter = atLeast(tuning::kShortGutterGlyphs * glyph, tuning::kShortGutterLeastPixels);
        settings.line = atLeast(tuning::kLineGlyphs * glyph, 2);
        settings.tallLines = tuning::kTallGroupLines;
        settings.margin = atLeast(tuning::kBlockMarginGlyphs * glyph, 1);
        settings.letterGap = atLeast(tuning::kLetterGapGlyphs * glyph, tuning::kLetterGapLeastPixels);
        settings.spaces = tuning::kGutterSpaces;
        layout.blocks = findBlocks(glyphs, width, height, settings);
    } else {
        layout.blocks = wholePageBlock(bits);
    }

    LineSettings lineSettings;
    lineSettings.mergeFragments = options.mergeFragments;
    lineSettings.glyphHeight = glyph;
    lineSettings.moteRow = atLeast(tuning::kLineMoteRowGlyphs * glyph, tuning::kLineMoteRowLeastPixels);
    lineSettings.moteShare = tuning::kLineMoteShare;
    lineSettings.markReach = atLeast(tuning::kMarkReachGlyphs * glyph, 0);
    lineSettings.markGap = atLeast(tuning::kMarkGapGlyphs * glyph, 1);
    lineSettings.loneGlyphBand = atLeast(tuning::kLoneGlyphBandGlyphs * glyph, 0);
    lineSettings.loneGlyphMarks = atLeast(tuning::kLoneGlyphMarkGlyphs * glyph, 0);
    lineSettings.loneGlyphSlender = tuning::kLoneGlyphSlender;
    lineSettings.loneGlyphInk = tuning::kLoneGlyphInk;
    lineSettings.loneGlyphStroke = atLeast(tuning::kLoneGlyphStrokeGlyphs * glyph, 0);
    lineSettings.loneGlyphRows = tuning::kLoneGlyphRows;
    lineSettings.lineLeastGlyph = atLeast(tuning::kLineLeastGlyphGlyphs * glyph, 0);
    lineSettings.loneGlyphCell = atLeast(tuning::kLoneGlyphCellGlyphs * glyph, 0);
    lineSettings.strokeBandLeast = tuning::kStrokeBandLeastGlyphs;
    lineSettings.strokeBandShare = tuning::kStrokeBandShare;
    lineSettings.strokeTolerance = atLeast(tuning::kStrokeToleranceGlyphs * glyph, 1);
    lineSettings.strokeOffInk = tuning::kStrokeOffInk;
    lineSettings.curlStrip = atLeast(tuning::kCurlStripGlyphs * glyph, 1);
    lineSettings.curlTall = atLeast(tuning::kCurlTallGlyphs * glyph, 2);
    lineSettings.curlTallest = atLeast(tuning::kCurlTallestGlyphs * glyph, 1);
    lineSettings.curlCoreLow = atLeast(tuning::kCurlCoreLow * glyph, 1);
    lineSettings.curlCoreHigh = atLeast(tuning::kCurlCoreHigh * glyph, 1);
    lineSettings.curlRowGap = atLeast(tuning::kCurlRowGapGlyphs * glyph, 1);
    lineSettings.curlLink = atLeast(tuning::kCurlLinkGlyphs * glyph, 1);
    lineSettings.curlLeastGlyphs = tuning::kCurlLeastGlyphs;
    lineSettings.curlDrift = atLeast(tuning::kCurlDriftGlyphs * glyph, 1);
    std::vector<BlockLine> lines = findLines(bits, layout.blocks, lineSettings, &glyphs);
    std::vector<std::int32_t> heights;
    for (const BlockLine& l : lines) heights.push_back(l.bottom - l.top);
    layout.lineHeight = typicalLineHeight(heights, glyph);
    layout.lines.reserve(lines.size());
    for (BlockLine& l : lines) {
        const PageBox& block = layout.blocks[l.block];
        RobustLine line;
        line.box = {block.left, l.top, block.right, l.bottom};
        line.block = static_cast<std::int32_t>(l.block);
        line.rows = topDown ? RunBounds{l.top, l.bottom} : RunBounds{height - l.bottom, height - l.top};
        line.characters = std::move(l.characters);
        layout.lines.push_back(std::move(line));
    }
    // A block's first and last lines may reach the marks past its glyphs'
    // rows: the block grows to hold its lines.
    for (const RobustLine& line : layout.lines) {
        PageBox& block = layout.blocks[static_cast<std::size_t>(line.block)];
        block.top = std::min(block.top, line.box.top);
        block.bottom = std::max(block.bottom, line.box.bottom);
    }

    layout.header = pieceHeader(header, width, topDown ? -height : height);
    layout.cleaned = std::move(bits);
    return layout;
}

}  // namespace

BitmapImage cleanedPage(const RobustLayout& layout) {
    const InkBits& bits = layout.cleaned;
    BitmapImage page;
    page.header = layout.header;
    page.width = bits.width();
    page.height = bits.height();
    const auto width = static_cast<std::size_t>(page.width);
    page.pixels.resize(checkedPixelBytes("robust segmentation", ErrorKind::memory, page.width, page.height));
    for (std::int32_t stored = 0; stored < page.height; ++stored)
        expandRow(bits, page.topDown() ? stored : page.height - 1 - stored,
                          page.pixels.data() + static_cast<std::size_t>(stored) * width);
    return page;
}

std::int32_t writeRobustPieces(const RobustLayout& layout, std::string_view prefix, Echo echo) {
    const InkBits& bits = layout.cleaned;
    const bool topDown = layout.header.biHeight < 0;
    const std::int32_t height = bits.height();
    PieceWriter out(prefix);
    std::size_t largest = 0;
    for (const RobustLine& line : layout.lines)
        largest = std::max<std::size_t>(largest, bitmapSize(line.box.width(), line.rows.end - line.rows.start).file());
    out.reserve(largest);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bits.width()));
    std::vector<std::uint8_t> pixels;
    for (std::size_t k = 0; k < layout.lines.size(); ++k) {
        const RobustLine& line = layout.lines[k];
        const auto index = static_cast<std::int32_t>(k);
        const std::int32_t rows = line.rows.end - line.rows.start;
        const std::int32_t width = line.box.width();
        const std::string& path = out.linePath(index);
        // The line's stored rows across its block's columns, from the bits.
        pixels.resize(checkedPixelBytes(path, ErrorKind::output, width, rows));
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t stored = line.rows.start + r;
            expandRow(bits, topDown ? stored : height - 1 - stored, row.data());
            std::copy_n(row.begin() + line.box.left, width, pixels.begin() + static_cast<std::ptrdiff_t>(r) * width);
        }
        const PixelView piece{pixels.data(), width, rows, static_cast<std::size_t>(width)};
        const BitmapHeader header = pieceHeader(layout.header, width, topDown ? -rows : rows);
        out.echo(echo);
        out.write(header, piece);
        writeCharacters(out, header, piece, index, line.characters);
    }
    return static_cast<std::int32_t>(layout.lines.size()) - 1;
}

}  // namespace brenvik
