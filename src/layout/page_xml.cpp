// PAGE XML 2019-07-15: the page (its image, size, resolution and page number
// in its file), the reading order of its text regions, and each region's
// lines (outline and baseline), words and glyphs, as polygons of the scan.
// A region's orientation is the skew its text has, which a clockwise turn
// by as many degrees corrects.
#include "layout/markup.h"
#include "layout/writers.h"

namespace brenvik::layout {
namespace {

// <Coords>, indented on a line of its own.
void coords(Sink& out, const Quad& outline, std::size_t indent) {
    out.append(indent, ' ');
    out += "<Coords points=\"";
    appendOutline(out, outline);
    out += "\"/>\n";
}

}  // namespace

LayoutText pageXml(const LayoutModel& model) {
    Sink out(expectedSize(model, 170));
    // The page's file's time, not the clock's, so that the same page gives the
    // same bytes whenever it is written.
    const std::string made = utcTimestamp(model.fileTime);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<PcGts xmlns=\"http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15 "
           "http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15/pagecontent.xsd\">\n"
           "  <Metadata>\n    <Creator>";
    out += softwareName();
    out += "</Creator>\n    <Created>";
    out += made;
    out += "</Created>\n    <LastChange>";
    out += made;
    out += "</LastChange>\n    <MetadataItem type=\"imageProperties\" name=\"pageNumber\" value=\"";
    appendInt(out, model.source.pageIndex + 1);
    out += "\"/>\n  </Metadata>\n  <Page imageFilename=\"";
    appendEscaped(out, model.imageName);
    out += "\" imageWidth=\"";
    appendInt(out, model.width);
    out += "\" imageHeight=\"";
    appendInt(out, model.height);
    out += '"';
    if (model.source.dpiX > 0 && model.source.dpiY > 0) {
        out += " imageXResolution=\"";
        appendFixed(out, model.source.dpiX, 2);
        out += "\" imageYResolution=\"";
        appendFixed(out, model.source.dpiY, 2);
        out += "\" imageResolutionUnit=\"PPI\"";
    }
    out += ">\n";
    if (!model.regions.empty()) {
        out += "    <ReadingOrder>\n      <OrderedGroup id=\"reading-order\">\n";
        for (std::size_t k = 0; k < model.regions.size(); ++k) {
            out += "        <RegionRefIndexed index=\"";
            appendInt(out, static_cast<std::int64_t>(k));
            out += "\" regionRef=\"r";
            appendInt(out, model.regions[k].index);
            out += "\"/>\n";
        }
        out += "      </OrderedGroup>\n    </ReadingOrder>\n";
    }
    for (const Region& region : model.regions) {
        out += "    <TextRegion id=\"r";
        appendInt(out, region.index);
        out += '"';
        if (model.robust) {
            out += " orientation=\"";
            appendFixed(out, model.angle, 6);
            out += '"';
        }
        out += ">\n";
        coords(out, model.outline(region.box), 6);
        for (std::size_t i : region.lines) {
            const LineGlyphs& line = model.lines[i];
            out.write("      <TextLine id=\"l", i, "\">\n");
            coords(out, model.outline(line.box), 8);
            const std::array<Point, 2> base = model.baseline(line);
            out += "        <Baseline points=\"";
            appendPoints(out, base.data(), base.size());
            out += "\"/>\n";
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                const WordBox& word = line.words[w];
                out.write("        <Word id=\"l", i, 'w', w, "\">\n");
                coords(out, model.wordOutline(i, w), 10);
                for (std::int32_t j = word.first; j < word.end; ++j) {
                    // A glyph and its outline on one line: a page has thousands.
                    out.write("          <Glyph id=\"l", i, 'c', j, "\"><Coords points=\"");
                    appendOutline(out, model.glyphOutline(i, static_cast<std::size_t>(j)));
                    out += "\"/></Glyph>\n";
                }
                out += "        </Word>\n";
            }
            out += "      </TextLine>\n";
        }
        out += "    </TextRegion>\n";
    }
    out += "  </Page>\n</PcGts>\n";
    return out.take();
}

}  // namespace brenvik::layout
