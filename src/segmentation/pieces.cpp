#include "segmentation/pieces.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace brenvik {
namespace {

void appendNumber(std::string& s, std::int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    s.append(digits, result.ptr);
}

// Columns run.start to run.end - 1 of every row, each row followed by white
// columns up to `width`.
PixelView cutCharacter(PixelView line, RunBounds run, std::int32_t width, std::vector<std::uint8_t>& storage,
                       const std::string& path) {
    const auto columns = static_cast<std::size_t>(run.end - run.start);
    const auto stride = static_cast<std::size_t>(width);
    const std::size_t size = checkedPixelBytes(path, ErrorKind::output, width, line.height);
    if (storage.size() < size) storage.resize(size);
    std::uint8_t* out = storage.data();
    for (std::int32_t r = 0; r < line.height; ++r, out += stride) {
        std::memcpy(out, line.row(r) + run.start, columns);
        std::memset(out + columns, 255, stride - columns);
    }
    return {storage.data(), width, line.height, stride};
}

}  // namespace

PieceWriter::~PieceWriter() {
    if (echoed_) std::fflush(stdout);
}

const std::string& PieceWriter::linePath(std::int32_t line) {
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
        const std::string& path = out.characterPath(lineIndex, static_cast<std::int32_t>(j));
        const PixelView character = cutCharacter(line, runs[j], width, out.characterPixels(), path);
        out.write(pieceHeader(lineHeader, width, lineHeader.biHeight), character);
    }
}

}  // namespace brenvik
