#include "segmentation/profiles.h"

#include <algorithm>
#include <bit>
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

// Every run of indices 0 .. size - 1 for which inked(i) holds, in ascending
// order; a run that reaches the last index ends at size.
template <class Inked>
std::vector<RunBounds> runsWhere(std::int32_t size, Inked inked) {
    std::vector<RunBounds> runs;
    bool inside = false;
    for (std::int32_t i = 0; i < size; ++i) {
        const bool now = inked(i);
        if (now && !inside) runs.push_back({i, size});
        if (!now && inside) runs.back().end = i;
        inside = now;
    }
    return runs;
}

// Lowers every entry of darkest[0 .. width - 1] to the pixel below it in
// `row`. Whole blocks of 32 columns at a time, a loop the compiler turns into
// a few vector instructions.
void darken(std::uint8_t* darkest, const std::uint8_t* row, std::size_t width) {
    constexpr std::size_t kBlock = 32;
    std::size_t c = 0;
    for (; c + kBlock <= width; c += kBlock) {
        std::uint8_t dark[kBlock], pixels[kBlock];
        std::memcpy(dark, darkest + c, kBlock);
        std::memcpy(pixels, row + c, kBlock);
        for (std::size_t i = 0; i < kBlock; ++i) dark[i] = pixels[i] < dark[i] ? pixels[i] : dark[i];
        std::memcpy(darkest + c, dark, kBlock);
    }
    for (; c < width; ++c) darkest[c] = std::min(darkest[c], row[c]);
}

// Runs of inked columns, found without counting: whether a column has ink is
// all that counts, and a column has ink when its darkest pixel is 0. A run
// belongs to the line's characters when it starts before the last column.
std::vector<RunBounds> characterRuns(PixelView line) {
    if (line.width <= 0 || line.height <= 0) return {};
    const auto width = static_cast<std::size_t>(line.width);
    std::vector<std::uint8_t> darkest(line.row(0), line.row(0) + width);
    for (std::int32_t r = 1; r < line.height; ++r) darken(darkest.data(), line.row(r), width);
    // The runs of 0 entries, eight entries at a time: a word in which nothing
    // changes (all inked inside a run, none outside) is passed over whole.
    std::vector<RunBounds> runs;
    bool inside = false;
    for (std::size_t c = 0; c < width;) {
        if (c + 8 <= width) {
            const std::uint64_t zeros = zeroBytes(word(darkest.data() + c));
            const std::uint64_t changes = inside ? ~zeros & 0x8080808080808080 : zeros;
            if (changes == 0) {
                c += 8;
                continue;
            }
            c += static_cast<std::size_t>(std::countr_zero(changes)) / 8;
        } else if ((darkest[c] == 0) == inside) {
            ++c;
            continue;
        }
        if (inside) runs.back().end = static_cast<std::int32_t>(c);
        else runs.push_back({static_cast<std::int32_t>(c), line.width});
        inside = !inside;
    }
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
    return runsWhere(static_cast<std::int32_t>(profile.size()),
                     [&](std::int32_t i) { return profile[static_cast<std::size_t>(i)] != 0; });
}

std::vector<RunBounds> lineBounds(PixelView page) {
    // The runs of rowProfile's non-zero entries; whether a row has ink is all
    // that counts, and memchr finds a row's first ink byte faster than the
    // row's ink is counted.
    const auto width = static_cast<std::size_t>(page.width);
    return runsWhere(page.height,
                     [&](std::int32_t r) { return width > 0 && std::memchr(page.row(r), 0, width) != nullptr; });
}

std::int32_t lineCount(PixelView page) { return static_cast<std::int32_t>(lineBounds(page).size()) - 1; }

std::vector<RunBounds> charBounds(PixelView line) { return characterRuns(line); }

std::int32_t charCount(PixelView line) { return static_cast<std::int32_t>(characterRuns(line).size()); }

std::int32_t lineCount(const std::string& path) { return lineCount(readBitmap(path).view()); }

std::int32_t charCount(const std::string& path) { return charCount(readBitmap(path).view()); }

}  // namespace brenvik
