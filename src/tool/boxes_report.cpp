#include "tool/boxes_report.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace kaltrop {
namespace {

using Json = nlohmann::ordered_json;

Json run(std::int32_t start, std::int32_t end) { return Json::array({start, end}); }

Json fileOrNull(const std::optional<std::string>& prefix, const std::string& name) {
    return prefix ? Json(*prefix + name) : Json(nullptr);
}

// A scalar as JSON text; bytes of a path that are not UTF-8 become U+FFFD.
// Numbers and null are written here (the report has thousands of them), the
// rest by the library.
void writeScalar(const Json& value, std::string& out) {
    if (value.is_number_integer()) {
        char digits[24];
        const auto end = value.is_number_unsigned()
                             ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                             : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
        out.append(digits, end);
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// A scalar, or an array of scalars; an empty array may be a list of objects
// (a line without characters), so it is not taken as flat.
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

}  // namespace

std::string lineFileName(std::int32_t line) { return "Line_" + std::to_string(line) + ".bmp"; }

std::string characterFileName(std::int32_t line, std::int32_t character) {
    return "line " + std::to_string(line) + "_ char" + std::to_string(character) + ".bmp";
}

std::string boxesReport(const ReportedPage& page, const std::vector<brenvik::LineLayout>& lines,
                        const std::optional<std::string>& prefix) {
    Json head = Json::object();
    head["format"] = "brenvik-boxes";
    head["version"] = kBoxesVersion;
    head["mode"] = "exact";
    Json& about = head["page"] = Json::object();
    about["path"] = page.path ? Json(*page.path) : Json(nullptr);
    about["width"] = page.width;
    about["height"] = page.height;
    about["orientation"] = page.topDown ? "top-down" : "bottom-up";

    // The text as write() gives it for the whole report, but made one line at
    // a time: a page's report would otherwise be thousands of values held at
    // once, and most of its time spent on their memory.
    std::size_t characterCount = 0;
    for (const brenvik::LineLayout& line : lines) characterCount += line.characters.size();
    std::string text;
    text.reserve(512 + 256 * lines.size() + (prefix ? 64 + prefix->size() : 48) * characterCount);
    text += '{';
    for (auto it = head.begin(); it != head.end(); ++it) {
        text += "\n  \"";
        text += it.key();
        text += "\": ";
        write(*it, 2, text);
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
        Json entry = Json::object();
        entry["index"] = index;
        entry["rows"] = run(line.rows.start, line.rows.end);
        entry["rows_from_top"] = run(top, bottom);
        entry["box"] = Json::array({0, top, page.width, bottom});
        entry["block"] = 0;
        entry["file"] = fileOrNull(prefix, lineFileName(index));
        Json& characters = entry["characters"] = Json::array();
        characters.get_ref<Json::array_t&>().reserve(line.characters.size());
        for (std::size_t j = 0; j < line.characters.size(); ++j) {
            Json character = Json::object();
            character["index"] = static_cast<std::int32_t>(j);
            character["columns"] = run(line.characters[j].start, line.characters[j].end);
            character["file"] = fileOrNull(prefix, characterFileName(index, static_cast<std::int32_t>(j)));
            characters.push_back(std::move(character));
        }
        text += i == 0 ? "\n    " : ",\n    ";
        write(entry, 4, text);
    }
    text += lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

}  // namespace kaltrop
