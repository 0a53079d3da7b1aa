#include "filter/gaussian_filter.h"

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
    try {
        std::vector<std::uint8_t> filtered(image.pixels.size());
        if (method == FilterMethod::literal) filterLiteral(image, kernel.kernel, filtered.data());
        else filterFast(image, kernel.kernel, filtered.data());
        std::vector<std::uint8_t> bytes;
        encodeBitmap(pieceHeader(image.header, image.header.biWidth, image.header.biHeight),
                     {filtered.data(), image.width, image.height, static_cast<std::size_t>(image.width)}, bytes);
        if (std::string e = writeWholeFile(output, bytes); !e.empty()) report(e);
    } catch (const std::bad_alloc&) {
        report("'" + output + "': not written: out of memory for " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " pixels");
    }
}

}  // namespace brenvik
