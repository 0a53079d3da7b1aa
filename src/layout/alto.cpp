// ALTO 4.4 in pixels: the page (its image, size and place in its file), its
// text blocks in reading order (the order of the document), their lines,
// strings (words) and glyphs, each with the box that holds it on the scan
// (HPOS, VPOS, WIDTH, HEIGHT) and its outline as a Shape polygon; lines with
// their BASELINE. ROTATION, counter-clockwise, is the skew of the text.
// Strings and glyphs have a Shape only where their outline is not their box
// (on a skewed page).
// CONTENT is required: strings have an empty one, glyphs (one character
// each) U+FFFD, the character not yet known.
#include "layout/markup.h"
#include "layout/writers.h"

namespace brenvik::layout {
namespace {

void position(Sink& out, const PageBox& box) {
    out.write(" HPOS=\"", box.left, "\" VPOS=\"", box.top, "\" WIDTH=\"", box.width(), "\" HEIGHT=\"", box.height(), '"');
}

// <Shape>, indented on a line of its own; with no indent, inline.
void shape(Sink& out, const Quad& quad, std::size_t indent) {
    out.append(indent, ' ');
    out += "<Shape><Polygon POINTS=\"";
    appendOutline(out, quad);
    out += "\"/></Shape>";
    if (indent > 0) out += '\n';
}

}  // namespace

LayoutText alto(const LayoutModel& model) {
    Sink out(expectedSize(model, 260));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v4# "
           "http://www.loc.gov/standards/alto/v4/alto-4-4.xsd\">\n"
           "  <Description>\n    <MeasurementUnit>pixel</MeasurementUnit>\n"
           "    <sourceImageInformation>\n      <fileName>";
    appendEscaped(out, model.imageName);
    out += "</fileName>\n    </sourceImageInformation>\n  </Description>\n  <Layout>\n    <Page ID=\"page";
    appendInt(out, model.source.pageIndex + 1);
    out += "\" PHYSICAL_IMG_NR=\"";
    appendInt(out, model.source.pageIndex + 1);
    out += "\" WIDTH=\"";
    appendInt(out, model.width);
    out += "\" HEIGHT=\"";
    appendInt(out, model.height);
    out += '"';
    if (model.robust) {
        out += " ROTATION=\"";
        appendFixed(out, model.angle, 6);
        out += '"';
    }
    out += ">\n      <PrintSpace";
    position(out, PageBox{0, 0, model.width, model.height});
    out += ">\n";
    for (const Region& region : model.regions) {
        const Quad regionQuad = model.outline(region.box);
        out += "        <TextBlock ID=\"r";
        appendInt(out, region.index);
        out += '"';
        position(out, boundsOf(regionQuad));
        if (model.robust) {
            out += " ROTATION=\"";
            appendFixed(out, model.angle, 6);
            out += '"';
        }
        out += ">\n";
        shape(out, regionQuad, 10);
        for (std::size_t i : region.lines) {
            const LineGlyphs& line = model.lines[i];
            const Quad lineQuad = model.outline(line.box);
            out.write("          <TextLine ID=\"l", i, '"');
            position(out, boundsOf(lineQuad));
            const std::array<Point, 2> base = model.baseline(line);
            out += " BASELINE=\"";
            appendPoints(out, base.data(), base.size());
            out += "\">\n";
            shape(out, lineQuad, 12);
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                const WordBox& word = line.words[w];
                out.write("            <String ID=\"l", i, 'w', w, "\" CONTENT=\"\"");
                if (model.turned()) {
                    const Quad wordQuad = model.wordOutline(i, w);
                    position(out, boundsOf(wordQuad));
                    out += ">\n";
                    shape(out, wordQuad, 14);
                } else {
                    position(out, word.box);
                    out += ">\n";
                }
                for (std::int32_t j = word.first; j < word.end; ++j) {
                    const PageBox& glyph = line.characters[static_cast<std::size_t>(j)];
                    out.write("              <Glyph ID=\"l", i, 'c', j, "\" CONTENT=\"\xEF\xBF\xBD\"");
                    if (model.turned()) {
                        const Quad glyphQuad = model.glyphOutline(i, static_cast<std::size_t>(j));
                        position(out, boundsOf(glyphQuad));
                        out += '>';
                        shape(out, glyphQuad, 0);
                        out += "</Glyph>\n";
                    } else {
                        position(out, glyph);
                        out += "/>\n";
                    }
                }
                out += "            </String>\n";
            }
            out += "          </TextLine>\n";
        }
        out += "        </TextBlock>\n";
    }
    out += "      </PrintSpace>\n    </Page>\n  </Layout>\n</alto>\n";
    return out.take();
}

}  // namespace brenvik::layout
