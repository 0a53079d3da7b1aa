// The Gaussian kernel and filter: weights, sums and thresholds of worked
// examples, margins, the fast path against the literal loop, and the whole call.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "filter/exponential.h"
#include "filter/gaussian_filter.h"
#include "filter/gaussian_kernel.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace testing_support;

// Used both as inputs to naturalExp and as sigmas the kernel must refuse; a NaN is only ever
// checked with isnan, because NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A page in memory, stored row 0 first.
struct Page {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> pixels;
    // The last field gets the width as a size_t, which matches `pixels` holding the rows back to
    // back with no padding, row 0 first.
    PixelView view() const { return {pixels.data(), width, height, static_cast<std::size_t>(width)}; }
};

Page uniformPage(std::int32_t width, std::int32_t height, std::uint8_t value) {
    // The count is multiplied in size_t, so a large width times height does not overflow int
    // before the vector is sized.
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value)};
}

// Values 0 to 255, mostly near the gray that thresholds either way.
Page randomPage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    Page page = uniformPage(width, height, 0);
    // About one pixel in four is uniform over 0 to 255, and the rest fall in 190 to 219. With the
    // 3 x 3 sigma 1 kernel, whose weights total 0.779383, a uniform patch of 190 sums to 148.1 and
    // one of 219 sums to 170.7. That range straddles the threshold of 158, so small differences
    // between the two paths would flip pixels. The fixed seed keeps each page reproducible.
    for (auto& p : page.pixels) p = static_cast<std::uint8_t>(random() % 4 == 0 ? value(random) : 190 + value(random) % 30);
    return page;
}

