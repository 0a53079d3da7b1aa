// Cuts a page in robust or exact mode and writes its boxes report (the
// layout of doc/boxes.md, with the robust mode's angle, centre, blocks and
// rules), optionally the pieces too. Drives the robust mode's scoring until
// kaltrop offers it.
//
//   brenvik_robust_report [--exact] [--pieces PREFIX] [--cleaned BMP] [--threshold N]
//                         [--no-deskew] [--no-rules] [--no-columns]
//                         [--no-fragments] [--no-shadows] PAGE REPORT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "common/error.h"
#include "robust/robust.h"
#include "segmentation/layout.h"
#include "segmentation/segmentation.h"

namespace {

using namespace brenvik;

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string pair(std::int32_t a, std::int32_t b) { return "[" + std::to_string(a) + ", " + std::to_string(b) + "]"; }

// Coordinates are written in the order left, top, right, bottom.
std::string box(const PageBox& b) {
    return "[" + std::to_string(b.left) + ", " + std::to_string(b.top) + ", " + std::to_string(b.right) + ", " +
           std::to_string(b.bottom) + "]";
}

// The value has fixed four decimals, so 1.5 is written as "1.5000".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// Both modes are reduced to this shape before reporting. Exact mode always uses block 0 and a
// full-width box.
struct Line {
    RunBounds rows;
    PageBox box;
    std::int32_t block;
    std::vector<RunBounds> characters;
};

// The JSON is assembled by hand. With `robust` null (exact mode), the angle-through-rules keys are
// left out entirely. With `pieces` false, every "file" is null.
std::string report(const std::string& path, const BitmapImage& page, const char* mode, const std::vector<Line>& lines,
                   const RobustLayout* robust, double milliseconds, const std::string& prefix, bool pieces) {
    const bool topDown = page.topDown();
    std::string out = "{\n  \"format\": \"brenvik-boxes\",\n  \"version\": 1,\n  \"mode\": \"" + std::string(mode) + "\",\n";
    out += "  \"page\": {\"path\": " + quoted(path) + ", \"width\": " + std::to_string(page.width) +
           ", \"height\": " + std::to_string(page.height) + ", \"orientation\": \"" +
           (topDown ? "top-down" : "bottom-up") + "\"},\n";
    out += "  \"milliseconds\": " + number(milliseconds) + ",\n";
    if (robust != nullptr) {
        out += "  \"angle\": " + number(robust->angle) + ",\n";
        out += "  \"centre\": [" + number(robust->centreX) + ", " + number(robust->centreY) + "],\n";
        out += "  \"threshold\": " + std::to_string(robust->threshold) + ",\n";
        out += "  \"mote_area\": " + std::to_string(robust->moteArea) + ",\n";
        out += "  \"motes\": " + std::to_string(robust->motes) + ",\n";
        out += "  \"glyph_height\": " + std::to_string(robust->glyphHeight) + ",\n";
        out += "  \"line_height\": " + std::to_string(robust->lineHeight) + ",\n";
        out += "  \"blocks\": [";
        for (std::size_t i = 0; i < robust->blocks.size(); ++i) out += (i ? ", " : "") + box(robust->blocks[i]);
        out += "],\n  \"rules\": [";
        for (std::size_t i = 0; i < robust->rules.size(); ++i) out += (i ? ", " : "") + box(robust->rules[i]);
        out += "],\n";
    }
    out += "  \"lines\": [";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        const auto index = static_cast<std::int32_t>(k);
        const std::int32_t h = page.height;
        // `rows` are in stored order, half-open. For a bottom-up page of height 100, stored rows
        // {10, 20} become {80, 90} from the top.
        const RunBounds fromTop = topDown ? l.rows : RunBounds{h - l.rows.end, h - l.rows.start};
        // The first entry is preceded by a newline only; later entries by ",\n".
        out += k ? ",\n" : "\n";
        out += "    {\"index\": " + std::to_string(index) + ", \"rows\": " + pair(l.rows.start, l.rows.end) +
               ", \"rows_from_top\": " + pair(fromTop.start, fromTop.end) + ", \"box\": " + box(l.box) +
               ", \"block\": " + std::to_string(l.block) + ", \"file\": " +
               (pieces ? quoted(prefix + "Line_" + std::to_string(index) + ".bmp") : "null") + ", \"characters\": [";
        for (std::size_t j = 0; j < l.characters.size(); ++j) {
            // The file names are only derived from the prefix and indices here; nothing checks
            // that those files exist.
            out += (j ? ", " : "") + std::string("{\"index\": ") + std::to_string(j) +
                   ", \"columns\": " + pair(l.characters[j].start, l.characters[j].end) + ", \"file\": " +
                   (pieces ? quoted(prefix + "line " + std::to_string(index) + "_ char" + std::to_string(j) + ".bmp")
                           : "null") +
                   "}";
        }
        out += "]}";
    }
    // With no lines the array closes as "[]" right after "lines".
    out += lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Exit status 2 marks bad arguments; 1 marks read, layout or write failures.
int usage() {
    std::fputs("usage: brenvik_robust_report [--exact] [--pieces PREFIX] [--cleaned BMP] [--threshold N]\n"
               "         [--no-deskew] [--no-rules] [--no-columns] [--no-fragments] [--no-shadows] PAGE REPORT\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool exact = false, pieces = false;
    std::string prefix, cleaned;
    RobustOptions options;
    std::vector<std::string> args;
    // An option that needs a value but is the last argument fails its test and falls to the dash
    // check, giving usage. `--threshold` uses atoi, so non-numeric text gives 0. Anything not
    // starting with '-' is positional.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--exact") exact = true;
        else if (a == "--pieces" && i + 1 < argc) pieces = true, prefix = argv[++i];
        else if (a == "--cleaned" && i + 1 < argc) cleaned = argv[++i];
        else if (a == "--threshold" && i + 1 < argc) options.threshold = std::atoi(argv[++i]);
        else if (a == "--no-deskew") options.maxSkewDegrees = 0;
        else if (a == "--no-rules") options.removeRules = false;
        else if (a == "--no-columns") options.splitColumns = false;
        else if (a == "--no-fragments") options.mergeFragments = false;
        else if (a == "--no-shadows") options.clearEdgeShadows = false;
        else if (!a.empty() && a[0] == '-') return usage();
        else args.push_back(a);
    }
    // Exactly PAGE and REPORT must remain.
    if (args.size() != 2) return usage();
    try {
        const BitmapImage page = readBitmap(args[0]);
        std::vector<Line> lines;
        std::string json;
        using Clock = std::chrono::steady_clock;
        if (exact) {
            const auto t0 = Clock::now();
            // Only the layout is timed, not piece writing or report building.
            const std::vector<LineLayout> layout = pageLayout(page.view());
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            for (const LineLayout& l : layout) {
                // The box spans the full width and is converted to top-based rows. For a bottom-up
                // page of height 100 with rows {10, 20}, top is 80 and the box is {0, 80, width,
                // 90}.
                const std::int32_t top = page.topDown() ? l.rows.start : page.height - l.rows.end;
                lines.push_back({l.rows, {0, top, page.width, top + l.rows.end - l.rows.start}, 0, l.characters});
            }
            if (pieces) segmentImage(page, prefix, Echo::None);
            json = report(args[0], page, "exact", lines, nullptr, ms, prefix, pieces);
        } else {
            const auto t0 = Clock::now();
            // The robust cut also receives the file header along with the pixels and options.
            const RobustLayout layout = robustLayout(page.view(), page.header, options);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            for (const RobustLine& l : layout.lines) lines.push_back({l.rows, l.box, l.block, l.characters});
            if (pieces) writeRobustPieces(layout, prefix, Echo::None);
            // `--cleaned` takes effect only in robust mode; with `--exact` it is ignored.
            if (!cleaned.empty()) {
                const BitmapImage image = cleanedPage(layout);
                std::vector<std::uint8_t> buffer;
                writeBitmapFile(cleaned, image.header, image.view(), buffer);
            }
            json = report(args[0], page, "robust", lines, &layout, ms, prefix, pieces);
        }
        // The report is written last, after any pieces. A failed open, a short write or a failed
        // close all give exit 1.
        std::FILE* f = std::fopen(args[1].c_str(), "wb");
        if (f == nullptr || std::fwrite(json.data(), 1, json.size(), f) != json.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "brenvik_robust_report: cannot write %s\n", args[1].c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brenvik_robust_report: %s\n", e.what());
        return 1;
    }
    return 0;
}
