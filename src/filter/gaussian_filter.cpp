#include "filter/gaussian_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace brenvik {

void GaussianFilter(const std::string& page, std::int32_t a, std::int32_t b, double sigma,
                    const std::string& prefix, FilterMethod method) {
    const std::string output = prefix + "OutGauss.bmp";
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    try {
        checkKernelSettings(a, b, sigma);
    } catch (const Error& e) {
        throw Error(e.kind(), "Gaussian filter of '" + page + "' refused: " + e.message());
    }
    const BitmapImage image = readBitmap(page);
    const BitmapHeader header = pieceHeader(image.header, image.header.biWidth, image.header.biHeight);
    const auto width = static_cast<std::size_t>(image.width);

    // A kernel that reaches past the page on either axis visits no pixel: the
    // whole page is margin, and no table is built for it.
    if (image.width < a || image.height < b) {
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
            std::vector<std::uint8_t> filtered(image.pixels.size());
            filterLiteral(image, kernel, filtered.data());
            writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
                std::copy(filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * width),
                          filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(last) * width), rows);
            });
        }
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::memory, output + ": cannot allocate memory to filter " + std::to_string(image.width) +
                                           " x " + std::to_string(image.height) + " pixels");
    }
}

}  // namespace brenvik
