#include "tool/boxes_report.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace kaltrop {
namespace {

using Json = nlohmann::ordered_json;

void writeNumber(std::int64_t value, std::string& out) {
    char digits[24];
    // By count, not by end pointer: the iterator form goes through replace(),
    // which costs several times as much for a few bytes.
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// A scalar as JSON text; bytes of a path that are not UTF-8 become U+FFFD.
// Integers and null are written here, the rest by the library.
void writeScalar(const Json& value, std::string& out) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        writeNumber(value.get<std::int64_t>(), out);
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// A number with a fixed count of decimals, as printf's %.<decimals>f writes it.
void writeFixed(double value, int decimals, std::string& out) {
    char digits[400];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr);
}

Json boxes(const std::vector<brenvik::PageBox>& list) {
    Json out = Json::array();
    for (const brenvik::PageBox& b : list) out.push_back({b.left, b.top, b.right, b.bottom});
    return out;
}

void writeRun(std::int32_t start, std::int32_t end, std::string& out) {
    out += '[';
    writeNumber(start, out);
    out += ", ";
    writeNumber(end, out);
    out += ']';
}

// A piece file's path, escaped by the library, or null without pieces (its
// name, from `name()`, is then not made at all).
template <typename Name>
void writeFile(const std::optional<std::string>& prefix, const Name& name, std::string& out) {
    if (prefix) {
        writeScalar(Json(*prefix + name()), out);
    } else {
        out += "null";
    }
}

// A scalar, or an array of scalars; an empty array may be a list of objects
// (the characters of a line without any), so it is not taken as flat.
bool flat(const Json& value) {
    if (value.is_object()) return false;
    if (!value.is_array()) return true;
    if (value.empty()) return false;
    for (const Json& element : value)
        if (element.is_structured()) return false;
    return true;
}

// Whether a container goes on one line: none of its members holds more than scalars.
bool oneLine(const Json& value) {
    for (const Json& element : value)
        if (!flat(element)) return false;
    return true;
}

void write(const Json& value, int indent, std::string& out) {
    if (!value.is_structured()) {
        writeScalar(value, out);
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    const bool inLine = oneLine(value);
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (inLine) {
            if (it != value.begin()) out += ' ';
        } else {
            out += '\n';
            out.append(static_cast<std::size_t>(indent + 2), ' ');
        }
        if (object) {
            out += '"';
            out += it.key();  // the report's own keys, plain ASCII
            out += "\": ";
        }
        write(*it, indent + 2, out);
    }
    if (!inLine && !value.empty()) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent), ' ');
    }
    out += object ? '}' : ']';
}

// The robust head's "skew" (the angle found, its confidence, and what
// stopped it, if anything) and "scale" (the glyph height and mote area used,
// and where they came from), each on a line.
void appendRobustScale(const brenvik::RobustLayout& robust, std::string& text) {
    using brenvik::robust::ScaleSource;
    using brenvik::robust::SkewStop;
    text += "\n  \"skew\": {\"found\": ";
    writeFixed(robust.skewFound, 6, text);
    text += ", \"confidence\": ";
    writeFixed(robust.skewConfidence, 3, text);
    text += ", \"stopped\": ";
    text += robust.skewStopped == SkewStop::limit        ? "\"limit\""
            : robust.skewStopped == SkewStop::confidence ? "\"confidence\""
                                                         : "null";
    text += "},\n  \"scale\": {\"glyph_height\": ";
    text += std::to_string(robust.glyphHeight);
    text += ", \"mote_area\": ";
    text += std::to_string(robust.moteArea);
    text += ", \"from\": ";
    text += robust.scale == ScaleSource::glyphs       ? "\"glyphs\""
            : robust.scale == ScaleSource::resolution ? "\"resolution\""
                                                      : "\"none\"";
    text += "},";
}

}  // namespace

std::string lineFileName(std::int32_t line) { return "Line_" + std::to_string(line) + ".bmp"; }

std::string characterFileName(std::int32_t line, std::int32_t character) {
    return "line " + std::to_string(line) + "_ char" + std::to_string(character) + ".bmp";
}

