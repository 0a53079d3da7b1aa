// The Gaussian kernel: a sampled two-dimensional Gaussian, not normalised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik {

// `height` rows of `width` weights, row after row. The weight for row offset j
// (-height/2 .. height/2) and column offset k (-width/2 .. width/2) stands at
// (j + height/2) * width + (k + width/2).
struct GaussianKernel {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<double> weights;
};

// The kernel of a columns and b rows for sigma: each weight is
// e^(-(k^2 + j^2) / q) / d with q = 2 sigma sigma and d = 3.142 q, every step
// rounded to double. a and b must be odd and at least 1 (see buildKernel).
GaussianKernel gaussianKernel(std::int32_t a, std::int32_t b, double sigma);

// Refuses, with an argument Error that says why, settings that build no
// usable kernel: a size that is even or below 1, a sigma that is not finite or
// so small that 2 sigma^2 is 0 (every weight would be not a number). A negative
// sigma builds the kernel of its absolute value.
void checkKernelSettings(std::int32_t a, std::int32_t b, double sigma);

// checkKernelSettings, then gaussianKernel(a, b, sigma); a table that cannot
// be allocated is refused with a memory Error.
GaussianKernel buildKernel(std::int32_t a, std::int32_t b, double sigma);

}  // namespace brenvik
