// The reader on arbitrary bytes. Beyond not crashing, every answer is checked:
// a refusal names the file and leaves no pixels; an image has the header's
// geometry, each pixel is the blue byte where the standard layout puts it, and
// what the writer makes of it reads back the same.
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

    check(size >= kHeaderBytes, "an image has a whole header");
    check(std::memcmp(&image.header, data, kHeaderBytes) == 0, "the header is kept as read");
    const std::int64_t w = image.header.biWidth;
    const std::int64_t h = image.header.biHeight < 0 ? -std::int64_t{image.header.biHeight} : image.header.biHeight;
    const bool empty = w == 0 || h == 0;
    check(image.width == (empty ? 0 : w) && image.height == (empty ? 0 : h), "geometry from the header");
    check(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
          "one pixel per place");
    const std::size_t stride = static_cast<std::size_t>(rowStride(image.width));
    for (std::int32_t r = 0; r < image.height; ++r)
        for (std::int32_t c = 0; c < image.width; ++c) {
            const std::size_t at = image.header.bfOffBits + static_cast<std::size_t>(r) * stride +
                                   3 * static_cast<std::size_t>(c);
            check(at < size, "pixels lie inside the file");
            check(image.view().row(r)[c] == data[at], "each pixel is its triplet's blue byte");
        }

    std::vector<std::uint8_t> written;
    encodeBitmap(pieceHeader(image.header, image.header.biWidth, image.header.biHeight), image, written);
    ReadOutcome again = readBytes(written, kName);
    check(again.ok(), "a written file reads back");
    check(again.image.width == image.width && again.image.height == image.height &&
              again.image.pixels == image.pixels,
          "a written file reads back as written");
    return 0;
}
