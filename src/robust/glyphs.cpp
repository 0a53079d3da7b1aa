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
    };
    std::vector<Key> keys(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) keys[i] = {middleRow(boxes[i]) / h, boxes[i].left, i};
    auto before = [](const Key& a, const Key& b) { return a.band != b.band ? a.band < b.band : a.left < b.left; };
    std::sort(keys.begin(), keys.end(), before);
    std::vector<Neighbour> found(boxes.size());
    for (const Key& k : keys) {
        const PageBox& g = boxes[k.index];
        Neighbour& best = found[k.index];
        for (std::int32_t band = k.band - 1; band <= k.band + 1; ++band) {
            auto it = std::lower_bound(keys.begin(), keys.end(), Key{band, g.right - h / 5, 0}, before);
            for (; it != keys.end() && it->band == band && it->left - g.right <= reach; ++it) {
                const PageBox& c = boxes[it->index];
                if (it->index == k.index || c.left + c.right <= g.left + g.right) continue;
                const std::int32_t overlap = std::min(c.bottom, g.bottom) - std::max(c.top, g.top);
                if (2 * overlap < std::min(c.height(), g.height())) continue;
                const std::int32_t gap = std::max(0, c.left - g.right);
                if (best.index == Neighbour::none || gap < best.gap) best = {it->index, gap};
            }
        }
    }
    return found;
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
