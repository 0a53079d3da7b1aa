#include "robust/glyphs.h"

#include <algorithm>

namespace brenvik::robust {
namespace {

std::int32_t middleRow(const PageBox& b) { return b.top + (b.bottom - b.top) / 2; }
std::int32_t middleColumn(const PageBox& b) { return b.left + (b.right - b.left) / 2; }

}  // namespace

Glyphs::Glyphs(std::vector<PageBox> boxes, std::int32_t glyphHeight, std::int32_t tallest)
    : boxes_(std::move(boxes)), spaces_(boxes_.size(), -1), tallest_(tallest) {
    std::sort(boxes_.begin(), boxes_.end(), [](const PageBox& a, const PageBox& b) { return middleRow(a) < middleRow(b); });
    // The nearest neighbour to the right on the same line: glyphs by band of
    // rows (a glyph's height each), then from the left; a neighbour is in
    // this band or the next ones and overlaps half the lower's rows.
    const std::int32_t h = std::max(1, glyphHeight);
    auto band = [&](std::size_t i) { return middleRow(boxes_[i]) / h; };
    std::vector<std::size_t> order(boxes_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return band(a) != band(b) ? band(a) < band(b) : boxes_[a].left < boxes_[b].left;
    });
    const std::int32_t reach = 3 * h;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const PageBox& g = boxes_[i];
        const std::int32_t b = band(i);
        for (std::int32_t nb = b - 1; nb <= b + 1; ++nb) {
            auto it = std::lower_bound(order.begin(), order.end(), std::pair{nb, g.right - h / 5},
                                       [&](std::size_t a, const std::pair<std::int32_t, std::int32_t>& key) {
                                           return band(a) != key.first ? band(a) < key.first : boxes_[a].left < key.second;
                                       });
            for (; it != order.end() && band(*it) == nb && boxes_[*it].left - g.right <= reach; ++it) {
                const PageBox& c = boxes_[*it];
                if (*it == i || c.left + c.right <= g.left + g.right) continue;
                const std::int32_t overlap = std::min(c.bottom, g.bottom) - std::max(c.top, g.top);
                if (2 * overlap < std::min(c.height(), g.height())) continue;
                const std::int32_t gap = std::max(0, c.left - g.right);
                if (spaces_[i] < 0 || gap < spaces_[i]) spaces_[i] = gap;
            }
        }
    }
}

std::int32_t Glyphs::count(const PageBox& box) const {
    auto first = std::lower_bound(boxes_.begin(), boxes_.end(), box.top,
                                  [](const PageBox& g, std::int32_t y) { return middleRow(g) < y; });
    std::int32_t n = 0;
    for (; first != boxes_.end() && middleRow(*first) < box.bottom; ++first) {
        const std::int32_t x = middleColumn(*first);
        n += x >= box.left && x < box.right;
    }
    return n;
}

void Glyphs::cover(const PageBox& block, std::vector<char>& rows) const {
    auto first = std::lower_bound(boxes_.begin(), boxes_.end(), block.top,
                                  [](const PageBox& g, std::int32_t y) { return middleRow(g) < y; });
    for (; first != boxes_.end() && middleRow(*first) < block.bottom; ++first) {
        const std::int32_t x = middleColumn(*first);
        if (x < block.left || x >= block.right || first->height() > tallest_) continue;
        const std::int32_t top = std::max(first->top, block.top);
        const std::int32_t bottom = std::min(first->bottom, block.bottom);
        for (std::int32_t y = top; y < bottom; ++y) rows[static_cast<std::size_t>(y - block.top)] = 1;
    }
}

}  // namespace brenvik::robust
