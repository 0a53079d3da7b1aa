/*
 * Every entry point ends in writeLines or writeCharacters. The path overloads read the bitmap once
 * and forward, and segmentImage computes pageLayout when no layout is given. writeLines uses one
 * PieceWriter for the whole page, so line and character pieces share its buffer and folder. For
 * each line in order it sets the path, echoes it, writes the line, then its characters.
 */
#include "segmentation/segmentation.h"

#include <algorithm>
#include <vector>

#include "segmentation/layout.h"
#include "segmentation/pieces.h"
#include "segmentation/profiles.h"

namespace brenvik {
namespace {

// Writes the line files of the page, the runs of rows of `lines`, each
// followed by its character files when `withCharacters` is set.
std::int32_t writeLines(const BitmapHeader& pageHeader, PixelView page, const std::vector<LineLayout>& lines,
                        std::string_view prefix, Echo echo, bool withCharacters) {
    PieceWriter out(prefix);
    std::int32_t tallest = 0;
    for (const LineLayout& line : lines) tallest = std::max(tallest, line.rows.end - line.rows.start);
    // Sizing the buffer once for the tallest line at full page width keeps it from growing as
    // lines are written.
    out.reserve(bitmapSize(page.width, tallest).file());
    // A negative biHeight marks a top-down page; each line header keeps that sign with the slice's
    // height, so the line file stores rows in the page's order.
    const bool topDown = pageHeader.biHeight < 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto index = static_cast<std::int32_t>(k);
        const PixelView slice = page.rows(lines[k].rows.start, lines[k].rows.end);
        const BitmapHeader header = pieceHeader(pageHeader, page.width, topDown ? -slice.height : slice.height);
        out.linePath(index);
        out.echo(echo);
        out.write(header, slice);
        // The characters get the header the line file was written with, as segmentCharacters would
        // on reading that file.
        if (withCharacters) writeCharacters(out, header, slice, index, lines[k].characters);
    }
    // Zero lines give -1, matching lineCount.
    return static_cast<std::int32_t>(lines.size()) - 1;
}

}  // namespace

std::int32_t segmentLines(const BitmapImage& page, std::string_view prefix, Echo echo) {
    std::vector<LineLayout> lines;
    // Each line carries an empty character list, and withCharacters is false, so only line files
    // are written.
    for (const RunBounds& rows : lineBounds(page.view())) lines.push_back({rows, {}});
    return writeLines(page.header, page.view(), lines, prefix, echo, false);
}

void segmentCharacters(const BitmapImage& line, std::int32_t lineIndex, std::string_view prefix) {
    PieceWriter out(prefix);
    writeCharacters(out, line.header, line.view(), lineIndex, charBounds(line.view()));
}

std::int32_t segmentImage(const BitmapImage& page, std::string_view prefix, Echo echo) {
    return segmentImage(page.header, page.view(), prefix, echo);
}

std::int32_t segmentImage(const BitmapHeader& header, PixelView page, std::string_view prefix, Echo echo) {
    return segmentImage(header, page, pageLayout(page), prefix, echo);
}

std::int32_t segmentImage(const BitmapHeader& header, PixelView page, const std::vector<LineLayout>& layout,
                          std::string_view prefix, Echo echo) {
    return writeLines(header, page, layout, prefix, echo, true);
}

std::int32_t segmentLines(const std::string& pagePath, std::string_view prefix, Echo echo) {
    return segmentLines(readBitmap(pagePath), prefix, echo);
}

void segmentCharacters(const std::string& linePath, std::int32_t lineIndex, std::string_view prefix) {
    segmentCharacters(readBitmap(linePath), lineIndex, prefix);
}

std::int32_t segmentImage(const std::string& pagePath, std::string_view prefix, Echo echo) {
    return segmentImage(readBitmap(pagePath), prefix, echo);
}

}  // namespace brenvik
