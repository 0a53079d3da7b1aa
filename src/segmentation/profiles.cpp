#include "segmentation/profiles.h"

namespace brenvik {
namespace {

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
        for (std::int32_t c = 0; c < image.width; ++c) ink += row[c] == 0;
        profile[static_cast<std::size_t>(r)] = ink;
    }
    return profile;
}

std::vector<std::int32_t> columnProfile(PixelView image) {
    std::vector<std::int32_t> profile(static_cast<std::size_t>(image.width));
    for (std::int32_t r = 0; r < image.height; ++r) {
        const std::uint8_t* row = image.row(r);
        for (std::int32_t c = 0; c < image.width; ++c) profile[static_cast<std::size_t>(c)] += row[c] == 0;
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

std::vector<RunBounds> lineBounds(PixelView page) { return profileRuns(rowProfile(page)); }

std::int32_t lineCount(PixelView page) { return static_cast<std::int32_t>(lineBounds(page).size()) - 1; }

std::vector<RunBounds> charBounds(PixelView line) { return characterRuns(line); }

std::int32_t charCount(PixelView line) { return static_cast<std::int32_t>(characterRuns(line).size()); }

std::int32_t lineCount(const std::string& path) { return lineCount(readBitmapOrReport(path).view()); }

std::int32_t charCount(const std::string& path) { return charCount(readBitmapOrReport(path).view()); }

}  // namespace brenvik
