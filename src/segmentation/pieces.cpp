/*
 * Names pieces in one reused string and writes the character pieces of a line. linePath and
 * characterPath each cut path_ back to the prefix and append a name, so echo and write act on the
 * path set last. The destructor flushes standard output only when something was echoed.
 * writeCharacters sets each character's path, then writes its columns widened with white.
 */
#include "segmentation/pieces.h"

#include <charconv>
#include <cstdio>

namespace brenvik {
namespace {

// to_chars writes no terminator; result.ptr marks the end of the digits, and 16 bytes hold any
// int32 with its sign.
void appendNumber(std::string& s, std::int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    s.append(digits, result.ptr);
}

}  // namespace

PieceWriter::~PieceWriter() {
    if (echoed_) std::fflush(stdout);
}

const std::string& PieceWriter::linePath(std::int32_t line) {
    // Resizing to prefixSize_ drops the last piece's name but keeps the prefix and the string's
    // capacity.
    path_.resize(prefixSize_);
    path_ += "Line_";
    appendNumber(path_, line);
    path_ += ".bmp";
    return path_;
}

const std::string& PieceWriter::characterPath(std::int32_t line, std::int32_t character) {
    path_.resize(prefixSize_);
    path_ += "line ";
    appendNumber(path_, line);
    path_ += "_ char";
    appendNumber(path_, character);
    path_ += ".bmp";
    return path_;
}

void PieceWriter::echo(Echo how) {
    if (how == Echo::None) return;
    std::fwrite(path_.data(), 1, path_.size(), stdout);
    if (how == Echo::PathAndNewline) std::fputc('\n', stdout);
    echoed_ = true;
}

void writeCharacters(PieceWriter& out, const BitmapHeader& lineHeader, PixelView line, std::int32_t lineIndex,
                     const std::vector<RunBounds>& runs) {
    for (std::size_t j = 0; j < runs.size(); ++j) {
        // The smallest multiple of 4 greater than the character's width.
        const std::int32_t width = ((runs[j].end - runs[j].start) / 4 + 1) * 4;
        out.characterPath(lineIndex, static_cast<std::int32_t>(j));
        const PixelView columns{line.pixels + runs[j].start, runs[j].end - runs[j].start, line.height, line.stride};
        out.write(pieceHeader(lineHeader, width, lineHeader.biHeight), columns, width);
    }
}

}  // namespace brenvik