// The output as text: '#' for 0, '.' for 255, '?' for anything else.
std::vector<std::string> drawn(const std::vector<std::uint8_t>& out, std::int32_t width) {
    std::vector<std::string> rows;
    // Steps through the output one row of `width` bytes at a time, so `out.size()` must be a
    // multiple of `width`.
    for (std::size_t i = 0; i < out.size(); i += static_cast<std::size_t>(width)) {
        std::string row;
        for (std::size_t c = 0; c < static_cast<std::size_t>(width); ++c)
            row += out[i + c] == 0 ? '#' : out[i + c] == 255 ? '.' : '?';
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::uint8_t> literal(const Page& page, const GaussianKernel& kernel) {
    // Prefilled with 7, which is neither 0 nor 255, so any pixel the filter leaves unwritten shows
    // as '?' in drawn and fails a comparison.
    std::vector<std::uint8_t> out(page.pixels.size(), 7);
    filterLiteral(page.view(), kernel, out.data());
    return out;
}

std::vector<std::uint8_t> fast(const Page& page, const GaussianKernel& kernel, VectorUnit unit = VectorUnit::widest) {
    // Prefilled with the same 7 as literal, so the two outputs agree only if both paths write
    // every pixel.
    std::vector<std::uint8_t> out(page.pixels.size(), 7);
    filterFast(page.view(), kernel, out.data(), unit);
    return out;
}

// Every visited pixel's sum as bits, row by row: from neighbourhoodSum, or
// from FastFilter on `unit`.
std::vector<std::uint64_t> visitedSums(const Page& page, const GaussianKernel& kernel, const VectorUnit* unit) {
    const std::int32_t rowReach = kernel.height / 2, columnReach = kernel.width / 2;
    // Only columns whose whole neighbourhood lies inside the page are visited. A 5-wide kernel on
    // a 4-wide page gives 4 - 4 = 0 visited columns, and std::max keeps a kernel wider than the
    // page from giving a negative count.
    const std::int32_t visited = std::max(0, page.width - 2 * columnReach);
    std::vector<std::uint64_t> bits;
    std::vector<double> row(static_cast<std::size_t>(visited));
    std::unique_ptr<FastFilter> filter;
    if (unit != nullptr) filter = std::make_unique<FastFilter>(page.view(), kernel, *unit);
    // Rows from rowReach up to height - rowReach are visited. A 3-tall kernel on a 4-row page
    // visits rows 1 and 2.
    for (std::int32_t r = rowReach; r < page.height - rowReach; ++r) {
        for (std::int32_t c = 0; c < visited; ++c)
            row[static_cast<std::size_t>(c)] = filter ? 0.0 : neighbourhoodSum(page.view(), kernel, r, c + columnReach);
        if (filter) filter->sums(r, row.data());
        // Each sum is kept as its bits, so a mismatch in the last place or between +0.0 and -0.0
        // fails the comparison, and not only a difference large enough to change the threshold.
        for (double sum : row) bits.push_back(std::bit_cast<std::uint64_t>(sum));
    }
    return bits;
}

TEST(NaturalExp, IsCorrectlyRoundedWhereLibrariesDiffer) {
    struct Case {
        double x, expected;
    };
    // Expected values from 300-bit arithmetic. The first four are among the
    // inputs where a common math library is one unit off.
    const Case cases[] = {
        {-0x1.8c177c3799d4cp+3, 0x1.1a94589d01715p-18},   {-0x1.f4a77d5a53302p-1, 0x1.812642dcf8248p-2},
        {-0x1.277e00f63553ap+4, 0x1.47a1986e08299p-27},   {-0x1.5d9c3b83eefe8p-2, 0x1.6be91f76781c2p-1},
        {-0.5, 0x1.368b2fc6f960ap-1},                      {-1.0, 0x1.78b56362cef38p-2},
        {-2.5, 0x1.50385c094f425p-4},                      {-50.0, 0x1.d257d547e083fp-73},
        {-0x1.a4c69b2e9f38bp+1, 0x1.32015a3ff1793p-5},     {1.0, 0x1.5bf0a8b145769p+1},
        {0x1.62d999999999ap+9, 0x1.d75ae7a50ee14p+1023},   {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022},
        {-0x1.6233333333333p+9, 0x0.ff15b469edf89p-1022},  {-0x1.7240000000000p+9, 0x0.0000000000033p-1022},
        {-0x1.74910d52d3051p+9, 0x0.0000000000001p-1022},  {-0x1.74910d52d3052p+9, 0.0},
        {0.0, 1.0},  {-0.0, 1.0},  {-kInf, 0.0},  {kInf, kInf},  {710.0, kInf},  {-1000.0, 0.0},
    };
    // The results are compared as bits, so a subnormal result must match in every bit and an
    // expected 0.0 is not met by -0.0.
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(naturalExp(c.x)), std::bit_cast<std::uint64_t>(c.expected))
            << std::hexfloat << c.x << " gives " << naturalExp(c.x) << ", not " << c.expected;
    EXPECT_TRUE(std::isnan(naturalExp(kNaN)));
}

TEST(NaturalExp, StaysWithinOneUnitOfTheMathLibrary) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> x(-745.0, 0.0);
    for (int i = 0; i < 20000; ++i) {
        // Odd draws cover the whole range down to -745. Even draws are divided by 100 to land in
        // -7.45 to 0, so half the samples fall among small exponents.
        const double v = i % 2 ? x(random) : x(random) / 100.0;
        const double mine = naturalExp(v), library = std::exp(v);
        // The tolerance is the gap from the library's result to the next double towards infinity,
        // which is one unit in its last place.
        ASSERT_LE(std::fabs(mine - library), std::fabs(std::nextafter(library, kInf) - library)) << std::hexfloat << v;
    }
}

