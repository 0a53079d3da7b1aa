#include "segmentation/segmentation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "segmentation/layout.h"
#include "segmentation/profiles.h"

namespace brenvik {
namespace {

void appendNumber(std::string& s, std::int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    s.append(digits, result.ptr);
}

// The output of one call: names the pieces after the prefix, writes them
// through buffers reused from piece to piece, and stops for good at the first
// piece that cannot be written.
class PieceWriter {
public:
    explicit PieceWriter(std::string_view prefix) : path_(prefix), prefixSize_(prefix.size()) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter() {
        if (echoed_) std::fflush(stdout);
    }

    const std::string& linePath(std::int32_t line) {
        path_.resize(prefixSize_);
        path_ += "Line_";
        appendNumber(path_, line);
        path_ += ".bmp";
        return path_;
    }

    const std::string& characterPath(std::int32_t line, std::int32_t character) {
        path_.resize(prefixSize_);
        path_ += "line ";
        appendNumber(path_, line);
        path_ += "_ char";
        appendNumber(path_, character);
        path_ += ".bmp";
        return path_;
    }

    void echo(Echo how) {
        if (how == Echo::None) return;
        std::fwrite(path_.data(), 1, path_.size(), stdout);
        if (how == Echo::PathAndNewline) std::fputc('\n', stdout);
        echoed_ = true;
    }

    // Writes the piece at the current path; throws when it cannot.
    void write(const BitmapHeader& header, PixelView pixels) { writeBitmapFile(path_, header, pixels, bytes_); }

    // Makes room for pieces of up to `bytes` bytes at once, so that the buffer
    // does not grow (and copy itself) from line to line.
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

    // Storage for the pixels of one character, reused.
    std::vector<std::uint8_t>& characterPixels() { return character_; }

private:
    std::string path_;
    std::size_t prefixSize_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> character_;
    bool echoed_ = false;
};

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

// Writes the character files of one line image, whose characters are `runs`.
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

// Writes the line files of the page, each followed by its character files
// when `withCharacters` is set.
std::int32_t writeLines(const BitmapHeader& pageHeader, PixelView page, std::string_view prefix, Echo echo,
                        bool withCharacters) {
    std::vector<LineLayout> lines;
    if (withCharacters) {
        lines = pageLayout(page);
    } else {
        for (const RunBounds& rows : lineBounds(page)) lines.push_back({rows, {}});
    }
    PieceWriter out(prefix);
    std::int32_t tallest = 0;
    for (const LineLayout& line : lines) tallest = std::max(tallest, line.rows.end - line.rows.start);
    out.reserve(bitmapSize(page.width, tallest).file());
    const bool topDown = pageHeader.biHeight < 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto index = static_cast<std::int32_t>(k);
        const PixelView slice = page.rows(lines[k].rows.start, lines[k].rows.end);
        const BitmapHeader header = pieceHeader(pageHeader, page.width, topDown ? -slice.height : slice.height);
        out.linePath(index);
        out.echo(echo);
        out.write(header, slice);
        if (withCharacters) writeCharacters(out, header, slice, index, lines[k].characters);
    }
    return static_cast<std::int32_t>(lines.size()) - 1;
}

}  // namespace

std::int32_t segmentLines(const BitmapImage& page, std::string_view prefix, Echo echo) {
    return writeLines(page.header, page.view(), prefix, echo, false);
}

void segmentCharacters(const BitmapImage& line, std::int32_t lineIndex, std::string_view prefix) {
    PieceWriter out(prefix);
    writeCharacters(out, line.header, line.view(), lineIndex, charBounds(line.view()));
}

std::int32_t segmentImage(const BitmapImage& page, std::string_view prefix, Echo echo) {
    return segmentImage(page.header, page.view(), prefix, echo);
}

std::int32_t segmentImage(const BitmapHeader& header, PixelView page, std::string_view prefix, Echo echo) {
    return writeLines(header, page, prefix, echo, true);
}

std::int32_t segmentLines(const std::string& pagePath, std::string_view prefix, Echo echo) {
    return segmentLines(readBitmap(pagePath), prefix, echo);
}

void segmentCharacters(const std::string& linePath, std::int32_t lineIndex, std::string_view prefix) {
    segmentCharacters(readBitmap(linePath), lineIndex, prefix);
}

std::int32_t segmentImage(const std::string& pagePath, std::string_view prefix, Echo echo) {
    return segmentImage(readBitmap(pagePath), prefix, echo);
}

}  // namespace brenvik
