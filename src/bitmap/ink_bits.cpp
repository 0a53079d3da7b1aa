/*
 * Turns a gray page into one-bit ink and back. otsuThreshold picks a split from a sample of gray
 * levels, and its result (1 .. 255, or 128) is a threshold of the kind thresholdPage takes.
 * thresholdPage packs each row into words, 64 pixels at a time with AVX2 (chosen at run time),
 * SSE2 or a plain loop, and finishes the partial last word bit by bit. bridgeGaps then fills
 * one-pixel gaps from the bits as they were, and expandRow writes a row back as bytes of 0 and
 * 255.
 */
#include "bitmap/ink_bits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
// Defined only when the build may assume SSE2, so wordsPortable can use it for every whole word
// without a run-time check.
#define BRENVIK_ROBUST_SSE2 1
#endif
// With GCC and Clang on x86, AVX2 when the processor has it (chosen at run time).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// The AVX2 code is compiled through a target attribute, so the program still runs on processors
// without AVX2; wordsFunction makes the choice.
#define BRENVIK_ROBUST_AVX2 1
#else
#define BRENVIK_ROBUST_AVX2 0
#endif

namespace brenvik {

// unset checks the size and allocates; clear then zeroes the bits, which makes every pixel paper.
InkBits::InkBits(std::int32_t width, std::int32_t height) {
    *this = unset(width, height);
    clear();
}

InkBits InkBits::unset(std::int32_t width, std::int32_t height) {
    InkBits bits;
    if (width < 0 || height < 0)
        throw Error(ErrorKind::argument, "ink bits: negative size " + std::to_string(width) + " x " +
                                             std::to_string(height));
    // Words per row round up: width 100 gives 2 words, and width 0 gives 0.
    const std::uint64_t words = (static_cast<std::uint64_t>(width) + 63) / 64;
    const std::uint64_t total = words * static_cast<std::uint64_t>(height);
    // The byte count (total × 8) must fit ptrdiff_t; dividing the maximum by 8 keeps this test
    // itself from overflowing.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 8)
        throw Error(ErrorKind::memory, "ink bits: " + std::to_string(width) + " x " + std::to_string(height) +
                                           " pixels do not fit in memory");
    bits.width_ = width;
    bits.height_ = height;
    bits.words_ = static_cast<std::size_t>(words);
    bits.size_ = static_cast<std::size_t>(total);
    // The array is left uninitialised, so each word holds garbage until something writes it.
    bits.bits_.reset(new std::uint64_t[bits.size_]);
    return bits;
}

void InkBits::clear() { std::fill(bits_.get(), bits_.get() + size_, 0); }

void orShifted(const std::uint64_t* src, std::size_t srcWords, std::uint64_t* dst, std::size_t dstWords,
               std::int64_t offset) {
    // This is floor division. Offset 70 gives wordShift 1 and bitShift 6; offset -1 gives
    // wordShift -1 and bitShift 63.
    const std::int64_t wordShift = offset >= 0 ? offset / 64 : -((-offset + 63) / 64);
    const auto bitShift = static_cast<unsigned>(offset - wordShift * 64);  // 0 .. 63
    const auto dstCount = static_cast<std::int64_t>(dstWords);
    for (std::size_t i = 0; i < srcWords; ++i) {
        const std::uint64_t w = src[i];
        if (w == 0) continue;
        const std::int64_t k = static_cast<std::int64_t>(i) + wordShift;
        // k rises with i, so once one word lands past the end, every later word does too.
        if (k >= dstCount) break;
        if (k >= 0) dst[static_cast<std::size_t>(k)] |= w << bitShift;
        // The spill into the next word is skipped when bitShift is 0, because a shift by 64 is
        // undefined.
        if (bitShift != 0 && k + 1 >= 0 && k + 1 < dstCount) dst[static_cast<std::size_t>(k + 1)] |= w >> (64 - bitShift);
    }
}

std::int32_t otsuThreshold(PixelView page) {
    std::array<std::int64_t, 256> histogram{};  // signed: converted to double without a sign fix-up
    // About one pixel in 64: every sixteenth row, every fourth column (half
    // a million pixels on a 300 dpi A4 page).
    for (std::int32_t r = 0; r < page.height; r += 16) {
        const std::uint8_t* row = page.row(r);
        // The start column moves 0, 1, 2, 3 over successive sampled rows, so the samples do not
        // all fall on the same columns.
        for (std::int32_t c = r / 16 % 4; c < page.width; c += 4) ++histogram[row[c]];
    }
    double total = 0, sum = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        total += static_cast<double>(histogram[v]);
        sum += static_cast<double>(v) * static_cast<double>(histogram[v]);
    }
    // An empty page (width or height 0) has no samples.
    if (total == 0) return 128;
    double best = -1, dark = 0, darkSum = 0, bestDarkMean = 0, bestLightMean = 0;
    std::int32_t split = 127;
    // The loop stops before 255, because a split there would leave the light class empty.
    for (std::size_t v = 0; v < 255; ++v) {
        dark += static_cast<double>(histogram[v]);
        darkSum += static_cast<double>(v) * static_cast<double>(histogram[v]);
        const double light = total - dark;
        if (dark == 0 || light == 0) continue;
        const double darkMean = darkSum / dark;
        const double lightMean = (sum - darkSum) / light;
        // This is the between-class variance scaled by total², which is enough to compare splits.
        // The strict > keeps the lowest split when several tie.
        const double between = dark * light * (darkMean - lightMean) * (darkMean - lightMean);
        if (between > best) {
            best = between;
            split = static_cast<std::int32_t>(v);
            bestDarkMean = darkMean;
            bestLightMean = lightMean;
        }
    }
    // Two levels less than 48 apart are paper and its noise, not ink on paper.
    if (best < 0 || bestLightMean - bestDarkMean < 48) return 128;
    // Split v puts values <= v in the dark class, so ink is value < v + 1; for example, split 100
    // returns 101.
    return split + 1;
}