TEST(Kernel, HoldsTheSampledGaussianRowAfterRow) {
    struct Case {
        std::int32_t a, b;
        double sigma;
        std::vector<double> expected;  // to 8 places
    };
    // With sigma 1, 2 sigma^2 is 2 and the divisor is 3.142 * 2 = 6.284. The centre is 1 / 6.284 =
    // 0.15913431, a side neighbour is that times e^-0.5, giving 0.09651984, and a corner is that
    // times e^-1, giving 0.05854224.
    const double corner = 0.05854224, side = 0.09651984, centre = 0.15913431;
    const std::vector<Case> cases = {
        {3, 3, 1.0, {corner, side, corner, side, centre, side, corner, side, corner}},
        {3, 3, -1.0, {corner, side, corner, side, centre, side, corner, side, corner}},
        {1, 1, 0.39, {1.04624792}},  // 1 / (6.284 * 0.39^2); with pi it would be 1.04638
        {5, 1, 1.0, {0.02153649, side, centre, side, 0.02153649}},
        {1, 3, 1.0, {side, centre, side}},
        {3, 5, 1.0, {0.01306254, 0.02153649, 0.01306254, corner, side, corner, side, centre, side, corner, side,
                     corner, 0.01306254, 0.02153649, 0.01306254}},
    };
    for (const Case& c : cases) {
        const GaussianKernel kernel = gaussianKernel(c.a, c.b, c.sigma);
        // Kernel width follows the first argument and height the second, and the weights are laid
        // out row after row. The 3 x 5 case therefore has five rows of three weights.
        EXPECT_EQ(kernel.width, c.a);
        EXPECT_EQ(kernel.height, c.b);
        ASSERT_EQ(kernel.weights.size(), c.expected.size()) << c.a << " x " << c.b;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(kernel.weights[i], c.expected[i], 5e-9) << c.a << " x " << c.b << " sigma " << c.sigma << " [" << i << "]";
    }
    auto total = [](const GaussianKernel& k) { return std::accumulate(k.weights.begin(), k.weights.end(), 0.0); };
    // The 3 x 3 sigma 1 total is one centre, four sides and four corners: 0.159134 + 0.386079 +
    // 0.234169 = 0.779383.
    EXPECT_NEAR(total(gaussianKernel(3, 3, 1.0)), 0.779383, 5e-7);
    EXPECT_NEAR(total(gaussianKernel(3, 3, 5.0)), 0.0558, 5e-5);
    const GaussianKernel sharp = gaussianKernel(3, 3, 0.1);
    // At sigma 0.1, 2 sigma^2 is 0.02, so the centre weight is 1 / (3.142 * 0.02) = 15.913. Each
    // neighbour is scaled by exp(-50) or less, which lands under 1e-20.
    EXPECT_NEAR(sharp.weights[4], 15.913, 5e-4);
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_LT(sharp.weights[static_cast<std::size_t>(i)], 1e-20);
    // Sigma enters the weights only squared, so a negative sigma must give the same table as its
    // magnitude.
    EXPECT_EQ(gaussianKernel(15, 9, -2.5).weights, gaussianKernel(15, 9, 2.5).weights);
}

