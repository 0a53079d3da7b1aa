/*
 * Builds a sampled two-dimensional Gaussian weight table, not normalised, for the filter.
 * buildKernel is the entry point: it runs checkKernelSettings, refuses a table larger than a
 * vector can hold, then calls gaussianKernel and turns allocation failures into memory Errors. The
 * two helpers in the unnamed namespace only format refusal messages.
 */
#include "filter/gaussian_kernel.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "common/error.h"
#include "filter/exponential.h"
#include "filter/float_model.h"

namespace brenvik {
namespace {

// Uses the shortest %g form for messages: 0.5 gives "0.5" and 1e-200 gives "1e-200".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string badSize(const char* what, std::int32_t size) {
    return std::string("kernel ") + what + " " + std::to_string(size) + " is not an odd number of at least 1";
}

}  // namespace

// Rows j run outermost and columns k inside, so the weights land in the header's row-major order.
// For a = 3, b = 1, sigma = 1: q = 2, d = 6.284, and the three weights are e^-0.5/d, 1/d and
// e^-0.5/d.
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

void checkKernelSettings(std::int32_t a, std::int32_t b, double sigma) {
    auto refuse = [](const std::string& why) { throw Error(ErrorKind::argument, why); };
    if (a < 1 || a % 2 == 0) refuse(badSize("width", a));
    if (b < 1 || b % 2 == 0) refuse(badSize("height", b));
    if (!std::isfinite(sigma)) refuse("sigma " + number(sigma) + " is not a finite number");
    // A finite but tiny sigma such as 1e-200 squares to 0, so q would be 0 and the centre weight
    // would be 0/0.
    if (2.0 * sigma * sigma == 0.0) refuse("sigma " + number(sigma) + " makes 2 sigma^2 zero and every weight not a number");
}

GaussianKernel buildKernel(std::int32_t a, std::int32_t b, double sigma) {
    checkKernelSettings(a, b, sigma);
    const std::uint64_t count = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
    const auto tooLarge = [&] {
        return Error(ErrorKind::memory,
                     "cannot allocate a kernel of " + std::to_string(a) + " x " + std::to_string(b) + " weights");
    };
    if (count > std::vector<double>().max_size()) throw tooLarge();
    try {
        return gaussianKernel(a, b, sigma);
    } catch (const std::bad_alloc&) {
        throw tooLarge();
    } catch (const std::length_error&) {
        throw tooLarge();
    }
}

}  // namespace brenvik