std::string boxesReport(const ReportedPage& page, const std::vector<brenvik::LineLayout>& lines,
                        const std::optional<std::string>& prefix, const brenvik::RobustLayout* robust,
                        const std::vector<brenvik::LineGlyphs>* glyphs) {
    Json head = Json::object();
    head["format"] = "brenvik-boxes";
    head["version"] = kBoxesVersion;
    head["mode"] = robust != nullptr ? "robust" : "exact";
    Json& about = head["page"] = Json::object();
    about["path"] = page.path ? Json(*page.path) : Json(nullptr);
    about["width"] = page.width;
    about["height"] = page.height;
    about["orientation"] = page.topDown ? "top-down" : "bottom-up";
    const brenvik::PageSource& source = page.source;
    const bool resolved = source.resolutionSource != brenvik::ResolutionSource::none;
    about["resolution"] = resolved ? Json::array({source.dpiX, source.dpiY}) : Json(nullptr);
    about["resolution_source"] = source.resolutionSource == brenvik::ResolutionSource::file     ? "file"
                                 : source.resolutionSource == brenvik::ResolutionSource::option ? "option"
                                                                                                : "none";
    about["page_number"] = source.pageIndex + 1;
    about["page_count"] = source.pageCount;

    // The lines are written straight from the cuts, in the layout write()
    // gives the head: a page has thousands of characters, and a value of the
    // library for each would take longer than cutting the page. Strings go
    // through the library all the same.
    std::size_t characterCount = 0;
    for (const brenvik::LineLayout& line : lines) characterCount += line.characters.size();
    std::string text;
    // Room for the whole text at once (it is written a line at a time): about
    // 64 bytes a character, with its file 24 more and the prefix.
    const std::size_t fileBytes = prefix ? prefix->size() + 24 : 0;
    // With the glyphs, 32 more a character for its rows and 80 a word.
    std::size_t wordCount = 0;
    if (glyphs != nullptr)
        for (const brenvik::LineGlyphs& line : *glyphs) wordCount += line.words.size();
    text.reserve(512 + (256 + fileBytes) * lines.size() + (64 + (glyphs != nullptr ? 32 : 0) + fileBytes) * characterCount +
                 80 * wordCount);
    text += '{';
    for (auto it = head.begin(); it != head.end(); ++it) {
        text += "\n  \"";
        text += it.key();
        text += "\": ";
        write(*it, 2, text);
        text += ',';
    }
    if (robust != nullptr) {
        text += "\n  \"angle\": ";
        writeFixed(robust->angle, 6, text);
        text += ",\n  \"centre\": [";
        writeFixed(robust->centreX, 1, text);
        text += ", ";
        writeFixed(robust->centreY, 1, text);
        text += "],\n  \"blocks\": ";
        write(boxes(robust->blocks), 2, text);
        text += ",\n  \"rules\": ";
        write(boxes(robust->rules), 2, text);
        text += ',';
        appendRobustScale(*robust, text);
        text += "\n  \"figures\": ";
        write(boxes(robust->figures), 2, text);
        text += ',';
    }
    text += "\n  \"lines\": [";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const brenvik::LineLayout& line = lines[i];
        const auto index = static_cast<std::int32_t>(i);
        // Rows counted from the top of the picture: stored row r of a
        // bottom-up page is row height - 1 - r from the top.
        const std::int32_t top = page.topDown ? line.rows.start : page.height - line.rows.end;
        const std::int32_t bottom = top + (line.rows.end - line.rows.start);
        text += i == 0 ? "\n    {\n      \"index\": " : ",\n    {\n      \"index\": ";
        writeNumber(index, text);
        text += ",\n      \"rows\": ";
        writeRun(line.rows.start, line.rows.end, text);
        text += ",\n      \"rows_from_top\": ";
        writeRun(top, bottom, text);
        const brenvik::PageBox box = robust != nullptr ? robust->lines[i].box : brenvik::PageBox{0, top, page.width, bottom};
        text += ",\n      \"box\": [";
        writeNumber(box.left, text);
        text += ", ";
        writeNumber(box.top, text);
        text += ", ";
        writeNumber(box.right, text);
        text += ", ";
        writeNumber(box.bottom, text);
        text += "],\n      \"block\": ";
        writeNumber(robust != nullptr ? robust->lines[i].block : 0, text);
        text += ",\n      \"file\": ";
        writeFile(prefix, [&] { return lineFileName(index); }, text);
        text += ",\n      \"characters\": [";
        for (std::size_t j = 0; j < line.characters.size(); ++j) {
            text += j == 0 ? "\n        {\"index\": " : ",\n        {\"index\": ";
            writeNumber(static_cast<std::int32_t>(j), text);
            text += ", \"columns\": ";
            writeRun(line.characters[j].start, line.characters[j].end, text);
            text += ", \"file\": ";
            writeFile(prefix, [&] { return characterFileName(index, static_cast<std::int32_t>(j)); }, text);
            if (glyphs != nullptr) {
                const brenvik::PageBox& c = (*glyphs)[i].characters[j];
                text += ", \"rows_from_top\": ";
                writeRun(c.top, c.bottom, text);
            }
            text += '}';
        }
        text += line.characters.empty() ? "]" : "\n      ]";
        if (glyphs != nullptr) {
            const std::vector<brenvik::WordBox>& words = (*glyphs)[i].words;
            text += ",\n      \"words\": [";
            for (std::size_t w = 0; w < words.size(); ++w) {
                text += w == 0 ? "\n        {\"index\": " : ",\n        {\"index\": ";
                writeNumber(static_cast<std::int32_t>(w), text);
                text += ", \"characters\": ";
                writeRun(words[w].first, words[w].end, text);
                text += ", \"box\": [";
                writeNumber(words[w].box.left, text);
                text += ", ";
                writeNumber(words[w].box.top, text);
                text += ", ";
                writeNumber(words[w].box.right, text);
                text += ", ";
                writeNumber(words[w].box.bottom, text);
                text += "]}";
            }
            text += words.empty() ? "]" : "\n      ]";
        }
        text += "\n    }";
    }
    text += lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

}  // namespace kaltrop
