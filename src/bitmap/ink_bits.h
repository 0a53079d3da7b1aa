// The ink of a page as one bit per pixel: the working picture of the robust
// segmentation (an eighth of the page's pixels, cleaned and rotated in place
// or row by row) and the packed ink of a 1-bit page.
//
// Rows run from the top of the picture as displayed, whatever the stored
// order; row y holds words() 64-bit words, pixel x in bit x % 64 of word
// x / 64. A set bit is ink. Bits past the width are always 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/bitmap.h"

namespace brenvik {

class InkBits {
public:
    InkBits() = default;
    // All paper. Throws a memory Error when the bits do not fit the address space.
    InkBits(std::int32_t width, std::int32_t height);
    // Bits not yet set, every row to be written in full before it is read.
    static InkBits unset(std::int32_t width, std::int32_t height);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::size_t words() const { return words_; }

    std::uint64_t* row(std::int32_t y) { return bits_.get() + static_cast<std::size_t>(y) * words_; }
    const std::uint64_t* row(std::int32_t y) const { return bits_.get() + static_cast<std::size_t>(y) * words_; }

    bool ink(std::int32_t x, std::int32_t y) const {
        return (row(y)[static_cast<std::size_t>(x) >> 6] >> (x & 63)) & 1u;
    }
    void setInk(std::int32_t x, std::int32_t y) {
        row(y)[static_cast<std::size_t>(x) >> 6] |= std::uint64_t{1} << (x & 63);
    }
    void clearInk(std::int32_t x, std::int32_t y) {
        row(y)[static_cast<std::size_t>(x) >> 6] &= ~(std::uint64_t{1} << (x & 63));
    }
    void clear();

private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::size_t words_ = 0;
    std::size_t size_ = 0;
    std::unique_ptr<std::uint64_t[]> bits_;
};

inline constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Set bits of a word: the processor's instruction where the build may use it,
// else a few shifts and adds (no call into the compiler's run-time library).
inline std::int32_t inkCount(std::uint64_t v) {
#if defined(__POPCNT__)
    return std::popcount(v);
#else
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::int32_t>((v * 0x0101010101010101u) >> 56);
#endif
}

// The words of columns x0 .. x1 - 1 (x0 < x1): first .. last - 1, and the
// masks of their first and last word (the same word when last - first is 1).
struct ColumnSpan {
    std::size_t first;
    std::size_t last;
    std::uint64_t firstMask;
    std::uint64_t lastMask;
    ColumnSpan(std::int32_t x0, std::int32_t x1)
        : first(static_cast<std::size_t>(x0) >> 6),
          last((static_cast<std::size_t>(x1) + 63) >> 6),
          firstMask(kAllOnes << (x0 & 63)),
          lastMask((x1 & 63) == 0 ? kAllOnes : (std::uint64_t{1} << (x1 & 63)) - 1) {}
    // The mask of word k, first <= k < last.
    std::uint64_t mask(std::size_t k) const {
        return (k == first ? firstMask : kAllOnes) & (k + 1 == last ? lastMask : kAllOnes);
    }
};

// The bits of columns x0 .. x1 - 1 of word k (columns 64k .. 64k + 63).
inline std::uint64_t columnMask(std::size_t k, std::int32_t x0, std::int32_t x1) {
    const auto base = static_cast<std::int64_t>(k) * 64;
    const std::int64_t lo = x0 - base;
    const std::int64_t hi = x1 - base;
    if (hi <= 0 || lo >= 64) return 0;
    const std::uint64_t upper = hi >= 64 ? kAllOnes : (std::uint64_t{1} << hi) - 1;
    const std::uint64_t lower = lo <= 0 ? kAllOnes : ~((std::uint64_t{1} << lo) - 1);
    return upper & lower;
}

// Ink pixels of a row in columns x0 .. x1 - 1.
inline std::int32_t countInk(const std::uint64_t* row, std::int32_t x0, std::int32_t x1) {
    if (x1 <= x0) return 0;
    const auto first = static_cast<std::size_t>(x0) >> 6;
    const auto last = static_cast<std::size_t>(x1 - 1) >> 6;
    std::int32_t n = 0;
    for (std::size_t k = first; k <= last; ++k) n += inkCount(row[k] & columnMask(k, x0, x1));
    return n;
}

// Calls f(start, end) for every run of ink in the first `words` words of a
// row, left to right; `end` is exclusive.
template <class F>
void forEachRun(const std::uint64_t* row, std::size_t words, F&& f) {
    std::int32_t start = -1;
    for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t w = row[k];
        const auto base = static_cast<std::int32_t>(k * 64);
        if (start >= 0) {
            if (w == kAllOnes) continue;
            const int z = std::countr_zero(~w);
            f(start, base + z);
            start = -1;
            w &= kAllOnes << z;
        }
        while (w != 0) {
            const int s = std::countr_zero(w);
            const int e = s + std::countr_zero(~(w >> s));
            if (e >= 64) {
                start = base + s;
                break;
            }
            f(base + s, base + e);
            w &= kAllOnes << e;
        }
    }
    if (start >= 0) f(start, static_cast<std::int32_t>(words * 64));
}

// ORs the bits of `src` (srcWords words) into `dst` (dstWords words), moved so
// that source bit i lands on destination bit i + offset; bits that fall
// outside the destination are dropped.
void orShifted(const std::uint64_t* src, std::size_t srcWords, std::uint64_t* dst, std::size_t dstWords,
               std::int64_t offset);

// The threshold the page's gray levels suggest: Otsu's split of a sample of
// its pixels, as a value t such that ink is value < t. A page without two
// distinct levels (blank, or all one gray) gets 128.
std::int32_t otsuThreshold(PixelView page);

// The ink of a stored page, value < threshold, in picture order (`topDown`
// says whether stored row 0 is the top). threshold is 1 .. 256.
InkBits thresholdPage(PixelView page, bool topDown, std::int32_t threshold);

// Inks every paper pixel between two ink pixels, left and right of it or
// above and below it: the one-pixel gaps of a stroke that dithering drew as
// dots. One pass over the rows, from the bits as they were.
void bridgeGaps(InkBits& bits);

// Writes row y of the bits as bilevel pixels (ink 0, paper 255), width bytes.
void expandRow(const InkBits& bits, std::int32_t y, std::uint8_t* pixels);

}  // namespace brenvik
