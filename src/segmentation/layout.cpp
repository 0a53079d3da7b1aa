#include "segmentation/layout.h"

#include <algorithm>

namespace brenvik {

std::vector<LineLayout> pageLayout(PixelView page) {
    std::vector<LineLayout> layout;
    for (const RunBounds& rows : lineBounds(page))
        layout.push_back({rows, charBounds(page.rows(rows.start, rows.end))});
    return layout;
}

std::vector<LineLayout> pageLayout(const InkPlane& page) {
    const InkBits& bits = page.bits;
    const std::size_t words = bits.words();
    auto hasInk = [&](std::int32_t r) {
        const std::uint64_t* row = bits.row(r);
        return std::any_of(row, row + words, [](std::uint64_t w) { return w != 0; });
    };
    std::vector<LineLayout> layout;
    std::vector<std::uint64_t> columns(words);
    for (std::int32_t r = 0; r < bits.height();) {
        if (!hasInk(r)) {
            ++r;
            continue;
        }
        // A line: the run of inked rows from r; its inked columns are those
        // with a set bit in any of its rows.
        std::fill(columns.begin(), columns.end(), 0);
        const std::int32_t start = r;
        for (; r < bits.height() && hasInk(r); ++r) {
            const std::uint64_t* row = bits.row(r);
            for (std::size_t k = 0; k < words; ++k) columns[k] |= row[k];
        }
        LineLayout line{{start, r}, {}};
        // Bits past the width are clear: a run ends at the width at most.
        forEachRun(columns.data(), words, [&](std::int32_t from, std::int32_t to) {
            line.characters.push_back({from, std::min(to, bits.width())});
        });
        // As charBounds: only runs that start before the last column.
        if (!line.characters.empty() && line.characters.back().start == bits.width() - 1) line.characters.pop_back();
        layout.push_back(std::move(line));
    }
    return layout;
}

}  // namespace brenvik