TEST(Kernel, RefusesWhatBuildsNoUsableKernel) {
    struct Case {
        std::int32_t a, b;
        double sigma;
        const char* error;
    };
    const Case cases[] = {
        {4, 3, 1.0, "kernel width 4 is not an odd number of at least 1"},
        {3, 0, 1.0, "kernel height 0 is not an odd number of at least 1"},
        {-3, 3, 1.0, "kernel width -3 is not an odd number of at least 1"},
        {3, -1, 1.0, "kernel height -1 is not an odd number of at least 1"},
        {3, 3, 0.0, "sigma 0 makes 2 sigma^2 zero and every weight not a number"},
        {3, 3, 1e-170, "sigma 1e-170 makes 2 sigma^2 zero and every weight not a number"},
        {3, 3, kNaN, "is not a finite number"},
        {3, 3, -kInf, "sigma -inf is not a finite number"},
        {2147483647, 2147483647, 1.0, "cannot allocate a kernel of 2147483647 x 2147483647 weights"},
    };
    for (const Case& c : cases) {
        // buildKernel is the throwing form. The test looks for each expected text inside the
        // captured message, so the NaN case checks only its shared tail.
        const std::string error = errorOf([&] { buildKernel(c.a, c.b, c.sigma); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // buildKernel and gaussianKernel must agree, here with a negative sigma against its magnitude.
    EXPECT_EQ(buildKernel(5, 3, -0.8).weights, gaussianKernel(5, 3, 0.8).weights);
}

TEST(Filter, SumsAndThresholdsTheWorkedNeighbourhoods) {
    struct Case {
        std::vector<std::uint8_t> neighbourhood;  // 3 x 3, row by row
        double sigma;
        double sum;  // expected to 2 places; NaN: not checked
        std::uint8_t out;
    };
    const std::uint8_t W = 255;
    // A neighbourhood sum of 158 or more comes out white (255), and a lower sum comes out black
    // (0). All white with sigma 1 gives 255 * 0.779383 = 198.74, which is white. Blacking out the
    // centre removes 255 * 0.159134 = 40.58, leaving 158.16, still white. Also blacking out one
    // side removes a further 24.61, leaving 133.55, which is black. At sigma 5, 255 * 0.0558 =
    // 14.23, black. At sigma 0.1 the centre dominates: 10 * 15.913 = 159.13 is white and 9 *
    // 15.913 = 143.22 is black.
    const std::vector<Case> cases = {
        {{W, W, W, W, W, W, W, W, W}, 1.0, 198.74, 255},
        {{W, W, W, W, 0, W, W, W, W}, 1.0, 158.16, 255},
        {{W, W, W, W, 0, 0, W, W, W}, 1.0, 133.55, 0},
        {{W, W, W, 0, 0, W, W, W, W}, 1.0, 133.55, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0, 0.0, 0},
        {{W, W, W, W, W, W, W, W, W}, 5.0, 14.23, 0},
        {{0, 0, 0, 0, 10, 0, 0, 0, 0}, 0.1, 159.13, 255},
        {{W, W, W, W, 9, W, W, W, W}, 0.1, 143.22, 0},
    };
    for (const Case& c : cases) {
        const Page page{3, 3, c.neighbourhood};
        const GaussianKernel kernel = gaussianKernel(3, 3, c.sigma);
        // On a 3 x 3 page only (1, 1) has a full neighbourhood. Its output is index 4, the middle
        // of the row-major buffer.
        EXPECT_NEAR(neighbourhoodSum(page.view(), kernel, 1, 1), c.sum, 0.005);
        EXPECT_EQ(literal(page, kernel)[4], c.out);
        EXPECT_EQ(fast(page, kernel)[4], c.out);
    }
    // 1 x 1, sigma 0.39: 151 * 1.04625 = 157.98 and 152 * 1.04625 = 159.03;
    // with pi in place of 3.142, 151 would reach 158.
    const Page row{4, 1, {151, 152, 0, 255}};
    const GaussianKernel single = gaussianKernel(1, 1, 0.39);
    const std::vector<std::uint8_t> thresholded = {0, 255, 0, 255};
    // A 1 x 1 kernel has no margin, so every pixel is thresholded. 0 stays 0, and 255 * 1.04625 =
    // 266.8 is white.
    EXPECT_EQ(literal(row, single), thresholded);
    EXPECT_EQ(fast(row, single), thresholded);
}

TEST(Filter, LeavesAWhiteMarginAsDeepAsTheKernelReaches) {
    struct Case {
        std::int32_t a, b;  // b kernel rows: the vertical reach is b / 2
        std::int32_t width, height;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {3, 3, 5, 4, {".....", ".###.", ".###.", "....."}},
        {5, 3, 7, 4, {".......", "..###..", "..###..", "......."}},
        {3, 5, 5, 6, {".....", ".....", ".###.", ".###.", ".....", "....."}},
        {1, 3, 3, 3, {"...", "###", "..."}},
        {5, 1, 5, 2, {"..#..", "..#.."}},
        {1, 1, 2, 2, {"##", "##"}},
        {5, 5, 4, 9, std::vector<std::string>(9, "....")},    // narrower than the kernel
        {5, 5, 5, 4, std::vector<std::string>(4, ".....")},   // shorter than the kernel
        {3, 9, 70, 8, std::vector<std::string>(8, std::string(70, '.'))},
        {15, 15, 14, 20, std::vector<std::string>(20, std::string(14, '.'))},
    };
    for (const Case& c : cases) {
        // An all-black page makes every visited sum 0, so visited pixels draw as '#' and the
        // margin draws as '.'.
        const Page black = uniformPage(c.width, c.height, 0);
        const GaussianKernel kernel = gaussianKernel(c.a, c.b, 1.0);
        EXPECT_EQ(drawn(literal(black, kernel), c.width), c.out) << c.a << " x " << c.b;
        EXPECT_EQ(drawn(fast(black, kernel), c.width), c.out) << c.a << " x " << c.b;
    }
}

// Each available vector unit is checked against the reference twice: the raw sums as bits first,
// then the thresholded output.
TEST(Filter, FastPathGivesTheLiteralLoopsBitsOnEveryVectorUnit) {
    struct Case {
        std::int32_t a, b;
        double sigma;
        std::int32_t width, height;
    };
    // Sigma 1e-160 leaves 2 sigma^2 at about 2e-320, a subnormal that is not yet zero, so it is
    // built where 1e-170 was refused. Under the formula pinned below, sigma 1e200 makes sigma *
    // sigma overflow, so q and the divisor become infinite.
    const Case cases[] = {
        {3, 3, 1.0, 131, 17},    {5, 5, 1.0, 64, 9},       {9, 9, 1.0, 200, 23},   {15, 15, 1.0, 97, 31},
        {3, 3, 1.0, 66, 5},      {3, 3, 1.0, 10, 4},       {1, 1, 0.39, 83, 3},    {7, 3, 0.8, 140, 12},
        {3, 11, 1.3, 29, 40},    {1, 9, 2.0, 17, 20},      {21, 1, 3.0, 300, 2},   {5, 5, 0.1, 71, 8},
        {3, 3, 1e-160, 40, 6},   {5, 3, 1e200, 33, 5},     {11, 11, 1.0, 12, 12},  {13, 7, 1.7, 77, 19},
    };
    // Each case draws its page from its own seed, so a failure names a reproducible page.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const Page page = randomPage(c.width, c.height, seed++);
        const GaussianKernel kernel = gaussianKernel(c.a, c.b, c.sigma);
        const std::vector<std::uint8_t> expected = literal(page, kernel);
        // The reference sums come from neighbourhoodSum, so the fast path must match the literal
        // formula bit for bit, not just where it crosses the threshold.
        const std::vector<std::uint64_t> expectedSums = visitedSums(page, kernel, nullptr);
        for (VectorUnit unit : availableVectorUnits()) {
            SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " sigma " << c.sigma << " on " << c.width
                                            << " x " << c.height << ", vector unit " << static_cast<int>(unit));
            ASSERT_EQ(visitedSums(page, kernel, &unit), expectedSums);
            ASSERT_EQ(fast(page, kernel, unit), expected);
        }
    }
    // The loops above test something only if at least one vector unit is reported.
    EXPECT_FALSE(availableVectorUnits().empty());
}

// Pins computed apart from the library: every weight's exponential correctly
// rounded from an 80-digit decimal calculation (Python's decimal module), each
// further step in IEEE double, as the filter's rules give them:
//     q = 2 sigma sigma; d = 3.142 q; weight = exp(-(k^2 + j^2) / q) / d
// and each sum from +0.0, pixel times weight added row by row. At these sigmas
// the C library's exp is off by one unit in the last place at distance 1
// (sigma 1.73) and 4 (sigma 3.46).
TEST(FilterPins, WeightsAreTheCorrectlyRoundedGaussian) {
    // a is the corner weight (squared distance 2), b the side weight (distance 1) and c the
    // centre, at sigma 1.73.
    const double a = 0x1.37dafd7bd932cp-5, b = 0x1.708f31b4f9552p-5, c = 0x1.b392d8363ff17p-5;
    EXPECT_EQ(gaussianKernel(3, 3, 1.73).weights, (std::vector<double>{a, b, a, b, c, b, a, b, a}));
    // Doubling sigma to 3.46 quadruples q. Squared distances 4 and 8 then give the same
    // exponentials as 1 and 2 did at 1.73, and the divisor grows by exactly 4. So each of these
    // weights is a, b or c with its binary exponent lowered by 2.
    const std::vector<double> wide = gaussianKernel(5, 5, 3.46).weights;
    ASSERT_EQ(wide.size(), 25u);
    EXPECT_EQ(wide[0], 0x1.37dafd7bd932cp-7);
    EXPECT_EQ(wide[1], 0x1.617bb9c19da3ap-7);
    EXPECT_EQ(wide[2], 0x1.708f31b4f9552p-7);  // distance 4
    EXPECT_EQ(wide[6], 0x1.90aaf86424d2dp-7);
    EXPECT_EQ(wide[7], 0x1.a1c19e3eed2f8p-7);
    EXPECT_EQ(wide[12], 0x1.b392d8363ff17p-7);
}

TEST(FilterPins, SumsAddPixelTimesWeightRowByRow) {
    const GaussianKernel kernel = gaussianKernel(3, 3, 1.73);
    const struct {
        std::vector<std::uint8_t> pixels;  // 3 x 3, row by row
        double sum;
    } cases[] = {
        {{255, 255, 255, 255, 0, 255, 255, 255, 255}, 0x1.52e0e280d0dabp+6},
        {{0, 17, 34, 51, 68, 85, 102, 119, 136}, 0x1.a351e9c924564p+4},
        {{120, 200, 90, 255, 160, 30, 210, 180, 255}, 0x1.007cc533d22acp+6},
    };
    for (const auto& c : cases) {
        // The raw view describes three rows of three bytes each.
        const PixelView page{c.pixels.data(), 3, 3, 3};
        EXPECT_EQ(neighbourhoodSum(page, kernel, 1, 1), c.sum);
        for (VectorUnit unit : availableVectorUnits()) {
            // A 3-wide kernel on a 3-wide page visits one pixel in row 1, so sums writes exactly
            // one double here.
            double sum = 0;
            FastFilter(page, kernel, unit).sums(1, &sum);
            EXPECT_EQ(sum, c.sum) << "vector unit " << static_cast<int>(unit);
        }
    }
}

// A 1 x 1 kernel whose weight makes 200 x weight exactly 158.0: the sum that
// meets the threshold is white, one step below is black. The row is wide
// enough for every vector width and its tail.
TEST(FilterPins, ASumOfExactly158IsWhite) {
    const double sigma = 0x1.cb966e5aefb82p-2;
    const GaussianKernel kernel = gaussianKernel(1, 1, sigma);
    // The weight is pinned so that 200 times it is exactly 158.0. 199 times it is then below 158
    // and 201 times it is above.
    ASSERT_EQ(kernel.weights, std::vector<double>{0x1.947ae147ae148p-1});
    const std::uint8_t cycle[] = {200, 199, 201, 200, 0, 255, 200};
    constexpr std::int32_t kWidth = 67, kHeight = 3;
    std::vector<std::uint8_t> pixels, expected;
    for (std::int32_t i = 0; i < kWidth * kHeight; ++i) {
        const std::uint8_t v = cycle[static_cast<std::size_t>(i) % std::size(cycle)];
        pixels.push_back(v);
        // 200 and 201 reach the threshold and come out white. 199 and 0 fall below and come out
        // black.
        expected.push_back(v >= 200 ? 255 : 0);
    }
    const PixelView page{pixels.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth)};
    // With a 1 x 1 kernel there is no margin, so (0, 0) is visited, and its pixel is 200.
    EXPECT_EQ(neighbourhoodSum(page, kernel, 0, 0), 158.0);
    std::vector<std::uint8_t> out(pixels.size());
    filterLiteral(page, kernel, out.data());
    EXPECT_EQ(out, expected) << "literal loop";
    for (VectorUnit unit : availableVectorUnits()) {
        // The output is reset to 7 before each unit, so no unit passes on pixels written by the
        // literal loop or by an earlier unit.
        std::fill(out.begin(), out.end(), 7);
        filterFast(page, kernel, out.data(), unit);
        EXPECT_EQ(out, expected) << "vector unit " << static_cast<int>(unit);
    }
}

