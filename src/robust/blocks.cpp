#include "robust/blocks.h"

#include <algorithm>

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
            std::vector<std::int32_t> spaces;  // the gaps between its columns, letter gaps left out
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
            for (std::size_t i = s.first; i < s.last; ++i) {
                const std::int32_t gap = all_.spaceAfter(members[i]);
                if (gap >= settings_.letterGap) s.spaces.push_back(gap);
            }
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
        std::vector<std::int32_t> spaces;
        std::size_t i = 0;
        while (i < n) {
            // The longest group from strip i whose columns leave a gutter.
            Spans together = strips[i].columns;
            std::size_t end = i;  // one past the last strip of the best group so far
            Spans gutters;
            std::int32_t lines = 0;
            auto linesOf = [&](const Strip& s) {
                return std::max(1, (s.bottom - s.top) / std::max(1, settings_.line));
            };
            spaces.clear();
            // Strips taken since the last that made a valid group: past
            // kColumnLookahead of them the search from strip i ends, so that
            // a gap that never becomes a gutter (aligned spaces of a table)
            // costs a few strips from each start, not all the rest.
            std::size_t sinceValid = 0;
            for (std::size_t j = i; j < n; ++j) {
                lines += linesOf(strips[j]);
                if (j > i) together = unite(together, strips[j].columns);
                Spans found = gapsOf(together, settings_.gutter);
                if (found.empty()) break;
                // A gutter is also wider than the group's word spaces, by
                // `spaces` times their median (monospaced text aligns its
                // spaces from line to line).
                spaces.insert(spaces.end(), strips[j].spaces.begin(), strips[j].spaces.end());
                std::int32_t space = 0;
                if (!spaces.empty()) {
                    const auto middle = spaces.begin() + static_cast<std::ptrdiff_t>(spaces.size() / 2);
                    std::nth_element(spaces.begin(), middle, spaces.end());
                    space = *middle;
                }
                const auto wider = static_cast<std::int32_t>(settings_.spaces * space);
                const std::int32_t least = std::max(lines < settings_.tallLines ? settings_.shortGutter : 0, wider);
                std::erase_if(found, [&](const Span& g) { return g.end - g.start < least; });
                // A gutter holds text on both sides in most of the group's
                // lines, at least two: not a word space of one long line
                // among short ones.
                std::erase_if(found, [&](const Span& g) {
                    std::int32_t both = 0;
                    for (std::size_t s = i; s <= j; ++s) {
                        const Spans& c = strips[s].columns;
                        if (c.front().start < g.start && c.back().end > g.end) both += linesOf(strips[s]);
                    }
                    return both < 2 || 2 * both < lines;
                });
                if (found.empty()) {
                    if (++sinceValid > tuning::kColumnLookahead) break;
                    continue;
                }
                sinceValid = 0;
                end = j + 1;
                gutters = std::move(found);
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
