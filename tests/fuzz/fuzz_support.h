// What the fuzz targets share: invariant checks, reading bytes as a bitmap,
// and the filter's parameters taken from a page's reserved header bytes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "support/outcome.h"

namespace fuzzing {

// Pages of more than this many pixels (a few kilobytes of RLE data can
// describe tens of millions of white ones) are only read: segmenting and
// filtering them, the literal filter loop above all, would take longer than
// the fuzzer's timeout for an input, and find nothing a smaller page does not.
inline constexpr std::size_t kLargestPageWorked = std::size_t{1} << 20;

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// The reader on bytes in memory, under the file name `name`.
inline testing_support::ReadOutcome readBytes(std::vector<std::uint8_t> bytes, std::string_view name) {
    const std::size_t size = bytes.size();
    bytes.push_back(0);  // fmemopen wants a buffer, even for no bytes
    std::FILE* stream = fmemopen(bytes.data(), size, "rb");
    if (stream == nullptr) fail("fmemopen");
    testing_support::ReadOutcome read = testing_support::tryReadBitmap(stream, name);
    std::fclose(stream);
    return read;
}

struct FilterParameters {
    std::int32_t a = 3;
    std::int32_t b = 3;
    double sigma = 1.0;

    // Whether these build a kernel: odd sizes of at least 1, a finite sigma
    // whose 2 sigma^2 is not 0.
    bool usable() const {
        return a >= 1 && b >= 1 && a % 2 == 1 && b % 2 == 1 && std::isfinite(sigma) && 2.0 * sigma * sigma != 0.0;
    }
};

// Sizes from -1 to 7, even ones included, and sigma over a wide range of
// scales with 0, the infinities and not-a-number among them, from the bytes
// of bfReserved1 and bfReserved2, which the reader never uses.
inline FilterParameters filterParameters(const std::uint8_t* data, std::size_t size) {
    FilterParameters p;
    if (size < 10) return p;
    p.a = data[6] % 9 - 1;
    p.b = data[7] % 9 - 1;
    const double scales[] = {1.0, 1e-3, 1e-160, 1e200, 0.0, INFINITY, -INFINITY, NAN};
    p.sigma = (data[8] + 1) / 32.0 * scales[data[9] % 8] * ((data[9] & 8) != 0 ? -1 : 1);
    return p;
}

}  // namespace fuzzing