TEST(Filter, FastPathRunsRowRangesInOrder) {
    const Page page = randomPage(90, 30, 99);
    const GaussianKernel kernel = gaussianKernel(5, 7, 1.2);
    std::vector<std::uint8_t> out(page.pixels.size());
    FastFilter filter(page.view(), kernel);
    // The 30 rows go in bands of four, with std::min shortening the last band to rows 28 and 29.
    // Each band's output starts at its first row times the width. Bands include the margin rows,
    // which must still come out as the literal loop writes them.
    for (std::int32_t first = 0; first < page.height; first += 4)
        filter.rows(first, std::min(first + 4, page.height), out.data() + first * page.width);
    EXPECT_EQ(out, literal(page, kernel));
}

// Runs GaussianFilter and returns what it echoed on standard output; its
// standard error goes to `errors`.
std::string runFilter(const std::string& page, std::int32_t a, std::int32_t b, double sigma, const std::string& prefix,
                      std::string* errors = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // guarded reports a failure on standard error and returns its first argument, 0, instead of
    // letting an exception out of the test.
    brenvik::guarded(0, page, [&] {
        GaussianFilter(page, a, b, sigma, prefix);
        return 1;
    });
    std::string err = testing::internal::GetCapturedStderr();
    // Standard error is fetched before standard output. Both captures were started above, and both
    // must be collected on every call.
    if (errors != nullptr) *errors = err;
    return testing::internal::GetCapturedStdout();
}

