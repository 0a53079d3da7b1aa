/*
 * Maps each LayoutFormat to its name and file name through one table, and sends a page to the
 * writer for a format. Every entry point builds a LayoutModel from the page and its glyphs and
 * gives it to textOf, which picks the writer. layoutTexts builds the model once and reuses it for
 * every requested format, so a turned page's outlines are computed only once. expectedSize gives
 * each writer a starting buffer size from the page's counts.
 */
#include "layout/layout.h"

#include <span>

#include "bitmap/bitmap.h"
#include "layout/markup.h"
#include "layout/writers.h"

namespace brenvik {
namespace {

struct FormatNames {
    LayoutFormat format;
    const char* name;
    const char* file;
};

// Lookups scan this table in order, so the first entry that matches a format or name wins; a name
// not listed yields no format.
constexpr FormatNames kFormats[] = {
    {LayoutFormat::pageXml, "page", "page.xml"},
    {LayoutFormat::alto, "alto", "alto.xml"},
    {LayoutFormat::hocr, "hocr", "page.hocr"},
    {LayoutFormat::tsv, "tsv", "page.tsv"},
};

// Throws an argument error for a value not in the table, such as an integer cast to the enum.
const FormatNames& namesOf(LayoutFormat format) {
    for (const FormatNames& names : kFormats)
        if (names.format == format) return names;
    throw Error(ErrorKind::argument, "no such layout format");
}

}  // namespace

namespace layout {

// Estimates the output length: 2048 bytes for fixed headers, 400 per line, and perGlyph per glyph
// and per word. For example, one line of 10 glyphs in 2 words with perGlyph 260 gives 2048 + 400 +
// 260 * 12 = 5568.
std::size_t expectedSize(const LayoutModel& model, std::size_t perGlyph) {
    std::size_t glyphs = 0;
    for (const LineGlyphs& line : model.lines) glyphs += line.characters.size() + line.words.size();
    return 2048 + 400 * model.lines.size() + perGlyph * glyphs;
}

}  // namespace layout

std::optional<LayoutFormat> layoutFormatNamed(std::string_view name) {
    for (const FormatNames& names : kFormats)
        if (name == names.name) return names.format;
    return std::nullopt;
}

const char* layoutFormatName(LayoutFormat format) { return namesOf(format).name; }

const char* layoutFileName(LayoutFormat format) { return namesOf(format).file; }

std::string layoutText(const Page& page, LayoutFormat format, std::string_view imageName) {
    return layoutText(page, page.glyphs(), format, imageName);
}

namespace {

LayoutText textOf(const layout::LayoutModel& model, LayoutFormat format) {
    switch (format) {
    case LayoutFormat::pageXml: return layout::pageXml(model);
    case LayoutFormat::alto: return layout::alto(model);
    case LayoutFormat::hocr: return layout::hocr(model);
    case LayoutFormat::tsv: return layout::tsv(model);
    }
    // Reached only for a value outside the enumerators the switch handles.
    throw Error(ErrorKind::argument, "no such layout format");
}

}  // namespace

std::string layoutText(const Page& page, const std::vector<LineGlyphs>& glyphs, LayoutFormat format,
                       std::string_view imageName) {
    // The model holds a reference to `glyphs`, which outlives it here because the model is a
    // temporary that ends with this statement; str() copies the bytes out.
    return textOf(layout::LayoutModel(page, glyphs, imageName), format).str();
}

std::vector<LayoutText> layoutTexts(const Page& page, const std::vector<LineGlyphs>& glyphs,
                                    const std::vector<LayoutFormat>& formats, std::string_view imageName) {
    const layout::LayoutModel model(page, glyphs, imageName);
    std::vector<LayoutText> texts;
    texts.reserve(formats.size());
    for (const LayoutFormat format : formats) texts.push_back(textOf(model, format));
    return texts;
}

void writeLayoutFile(const std::string& path, std::string_view text) {
    writeWholeFile(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace brenvik
