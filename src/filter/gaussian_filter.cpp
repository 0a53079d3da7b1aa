#include "filter/gaussian_filter.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace brenvik {
namespace {

void report(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace

void GaussianFilter(const std::string& page, std::int32_t a, std::int32_t b, double sigma,
                    const std::string& prefix, FilterMethod method) {
    const std::string output = prefix + "OutGauss.bmp";
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    const KernelBuild kernel = buildKernel(a, b, sigma);
    if (!kernel.ok()) {
        report("Gaussian filter of '" + page + "' refused: " + kernel.error);
        return;
    }
    const BitmapRead read = readBitmap(page);
    if (!read.ok()) {
        report(read.error);
        return;
    }
    const BitmapImage& image = read.image;
    const BitmapHeader header = pieceHeader(image.header, image.header.biWidth, image.header.biHeight);
    const auto width = static_cast<std::size_t>(image.width);
    std::string error;
    try {
        if (method == FilterMethod::fast) {
            // Row by row, straight into the file: no output image.
            FastFilter filter(image, kernel.kernel);
            error = writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
                filter.rows(first, last, rows);
            });
        } else {
            std::vector<std::uint8_t> filtered(image.pixels.size());
            filterLiteral(image, kernel.kernel, filtered.data());
            error = writeBitmapBands(output, header, [&](std::int32_t first, std::int32_t last, std::uint8_t* rows) {
                std::copy(filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * width),
                          filtered.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(last) * width), rows);
            });
        }
    } catch (const std::bad_alloc&) {
        error = output + ": cannot allocate memory to filter " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels";
    }
    if (!error.empty()) report(error);
}

}  // namespace brenvik
