// The reader on arbitrary bytes. Beyond not crashing, every answer is checked:
// a refusal names the file and leaves no pixels; an image has the header's
// geometry; a 24-bit uncompressed page's pixels are the blue bytes where the
// standard layout puts them, a palette page's (RLE included) are blue bytes of
// its palette, black for an index past it, or white where RLE data skips; and
// what the writer makes of any page reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "fuzz_support.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace fuzzing;
using namespace testing_support;

constexpr const char* kName = "input.bmp";

std::uint32_t field32(const std::uint8_t* data, std::size_t at) {
    return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
           std::uint32_t{data[at + 3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    ReadOutcome read = readBytes(bytes, kName);
    const BitmapImage& image = read.image;
    if (!read.ok()) {
        check(read.error.rfind(std::string("'") + kName + "': ", 0) == 0, "a refusal names the file");
        check(image.pixels.empty() && image.width == 0 && image.height == 0, "a refusal has no pixels");
        return 0;
    }

    check(size >= 18, "an image has a file header and an info header size");
    const std::uint32_t info = field32(data, 14);
    check(size >= 14 + std::size_t{info}, "an image has a whole header");
    check(std::memcmp(&image.header, data, 18) == 0, "the file header is kept as read");
    if (info >= 40) check(std::memcmp(&image.header, data, kHeaderBytes) == 0, "the header is kept as read");
    const std::int64_t w = image.header.biWidth;
    const std::int64_t h = image.header.biHeight < 0 ? -std::int64_t{image.header.biHeight} : image.header.biHeight;
    const bool empty = w == 0 || h == 0;
    check(image.width == (empty ? 0 : w) && image.height == (empty ? 0 : h), "geometry from the header");
    check(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
          "one pixel per place");
    const std::uint32_t bits = image.header.biBitCount;
    const std::uint32_t compression = info == 12 ? 0 : image.header.biCompression;
    if (bits == 24 && compression == 0) {
        const std::size_t stride = static_cast<std::size_t>(rowStride(image.width));
        for (std::int32_t r = 0; r < image.height; ++r)
            for (std::int32_t c = 0; c < image.width; ++c) {
                const std::size_t at = image.header.bfOffBits + static_cast<std::size_t>(r) * stride +
                                       3 * static_cast<std::size_t>(c);
                check(at < size, "pixels lie inside the file");
                check(image.view().row(r)[c] == data[at], "each pixel is its triplet's blue byte");
            }
    } else if (bits <= 8 && (compression == 0 || compression == 1 || compression == 2)) {
        bool possible[256] = {};
        possible[0] = true;                        // an index past the palette
        possible[255] = compression != 0;          // a pixel the RLE data skips
        const std::size_t entry = info == 12 ? 3 : 4;
        for (std::size_t at = 14 + info; at < image.header.bfOffBits && at < size && at < 14 + info + 256 * entry; at += entry)
            possible[data[at]] = true;
        for (const std::uint8_t v : image.pixels) check(possible[v], "each pixel is a blue byte of the palette");
    }

    if (image.pixels.size() > kLargestPageWorked) return 0;
    std::vector<std::uint8_t> written;
    encodeBitmap(pieceHeader(image.header, image.header.biWidth, image.header.biHeight), image, written);
    ReadOutcome again = readBytes(written, kName);
    check(again.ok(), "a written file reads back");
    check(again.image.width == image.width && again.image.height == image.height &&
              again.image.pixels == image.pixels,
          "a written file reads back as written");
    return 0;
}
