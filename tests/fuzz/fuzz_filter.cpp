// The Gaussian filter on an arbitrary page with a small kernel: every vector
// path of the fast filter gives the literal loop's pixels, and the kernel
// builder refuses exactly what builds no usable kernel. The kernel's sizes and
// sigma come from the header's reserved bytes, which the reader never uses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"
#include "filter/gaussian_filter.h"
#include "filter/gaussian_kernel.h"
#include "fuzz_support.h"
#include "support/outcome.h"

using namespace brenvik;
using namespace fuzzing;
using namespace testing_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FilterParameters p = filterParameters(data, size);
    GaussianKernel kernel;
    const std::string refusal = testing_support::errorOf([&] { kernel = buildKernel(p.a, p.b, p.sigma); });
    check(refusal.empty() == p.usable(), "the kernel is refused exactly when it is not usable");
    if (!refusal.empty()) return 0;
    check(kernel.width == p.a && kernel.height == p.b &&
              kernel.weights.size() == static_cast<std::size_t>(p.a) * static_cast<std::size_t>(p.b),
          "a kernel of b rows of a weights");

    const ReadOutcome read = readBytes({data, data + size}, "page");
    if (!read.ok() || read.image.pixels.size() > kLargestPageWorked) return 0;
    const BitmapImage& page = read.image;

    std::vector<std::uint8_t> expected(page.pixels.size(), 1);
    filterLiteral(page, kernel, expected.data());
    for (std::int32_t r = 0; r < page.height; ++r)
        for (std::int32_t c = 0; c < page.width; ++c) {
            const std::uint8_t v = expected[static_cast<std::size_t>(r) * static_cast<std::size_t>(page.width) +
                                            static_cast<std::size_t>(c)];
            const bool margin = r < p.b / 2 || r >= page.height - p.b / 2 || c < p.a / 2 || c >= page.width - p.a / 2;
            check(v == 255 || (v == 0 && !margin), "black or white, and white in the margin");
        }
    for (VectorUnit unit : availableVectorUnits()) {
        std::vector<std::uint8_t> fast(page.pixels.size(), 1);
        filterFast(page, kernel, fast.data(), unit);
        check(fast == expected, "every vector path gives the literal loop's pixels");
    }
    return 0;
}
