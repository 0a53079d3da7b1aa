// The boxes report: the cuts of a page as JSON, in the layout of
// doc/boxes.md (schema version 2, doc/boxes.schema.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/page_source.h"
#include "layout/page_words.h"
#include "robust/robust.h"
#include "segmentation/layout.h"

namespace kaltrop {

inline constexpr int kBoxesVersion = 2;

// What the report says of the page besides its cuts.
struct ReportedPage {
    std::optional<std::string> path;  // as named on the command line; none for a page made in memory
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
    brenvik::PageSource source{};  // its resolution and its place in its file
};

// The report's text, ending in a newline. With `prefix` each line and
// character names its piece file (the prefix followed by the name the
// segmentation gives it); without it the files are null. Objects and arrays
// whose members are all scalars or non-empty arrays of scalars are written on
// one line, the rest one member to a line.
//
// With `robust` the cuts are that layout's (`lines` holds its lines' rows and
// characters, in its order): the mode is "robust", the head gives the angle
// (degrees, 6 decimals), the centre of the rotation (1 decimal), the blocks
// and the rules, and each line its box and block.
//
// With `glyphs` (pageGlyphs of the page, in the order of `lines`) each
// character also gives its rows, and each line its words.
std::string boxesReport(const ReportedPage& page, const std::vector<brenvik::LineLayout>& lines,
                        const std::optional<std::string>& prefix, const brenvik::RobustLayout* robust = nullptr,
                        const std::vector<brenvik::LineGlyphs>* glyphs = nullptr);

// The piece files' names, as the segmentation writes them.
std::string lineFileName(std::int32_t line);
std::string characterFileName(std::int32_t line, std::int32_t character);

}  // namespace kaltrop
