// hOCR 1.2 (XHTML): an ocr_page (image, bbox, ppageno, scan_res), its text
// blocks as ocr_carea in reading order (the order of the document), each
// with one ocr_par, lines as ocr_line with their baseline, words as
// ocrx_word and glyphs as ocrx_cinfo; every bbox holds the element's outline
// on the scan. A block's textangle, counter-clockwise, is the skew of its
// text; a line's baseline is in the scan's frame (its slope, then its offset
// from the bbox's bottom left), so it keeps that skew.
#include <algorithm>
#include <cstdint>

#include "layout/markup.h"
#include "layout/writers.h"

namespace brenvik::layout {
namespace {

void bbox(Sink& out, const PageBox& box) { out.write("bbox ", box.left, ' ', box.top, ' ', box.right, ' ', box.bottom); }

// A resolution in whole dots per inch, for scan_res. A field beyond any
// scanner's is held at a billion, so that it fits a 32-bit conversion (which
// 32-bit x86 does in SSE2; a 64-bit one would take the x87 unit).
std::int32_t wholeDpi(double dpi) { return static_cast<std::int32_t>(std::min(dpi, 1e9) + 0.5); }

// The image's name as an hOCR string: in double quotes, quotes and
// backslashes escaped with a backslash; then escaped for the attribute.
void quoted(Sink& out, std::string_view name) {
    std::string text = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += '"';
    appendEscaped(out, text);
}

}  // namespace

LayoutText hocr(const LayoutModel& model) {
    Sink out(expectedSize(model, 110));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n<head>\n"
           "  <title></title>\n"
           "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
           "  <meta name=\"ocr-system\" content=\"";
    out += softwareName();
    out += "\"/>\n"
           "  <meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line ocrx_word ocrx_cinfo\"/>\n"
           "</head>\n<body>\n  <div class=\"ocr_page\" id=\"page_";
    appendInt(out, model.source.pageIndex + 1);
    out += "\" title=\"image ";
    quoted(out, model.imageName);
    out += "; ";
    bbox(out, PageBox{0, 0, model.width, model.height});
    out += "; ppageno ";
    appendInt(out, model.source.pageIndex);
    if (model.source.dpiX > 0 && model.source.dpiY > 0) {
        out += "; scan_res ";
        appendInt(out, wholeDpi(model.source.dpiX));
        out += ' ';
        appendInt(out, wholeDpi(model.source.dpiY));
    }
    out += "\">\n";
    for (const Region& region : model.regions) {
        const PageBox regionBox = model.bounds(region.box);
        out += "    <div class=\"ocr_carea\" id=\"block_";
        appendInt(out, region.index);
        out += "\" title=\"";
        bbox(out, regionBox);
        if (model.robust) {
            out += "; textangle ";
            appendFixed(out, model.angle, 6);
        }
        out += "\">\n      <p class=\"ocr_par\" id=\"par_";
        appendInt(out, region.index);
        out += "\" title=\"";
        bbox(out, regionBox);
        out += "\">\n";
        for (std::size_t i : region.lines) {
            const LineGlyphs& line = model.lines[i];
            const PageBox box = model.bounds(line.box);
            const std::array<Point, 2> base = model.baseline(line);
            const double slope = base[1].x > base[0].x ? static_cast<double>(base[1].y - base[0].y) / (base[1].x - base[0].x) : 0.0;
            const double offset = base[0].y + slope * (box.left - base[0].x) - box.bottom;
            out.write("        <span class=\"ocr_line\" id=\"line_", i, "\" title=\"");
            bbox(out, box);
            out += "; baseline ";
            appendFixed(out, slope, 4);
            out += ' ';
            appendFixed(out, offset, 0);
            out += "\">";
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                const WordBox& word = line.words[w];
                out.write("\n          <span class=\"ocrx_word\" id=\"word_", i, '_', w, "\" title=\"");
                bbox(out, model.wordBounds(i, w));
                out += "\">";
                for (std::int32_t j = word.first; j < word.end; ++j) {
                    out.write("<span class=\"ocrx_cinfo\" id=\"char_", i, '_', j, "\" title=\"");
                    bbox(out, model.glyphBounds(i, static_cast<std::size_t>(j)));
                    out += "\"></span>";
                }
                out += "</span>";
            }
            out += "\n        </span>\n";
        }
        out += "      </p>\n    </div>\n";
    }
    out += "  </div>\n</body>\n</html>\n";
    return out.take();
}

}  // namespace brenvik::layout