class GaussianFilterCall : public testing::Test {
protected:
    // A 9 x 6 page: gray text strokes on white, with a row of 0 and 255.
    std::vector<std::uint8_t> pageBytes(bool topDown = false) {
        return drawnFile({".........", ".##..#.9.", ".#..##...", ".#.5.#.#.", "#########", "........."}, topDown);
    }
    ScratchDir dir_;
};

TEST_F(GaussianFilterCall, WritesTheFilteredPageWithThePagesHeader) {
    for (bool topDown : {false, true}) {
        const std::vector<std::uint8_t> bytes = pageBytes(topDown);
        const std::string page = dir_.file("page.bmp", bytes);
        // The "%d " in the prefix must come through as literal text in the echoed and written
        // names.
        const std::string prefix = (dir_.path() / "a%d ").string();
        std::string errors;
        EXPECT_EQ(runFilter(page, 3, 3, 1.0, prefix, &errors), prefix + "OutGauss.bmp\n");
        EXPECT_EQ(errors, "");

        const ReadOutcome read = tryReadBitmap(page);
        std::vector<std::uint8_t> expected(read.image.pixels.size());
        filterLiteral(read.image, gaussianKernel(3, 3, 1.0), expected.data());
        std::vector<std::uint8_t> expectedFile =
            grayFile(read.image.width, read.image.header.biHeight, expected);
        const std::vector<std::uint8_t> written = readFile(prefix + "OutGauss.bmp");
        EXPECT_EQ(written, expectedFile);
        // The first 54 bytes, the file and info headers, must be copied unchanged from the page.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 54, written.begin())) << "header differs";
    }
}