namespace {

// The first `words` words of a row of bits: bit i of word k set when pixel
// 64k + i is at most `limit`. Every word is whole (64 pixels).
using WordsFunction = void (*)(const std::uint8_t* in, std::uint64_t* out, std::size_t words, std::uint8_t limit);

void wordsPortable(const std::uint8_t* in, std::uint64_t* out, std::size_t words, std::uint8_t limit) {
    std::size_t k = 0;
#if defined(BRENVIK_ROBUST_SSE2)
    const __m128i top = _mm_set1_epi8(static_cast<char>(limit));
    for (; k < words; ++k) {
        std::uint64_t word = 0;
        for (unsigned part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * 64 + part * 16));
            // SSE2 has no unsigned byte compare, so max(v, limit) == limit stands in for v <=
            // limit.
            const __m128i le = _mm_cmpeq_epi8(_mm_max_epu8(v, top), top);
            // Lane j of part p becomes bit 16p + j, which keeps pixel order within the word.
            word |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(le))) << (16 * part);
        }
        out[k] = word;
    }
#endif
    // This loop handles every word when SSE2 is absent; with SSE2, k already equals words and it
    // does nothing.
    for (; k < words; ++k) {
        std::uint64_t word = 0;
        for (std::size_t c = 0; c < 64; ++c) word |= static_cast<std::uint64_t>(in[k * 64 + c] <= limit) << c;
        out[k] = word;
    }
}

#if BRENVIK_ROBUST_AVX2
__attribute__((target("avx2"))) void wordsAvx2(const std::uint8_t* in, std::uint64_t* out, std::size_t words,
                                               std::uint8_t limit) {
    const __m256i top = _mm256_set1_epi8(static_cast<char>(limit));
    for (std::size_t k = 0; k < words; ++k) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * 64));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * 64 + 32));
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a, top), top)));
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(b, top), top)));
        // Pixels 0..31 go to bits 0..31, and pixels 32..63 go to bits 32..63.
        out[k] = low | static_cast<std::uint64_t>(high) << 32;
    }
}

WordsFunction wordsFunction() {
    // The static local runs the CPU check only once.
    static const WordsFunction chosen = __builtin_cpu_supports("avx2") ? wordsAvx2 : wordsPortable;
    return chosen;
}
#else
WordsFunction wordsFunction() { return wordsPortable; }
#endif

}  // namespace

