/*
 * Finds figure regions among page components and erases their ink. findFigures keeps each
 * component that is tall, wide and dense enough as a seed, then repeatedly joins seeds that come
 * within one glyph height of each other. It widens each joined region by the components that lie
 * mostly inside it and returns the regions by top, then left. clearBoxes zeroes the bitmap bits
 * inside each given box, clipped to the page.
 */
#include "robust/figures.h"

#include <algorithm>

#include "robust/tuning.h"

namespace brenvik::robust {

std::vector<PageBox> findFigures(const std::vector<ComponentBox>& components, std::int32_t glyphHeight) {
    std::vector<PageBox> regions;
    // Computed in 64 bits so that the product of the tuning factor and the glyph height cannot
    // overflow.
    const std::int64_t least = std::int64_t{tuning::kFigureGlyphs} * glyphHeight;
    for (const ComponentBox& c : components) {
        if (c.height() < least || c.width() < least) continue;
        const double box = static_cast<double>(c.width()) * c.height();
        // Density test: a 100 by 100 component with area 3000 fills 0.3 of its box, and it passes
        // only if kFigureInk is at most 0.3.
        if (static_cast<double>(c.area) < tuning::kFigureInk * box) continue;
        regions.push_back({c.left, c.top, c.right, c.bottom});
    }
    if (regions.empty()) return regions;
    // Seeds within a glyph of each other join, until none do (few seeds on
    // any page: a figure is many glyphs on a side).
    const std::int32_t reach = glyphHeight;
    bool joined = true;
    while (joined) {
        joined = false;
        // After each join the scan restarts from the first region, because the grown box may now
        // reach regions it was compared with before.
        for (std::size_t i = 0; i < regions.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < regions.size(); ++j) {
                PageBox& a = regions[i];
                const PageBox& b = regions[j];
                // Boxes are skipped only when a gap wider than `reach` separates them on either
                // axis. With a.right 100, b.left 105 and reach 10, 105 is not above 110, so they
                // join.
                if (a.left > b.right + reach || b.left > a.right + reach || a.top > b.bottom + reach ||
                    b.top > a.bottom + reach)
                    continue;
                a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
                // Index j shifts after the erase, so the inner loop breaks and the pass starts
                // over.
                regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
                break;
            }
    }
    // Components mostly inside a region widen it to take them whole.
    for (PageBox& r : regions) {
        // The test below uses the unchanged `r`, so a component taken in does not let further ones
        // in during the same pass.
        PageBox grown = r;
        for (const ComponentBox& c : components) {
            const std::int64_t w = std::min(c.right, r.right) - std::max(c.left, r.left);
            const std::int64_t h = std::min(c.bottom, r.bottom) - std::max(c.top, r.top);
            // Kept when at least half of the component's box lies inside. A 10 by 10 component
            // with 6 by 10 inside gives 2*60 = 120 against 100.
            if (w <= 0 || h <= 0 || 2 * w * h < std::int64_t{c.width()} * c.height()) continue;
            grown = {std::min(grown.left, c.left), std::min(grown.top, c.top), std::max(grown.right, c.right),
                     std::max(grown.bottom, c.bottom)};
        }
        r = grown;
    }
    std::sort(regions.begin(), regions.end(),
              [](const PageBox& a, const PageBox& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return regions;
}

void clearBoxes(InkBits& bits, const std::vector<PageBox>& boxes) {
    for (const PageBox& b : boxes) {
        const std::int32_t left = std::max(0, b.left), right = std::min(bits.width(), b.right);
        if (left >= right) continue;
        for (std::int32_t y = std::max(0, b.top); y < std::min(bits.height(), b.bottom); ++y) {
            std::uint64_t* row = bits.row(y);
            // Visits every 64-bit word from the one holding `left` to the one holding `right - 1`,
            // clearing the bits columnMask selects. For columns 70 to 130 that is words 1 and 2.
            for (std::size_t k = static_cast<std::size_t>(left) >> 6; k <= static_cast<std::size_t>(right - 1) >> 6; ++k)
                row[k] &= ~columnMask(k, left, right);
        }
    }
}

}  // namespace brenvik::robust
