// Writing pieces: the names of line and character files under a prefix, the
// files written through buffers reused from piece to piece, and the character
// files of one line image. Shared by every segmentation that writes pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/fresh_buffer.h"
#include "output/atomic_output.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"

namespace brenvik {

// The output of one call: names the pieces after the prefix, writes them
// through buffers reused from piece to piece, and stops for good at the first
// piece that cannot be written.
class PieceWriter {
public:
    explicit PieceWriter(std::string_view prefix)
        : path_(prefix), prefixSize_(prefix.size()), folder_(path_.substr(0, path_.find_last_of(kSeparators) + 1)) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter();

    // Makes prefix + "Line_<line>.bmp" the current path.
    const std::string& linePath(std::int32_t line);
    // Makes prefix + "line <line>_ char<character>.bmp" the current path.
    const std::string& characterPath(std::int32_t line, std::int32_t character);

    // Prints the current path on standard output as `how` says.
    void echo(Echo how);

    // Writes the piece at the current path; throws when it cannot.
    void write(const BitmapHeader& header, PixelView pixels) { writeBitmapFile(path_, header, pixels, bytes_, &folder_); }
    // The same for a piece `width` pixels wide: the pixels, then white.
    void write(const BitmapHeader& header, PixelView pixels, std::int32_t width) {
        writeWidenedBitmapFile(path_, header, pixels, width, bytes_, &folder_);
    }

    // Makes room for pieces of up to `bytes` bytes at once, so that the buffer
    // does not grow (and copy itself) from line to line.
    void reserve(std::size_t bytes) { reserveFresh(bytes_, bytes + kEncodeSlack); }

private:
#if defined(_WIN32)
    static constexpr const char* kSeparators = "/\\:";
#else
    static constexpr const char* kSeparators = "/";
#endif
    std::string path_;
    std::size_t prefixSize_;
    OutputFolder folder_;  // the folder the pieces go into, held open while they are written
    std::vector<std::uint8_t> bytes_;
    bool echoed_ = false;
};

// Writes the character files of one line image, whose characters are `runs`:
// character j as "line <lineIndex>_ char<j>.bmp", its columns followed by
// white columns up to the smallest multiple of 4 greater than its width.
// `lineHeader` is the header the line file was written with.
void writeCharacters(PieceWriter& out, const BitmapHeader& lineHeader, PixelView line, std::int32_t lineIndex,
                     const std::vector<RunBounds>& runs);

}  // namespace brenvik
