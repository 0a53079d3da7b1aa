#include "robust/blocks.h"

#include <algorithm>

namespace brenvik::robust {
namespace {

struct Strip {
    std::int32_t top;
    std::int32_t bottom;
};

struct Gap {
    std::int32_t start;
    std::int32_t end;
};

class XYCut {
public:
    XYCut(const InkBits& bits, const BlockSettings& settings) : bits_(bits), settings_(settings) {}

    void cut(PageBox region, std::vector<PageBox>& blocks) {
        if (region.width() <= 0 || region.height() <= 0) return;
        const ColumnSpan columns(region.left, region.right);
        const std::size_t first = columns.first;
        const std::size_t last = columns.last;
        const std::size_t span = last - first;
        std::vector<std::uint64_t> masks;  // span words per strip
        std::vector<Strip> strips;
        masks.reserve(span * 64);
        for (std::int32_t y = region.top; y < region.bottom; ++y) {
            const std::uint64_t* row = bits_.row(y);
            std::uint64_t any = 0;
            for (std::size_t k = first; k < last; ++k) any |= row[k] & columns.mask(k);
            if (any == 0) continue;
            if (strips.empty() || strips.back().bottom != y) {
                strips.push_back({y, y + 1});
                masks.resize(masks.size() + span, 0);
            } else {
                strips.back().bottom = y + 1;
            }
            std::uint64_t* mask = masks.data() + (strips.size() - 1) * span;
            for (std::size_t k = first; k < last; ++k) mask[k - first] |= row[k] & columns.mask(k);
        }
        const std::size_t n = strips.size();
        std::vector<std::uint64_t> group(span), trial(span);
        std::size_t plainFrom = n;  // the first strip of the current run of plain strips
        auto closePlain = [&](std::size_t end) {
            if (plainFrom >= end) return;
            std::fill(group.begin(), group.end(), 0);
            for (std::size_t s = plainFrom; s < end; ++s)
                for (std::size_t k = 0; k < span; ++k) group[k] |= masks[s * span + k];
            std::vector<Gap> runs = inkRuns(group, first, 0);
            if (!runs.empty())
                blocks.push_back({runs.front().start, strips[plainFrom].top, runs.back().end, strips[end - 1].bottom});
            plainFrom = n;
        };
        std::size_t i = 0;
        while (i < n) {
            // The longest group from strip i whose masks leave a gutter.
            std::copy(masks.begin() + static_cast<std::ptrdiff_t>(i * span),
                      masks.begin() + static_cast<std::ptrdiff_t>((i + 1) * span), trial.begin());
            std::size_t end = i;  // one past the last strip of the best group so far
            std::vector<Gap> gutters;
            std::int32_t lines = 0;
            for (std::size_t j = i; j < n; ++j) {
                lines += std::max(1, (strips[j].bottom - strips[j].top) / std::max(1, settings_.line));
                if (j > i)
                    for (std::size_t k = 0; k < span; ++k) trial[k] |= masks[j * span + k];
                std::vector<Gap> found = gaps(trial, first, settings_.gutter);
                if (found.empty()) break;
                const bool tall = lines >= settings_.tallLines;
                if (!tall) {
                    std::erase_if(found, [&](const Gap& g) { return g.end - g.start < settings_.shortGutter; });
                    if (found.empty()) continue;
                }
                end = j + 1;
                gutters = std::move(found);
            }
            if (end == i) {
                if (plainFrom == n) plainFrom = i;
                ++i;
                continue;
            }
            closePlain(i);
            // The group's columns, left to right, each cut again.
            std::fill(group.begin(), group.end(), 0);
            for (std::size_t s = i; s < end; ++s)
                for (std::size_t k = 0; k < span; ++k) group[k] |= masks[s * span + k];
            const std::vector<Gap> runs = inkRuns(group, first, 0);
            std::int32_t left = runs.front().start;
            const std::int32_t top = strips[i].top;
            const std::int32_t bottom = strips[end - 1].bottom;
            for (const Gap& g : gutters) {
                cut({left, top, g.start, bottom}, blocks);
                left = g.end;
            }
            cut({left, top, runs.back().end, bottom}, blocks);
            i = end;
        }
        closePlain(n);
    }

private:
    // Runs of ink in a mask of words starting at word `first`, runs narrower
    // than `ignore` columns left out.
    static std::vector<Gap> inkRuns(const std::vector<std::uint64_t>& mask, std::size_t first, std::int32_t ignore) {
        std::vector<Gap> runs;
        const auto base = static_cast<std::int32_t>(first * 64);
        forEachRun(mask.data(), mask.size(), [&](std::int32_t s, std::int32_t e) {
            if (e - s > ignore) runs.push_back({base + s, base + e});
        });
        return runs;
    }

    // The blank stretches of at least `least` columns between the mask's ink.
    // Dust in a gutter does not close it: a run of at most `speck` columns
    // with at least least / 2 blank columns on either side is passed over.
    std::vector<Gap> gaps(const std::vector<std::uint64_t>& mask, std::size_t first, std::int32_t least) const {
        std::vector<Gap> found;
        const std::vector<Gap> all = inkRuns(mask, first, 0);
        std::vector<Gap> runs;
        const std::int32_t apart = (least + 1) / 2;
        for (std::size_t r = 0; r < all.size(); ++r) {
            const bool narrow = all[r].end - all[r].start <= settings_.speck;
            const bool alone = (r == 0 || all[r].start - all[r - 1].end >= apart) &&
                               (r + 1 == all.size() || all[r + 1].start - all[r].end >= apart);
            if (!(narrow && alone)) runs.push_back(all[r]);
        }
        for (std::size_t r = 1; r < runs.size(); ++r)
            if (runs[r].start - runs[r - 1].end >= least) found.push_back({runs[r - 1].end, runs[r].start});
        return found;
    }

    const InkBits& bits_;
    const BlockSettings& settings_;
};

}  // namespace

std::vector<PageBox> findBlocks(const InkBits& bits, const BlockSettings& settings, const Glyphs* glyphs) {
    std::vector<PageBox> blocks;
    XYCut(bits, settings).cut({0, 0, bits.width(), bits.height()}, blocks);
    if (glyphs != nullptr) std::erase_if(blocks, [&](const PageBox& b) { return glyphs->count(b) == 0; });
    return blocks;
}

std::vector<PageBox> wholePageBlock(const InkBits& bits) {
    BlockSettings never;
    never.gutter = never.shortGutter = bits.width() + 1;
    return findBlocks(bits, never, nullptr);
}

}  // namespace brenvik::robust
