/*
 * Builds the model that every writer reads. It copies the page's size, source and time, takes the
 * robust cuts' skew angle and centre, and groups lines into regions by block. On a turned page it
 * turns every glyph's and word's box to a scan outline once, storing each line's glyphs and then
 * its words, so glyphOutline, wordOutline and the bounds calls only index that cache. toScan is
 * the single rotation that every outline and baseline goes through; its results are rounded and
 * clamped to the page.
 */
#include "layout/layout_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace brenvik::layout {
namespace {

PageBox unite(const PageBox& a, const PageBox& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Clamps to 0..limit before converting, so a corner turned off the page lands on its edge and the
// cast cannot overflow. For example, -3.0 gives 0. The cast truncates, so callers round first.
std::int32_t clampTo(double value, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
}

}  // namespace

LayoutModel::LayoutModel(const Page& page, const std::vector<LineGlyphs>& glyphs, std::string_view name)
    : imageName(name), width(page.width()), height(page.height()), source(page.source()), fileTime(page.fileTime()),
      lines(glyphs) {
    // Only a robust page has cuts. An exact page keeps angle 0, cosine 1 and sine 0, so toScan
    // would leave its points unchanged.
    if (const RobustLayout* cuts = page.robustCuts(); cuts != nullptr) {
        robust = true;
        angle = cuts->angle;
        centreX_ = cuts->centreX;
        centreY_ = cuts->centreY;
        cosine_ = std::cos(angle * std::numbers::pi / 180);
        sine_ = std::sin(angle * std::numbers::pi / 180);
    }
    if (turned()) {
        // Per line, the characters' outlines come first and then the words'. wordOutline relies on
        // this order when it indexes past characters.size().
        turnedOutlines_.resize(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<Quad>& outlines = turnedOutlines_[i];
            outlines.reserve(lines[i].characters.size() + lines[i].words.size());
            for (const PageBox& c : lines[i].characters) outlines.push_back(turnedOutline(c));
            for (const WordBox& word : lines[i].words) outlines.push_back(turnedOutline(word.box));
        }
    }
    // The regions: a robust page's blocks in reading order, those that hold
    // lines; an exact page's lines make one.
    const std::vector<PageBox> blocks = page.blocks();
    std::vector<std::vector<std::size_t>> members(blocks.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A negative block index wraps to a huge size_t, so that line, like one whose block is
        // past the page's blocks, joins no region.
        const auto block = static_cast<std::size_t>(lines[i].block);
        if (block < members.size()) members[block].push_back(i);
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // Blocks with no lines make no region, so region indices can skip numbers; each region
        // keeps its block's own index.
        if (members[b].empty()) continue;
        // The box starts from the first member's box. A robust page's block box is united in as
        // well; an exact page's block box is not.
        Region region{static_cast<std::int32_t>(b), lines[members[b][0]].box, std::move(members[b])};
        if (robust) region.box = unite(region.box, blocks[b]);
        for (std::size_t i : region.lines) region.box = unite(region.box, lines[i].box);
        // An exact page's lines come in stored row order; read top to bottom.
        if (!robust)
            std::stable_sort(region.lines.begin(), region.lines.end(),
                             [&](std::size_t x, std::size_t y) { return lines[x].box.top < lines[y].box.top; });
        regions.push_back(std::move(region));
    }
}

// Turning a point of the level page by the angle about the centre,
// counter-clockwise as displayed, gives its place on the scan.
void LayoutModel::toScan(double x, double y, double& sx, double& sy) const {
    const double dx = x - centreX_;
    const double dy = y - centreY_;
    // This rotates by +angle in a frame where y points down. For example, at angle 90 a point 10
    // right of the centre maps to sx = cx, sy = cy - 10, which is 10 above the centre.
    sx = centreX_ + cosine_ * dx + sine_ * dy;
    sy = centreY_ - sine_ * dx + cosine_ * dy;
}

Quad LayoutModel::turnedOutline(const PageBox& box) const {
    const double left = box.left - kTurnMargin, top = box.top - kTurnMargin;
    const double right = box.right + kTurnMargin, bottom = box.bottom + kTurnMargin;
    const double corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    double mx = 0, my = 0;
    // The box's turned centre decides which way each corner rounds.
    toScan((box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, mx, my);
    Quad quad;
    for (std::size_t k = 0; k < 4; ++k) {
        double x = 0, y = 0;
        toScan(corners[k][0], corners[k][1], x, y);
        // Away from the middle, so that the rounded outline holds the exact one.
        x = x < mx ? std::floor(x + 1e-9) : std::ceil(x - 1e-9);
        y = y < my ? std::floor(y + 1e-9) : std::ceil(y - 1e-9);
        quad[k] = {clampTo(x, width), clampTo(y, height)};
    }
    return quad;
}

std::array<Point, 2> LayoutModel::baseline(const LineGlyphs& line) const {
    std::array<Point, 2> ends;
    const double xs[2] = {static_cast<double>(line.box.left), static_cast<double>(line.box.right)};
    for (std::size_t k = 0; k < 2; ++k) {
        double x = 0, y = 0;
        toScan(xs[k], line.baseline, x, y);
        // Baseline ends are rounded to the nearest pixel, not outward, then clamped to the page.
        ends[k] = {clampTo(std::round(x), width), clampTo(std::round(y), height)};
    }
    return ends;
}

}  // namespace brenvik::layout
