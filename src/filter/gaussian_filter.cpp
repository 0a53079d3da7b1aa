/*
 * Checks the filter's settings, then filters a page either into memory (filterImage) or into a
 * file (GaussianFilter). A page the kernel cannot fit on is left all margin, and no kernel is
 * built for it. The file path echoes the output name, reads the whole page, then writes bands
 * through writeBitmapBands. The bands are either computed row by row by FastFilter or copied from
 * a full image made first by filterLiteral.
 */
#include "filter/gaussian_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace brenvik {
namespace {

void checkSettings(const std::string& page, std::int32_t a, std::int32_t b, double sigma) {
    try {
        checkKernelSettings(a, b, sigma);
    } catch (const Error& e) {
        // Keeps the kind of the refusal and puts the page's name in front of its message.
        throw Error(e.kind(), "Gaussian filter of '" + page + "' refused: " + e.message());
    }
}

// A kernel that reaches past the page on either axis visits no pixel: the
// whole page is margin, and no table is built for it.
bool visitsNothing(PixelView page, std::int32_t a, std::int32_t b) { return page.width < a || page.height < b; }

}  // namespace

BitmapImage filterImage(const BitmapHeader& header, PixelView page, std::int32_t a, std::int32_t b, double sigma) {
    checkSettings("page", a, b, sigma);
    BitmapImage out;
    out.header = pieceHeader(header, header.biWidth, header.biHeight);
    out.width = page.width;
    out.height = page.height;
    out.pixels.assign(checkedPixelBytes("page", ErrorKind::memory, page.width, page.height), kGaussMargin);
    // An empty pixel buffer needs no filtering either.
    if (visitsNothing(page, a, b) || out.pixels.empty()) return out;
    FastFilter(page, buildKernel(a, b, sigma)).rows(0, page.height, out.pixels.data());
    return out;
}

void GaussianFilter(const std::string& page, std::int32_t a, std::int32_t b, double sigma,
                    const std::string& prefix, FilterMethod method) {
    const std::string output = prefix + "OutGauss.bmp";
    // The name is echoed before the settings are checked or the page is read, so it appears even
    // when the call then fails.
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    checkSettings(page, a, b, sigma);
    const BitmapImage image = readBitmap(page);
    const BitmapHeader header = pieceHeader(image.header, image.header.biWidth, image.header.biHeight);
    const auto width = static_cast<std::size_t>(image.width);

    if (visitsNothing(image, a, b)) {
        writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
            std::memset(rows, kGaussMargin, static_cast<std::size_t>(last - first) * width);
        });
        return;
    }
    const GaussianKernel kernel = buildKernel(a, b, sigma);
    try {
        if (method == FilterMethod::fast) {
            // Row by row, straight into the file: no output image.
            FastFilter filter(image, kernel);
            writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
                filter.rows(first, last, rows);
            });
        } else {
            // The literal path needs the whole filtered page before the first band is written.
            std::vector<std::uint8_t> filtered(image.pixels.size());
            filterLiteral(image, kernel, filtered.data());
            writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
                std::copy(filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * width),
                          filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(last) * width), rows);
            });
        }
    } catch (const std::bad_alloc&) {
        // Only allocation failures inside the filtering are given the output's name and the page
        // size; other Errors pass through unchanged.
        throw Error(ErrorKind::memory, output + ": cannot allocate memory to filter " + std::to_string(image.width) +
                                           " x " + std::to_string(image.height) + " pixels");
    }
}

}  // namespace brenvik
