#include "robust/rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace brenvik::robust {
namespace {

// The widest gap (pixels) a rule's run goes on across.
constexpr unsigned kBridge = 2;

// Word k of v moved so that bit x holds bit x + shift of v (shift may be
// negative); bits from outside v are 0.
std::uint64_t shiftedWord(const std::uint64_t* v, std::size_t words, std::size_t k, std::int64_t shift) {
    const std::int64_t q = shift >= 0 ? shift / 64 : -((-shift + 63) / 64);
    const auto r = static_cast<unsigned>(shift - q * 64);
    const std::int64_t at = static_cast<std::int64_t>(k) + q;
    const auto count = static_cast<std::int64_t>(words);
    const std::uint64_t low = at >= 0 && at < count ? v[static_cast<std::size_t>(at)] : 0;
    if (r == 0) return low;
    const std::uint64_t high = at + 1 >= 0 && at + 1 < count ? v[static_cast<std::size_t>(at + 1)] : 0;
    return (low >> r) | (high << (64 - r));
}

// Sets in `mask` the pixels of the row's runs of at least `length` pixels;
// false when there are none. `mask` holds a row's words.
bool longRuns(const std::uint64_t* row, std::size_t words, std::int32_t length, std::vector<std::uint64_t>& mask) {
    // Such a run covers an aligned block of g pixels, g the largest power of
    // two (at most 64) with 2g - 1 <= length: rows without one are passed
    // over at once.
    int g = 1;
    while (g < 64 && 4 * g - 1 <= length) g *= 2;
    std::uint64_t starts = 0;
    for (int i = 0; i < 64; i += g) starts |= std::uint64_t{1} << i;
    bool candidate = false;
    if (g == 64) {
        for (std::size_t k = 0; k < words && !candidate; ++k) candidate = row[k] == kAllOnes;
    } else {
        for (std::size_t k = 0; k < words && !candidate; ++k) {
            std::uint64_t t = row[k];
            for (int s = 1; s < g; s *= 2) t &= t >> s;
            candidate = (t & starts) != 0;
        }
    }
    if (!candidate) return false;
    // Erosion: bit x stays while x .. x + covered - 1 are all ink.
    std::copy(row, row + words, mask.begin());
    std::int32_t covered = 1;
    while (covered < length) {
        const std::int32_t step = std::min(covered, length - covered);
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < words; ++k) {
            mask[k] &= shiftedWord(mask.data(), words, k, step);
            any |= mask[k];
        }
        if (any == 0) return false;
        covered += step;
    }
    // Dilation back over the whole of each run.
    covered = 1;
    while (covered < length) {
        const std::int32_t step = std::min(covered, length - covered);
        for (std::size_t k = words; k-- > 0;) mask[k] |= shiftedWord(mask.data(), words, k, -step);
        covered += step;
    }
    return true;
}

// Merges touching segments (boxes one row tall or one column wide) into
// boxes: boxes that touch (or share an edge) become the box around both, and
// so on until no two touch. Each round is a sweep along `rows` (down the rows
// for horizontal segments, across the columns for vertical ones, the short
// side of a segment) with the boxes still reaching the sweep's front, and a
// union-find over the boxes; a round that unites nothing ends it. A round
// costs the boxes times those reaching the front (a few per row on any
// form), and the boxes only shrink in number from round to round.
std::vector<Box> mergeBoxes(std::vector<Box> boxes, bool rows) {
    auto start = [rows](const Box& b) { return rows ? b.top : b.left; };
    auto end = [rows](const Box& b) { return rows ? b.bottom : b.right; };
    auto touch = [](const Box& a, const Box& b) {
        return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
    };
    std::vector<std::size_t> parent, active;
    auto root = [&parent](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    bool merged = !boxes.empty();
    while (merged) {
        merged = false;
        std::sort(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) { return start(a) < start(b); });
        parent.resize(boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) parent[i] = i;
        active.clear();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // Boxes that end before this one starts touch none from here on.
            std::erase_if(active, [&](std::size_t a) { return end(boxes[a]) < start(boxes[i]); });
            for (const std::size_t a : active) {
                if (!touch(boxes[a], boxes[i])) continue;
                const std::size_t ra = root(a), ri = root(i);
                if (ra != ri) parent[ri] = ra, merged = true;
            }
            active.push_back(i);
        }
        if (!merged) break;
        std::vector<Box> united;
        std::vector<std::size_t> slot(boxes.size(), boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            std::size_t& s = slot[root(i)];
            if (s == boxes.size()) {
                s = united.size();
                united.push_back(boxes[i]);
                continue;
            }
            Box& u = united[s];
            u = {std::min(u.left, boxes[i].left), std::min(u.top, boxes[i].top), std::max(u.right, boxes[i].right),
                 std::max(u.bottom, boxes[i].bottom)};
        }
        boxes = std::move(united);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return boxes;
}