TEST_F(GaussianFilterCall, WritesOnlyTheHeaderOfAPageWithoutPixels) {
    std::vector<std::uint8_t> bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    // With width 0 the pixel data is empty even at 2^30 rows, so the output must equal the input
    // byte for byte.
    put32(bytes, kHeight, 1u << 30);  // no width, so no pixels however tall
    const std::string page = dir_.file("empty.bmp", bytes);
    const std::string prefix = (dir_.path() / "e-").string();
    runFilter(page, 15, 15, 1.0, prefix);
    EXPECT_EQ(readFile(prefix + "OutGauss.bmp"), bytes);
}

TEST_F(GaussianFilterCall, EchoesThenRefusesWithoutWritingAnything) {
    const std::string page = dir_.file("page.bmp", pageBytes());
    const std::string junk = dir_.file("junk.bmp", {'B', 'M', 1, 2, 3});
    const std::string missing = (dir_.path() / "missing.bmp").string();
    struct Case {
        std::string page;
        std::int32_t a, b;
        double sigma;
        std::string error;
    };
    const std::string refused = "Gaussian filter of '" + page + "' refused: ";
    const std::vector<Case> cases = {
        {page, 2, 3, 1.0, refused + "kernel width 2 is not an odd number of at least 1\n"},
        {page, 3, -5, 1.0, refused + "kernel height -5 is not an odd number of at least 1\n"},
        {page, 3, 3, 0.0, refused + "sigma 0 makes 2 sigma^2 zero and every weight not a number\n"},
        {page, 3, 3, kInf, refused + "sigma inf is not a finite number\n"},
        {junk, 3, 3, 1.0, "'" + junk + "': not a bitmap: 5 bytes, shorter than the 54-byte header\n"},
        {missing, 3, 3, 1.0, "'" + missing + "': cannot open: No such file or directory\n"},
    };
    const std::string prefix = (dir_.path() / "out-").string();
    for (const Case& c : cases) {
        std::string errors;
        // The output name is echoed even when the call is then refused.
        EXPECT_EQ(runFilter(c.page, c.a, c.b, c.sigma, prefix, &errors), prefix + "OutGauss.bmp\n");
        EXPECT_EQ(errors, c.error);
        // After every refusal the directory still holds only the two pages, so no output file, not
        // even a partial one, is left.
        EXPECT_EQ(dir_.names(), (std::vector<std::string>{"junk.bmp", "page.bmp"}));
    }
}

// A kernel that reaches past the page on either axis leaves no pixel to
// visit: the page comes out white, and no weight table is built for it (the
// largest kernels here could not be allocated at all).
TEST_F(GaussianFilterCall, AKernelLargerThanThePageGivesTheWhitePageWithoutATable) {
    const std::vector<std::uint8_t> bytes = pageBytes();  // 9 x 6
    const std::string page = dir_.file("page.bmp", bytes);
    const std::vector<std::uint8_t> white =
        drawnFile({".........", ".........", ".........", ".........", ".........", "........."});
    const struct {
        std::int32_t a, b;
    } cases[] = {{11, 3}, {3, 7}, {20001, 20001}, {2147483647, 2147483647}, {2147483647, 1}};
    for (const auto& c : cases) {
        const std::string prefix = (dir_.path() / ("k" + std::to_string(c.a) + "x" + std::to_string(c.b))).string();
        std::string errors;
        runFilter(page, c.a, c.b, 1.0, prefix, &errors);
        EXPECT_EQ(errors, "") << c.a << " x " << c.b;
        EXPECT_EQ(readFile(prefix + "OutGauss.bmp"), white) << c.a << " x " << c.b;
    }
    // A kernel that fits exactly visits the centre.
    runFilter(page, 9, 5, 1.0, (dir_.path() / "fits").string());
    EXPECT_NE(readFile(dir_.path() / "fitsOutGauss.bmp"), white);
}

