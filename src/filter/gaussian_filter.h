// The Gaussian smoothing-and-threshold filter.
//
// Every visited pixel becomes 255 when its Gaussian-weighted neighbourhood
// sums to 158.0 or more, else 0. The kernel's b rows run along the page's
// vertical axis (stored rows), its a columns along the horizontal one, so the
// visited pixels are those at least b/2 rows and a/2 columns inside the page;
// the margin outside them is white (255). Each visited pixel's sum starts at
// +0.0 and adds pixel x weight for the kernel's weights in storage order (row
// by row), every product and every addition rounded to double.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "filter/gaussian_kernel.h"

namespace brenvik {

inline constexpr double kGaussThreshold = 158.0;
inline constexpr std::uint8_t kGaussMargin = 255;

// The sum for the visited pixel in row r and column c, formed on its own.
double neighbourhoodSum(PixelView page, const GaussianKernel& kernel, std::int32_t r, std::int32_t c);

// The reference: each visited pixel summed on its own by neighbourhoodSum,
// pixel after pixel, column by column, as plainly as it can be written. Writes
// the whole output, page.width values per row, to `out`.
void filterLiteral(PixelView page, const GaussianKernel& kernel, std::uint8_t* out);

// The code paths of FastFilter. All give the same bits.
enum class VectorUnit { widest, avx512, avx2, baseline };

// The paths this processor and build can run, `widest` excluded, widest first.
std::vector<VectorUnit> availableVectorUnits();

// The same values, many pixels of a row at a time on the widest vector unit
// the processor has. Keeps converted copies of kernel.height page rows only.
class FastFilter {
public:
    FastFilter(PixelView page, const GaussianKernel& kernel, VectorUnit unit = VectorUnit::widest);
    ~FastFilter();
    FastFilter(const FastFilter&) = delete;
    FastFilter& operator=(const FastFilter&) = delete;

    // Output rows first .. last - 1 into `out`, page.width values per row.
    // Calls must ask for rows in ascending order.
    void rows(std::int32_t first, std::int32_t last, std::uint8_t* out);

    // The sums of the visited pixels of row r, left to right, before they are
    // thresholded (nothing for a margin row). Same ordering rule as rows().
    void sums(std::int32_t r, double* out);

    struct Plan;

private:
    std::unique_ptr<Plan> plan_;
};

// The whole page through FastFilter.
void filterFast(PixelView page, const GaussianKernel& kernel, std::uint8_t* out,
                VectorUnit unit = VectorUnit::widest);

// Which filter GaussianFilter runs: the fast one, or the literal reference
// (for comparisons).
enum class FilterMethod { fast, literal };

// The filter's result in memory: the page filtered with gaussianKernel(a, b,
// sigma), under the header a filtered file of the page gets. Refuses settings
// as GaussianFilter does (argument Error); a kernel larger than the page gives
// the white page without building its table.
BitmapImage filterImage(const BitmapHeader& header, PixelView page, std::int32_t a, std::int32_t b, double sigma);

// Echoes prefix + "OutGauss.bmp" and a newline on standard output, then
// filters the page with gaussianKernel(a, b, sigma) into that file. Refused
// settings (checked before the page is read) and unreadable pages throw their
// Error and nothing is written; output failures throw and leave no partial
// file. The page is read completely before the output is opened, so it may be
// its own output. A kernel larger than the page on either axis leaves every
// pixel in the margin: the page is written white and no kernel is built.
void GaussianFilter(const std::string& page, std::int32_t a, std::int32_t b, double sigma,
                    const std::string& prefix, FilterMethod method = FilterMethod::fast);

}  // namespace brenvik
