/*
 * Binarises a page with a Gaussian kernel. Each interior pixel becomes 255 where its weighted
 * neighbourhood sum reaches kGaussThreshold, and 0 where it falls below. Pixels too near an edge
 * to hold the whole kernel keep kGaussMargin.
 */
#include <algorithm>

#include "filter/float_model.h"
#include "filter/gaussian_filter.h"

namespace brenvik {

// Needs r and c to be at least the kernel's reach from every edge. Weights are read in the
// kernel's row-major order, at offsets l + rowReach and m + columnReach.
double neighbourhoodSum(PixelView page, const GaussianKernel& kernel, std::int32_t r, std::int32_t c) {
    const std::int32_t a = kernel.width;
    const std::int32_t rowReach = kernel.height / 2;
    const std::int32_t columnReach = a / 2;
    double sum = +0.0;
    for (std::int32_t l = -rowReach; l <= rowReach; ++l)
        for (std::int32_t m = -columnReach; m <= columnReach; ++m) {
            const double pixel = page.row(r + l)[c + m];
            const double weight = kernel.weights[static_cast<std::size_t>(l + rowReach) * static_cast<std::size_t>(a) +
                                                 static_cast<std::size_t>(m + columnReach)];
            sum = pixel * weight + sum;
        }
    return sum;
}

void filterLiteral(PixelView page, const GaussianKernel& kernel, std::uint8_t* out) {
    const std::int32_t w = page.width;
    const std::int32_t h = page.height;
    std::fill_n(out, static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kGaussMargin);
    const std::int32_t rowReach = kernel.height / 2;
    const std::int32_t columnReach = kernel.width / 2;
    // With width 5 and a kernel 3 wide, c runs from 1 to 3. Each output depends only on the input,
    // so the loop order does not change the result.
    for (std::int32_t c = columnReach; c < w - columnReach; ++c)
        for (std::int32_t r = rowReach; r < h - rowReach; ++r)
            out[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)] =
                neighbourhoodSum(page, kernel, r, c) >= kGaussThreshold ? 255 : 0;
}

}  // namespace brenvik
