// A decoder of one image form (chosen at build time by FUZZ_FORM: png, jpeg,
// tiff or pnm) on arbitrary bytes, given the form's signature so that every
// input reaches it. Beyond not crashing, leaking or printing: a refusal names
// the bytes, and a page has the geometry it says and a value for each pixel,
// the same whether a 1-bit page is read packed or not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/image_reader.h"

namespace {

using namespace fuzzing;

constexpr const char* kName = "input";

// The signature the decoder is reached by, put in front of inputs without it.
std::vector<std::uint8_t> signature() {
    const std::string form = FUZZ_FORM;
    if (form == "png") return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (form == "jpeg") return {0xFF, 0xD8, 0xFF};
    if (form == "tiff") return {'I', 'I', 42, 0};
    return {'P'};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> magic = signature();
    std::vector<std::uint8_t> bytes;
    if (size < magic.size() || std::memcmp(data, magic.data(), magic.size()) != 0) bytes = magic;
    bytes.insert(bytes.end(), data, data + size);
    brenvik::ReadOptions options;
    options.maxPixels = kLargestPageWorked;  // larger pages are refused from their header alone
    try {
        const brenvik::DecodedPage page = brenvik::readPageBytes(bytes, kName, options);
        const brenvik::BitmapImage& image = page.image;
        check(image.width > 0 && image.height > 0, "a page has pixels");
        const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        check(count <= kLargestPageWorked, "a page keeps to the pixel limit");
        check(image.pixels.size() == count, "a value for each pixel");
        check(page.luminance.empty() || page.luminance.size() == count, "a luminance for each pixel");
        check(page.source.pageIndex == 0 && page.source.pageCount >= 1, "the first page of its file");
        check(page.source.dpiX >= 0 && page.source.dpiY >= 0, "no negative resolution");
        // A 1-bit page read again with its ink packed: the same pixels.
        options.packOneBit = true;
        const brenvik::DecodedPage packed = brenvik::readPageBytes(bytes, kName, options);
        if (packed.ink != nullptr) {
            check(packed.ink->bits.width() == image.width && packed.ink->bits.height() == image.height,
                  "packed ink has the page's size");
            std::vector<std::uint8_t> spread(count);
            brenvik::spreadInk(*packed.ink, spread.data());
            check(spread == image.pixels, "packed ink spreads to the page's pixels");
        }
    } catch (const brenvik::Error& error) {
        check(error.message().rfind(std::string("'") + kName + "': ", 0) == 0, "a refusal names the bytes");
    }
    return 0;
}