// 64 x 64 bits transposed: bit c of word r becomes bit r of word c.
void transpose64(std::uint64_t a[64]) {
    std::uint64_t m = 0x00000000FFFFFFFFu;
    for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

// The page's columns as bits down its rows: word w of column x holds rows
// 64w .. 64w + 63 (row 64w + r in bit r), so that a column is walked 64 rows
// at a time. Each block of 64 x 64 pixels is transposed from the rows when
// first asked for: a walk that ends within a few rows transposes nothing.
class ColumnBits {
public:
    explicit ColumnBits(const InkBits& bits)
        : bits_(bits), words_((static_cast<std::size_t>(bits.height()) + 63) / 64), blocks_(bits.words() * words_) {}
    std::size_t words() const { return words_; }
    // Word w (< words()) of column x; 0 past the page's sides (all paper).
    std::uint64_t word(std::int32_t x, std::size_t w) {
        if (x < 0 || x >= bits_.width()) return 0;
        const std::size_t k = static_cast<std::size_t>(x) >> 6;
        std::unique_ptr<Block>& block = blocks_[k * words_ + w];
        if (block == nullptr) {
            block = std::make_unique<Block>();
            for (std::size_t r = 0; r < 64; ++r) {
                const std::size_t y = w * 64 + r;
                (*block)[r] = y < static_cast<std::size_t>(bits_.height()) ? bits_.row(static_cast<std::int32_t>(y))[k] : 0;
            }
            transpose64(block->data());
        }
        return (*block)[static_cast<std::size_t>(x) & 63];
    }

private:
    using Block = std::array<std::uint64_t, 64>;
    const InkBits& bits_;
    std::size_t words_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace

RuleReport removeRules(InkBits& bits, std::int32_t minHorizontal, std::int32_t minVertical) {
    RuleReport report;
    const std::int32_t width = bits.width();
    const std::int32_t height = bits.height();
    const std::size_t words = bits.words();
    if (width == 0 || height == 0) return report;
    // What is to be cleared, row by row (empty: nothing in that row).
    std::vector<std::vector<std::uint64_t>> clear(static_cast<std::size_t>(height));
    auto clearRow = [&](std::int32_t y) -> std::vector<std::uint64_t>& {
        std::vector<std::uint64_t>& row = clear[static_cast<std::size_t>(y)];
        if (row.empty()) row.assign(words, 0);
        return row;
    };
    std::vector<Box> horizontal, vertical;

    if (minHorizontal > 0) {
        // Runs are looked for in each pair of rows taken together, so that a
        // rule that steps by a row (a residue of skew) is still one run, and
        // across gaps of up to kBridge pixels, so that a thin rule that a
        // threshold broke into dashes is still one; the run's ink is cleared
        // from both rows.
        std::vector<std::uint64_t> mask(words), pair(words), bridged(words);
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint64_t* row = bits.row(y);
            const std::uint64_t* next = y + 1 < height ? bits.row(y + 1) : nullptr;
            for (std::size_t k = 0; k < words; ++k) pair[k] = row[k] | (next != nullptr ? next[k] : 0);
            // A pixel between ink on its left and on its right (each within
            // the bridge) is filled.
            for (std::size_t k = 0; k < words; ++k) {
                const std::uint64_t w = pair[k];
                const std::uint64_t before = k > 0 ? pair[k - 1] : 0;
                const std::uint64_t after = k + 1 < words ? pair[k + 1] : 0;
                std::uint64_t left = 0, right = 0;
                for (unsigned d = 1; d <= kBridge; ++d) {
                    left |= (w << d) | (before >> (64 - d));
                    right |= (w >> d) | (after << (64 - d));
                }
                bridged[k] = w | (left & right);
            }
            bridged[words - 1] &= columnMask(words - 1, 0, width);
            if (!longRuns(bridged.data(), words, minHorizontal, mask)) continue;
            forEachRun(mask.data(), words, [&](std::int32_t s, std::int32_t e) { horizontal.push_back({s, y, e, std::min(y + 2, height)}); });
            for (const std::int32_t r : {y, y + 1}) {
                if (r >= height) continue;
                std::vector<std::uint64_t>& out = clearRow(r);
                const std::uint64_t* rowBits = bits.row(r);
                for (std::size_t k = 0; k < words; ++k) out[k] |= rowBits[k] & mask[k];
            }
            // The fringe above and below: ink beside the rule with paper beyond.
            for (const auto& [near, far] : {std::pair{y - 1, y - 2}, std::pair{y + 2, y + 3}}) {
                if (near < 0 || near >= height) continue;
                const std::uint64_t* nearRow = bits.row(near);
                const std::uint64_t* farRow = far >= 0 && far < height ? bits.row(far) : nullptr;
                std::vector<std::uint64_t>& fringe = clearRow(near);
                for (std::size_t k = 0; k < words; ++k)
                    fringe[k] |= nearRow[k] & mask[k] & ~(farRow != nullptr ? farRow[k] : 0);
            }
        }
    }

    if (minVertical > 0) {
        // Columns are taken in pairs (x and x + 1 together), so that a
        // vertical rule that steps by a column is still one run, and runs go
        // on across gaps of up to kBridge rows. A run of at least 2s rows
        // holds two rows of the sample 0, s, 2s, ... (give or take the
        // bridge): only columns inked near both are followed.
        auto either = [&](std::int32_t x, std::int32_t y) {
            return bits.ink(x, y) || (x + 1 < width && bits.ink(x + 1, y));
        };
        // Past its first 64 rows a walk goes a word of 64 rows at a time
        // down the columns transposed (a stroke of a glyph ends before).
        ColumnBits columns(bits);
        const auto rowWords = static_cast<std::int64_t>(columns.words());
        auto blankOf = [&](std::int32_t x) {
            return [&columns, x, rowWords](std::int64_t w) {
                if (w < 0 || w >= rowWords) return kAllOnes;
                const auto at = static_cast<std::size_t>(w);
                return ~(columns.word(x, at) | columns.word(x + 1, at));
            };
        };
        // The last inked row of the run through row `from` going down, in
        // words: the row before the first kBridge + 1 paper rows in a row
        // (rows past the page's end are paper).
        auto reachDown = [&](std::int32_t x, std::int32_t from) {
            const auto blank = blankOf(x);
            std::int64_t w = (from + 1) >> 6;
            std::uint64_t after = kAllOnes << ((from + 1) & 63);
            for (;; ++w, after = kAllOnes) {
                const std::uint64_t here = blank(w), next = blank(w + 1);
                std::uint64_t gap = here;  // bit t: rows 64w + t .. + kBridge are paper
                for (unsigned d = 1; d <= kBridge; ++d) gap &= (here >> d) | (next << (64 - d));
                gap &= after;
                if (gap != 0) return static_cast<std::int32_t>(w * 64 + std::countr_zero(gap)) - 1;
            }
        };
        // ... going up.
        auto reachUp = [&](std::int32_t x, std::int32_t from) {
            const auto blank = blankOf(x);
            std::int64_t w = (from - 1) >> 6;
            std::uint64_t before = kAllOnes >> (63 - ((from - 1) & 63));
            for (; w >= 0; --w, before = kAllOnes) {
                const std::uint64_t here = blank(w), previous = blank(w - 1);
                std::uint64_t gap = here;  // bit t: rows 64w + t - kBridge .. 64w + t are paper
                for (unsigned d = 1; d <= kBridge; ++d) gap &= (here << d) | (previous >> (64 - d));
                gap &= before;
                if (gap != 0) return static_cast<std::int32_t>(w * 64 + 63 - std::countl_zero(gap)) + 1;
            }
            return 0;
        };
        // The last inked row of the run through (x, from) going `step`.
        auto reach = [&](std::int32_t x, std::int32_t from, std::int32_t step) {
            std::int32_t last = from;
            std::int32_t gap = 0;
            std::int32_t y = from + step;
            for (; y >= 0 && y < height && y != from + 64 * step; y += step) {
                if (either(x, y)) {
                    last = y;
                    gap = 0;
                } else if (++gap > static_cast<std::int32_t>(kBridge)) {
                    return last;
                }
            }
            if (y < 0 || y >= height) return last;
            // No gap ends the run from the last inked row on before one ends it from `from`.
            return step > 0 ? reachDown(x, last) : reachUp(x, last);
        };
        // Calls f(r) for the rows top .. bottom - 1 inked in column c and not
        // in column `except` (none past the page's sides).
        auto forEachRow = [&](std::int32_t c, std::int32_t except, std::int32_t top, std::int32_t bottom, auto&& f) {
            if (c < 0 || c >= width) return;
            for (auto w = static_cast<std::size_t>(top >> 6); w <= static_cast<std::size_t>((bottom - 1) >> 6); ++w) {
                std::uint64_t v = columns.word(c, w) & ~columns.word(except, w) & columnMask(w, top, bottom);
                while (v != 0) {
                    f(static_cast<std::int32_t>(w * 64) + std::countr_zero(v));
                    v &= v - 1;
                }
            }
        };
        auto pairs = [&](std::int32_t y, std::size_t k) {
            std::uint64_t any = 0;
            for (std::int32_t r = y; r <= y + static_cast<std::int32_t>(kBridge) && r < height; ++r) {
                const std::uint64_t* row = bits.row(r);
                const std::uint64_t next = k + 1 < words ? row[k + 1] : 0;
                any |= row[k] | (row[k] >> 1) | (next << 63);
            }
            return any;
        };
        const std::int32_t s = std::max(1, minVertical / 2 - static_cast<std::int32_t>(kBridge));
        std::vector<std::int32_t> walked(static_cast<std::size_t>(width), -1);  // rows below this are known
        for (std::int32_t y = 0; y + s < height; y += s) {
            for (std::size_t k = 0; k < words; ++k) {
                std::uint64_t both = pairs(y, k) & pairs(y + s, k);
                while (both != 0) {
                    const auto x = static_cast<std::int32_t>(k * 64) + std::countr_zero(both);
                    both &= both - 1;
                    if (x >= width || walked[static_cast<std::size_t>(x)] > y) continue;
                    std::int32_t from = y;
                    while (!either(x, from)) ++from;
                    const std::int32_t top = reach(x, from, -1);
                    const std::int32_t bottom = reach(x, from, 1) + 1;
                    walked[static_cast<std::size_t>(x)] = bottom;
                    if (bottom - top < minVertical) continue;
                    vertical.push_back({x, top, std::min(x + 2, width), bottom});
                    auto clearAt = [&](std::int32_t c) {
                        return [&, c](std::int32_t r) {
                            clearRow(r)[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
                        };
                    };
                    for (const std::int32_t c : {x, x + 1}) forEachRow(c, -1, top, bottom, clearAt(c));
                    // The fringe left and right: ink beside the rule with paper beyond.
                    for (const auto& [near, far] : {std::pair{x - 1, x - 2}, std::pair{x + 2, x + 3}})
                        forEachRow(near, far, top, bottom, clearAt(near));
                }
            }
        }
    }

    for (std::int32_t y = 0; y < height; ++y) {
        const std::vector<std::uint64_t>& mask = clear[static_cast<std::size_t>(y)];
        if (mask.empty()) continue;
        std::uint64_t* row = bits.row(y);
        for (std::size_t k = 0; k < words; ++k) {
            report.pixels += inkCount(row[k] & mask[k]);
            row[k] &= ~mask[k];
        }
    }
    report.rules = mergeBoxes(std::move(horizontal), true);
    std::vector<Box> sides = mergeBoxes(std::move(vertical), false);
    report.rules.insert(report.rules.end(), sides.begin(), sides.end());
    return report;
}

std::int64_t clearEdgeShadows(InkBits& bits, std::int32_t fringe) {
    const std::int32_t width = bits.width();
    const std::int32_t height = bits.height();
    if (width == 0 || height == 0) return 0;
    // How far a shadow reaches in from one edge, given the ink fraction of
    // the columns (rows) counted from that edge.
    auto reach = [fringe](std::int32_t size, auto&& fraction) {
        const std::int32_t zone = size * 15 / 100;
        std::int32_t at = 0;
        while (at < zone && fraction(at) >= 0.4) ++at;
        if (at == 0 || at >= zone) return 0;
        // The ragged edge: up to the last column of the fringe with ink on
        // at least 1 row in 50.
        const std::int32_t limit = std::min(zone, at + fringe);
        std::int32_t end = at;
        for (std::int32_t i = at; i < limit; ++i)
            if (fraction(i) >= 0.02) end = i + 1;
        return end;
    };
    // Columns are counted on every other row, when the walk asks for them.
    auto columnFraction = [&](std::int32_t x) {
        std::int32_t ink = 0, sampled = 0;
        for (std::int32_t y = 0; y < height; y += 2, ++sampled) ink += bits.ink(x, y);
        return ink / static_cast<double>(sampled);
    };
    const std::int32_t fromLeft = reach(width, columnFraction);
    const std::int32_t fromRight = reach(width, [&](std::int32_t x) { return columnFraction(width - 1 - x); });
    auto rowFraction = [&](std::int32_t y) {
        return countInk(bits.row(y), 0, width) / static_cast<double>(width);
    };
    const std::int32_t fromTop = reach(height, rowFraction);
    const std::int32_t fromBottom = reach(height, [&](std::int32_t y) { return rowFraction(height - 1 - y); });

    std::int64_t cleared = 0;
    if (fromTop == 0 && fromBottom == 0 && fromLeft == 0 && fromRight == 0) return cleared;
    const std::size_t words = bits.words();
    std::vector<std::uint64_t> sides(words);
    for (std::size_t k = 0; k < words; ++k)
        sides[k] = columnMask(k, 0, fromLeft) | columnMask(k, width - fromRight, width);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint64_t* row = bits.row(y);
        const bool whole = y < fromTop || y >= height - fromBottom;
        for (std::size_t k = 0; k < words; ++k) {
            const std::uint64_t mask = whole ? kAllOnes : sides[k];
            cleared += inkCount(row[k] & mask);
            row[k] &= ~mask;
        }
    }
    return cleared;
}

}  // namespace brenvik::robust
