#include "filter/gaussian_kernel.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "filter/exponential.h"
#include "filter/float_model.h"

namespace brenvik {
namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string badSize(const char* what, std::int32_t size) {
    return std::string("kernel ") + what + " " + std::to_string(size) + " is not an odd number of at least 1";
}

}  // namespace

GaussianKernel gaussianKernel(std::int32_t a, std::int32_t b, double sigma) {
    const double q = 2.0 * sigma * sigma;
    const double d = 3.142 * q;
    GaussianKernel kernel{a, b, {}};
    kernel.weights.reserve(static_cast<std::size_t>(a) * static_cast<std::size_t>(b));
    const std::int64_t rowReach = b / 2;
    const std::int64_t columnReach = a / 2;
    for (std::int64_t j = -rowReach; j <= rowReach; ++j)
        for (std::int64_t k = -columnReach; k <= columnReach; ++k) {
            const auto distance = static_cast<double>(k * k + j * j);  // exact
            kernel.weights.push_back(naturalExp(-distance / q) / d);
        }
    return kernel;
}

KernelBuild buildKernel(std::int32_t a, std::int32_t b, double sigma) {
    KernelBuild build;
    if (a < 1 || a % 2 == 0) build.error = badSize("width", a);
    else if (b < 1 || b % 2 == 0) build.error = badSize("height", b);
    else if (!std::isfinite(sigma)) build.error = "sigma " + number(sigma) + " is not a finite number";
    else if (2.0 * sigma * sigma == 0.0)
        build.error = "sigma " + number(sigma) + " makes 2 sigma^2 zero and every weight not a number";
    if (!build.ok()) return build;

    const std::uint64_t count = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
    const std::string tooLarge = "cannot allocate a kernel of " + std::to_string(a) + " x " + std::to_string(b) +
                                 " weights";
    if (count > build.kernel.weights.max_size()) {
        build.error = tooLarge;
        return build;
    }
    try {
        build.kernel = gaussianKernel(a, b, sigma);
    } catch (const std::bad_alloc&) {
        build.error = tooLarge;
    } catch (const std::length_error&) {
        build.error = tooLarge;
    }
    return build;
}

}  // namespace brenvik
