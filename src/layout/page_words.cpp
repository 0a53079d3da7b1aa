/*
 * Builds each cut line's character boxes, its box, its baseline and its words in picture
 * coordinates. For each character's column run, pageGlyphs finds the first and last stored rows of
 * the line that have ink in those columns, then turns them into picture rows. It reads the page's
 * packed 1-bit ink when there is some and its pixels otherwise. The line box is the union of its
 * character boxes, and the baseline is the median of their bottoms. wordsOf then cuts the
 * characters wherever a gap reaches the width that wordSpace works out from the line's own gaps
 * and median glyph height.
 */
#include "layout/page_words.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brenvik {
namespace {

// Whether any of columns left .. right - 1 of a stored row is ink.
bool inked(const std::uint8_t* row, std::int32_t left, std::int32_t right) {
    // In a stored pixel row a zero byte is ink, so the first zero found anywhere in the span
    // answers yes.
    return std::memchr(row + left, 0, static_cast<std::size_t>(right - left)) != nullptr;
}

// nth_element reorders the caller's vector. For an even count this takes the upper of the two
// middles: {5, 7, 9, 11} gives 9.
std::int32_t median(std::vector<std::int32_t>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

PageBox unite(const PageBox& a, const PageBox& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The narrowest gap between characters that is a word space.
std::int32_t wordSpace(const std::vector<PageBox>& characters) {
    std::vector<std::int32_t> heights;
    heights.reserve(characters.size());
    for (const PageBox& c : characters) heights.push_back(c.height());
    const double height = median(heights);
    std::vector<std::int32_t> gaps;
    gaps.reserve(characters.size());
    for (std::size_t j = 1; j < characters.size(); ++j) gaps.push_back(std::max(0, characters[j].left - characters[j - 1].right));
    std::sort(gaps.begin(), gaps.end());
    // Otsu's split of the sorted gaps: gaps[0 .. k - 1] and gaps[k ..].
    double total = 0;
    for (std::int32_t g : gaps) total += g;
    double below = 0, best = -1;
    std::size_t split = 0;
    // Worked example: gaps {1, 1, 2, 8, 9} give a total of 21. k = 2 scores 2·3·(6.33 − 1)² ≈ 171,
    // k = 3 scores 3·2·(8.5 − 1.33)² ≈ 308, and k = 4 scores 4·1·(9 − 3)² = 144, so the split is 3
    // and the candidate space is 8.
    for (std::size_t k = 1; k < gaps.size(); ++k) {
        below += gaps[k - 1];
        // Skipping equal neighbours keeps a split from falling between two equal gaps. If there
        // are fewer than two gaps, or all gaps are equal, split stays 0 and the fallback below is
        // used.
        if (gaps[k] == gaps[k - 1]) continue;
        const double n0 = static_cast<double>(k), n1 = static_cast<double>(gaps.size() - k);
        const double m0 = below / n0, m1 = (total - below) / n1;
        const double between = n0 * n1 * (m1 - m0) * (m1 - m0);
        if (between > best) {
            best = between;
            split = k;
        }
    }
    if (split > 0) {
        double low = 0;
        for (std::size_t k = 0; k < split; ++k) low += gaps[k];
        low /= static_cast<double>(split);
        const double high = (total - low * static_cast<double>(split)) / static_cast<double>(gaps.size() - split);
        // Continuing the example with a median height of 20: the high mean 8.5 ≥ 1.8 × 1.33, and 8
        // ≥ max(3, 0.2 × 20 = 4), so 8 is returned.
        if (high >= kSpaceContrast * low && gaps[split] >= std::max<double>(kMinWordSpace, kMinWordSpaceShare * height))
            return gaps[split];
    }
    // With a median height of 20 this gives max(3, ceil(10)) = 10. A narrow line still gets at
    // least kMinWordSpace.
    return std::max(kMinWordSpace, static_cast<std::int32_t>(std::ceil(kWordSpaceShare * height)));
}

// The characters of a line split at its word spaces.
std::vector<WordBox> wordsOf(const std::vector<PageBox>& characters) {
    std::vector<WordBox> words;
    if (characters.empty()) return words;
    const std::int32_t space = wordSpace(characters);
    WordBox word{0, 1, characters[0]};
    for (std::size_t j = 1; j < characters.size(); ++j) {
        // The gap is measured from the previous character's right edge; a gap equal to the space
        // also ends a word.
        if (characters[j].left - characters[j - 1].right >= space) {
            words.push_back(word);
            word = {static_cast<std::int32_t>(j), static_cast<std::int32_t>(j), characters[j]};
        }
        word.end = static_cast<std::int32_t>(j) + 1;
        word.box = unite(word.box, characters[j]);
    }
    words.push_back(word);
    return words;
}

}  // namespace

std::vector<LineGlyphs> pageGlyphs(const Page& page) {
    const std::vector<LineLayout>& layout = page.layout();
    const std::vector<PageBox>& lineBoxes = page.lineBoxes();
    const std::vector<std::int32_t>& blocks = page.lineBlocks();
    // Whether stored row r has ink in columns left .. right - 1: on a 1-bit
    // page's packed ink, without its pixels.
    const InkPlane* packed = page.ink();
    const PixelView pixels = packed != nullptr ? PixelView{} : page.view();
    auto inkedAt = [&](std::int32_t r, std::int32_t left, std::int32_t right) {
        if (packed == nullptr) return inked(pixels.row(r), left, right);
        const std::uint64_t* row = packed->bits.row(r);
        // ColumnSpan gives the 64-bit words covering the columns and a mask per word, so only the
        // span's own bits are tested.
        const ColumnSpan span(left, right);
        for (std::size_t k = span.first; k < span.last; ++k)
            if ((row[k] & span.mask(k)) != 0) return true;
        return false;
    };
    const bool topDown = page.topDown();
    const std::int32_t height = page.height();
    // Stored row r is picture row r of a top-down page, height - 1 - r of a
    // bottom-up one.
    auto pictureRow = [&](std::int32_t stored) { return topDown ? stored : height - 1 - stored; };

    std::vector<LineGlyphs> lines(layout.size());
    std::vector<std::int32_t> bottoms;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const LineLayout& cut = layout[i];
        LineGlyphs& line = lines[i];
        line.block = blocks[i];
        // With robust cuts, a character's columns are relative to its line box's left edge, so
        // they are shifted back onto the page.
        const std::int32_t offset = page.robustCuts() != nullptr ? lineBoxes[i].left : 0;
        line.characters.reserve(cut.characters.size());
        bottoms.clear();
        for (const RunBounds& columns : cut.characters) {
            const std::int32_t left = offset + columns.start;
            const std::int32_t right = offset + columns.end;
            // The first and last stored rows of the line with ink in the
            // character's columns (a character is a run of inked columns, so
            // there are some).
            std::int32_t first = cut.rows.start;
            while (first + 1 < cut.rows.end && !inkedAt(first, left, right)) ++first;
            std::int32_t last = cut.rows.end - 1;
            while (last > first && !inkedAt(last, left, right)) --last;
            // On a bottom-up page of height 100, stored rows 10 to 14 become picture rows 89 and
            // 85. Taking min and max gives top 85, and the +1 makes the bottom exclusive: 90.
            const std::int32_t a = pictureRow(first);
            const std::int32_t b = pictureRow(last);
            const PageBox box{left, std::min(a, b), right, std::max(a, b) + 1};
            line.characters.push_back(box);
            bottoms.push_back(box.bottom);
        }
        // A line with no characters keeps its cut box, takes its bottom as the baseline, and gets
        // no words.
        if (line.characters.empty()) {
            line.box = lineBoxes[i];
            line.baseline = line.box.bottom;
            continue;
        }
        line.box = line.characters[0];
        for (const PageBox& c : line.characters) line.box = unite(line.box, c);
        // bottoms holds one entry per character of this line only, because it is cleared for each
        // line.
        line.baseline = median(bottoms);
        line.words = wordsOf(line.characters);
    }
    return lines;
}

}  // namespace brenvik