TEST_F(GaussianFilterCall, TakesAnyPrefixAndMayOverwriteItsOwnPage) {
    const std::vector<std::uint8_t> bytes = pageBytes();
    const std::string copy = dir_.file("copy.bmp", bytes);
    std::filesystem::create_directories(dir_.path() / std::string(200, 'd'));
    // Each path component stays at 200 or 150 characters. The "%s%n" must be taken literally.
    const std::string longPrefix = (dir_.path() / std::string(200, 'd') / std::string(150, 'p')).string() + "%s%n";
    EXPECT_EQ(runFilter(copy, 5, 3, 0.9, longPrefix), longPrefix + "OutGauss.bmp\n");
    const std::vector<std::uint8_t> expected = readFile(longPrefix + "OutGauss.bmp");
    ASSERT_EQ(expected.size(), bytes.size());

    // The page named by prefix + "OutGauss.bmp" is read before it is replaced.
    const std::string own = dir_.file("OutGauss.bmp", bytes);
    const std::string dirPrefix = (dir_.path() / "").string();
    // Here the output path equals the input page, so the echo is that path, and the file ends up
    // holding the filtered page.
    EXPECT_EQ(runFilter(own, 5, 3, 0.9, dirPrefix), own + "\n");
    EXPECT_EQ(readFile(own), expected);

    // An empty prefix names the current directory.
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory is switched only around this one call and restored before the checks.
    std::filesystem::current_path(dir_.path());
    const std::string echoed = runFilter("copy.bmp", 5, 3, 0.9, "");
    std::filesystem::current_path(before);
    EXPECT_EQ(echoed, "OutGauss.bmp\n");
    EXPECT_EQ(readFile(dir_.path() / "OutGauss.bmp"), expected);
}

TEST_F(GaussianFilterCall, ReportsAnOutputThatCannotBeWritten) {
    const std::string page = dir_.file("page.bmp", pageBytes());
    struct Case {
        std::string prefix, reason;
    };
    const std::vector<Case> cases = {
        {(dir_.path() / "no such dir" / "").string(), ": cannot create: No such file or directory"},
        {(dir_.path() / "page.bmp" / "").string(), ": cannot create: Not a directory"},
    };
    for (const Case& c : cases) {
        std::string errors;
        runFilter(page, 3, 3, 1.0, c.prefix, &errors);
        EXPECT_EQ(errors, c.prefix + "OutGauss.bmp" + c.reason + "\n");
    }
    // Neither failed output leaves anything behind.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"page.bmp"});
}

TEST_F(GaussianFilterCall, WritesLargePagesInBandsAndNeverHalfAFile) {
    // 400 x 700: about 1.2 KB a row, several bands of 256 KiB.
    const Page random = randomPage(400, 700, 5);
    // 400 x 700 pixels with their headers come to well over the 300000-byte limit set below, so
    // the cut falls inside the pixel data.
    const std::string page = dir_.file("page.bmp", grayFile(random.width, random.height, random.pixels));
    std::vector<std::uint8_t> expected(random.pixels.size());
    filterLiteral(random.view(), gaussianKernel(7, 5, 1.1), expected.data());
    const std::string prefix = (dir_.path() / "big-").string();
    runFilter(page, 7, 5, 1.1, prefix);
    EXPECT_EQ(readFile(prefix + "OutGauss.bmp"), grayFile(random.width, random.height, expected));

    // A file-size limit stops the write midway: the call reports it and removes the file.
    const std::filesystem::path errors = dir_.path() / "errors.txt";
    const std::string cut = (dir_.path() / "cut-").string();
    // Buffered output is flushed before fork, so the child does not write the parent's pending
    // bytes again.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard error is redirected first, so the child's report lands in errors.txt.
        std::FILE* log = std::freopen(errors.c_str(), "w", stderr);
        const rlimit size{300000, 300000};
        // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        if (log == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr || setrlimit(RLIMIT_FSIZE, &size) != 0)
            _exit(100);
        const int done = brenvik::guarded(0, page, [&] {
            GaussianFilter(page, 7, 5, 1.1, cut);
            return 1;
        });
        std::fflush(nullptr);
        // guarded returns 1 only when the call finishes and returns 0 when it reports a failure.
        // _exit also skips the test framework's teardown in the child.
        _exit(done);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 means the write did fail and guarded caught it, rather than the call completing
    // under the limit.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::uint8_t> log = readFile(errors);
    EXPECT_EQ(std::string(log.begin(), log.end()), cut + "OutGauss.bmp: cannot write: File too large\n");
    EXPECT_FALSE(std::filesystem::exists(cut + "OutGauss.bmp"));
}

}  // namespace
