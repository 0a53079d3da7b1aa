#include "robust/blocks.h"

#include <algorithm>
#include <utility>

#include "robust/tuning.h"

namespace brenvik::robust {
namespace {

struct Span {
    std::int32_t start;
    std::int32_t end;
};

// Sorted, disjoint spans of columns.
using Spans = std::vector<Span>;

Spans unite(const Spans& a, const Spans& b) {
    Spans all;
    all.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all),
               [](const Span& x, const Span& y) { return x.start < y.start; });
    Spans out;
    for (const Span& s : all) {
        if (!out.empty() && s.start <= out.back().end)
            out.back().end = std::max(out.back().end, s.end);
        else
            out.push_back(s);
    }
    return out;
}

// The blank stretches of at least `least` columns between the spans.
Spans gapsOf(const Spans& spans, std::int32_t least) {
    Spans gaps;
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start - spans[i - 1].end >= least) gaps.push_back({spans[i - 1].end, spans[i].start});
    return gaps;
}

// Sums of weights by position, over a fixed set of positions (a Fenwick
// tree over their sorted order): adding to one, summing those below a value
// and finding where a given unit of the weights lies each cost a logarithm
// of the positions. With weights that count numbers, the median of a
// growing multiset is the position of its middle unit.
class WeightsBelow {
public:
    explicit WeightsBelow(std::vector<std::int32_t> positions) : at_(std::move(positions)) {
        std::sort(at_.begin(), at_.end());
        at_.erase(std::unique(at_.begin(), at_.end()), at_.end());
        tree_.assign(at_.size() + 1, 0);
        while (2 * top_ < tree_.size()) top_ *= 2;
    }
    // `position` is one of the set's.
    void add(std::int32_t position, std::int32_t weight) {
        for (std::size_t k = rank(position) + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += weight;
    }
    // The weights at positions below `value`.
    std::int32_t below(std::int32_t value) const {
        std::int32_t sum = 0;
        for (std::size_t k = rank(value); k > 0; k -= k & (~k + 1)) sum += tree_[k];
        return sum;
    }
    // The position of unit `unit` (from 0) of the weights, in the order of
    // the positions: the least whose weights and those below it exceed it.
    // The weights are not negative and exceed `unit` in all.
    std::int32_t unitAt(std::int32_t unit) const {
        std::size_t k = 0;  // the positions taken: all below at_[k]
        for (std::size_t step = top_; step > 0; step /= 2)
            if (k + step < tree_.size() && tree_[k + step] <= unit) unit -= tree_[k += step];
        return at_[k];
    }

private:
    std::size_t rank(std::int32_t value) const {
        return static_cast<std::size_t>(std::lower_bound(at_.begin(), at_.end(), value) - at_.begin());
    }
    std::vector<std::int32_t> at_;
    std::vector<std::int32_t> tree_;
    std::size_t top_ = 1;  // the largest power of two within the tree
};

class XYCut {
public:
    XYCut(const Glyphs& glyphs, const BlockSettings& settings)
        : all_(glyphs), glyphs_(glyphs.boxes()), settings_(settings) {}