InkBits thresholdPage(PixelView page, bool topDown, std::int32_t threshold) {
    InkBits bits = InkBits::unset(page.width, page.height);
    const std::size_t words = bits.words();
    // Only whole groups of 64 pixels go to the fast function, so it never reads past the row. With
    // width 100, one word is full and word 1 covers pixels 64..99, leaving bits 36..63 at 0.
    const auto full = static_cast<std::size_t>(page.width) / 64;
    // Ink is value < threshold, value <= limit (threshold 256: every value).
    const auto limit = static_cast<std::uint8_t>(std::clamp(threshold, 1, 256) - 1);
    const WordsFunction whole = wordsFunction();
    for (std::int32_t y = 0; y < page.height; ++y) {
        // For bottom-up storage, picture row y is read from stored row height - 1 - y.
        const std::uint8_t* in = page.row(topDown ? y : page.height - 1 - y);
        std::uint64_t* out = bits.row(y);
        whole(in, out, full, limit);
        for (std::size_t k = full; k < words; ++k) {
            const std::size_t begin = k * 64;
            const std::size_t end = std::min(begin + 64, static_cast<std::size_t>(page.width));
            std::uint64_t word = 0;
            for (std::size_t c = begin; c < end; ++c) word |= static_cast<std::uint64_t>(in[c] <= limit) << (c - begin);
            out[k] = word;
        }
    }
    return bits;
}

void bridgeGaps(InkBits& bits) {
    const std::size_t words = bits.words();
    if (words == 0 || bits.height() == 0) return;
    // The rows above and at y as they were before their gaps were filled.
    std::vector<std::uint64_t> above(words, 0), here(bits.row(0), bits.row(0) + words);
    for (std::int32_t y = 0; y < bits.height(); ++y) {
        std::uint64_t* row = bits.row(y);
        const std::uint64_t* below = y + 1 < bits.height() ? bits.row(y + 1) : nullptr;
        for (std::size_t k = 0; k < words; ++k) {
            // Bit x of `left` is pixel x - 1, of `right` pixel x + 1 (bits past
            // the width are paper, so nothing past it is filled).
            const std::uint64_t left = (here[k] << 1) | (k > 0 ? here[k - 1] >> 63 : 0);
            // Word k's top bit takes the low bit of word k + 1; past the last word, paper is
            // shifted in.
            const std::uint64_t right = (here[k] >> 1) | (k + 1 < words ? here[k + 1] << 63 : 0);
            // The last row has no row below, so it gets horizontal fills only.
            row[k] |= (left & right) | (below != nullptr ? above[k] & below[k] : 0);
        }
        // After the swap, above holds row y's original bits; here is then reloaded with row y + 1,
        // which is still unmodified.
        std::swap(above, here);
        if (below != nullptr) std::copy(below, below + words, here.begin());
    }
}

void expandRow(const InkBits& bits, std::int32_t y, std::uint8_t* out) {
    // Eight pixels per byte of bits: ink 0, paper 255.
    static const auto patterns = [] {
        // A clear bit i sets byte i of the pattern to 0xFF (paper), and a set bit leaves it 0
        // (ink). The memcpy stores byte i at out + c + i as little-endian memory orders it.
        std::array<std::uint64_t, 256> table{};
        for (std::size_t b = 0; b < 256; ++b)
            for (std::size_t i = 0; i < 8; ++i)
                if (((b >> i) & 1u) == 0) table[b] |= std::uint64_t{0xFF} << (8 * i);
        return table;
    }();
    const auto width = static_cast<std::size_t>(bits.width());
    const std::uint64_t* in = bits.row(y);
    std::size_t c = 0;
    for (; c + 64 <= width; c += 64) {
        std::uint64_t word = in[c >> 6];
        for (std::size_t i = 0; i < 64; i += 8, word >>= 8) std::memcpy(out + c + i, &patterns[word & 0xFF], 8);
    }
    // The pixels of a partial last word are written one at a time.
    for (; c < width; ++c) out[c] = ((in[c >> 6] >> (c & 63)) & 1u) ? 0 : 255;
}

}  // namespace brenvik
