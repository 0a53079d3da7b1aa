// Segmentation: cuts a page into line files, a line image into character
// files, or a page into both in one pass.
//
// Output files are named by putting the prefix verbatim in front of
// "Line_<k>.bmp" or "line <k>_ char<j>.bmp" (numbers decimal, from 0). Every
// file is checked as it is written; at the first one that cannot be created or
// completely written the call removes what it created of that file and throws
// an output Error "path: reason": the files before it stay, nothing more is
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/layout.h"

namespace brenvik {

// What a segmentation prints on standard output for each line file, just
// before the file is created.
enum class Echo {
    None,            // nothing
    PathAndNewline,  // the path and "\n"
    PathOnly,        // the path with nothing after it: paths run together
};

// Writes prefix + "Line_<k>.bmp" for every run k of inked rows, in stored
// order: the run's rows at the page's full width. Returns lineCount(page), the
// index of the last line written (-1: none).
std::int32_t segmentLines(const BitmapImage& page, std::string_view prefix, Echo echo);

// Writes prefix + "line <lineIndex>_ char<j>.bmp" for every character j of the
// line image (charBounds), in column order. A character of n columns becomes
// a piece as tall as the line and W wide, W the smallest multiple of 4 greater
// than n: its columns followed by W - n white (255) columns.
void segmentCharacters(const BitmapImage& line, std::int32_t lineIndex, std::string_view prefix);

// Each line file as segmentLines writes it, followed by its character files,
// exactly those that segmentCharacters writes for that line file with the line
// index as lineIndex: the cuts of pageLayout. Returns lineCount(page).
std::int32_t segmentImage(const BitmapImage& page, std::string_view prefix, Echo echo);
// The same for pixels held elsewhere, under the page header `header`.
std::int32_t segmentImage(const BitmapHeader& header, PixelView page, std::string_view prefix, Echo echo);
// The same with the page's cuts already at hand: `layout` is pageLayout(page).
std::int32_t segmentImage(const BitmapHeader& header, PixelView page, const std::vector<LineLayout>& layout,
                          std::string_view prefix, Echo echo);

// The same for the bitmap file at a path, read once. A file the reader refuses
// throws its input Error before anything is written.
std::int32_t segmentLines(const std::string& pagePath, std::string_view prefix, Echo echo);
void segmentCharacters(const std::string& linePath, std::int32_t lineIndex, std::string_view prefix);
std::int32_t segmentImage(const std::string& pagePath, std::string_view prefix, Echo echo);

}  // namespace brenvik