    // Cuts the region holding the glyphs `members` (indices), whose columns
    // are left .. right - 1.
    void cut(std::vector<std::size_t> members, std::int32_t left, std::int32_t right, std::vector<PageBox>& blocks) {
        if (members.empty()) return;
        // Strips: runs of rows the members cover; each with its members and columns.
        std::sort(members.begin(), members.end(),
                  [&](std::size_t a, std::size_t b) { return glyphs_[a].top < glyphs_[b].top; });
        struct Strip {
            std::int32_t top, bottom;
            std::size_t first, last;  // members[first .. last - 1]
            Spans columns;
            // The gaps between its glyphs, letter gaps left out: each width
            // and how many there are, and their number.
            std::vector<std::pair<std::int32_t, std::int32_t>> spaces;
            std::int32_t spaceCount = 0;
            std::int32_t lines = 0;  // its height in lines, at least one
        };
        std::vector<Strip> strips;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const PageBox& g = glyphs_[members[i]];
            if (strips.empty() || g.top >= strips.back().bottom)
                strips.push_back({g.top, g.bottom, i, i + 1, {}, {}});
            else
                strips.back().bottom = std::max(strips.back().bottom, g.bottom), strips.back().last = i + 1;
        }
        std::vector<Span> spans;
        std::vector<std::int32_t> lefts, rights, widths;
        for (Strip& s : strips) {
            spans.clear();
            for (std::size_t i = s.first; i < s.last; ++i) spans.push_back({glyphs_[members[i]].left, glyphs_[members[i]].right});
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
            for (const Span& sp : spans) {
                if (!s.columns.empty() && sp.start <= s.columns.back().end)
                    s.columns.back().end = std::max(s.columns.back().end, sp.end);
                else
                    s.columns.push_back(sp);
            }
            const std::size_t known = widths.size();
            for (std::size_t i = s.first; i < s.last; ++i) {
                const std::int32_t gap = all_.spaceAfter(members[i]);
                if (gap >= settings_.letterGap) widths.push_back(gap);
            }
            std::sort(widths.begin() + static_cast<std::ptrdiff_t>(known), widths.end());
            for (std::size_t k = known; k < widths.size(); ++k) {
                if (s.spaces.empty() || s.spaces.back().first != widths[k]) s.spaces.emplace_back(widths[k], 0);
                ++s.spaces.back().second;
            }
            s.spaceCount = static_cast<std::int32_t>(widths.size() - known);
            s.lines = std::max(1, (s.bottom - s.top) / std::max(1, settings_.line));
            lefts.push_back(s.columns.front().start);
            rights.push_back(s.columns.back().end);
        }
        const std::size_t n = strips.size();
        std::size_t plainFrom = n;  // the first strip of the current run of plain strips
        auto emit = [&](std::size_t from, std::size_t to, std::int32_t lo, std::int32_t hi) {
            PageBox box{hi, strips[from].top, lo, strips[to - 1].bottom};
            for (std::size_t s = from; s < to; ++s)
                for (std::size_t i = strips[s].first; i < strips[s].last; ++i) {
                    const PageBox& g = glyphs_[members[i]];
                    if (g.left + g.right < 2 * lo || g.left + g.right >= 2 * hi) continue;
                    box.left = std::min(box.left, g.left);
                    box.right = std::max(box.right, g.right);
                }
            if (box.left >= box.right) return;
            box.left = std::max(lo, box.left - settings_.margin);
            box.right = std::min(hi, box.right + settings_.margin);
            blocks.push_back(box);
        };
        auto closePlain = [&](std::size_t end) {
            if (plainFrom < end) emit(plainFrom, end, left, right);
            plainFrom = n;
        };
        // The lines of the strips taken into a group, by their leftmost and
        // by their rightmost column. Every strip's columns lie within the
        // group's, so a strip has ink left of a gutter (g.start .. g.end)
        // when its leftmost column is below g.start and right of it when its
        // rightmost end is past g.end; a strip whose rightmost end is at most
        // g.end has it on the left only. The lines with glyphs on both sides
        // are the first sum less the second. And the group's word spaces
        // counted by width, for their median.
        WeightsBelow byLeft(std::move(lefts)), byRight(std::move(rights)), spaces(std::move(widths));
        std::size_t i = 0;
        while (i < n) {
            // The longest group from strip i whose columns leave a gutter.
            Spans together = strips[i].columns;
            std::size_t end = i;  // one past the last strip of the best group so far
            Spans gutters;
            std::int32_t lines = 0, spaceCount = 0;
            // Strips taken since the last that made a valid group: past
            // kColumnLookahead of them the search from strip i ends, so that
            // a gap that never becomes a gutter (aligned spaces of a table)
            // costs a few strips from each start, not all the rest.
            std::size_t sinceValid = 0;
            std::size_t j = i;
            for (; j < n; ++j) {
                const Strip& strip = strips[j];
                lines += strip.lines;
                byLeft.add(strip.columns.front().start, strip.lines);
                byRight.add(strip.columns.back().end, strip.lines);
                for (const auto& [width, count] : strip.spaces) spaces.add(width, count);
                spaceCount += strip.spaceCount;
                if (j > i) together = unite(together, strip.columns);
                Spans found = gapsOf(together, settings_.gutter);
                if (found.empty()) {
                    ++j;
                    break;
                }
                // A gutter is also wider than the group's word spaces, by
                // `spaces` times their median (monospaced text aligns its
                // spaces from line to line).
                const std::int32_t space = spaceCount == 0 ? 0 : spaces.unitAt(spaceCount / 2);
                const auto wider = static_cast<std::int32_t>(settings_.spaces * space);
                const std::int32_t least = std::max(lines < settings_.tallLines ? settings_.shortGutter : 0, wider);
                std::erase_if(found, [&](const Span& g) { return g.end - g.start < least; });
                // A gutter holds text on both sides in most of the group's
                // lines, at least two: not a word space of one long line
                // among short ones.
                std::erase_if(found, [&](const Span& g) {
                    const std::int32_t both = byLeft.below(g.start) - byRight.below(g.end + 1);
                    return both < 2 || 2 * both < lines;
                });
                if (found.empty()) {
                    if (++sinceValid > tuning::kColumnLookahead) {
                        ++j;
                        break;
                    }
                    continue;
                }
                sinceValid = 0;
                end = j + 1;
                gutters = std::move(found);
            }
            // The sums back to none for the next search.
            for (std::size_t s = i; s < j; ++s) {
                byLeft.add(strips[s].columns.front().start, -strips[s].lines);
                byRight.add(strips[s].columns.back().end, -strips[s].lines);
                for (const auto& [width, count] : strips[s].spaces) spaces.add(width, -count);
            }
            if (end == i) {
                if (plainFrom == n) plainFrom = i;
                ++i;
                continue;
            }
            closePlain(i);
            // The group's columns, left to right, each cut again; a column
            // reaches halfway into the gutters beside it.
            std::int32_t from = left;
            for (std::size_t g = 0; g <= gutters.size(); ++g) {
                const std::int32_t to = g < gutters.size() ? (gutters[g].start + gutters[g].end) / 2 : right;
                std::vector<std::size_t> inside;
                for (std::size_t s = i; s < end; ++s)
                    for (std::size_t k = strips[s].first; k < strips[s].last; ++k) {
                        const PageBox& b = glyphs_[members[k]];
                        if (b.left + b.right >= 2 * from && b.left + b.right < 2 * to) inside.push_back(members[k]);
                    }
                cut(std::move(inside), from, to, blocks);
                from = to;
            }
            i = end;
        }
        closePlain(n);
    }

private:
    const Glyphs& all_;
    const std::vector<PageBox>& glyphs_;
    const BlockSettings& settings_;
};

}  // namespace

std::vector<PageBox> findBlocks(const Glyphs& glyphs, std::int32_t width, std::int32_t, const BlockSettings& settings) {
    std::vector<PageBox> blocks;
    std::vector<std::size_t> all(glyphs.boxes().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    XYCut(glyphs, settings).cut(std::move(all), 0, width, blocks);
    return blocks;
}

std::vector<PageBox> wholePageBlock(const InkBits& bits) {
    PageBox box{bits.width(), bits.height(), 0, 0};
    for (std::int32_t y = 0; y < bits.height(); ++y) {
        bool any = false;
        forEachRun(bits.row(y), bits.words(), [&](std::int32_t s, std::int32_t e) {
            box.left = std::min(box.left, s);
            box.right = std::max(box.right, e);
            any = true;
        });
        if (!any) continue;
        box.top = std::min(box.top, y);
        box.bottom = y + 1;
    }
    if (box.left >= box.right) return {};
    return {box};
}

}  // namespace brenvik::robust
