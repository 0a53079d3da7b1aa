// A page's layout in the formats OCR tools exchange: PAGE XML 2019-07-15,
// ALTO 4.4, hOCR 1.2 and Tesseract's TSV. The page's text blocks in reading
// order, their lines, words and glyphs, each with its outline, in the
// coordinates of the scan as displayed (column from the left, row from the
// top): a robust page's boxes, cut on the level page, are turned back by its
// skew about the centre it was levelled about. No text is written but what a
// format requires (ALTO's CONTENT attributes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/page.h"
#include "layout/layout_text.h"
#include "layout/page_words.h"

namespace brenvik {

enum class LayoutFormat { pageXml, alto, hocr, tsv };

// "page", "alto", "hocr", "tsv"; none for any other name.
std::optional<LayoutFormat> layoutFormatNamed(std::string_view name);
const char* layoutFormatName(LayoutFormat format);
// The file a batch writes a format to, beside its boxes.json.
const char* layoutFileName(LayoutFormat format);

// The layout's text. `imageName` is the scan's file as the layout names it.
std::string layoutText(const Page& page, LayoutFormat format, std::string_view imageName);
// The same from the page's glyphs (page.glyphs() or pageGlyphs(page)).
std::string layoutText(const Page& page, const std::vector<LineGlyphs>& glyphs, LayoutFormat format,
                       std::string_view imageName);

// Several layouts' texts at once, in the order of `formats`, from one
// model of the page.
std::vector<LayoutText> layoutTexts(const Page& page, const std::vector<LineGlyphs>& glyphs,
                                     const std::vector<LayoutFormat>& formats, std::string_view imageName);

// Writes a layout's text to `path` (checked as every output file is).
void writeLayoutFile(const std::string& path, std::string_view text);

}  // namespace brenvik
