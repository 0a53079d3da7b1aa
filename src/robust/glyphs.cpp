/*
 * Stores glyph boxes ordered by the row of their middle. count, inside and cover can then
 * binary-search for the first glyph centred at or below a box's top and scan until the middle
 * reaches its bottom. The constructor sorts first and then fills the per-glyph spaces from
 * nearestRight, so space indices follow the sorted order. nearestRight buckets boxes into bands of
 * one glyph height by middle row and scans each band and its two neighbours with cursors that only
 * move forward.
 */
#include "robust/glyphs.h"

#include <algorithm>

namespace brenvik::robust {
namespace {

// Rounds down; the sort and every lower_bound use this same function, which keeps the searches
// valid.
std::int32_t middleRow(const PageBox& b) { return b.top + (b.bottom - b.top) / 2; }
std::int32_t middleColumn(const PageBox& b) { return b.left + (b.right - b.left) / 2; }

}  // namespace

Glyphs::Glyphs(std::vector<PageBox> boxes, std::int32_t glyphHeight, std::int32_t tallest)
    : boxes_(std::move(boxes)), spaces_(boxes_.size(), -1), tallest_(tallest) {
    // std::sort is not stable, so glyphs with equal middle rows keep no particular order.
    std::sort(boxes_.begin(), boxes_.end(), [](const PageBox& a, const PageBox& b) { return middleRow(a) < middleRow(b); });
    // Reach is three glyph heights, at least 3 columns.
    const std::vector<Neighbour> right = nearestRight(boxes_, glyphHeight, 3 * std::max(1, glyphHeight));
    for (std::size_t i = 0; i < right.size(); ++i)
        if (right[i].index != Neighbour::none) spaces_[i] = right[i].gap;
}

std::vector<Neighbour> nearestRight(const std::vector<PageBox>& boxes, std::int32_t glyphHeight, std::int32_t reach) {
    const std::int32_t h = std::max(1, glyphHeight);
    struct Key {
        std::int32_t band;
        std::int32_t left;
        std::size_t index;
        PageBox box;
    };
    std::vector<Key> keys(boxes.size());
    // Band from the middle row: middle 47 with h 20 gives band 2.
    for (std::size_t i = 0; i < boxes.size(); ++i) keys[i] = {middleRow(boxes[i]) / h, boxes[i].left, i, boxes[i]};
    auto before = [](const Key& a, const Key& b) { return a.band != b.band ? a.band < b.band : a.left < b.left; };
    std::sort(keys.begin(), keys.end(), before);
    std::vector<Neighbour> found(boxes.size());
    if (keys.empty()) return found;
    // Where each band starts among the keys (bands from the first key's).
    const std::int32_t firstBand = keys.front().band;
    const auto bands = static_cast<std::size_t>(keys.back().band - firstBand) + 1;
    std::vector<std::size_t> bandStart(bands + 1);
    // bandStart[b] is the first key whose band offset is at least b. Empty bands repeat the next
    // start, and bandStart[bands] equals the key count.
    for (std::size_t b = 0, i = 0; b <= bands; ++b) {
        while (i < keys.size() && static_cast<std::size_t>(keys[i].band - firstBand) < b) ++i;
        bandStart[b] = i;
    }
    // Band by band, glyphs from the left; in this band and those beside it
    // a cursor at the first glyph that starts at most a fifth of a glyph
    // before the current one's left edge (it only moves on), from which the
    // candidates are read.
    for (std::size_t b = 0; b < bands; ++b) {
        // The missing neighbours of the first and last band get the empty range 0 to 0.
        std::size_t cursor[3] = {b > 0 ? bandStart[b - 1] : 0, bandStart[b], b + 1 < bands ? bandStart[b + 1] : 0};
        const std::size_t end[3] = {b > 0 ? bandStart[b] : 0, bandStart[b + 1], b + 1 < bands ? bandStart[b + 2] : 0};
        for (std::size_t i = bandStart[b]; i < bandStart[b + 1]; ++i) {
            const Key& k = keys[i];
            const PageBox& g = k.box;
            Neighbour& best = found[k.index];
            for (std::size_t side = 0; side < 3; ++side) {
                std::size_t& at = cursor[side];
                while (at < end[side] && keys[at].left < g.left - h / 5) ++at;
                // Keys further right only start later, so the scan stops at the first one beyond
                // reach.
                for (std::size_t j = at; j < end[side] && keys[j].left - g.right <= reach; ++j) {
                    const PageBox& c = keys[j].box;
                    // With h 20 a candidate may start 4 columns before g's right edge. Comparing
                    // sums of left and right checks the middles without halving.
                    if (keys[j].index == k.index || c.left < g.right - h / 5 || c.left + c.right <= g.left + g.right)
                        continue;
                    const std::int32_t overlap = std::min(c.bottom, g.bottom) - std::max(c.top, g.top);
                    // Heights 20 and 10 need at least 5 shared rows.
                    if (2 * overlap < std::min(c.height(), g.height())) continue;
                    const std::int32_t gap = std::max(0, c.left - g.right);
                    // On equal gaps the first candidate found is kept.
                    if (best.index == Neighbour::none || gap < best.gap) best = {keys[j].index, gap};
                }
            }
        }
    }
    return found;
}

std::int32_t Glyphs::count(const PageBox& box, PageBox* last) const {
    auto first = std::lower_bound(boxes_.begin(), boxes_.end(), box.top,
                                  [](const PageBox& g, std::int32_t y) { return middleRow(g) < y; });
    std::int32_t n = 0;
    // Rows and columns are half-open, so a middle on the box's bottom or right edge is outside.
    for (; first != boxes_.end() && middleRow(*first) < box.bottom; ++first) {
        const std::int32_t x = middleColumn(*first);
        if (x < box.left || x >= box.right) continue;
        ++n;
        if (last != nullptr) *last = *first;
    }
    return n;
}

std::vector<PageBox> Glyphs::inside(const PageBox& box) const {
    std::vector<PageBox> found;
    auto first = std::lower_bound(boxes_.begin(), boxes_.end(), box.top,
                                  [](const PageBox& g, std::int32_t y) { return middleRow(g) < y; });
    for (; first != boxes_.end() && middleRow(*first) < box.bottom; ++first) {
        const std::int32_t x = middleColumn(*first);
        if (x >= box.left && x < box.right) found.push_back(*first);
    }
    return found;
}

void Glyphs::cover(const PageBox& block, std::vector<char>& rows) const {
    auto first = std::lower_bound(boxes_.begin(), boxes_.end(), block.top,
                                  [](const PageBox& g, std::int32_t y) { return middleRow(g) < y; });
    for (; first != boxes_.end() && middleRow(*first) < block.bottom; ++first) {
        const std::int32_t x = middleColumn(*first);
        // `rows` must hold one entry per block row. Glyph rows are clipped to the block before
        // indexing.
        if (x < block.left || x >= block.right || first->height() > tallest_) continue;
        const std::int32_t top = std::max(first->top, block.top);
        const std::int32_t bottom = std::min(first->bottom, block.bottom);
        for (std::int32_t y = top; y < bottom; ++y) rows[static_cast<std::size_t>(y - block.top)] = 1;
    }
}

}  // namespace brenvik::robust
