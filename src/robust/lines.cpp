#include "robust/lines.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace brenvik::robust {

namespace {

struct Band {
    std::int32_t top;
    std::int32_t bottom;
    std::int32_t height() const { return bottom - top; }
};

// The runs of the block's rows that a glyph covers or that hold more than
// `noise` pixels of ink (all inked rows without glyphs).
std::vector<Band> bands(const InkBits& bits, const PageBox& block, const Glyphs* glyphs, std::int32_t noise,
                        std::vector<char>& covered) {
    std::vector<Band> found;
    if (block.width() <= 0) return found;
    const ColumnSpan columns(block.left, block.right);
    if (glyphs != nullptr) {
        covered.assign(static_cast<std::size_t>(block.height()), 0);
        glyphs->cover(block, covered);
    }
    for (std::int32_t y = block.top; y < block.bottom; ++y) {
        const std::uint64_t* row = bits.row(y);
        if (glyphs == nullptr || covered[static_cast<std::size_t>(y - block.top)] == 0) {
            std::int32_t ink = 0;
            for (std::size_t k = columns.first; k < columns.last; ++k) ink += inkCount(row[k] & columns.mask(k));
            if (ink <= (glyphs != nullptr ? noise : 0)) continue;
        }
        if (found.empty() || found.back().bottom != y)
            found.push_back({y, y + 1});
        else
            found.back().bottom = y + 1;
    }
    return found;
}

// Merges fragments into their neighbours, nearest gap first; drops the
// thinnest of those left alone.
void mergeFragments(std::vector<Band>& b, std::int32_t typical, const LineSettings& settings) {
    const double fragment = settings.fragment * typical;
    const double reach = settings.reach * typical;
    auto fits = [&](const Band& a, const Band& c) {
        const double larger = std::max({static_cast<double>(typical), static_cast<double>(a.height()),
                                        static_cast<double>(c.height())});
        return c.bottom - a.top <= 1.5 * larger;
    };
    for (;;) {
        std::size_t best = b.size();
        bool withNext = false;
        std::int32_t bestGap = std::numeric_limits<std::int32_t>::max();
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i].height() >= fragment && b[i + 1].height() >= fragment) continue;
            const std::int32_t gap = b[i + 1].top - b[i].bottom;
            if (gap > reach || gap >= bestGap || !fits(b[i], b[i + 1])) continue;
            bestGap = gap;
            best = i;
            withNext = true;
        }
        if (!withNext) break;
        b[best].bottom = b[best + 1].bottom;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    const double noise = settings.noise * typical;
    std::erase_if(b, [&](const Band& band) { return band.height() < noise; });
}

// Splits bands at least `tall` times the typical line high (two lines whose
// glyphs touch) at their emptiest row, when that row holds at most `valley`
// times the band's median row of ink and leaves two parts each at least
// `part` times the typical line high.
void splitTouching(const InkBits& bits, const PageBox& block, std::vector<Band>& b, std::int32_t typical,
                   const LineSettings& settings) {
    if (typical <= 0) return;
    const ColumnSpan columns(block.left, block.right);
    std::vector<std::int32_t> ink;
    // Each part keeps at least one row.
    const auto least = std::max(1, static_cast<std::int32_t>(settings.part * typical));
    // A band is looked at again after each split: the upper part, when the
    // emptiest row was the lower of two valleys, still holds two lines.
    for (std::size_t i = 0; i < b.size();) {
        const Band band = b[i];
        if (band.height() < settings.tall * typical || band.height() < 2 * least) {
            ++i;
            continue;
        }
        ink.clear();
        for (std::int32_t y = band.top; y < band.bottom; ++y) {
            const std::uint64_t* row = bits.row(y);
            std::int32_t n = 0;
            for (std::size_t k = columns.first; k < columns.last; ++k) n += inkCount(row[k] & columns.mask(k));
            ink.push_back(n);
        }
        std::vector<std::int32_t> sorted = ink;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        std::int32_t best = -1;
        // Row r goes with the upper part: r + 1 rows above, the rest below.
        for (std::int32_t r = least; r + least < band.height(); ++r)
            if (best < 0 || ink[static_cast<std::size_t>(r)] < ink[static_cast<std::size_t>(best)]) best = r;
        if (best < 0 || ink[static_cast<std::size_t>(best)] > settings.valley * median) {
            ++i;
            continue;
        }
        // The emptiest row goes with the upper line; both parts are looked
        // at again, the lower in its turn.
        b[i].bottom = band.top + best + 1;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(i) + 1, Band{band.top + best + 1, band.bottom});
    }
}

// Widens each band to the ink just above and below it: the dots of i and j
// and the accents above, the descenders' tails below, too small to be glyphs
// and too few to make a row of a line (on a line without ascenders, or where
// a dither or a threshold broke a descender off its letter). Ink is followed
// across blank runs of at most `gap` rows, at most `reach` rows past the
// band's edge and never into the band beside it; tops first, so that a dot
// above a line stays with it rather than the line above.
void widenToMarks(const InkBits& bits, const PageBox& block, std::vector<Band>& b, std::int32_t reach, std::int32_t gap) {
    if (reach <= 0) return;
    const ColumnSpan columns(block.left, block.right);
    auto inked = [&](std::int32_t y) {
        const std::uint64_t* row = bits.row(y);
        for (std::size_t k = columns.first; k < columns.last; ++k)
            if ((row[k] & columns.mask(k)) != 0) return true;
        return false;
    };
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::int32_t last = std::max(i > 0 ? b[i - 1].bottom : block.top, b[i].top - reach);
        std::int32_t blank = 0;
        for (std::int32_t y = b[i].top - 1; y >= last && blank <= gap; --y) {
            if (inked(y)) {
                b[i].top = y;
                blank = 0;
            } else {
                ++blank;
            }
        }
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::int32_t last = std::min(i + 1 < b.size() ? b[i + 1].top : block.bottom, b[i].bottom + reach);
        std::int32_t blank = 0;
        for (std::int32_t y = b[i].bottom; y < last && blank <= gap; ++y) {
            if (inked(y)) {
                b[i].bottom = y + 1;
                blank = 0;
            } else {
                ++blank;
            }
        }
    }
}

}  // namespace

