// Tesseract's TSV: a header, then a row for the page (level 1), each block
// (2) with its one paragraph (3), each line (4) and each word (5), in
// reading order, with the box that holds each on the scan. Numbers count
// from 1 as Tesseract's do; conf is -1 and text empty (nothing recognised).
// The format has no level for glyphs.
#include "layout/markup.h"
#include "layout/writers.h"

namespace brenvik::layout {
namespace {

void row(Sink& out, int level, std::int64_t page, std::int64_t block, std::int64_t par, std::int64_t line,
         std::int64_t word, const PageBox& box) {
    out.write(level, '\t', page, '\t', block, '\t', par, '\t', line, '\t', word, '\t', box.left, '\t', box.top, '\t',
              box.width(), '\t', box.height(), "\t-1\t\n");
}

// Room for the text: the header and a row of ten numbers of four digits at
// most for the page, each block, its paragraph, each line and each word.
std::size_t tsvSize(const LayoutModel& model) {
    std::size_t rows = 1 + 2 * model.regions.size() + model.lines.size();
    for (const LineGlyphs& line : model.lines) rows += line.words.size();
    return 128 + 56 * rows;
}

}  // namespace

LayoutText tsv(const LayoutModel& model) {
    Sink out(tsvSize(model));
    out += "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    const std::int64_t page = model.source.pageIndex + 1;
    row(out, 1, page, 0, 0, 0, 0, PageBox{0, 0, model.width, model.height});
    std::int64_t block = 0;
    for (const Region& region : model.regions) {
        ++block;
        const PageBox box = model.bounds(region.box);
        row(out, 2, page, block, 0, 0, 0, box);
        row(out, 3, page, block, 1, 0, 0, box);
        std::int64_t lineNumber = 0;
        for (std::size_t i : region.lines) {
            const LineGlyphs& line = model.lines[i];
            row(out, 4, page, block, 1, ++lineNumber, 0, model.bounds(line.box));
            std::int64_t wordNumber = 0;
            for (std::size_t w = 0; w < line.words.size(); ++w)
                row(out, 5, page, block, 1, lineNumber, ++wordNumber, model.wordBounds(i, w));
        }
    }
    return out.take();
}

}  // namespace brenvik::layout
