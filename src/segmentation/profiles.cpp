#include "segmentation/profiles.h"

#include <cstring>

namespace brenvik {
namespace {

std::uint64_t word(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// 0x80 in every byte of v that is 0, 0 in every other byte.
constexpr std::uint64_t zeroBytes(std::uint64_t v) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
    return ~(((v & low7) + low7) | v | low7);
}

// The number of bytes of v that are 0.
constexpr std::int32_t zeroCount(std::uint64_t v) {
    return static_cast<std::int32_t>(((zeroBytes(v) >> 7) * 0x0101010101010101) >> 56);
}

// Runs of inked columns, counted and bounded together: a run belongs to the
// line's characters when it starts before the last column.
std::vector<RunBounds> characterRuns(PixelView line) {
    std::vector<std::int32_t> profile = columnProfile(line);
    std::vector<RunBounds> runs = profileRuns(profile);
    if (!runs.empty() && runs.back().start == line.width - 1) runs.pop_back();
    return runs;
}

}  // namespace

std::vector<std::int32_t> rowProfile(PixelView image) {
    std::vector<std::int32_t> profile(static_cast<std::size_t>(image.height));
    for (std::int32_t r = 0; r < image.height; ++r) {
        const std::uint8_t* row = image.row(r);
        std::int32_t ink = 0;
        std::int32_t c = 0;
        for (; c + 8 <= image.width; c += 8) ink += zeroCount(word(row + c));
        for (; c < image.width; ++c) ink += row[c] == 0;
        profile[static_cast<std::size_t>(r)] = ink;
    }
    return profile;
}

std::vector<std::int32_t> columnProfile(PixelView image) {
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::int32_t> profile(width);
    // Eight columns per word, each counted in its own byte, which is added to
    // the profile before it can overflow.
    const std::size_t words = width / 8;
    std::vector<std::uint64_t> counts(words);
    for (std::int32_t r = 0; r < image.height; ++r) {
        const std::uint8_t* row = image.row(r);
        for (std::size_t w = 0; w < words; ++w) counts[w] += zeroBytes(word(row + 8 * w)) >> 7;
        for (std::size_t c = 8 * words; c < width; ++c) profile[c] += row[c] == 0;
        if ((r + 1) % 255 != 0 && r + 1 != image.height) continue;
        for (std::size_t w = 0; w < words; ++w) {
            for (std::size_t i = 0; i < 8; ++i) profile[8 * w + i] += static_cast<std::int32_t>((counts[w] >> (8 * i)) & 0xFF);
            counts[w] = 0;
        }
    }
    return profile;
}

std::vector<RunBounds> profileRuns(std::span<const std::int32_t> profile) {
    std::vector<RunBounds> runs;
    const auto size = static_cast<std::int32_t>(profile.size());
    bool inside = false;
    for (std::int32_t i = 0; i < size; ++i) {
        const bool inked = profile[static_cast<std::size_t>(i)] != 0;
        if (inked && !inside) runs.push_back({i, size});
        if (!inked && inside) runs.back().end = i;
        inside = inked;
    }
    return runs;
}

std::vector<RunBounds> lineBounds(PixelView page) {
    // The runs of rowProfile's non-zero entries; whether a row has ink is all
    // that counts, and memchr finds a row's first ink byte faster than the
    // row's ink is counted.
    std::vector<RunBounds> runs;
    const auto width = static_cast<std::size_t>(page.width);
    bool inside = false;
    for (std::int32_t r = 0; r < page.height; ++r) {
        const bool inked = width > 0 && std::memchr(page.row(r), 0, width) != nullptr;
        if (inked && !inside) runs.push_back({r, page.height});
        if (!inked && inside) runs.back().end = r;
        inside = inked;
    }
    return runs;
}

std::int32_t lineCount(PixelView page) { return static_cast<std::int32_t>(lineBounds(page).size()) - 1; }

std::vector<RunBounds> charBounds(PixelView line) { return characterRuns(line); }

std::int32_t charCount(PixelView line) { return static_cast<std::int32_t>(characterRuns(line).size()); }

std::int32_t lineCount(const std::string& path) { return lineCount(readBitmap(path).view()); }

std::int32_t charCount(const std::string& path) { return charCount(readBitmap(path).view()); }

}  // namespace brenvik