std::int32_t typicalLineHeight(const std::vector<std::int32_t>& bandHeights, std::int32_t glyphHeight) {
    std::vector<std::int32_t> counted;
    for (const std::int32_t h : bandHeights)
        if (2 * h >= glyphHeight) counted.push_back(h);
    if (counted.empty()) counted = bandHeights;
    if (counted.empty()) return 0;
    const auto middle = counted.begin() + static_cast<std::ptrdiff_t>(counted.size() / 2);
    std::nth_element(counted.begin(), middle, counted.end());
    return *middle;
}

std::vector<BlockLine> findLines(const InkBits& bits, const std::vector<PageBox>& blocks,
                                 const LineSettings& settings, const Glyphs* glyphs) {
    std::vector<std::vector<Band>> perBlock;
    std::vector<std::int32_t> heights;
    std::vector<char> covered;
    for (const PageBox& block : blocks) {
        const std::int32_t noise =
            std::max(settings.moteRow, settings.moteShare > 0 ? block.width() / settings.moteShare : 0);
        perBlock.push_back(bands(bits, block, glyphs, noise, covered));
        for (const Band& b : perBlock.back()) heights.push_back(b.height());
    }
    const std::int32_t typical = typicalLineHeight(heights, settings.glyphHeight);
    // A band of one glyph alone that looks like dust (too low, too slender or
    // mostly paper) is a line only when it is a table's cell: its top and
    // bottom within `loneGlyphCell` rows of a line's in another block.
    auto doubtful = [&](const PageBox& block, const Band& band) {
        PageBox lone;
        if (glyphs->count({block.left, band.top, block.right, band.bottom}, &lone) != 1) return false;
        if (band.height() < settings.loneGlyphBand || settings.loneGlyphSlender * lone.width() < lone.height())
            return true;
        // The ink of the glyph's box (on the level page, so roughly).
        std::int64_t ink = 0;
        for (std::int32_t y = std::max(0, lone.top); y < std::min(bits.height(), lone.bottom); ++y)
            ink += countInk(bits.row(y), std::max(0, lone.left), std::min(bits.width(), lone.right));
        return static_cast<double>(ink) < settings.loneGlyphInk * lone.width() * lone.height();
    };
    // Per block, whether each band is doubtful; the sure lines of all blocks,
    // by top.
    std::vector<std::vector<char>> doubts(blocks.size());
    struct Sure {
        std::int32_t top, bottom;
        std::size_t block;
    };
    std::vector<Sure> sure;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::vector<Band>& b = perBlock[i];
        const PageBox& block = blocks[i];
        if (settings.mergeFragments) mergeFragments(b, typical, settings);
        if (settings.splitTouching) splitTouching(bits, block, b, typical, settings);
        if (glyphs == nullptr) continue;
        std::erase_if(b, [&](const Band& band) {
            return glyphs->count({block.left, band.top, block.right, band.bottom}) == 0;
        });
        for (const Band& band : b) {
            doubts[i].push_back(doubtful(block, band));
            if (!doubts[i].back()) sure.push_back({band.top, band.bottom, i});
        }
    }
    std::sort(sure.begin(), sure.end(), [](const Sure& a, const Sure& b) { return a.top < b.top; });
    const std::int32_t cell = settings.loneGlyphCell;
    auto isCell = [&](std::size_t i, const Band& band) {
        if (cell < 0) return false;
        auto s = std::lower_bound(sure.begin(), sure.end(), band.top - cell,
                                  [](const Sure& a, std::int32_t y) { return a.top < y; });
        for (; s != sure.end() && s->top <= band.top + cell; ++s)
            if (s->block != i && std::abs(s->bottom - band.bottom) <= cell) return true;
        return false;
    };
    std::vector<BlockLine> lines;
    std::vector<std::uint64_t> mask;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::vector<Band>& b = perBlock[i];
        const PageBox& block = blocks[i];
        if (glyphs != nullptr) {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < b.size(); ++k)
                if (!doubts[i][k] || isCell(i, b[k])) b[kept++] = b[k];
            b.resize(kept);
        }
        if (block.width() <= 0) continue;
        widenToMarks(bits, block, b, settings.markReach, settings.markGap);
        const ColumnSpan columns(block.left, block.right);
        const std::size_t first = columns.first;
        const std::size_t last = columns.last;
        for (const Band& band : b) {
            // The columns of the line's rows that hold ink, as one mask.
            mask.assign(last - first, 0);
            for (std::int32_t y = band.top; y < band.bottom; ++y) {
                const std::uint64_t* row = bits.row(y);
                for (std::size_t k = first; k < last; ++k) mask[k - first] |= row[k] & columns.mask(k);
            }
            BlockLine line{i, band.top, band.bottom, {}};
            const std::int32_t offset = static_cast<std::int32_t>(first * 64) - block.left;
            forEachRun(mask.data(), mask.size(), [&](std::int32_t s, std::int32_t e) {
                line.characters.push_back({s + offset, e + offset});
            });
            if (!line.characters.empty() && line.characters.back().start == block.width() - 1)
                line.characters.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace brenvik::robust
