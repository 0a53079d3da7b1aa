// Ink profiles and runs: text lines are runs of inked rows of a page,
// characters are runs of inked columns of a line image.
//
// A pixel is ink when its value is exactly 0. A run is a maximal stretch of
// inked rows or columns; its bounds give the first inked index and the first
// index after it (exclusive end).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"

namespace brenvik {

struct RunBounds {
    std::int32_t start;
    std::int32_t end;
    friend bool operator==(const RunBounds&, const RunBounds&) = default;
};

// Ink pixels per stored row (height entries) and per column (width entries).
std::vector<std::int32_t> rowProfile(PixelView image);
std::vector<std::int32_t> columnProfile(PixelView image);

// Every run of non-zero entries in `profile`, in ascending order. A run that
// reaches the last entry ends at profile.size().
std::vector<RunBounds> profileRuns(std::span<const std::int32_t> profile);

// The number of runs of inked rows minus 1: the index of the last text line,
// -1 for a page without ink.
std::int32_t lineCount(PixelView page);
// The number of runs of inked columns that start before the last column.
std::int32_t charCount(PixelView line);

// Every run of inked rows (lineCount + 1 of them).
std::vector<RunBounds> lineBounds(PixelView page);
// The first charCount runs of inked columns; one that continues into the last
// column ends at the width.
std::vector<RunBounds> charBounds(PixelView line);

// The same for the bitmap file at `path`, read once. A file the reader refuses
// throws its input Error.
std::int32_t lineCount(const std::string& path);
std::int32_t charCount(const std::string& path);

}  // namespace brenvik
