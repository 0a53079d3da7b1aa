// The filter, many pixels at a time.
//
// For one output row, a block of neighbouring pixels keeps its running sums in
// vector registers, one lane per pixel. For each kernel weight in storage order
// the block adds weight x (the page row shifted by the weight's column offset)
// to all its sums at once. Every lane therefore sees exactly the sequence of
// roundings of a pixel summed on its own; nothing is reassociated. Page rows
// are converted to double once each, into a ring of kernel.height rows.
//
// The widest vector unit is chosen at run time: AVX-512, AVX2 or the x86
// baseline (SSE2) with GCC and Clang; elsewhere the portable code, which is the
// same template on plain doubles.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "filter/float_model.h"
#include "filter/gaussian_filter.h"

#if defined(__GNUC__)
#define BRENVIK_VECTORS 1
#define BRENVIK_INLINE inline __attribute__((always_inline))
#define BRENVIK_UNROLL _Pragma("GCC unroll 16")
#else
#define BRENVIK_VECTORS 0
#define BRENVIK_INLINE inline
#define BRENVIK_UNROLL
#endif
#if BRENVIK_VECTORS && (defined(__x86_64__) || defined(__i386__))
#define BRENVIK_X86_DISPATCH 1
#include <immintrin.h>
#else
#define BRENVIK_X86_DISPATCH 0
#endif

namespace brenvik {
namespace {

// One output row's work.
struct RowJob {
    const double* const* window;  // kernel.height converted page rows, column 0
    const double* weights;
    std::int32_t a;
    std::int32_t b;
    std::int32_t visited;      // visited pixels in the row
    std::int32_t columnReach;  // a / 2: the first visited column
    std::uint8_t* out;         // the output row, column 0
    double* sums;              // when not null, receives the visited pixels' sums instead
};

using RowFunction = void (*)(const RowJob&);
using ConvertFunction = void (*)(const std::uint8_t*, double*, std::int32_t);

template <class V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

// Registers for running sums: x86-64 and the others have 16 or more, 32-bit
// x86 only 8.
constexpr int kSums = sizeof(void*) >= 8 ? 8 : 4;

// 255 for each sum of at least the threshold, else 0 (also for NaN).
template <class V, class Bytes>
BRENVIK_INLINE void threshold(const V& sums, std::uint8_t* out) {
    if constexpr (std::is_same_v<V, double>) {
        *out = sums >= kGaussThreshold ? 255 : 0;
    } else {
#if BRENVIK_VECTORS
        const Bytes bytes = __builtin_convertvector(sums >= kGaussThreshold, Bytes);  // true is -1: 255
        std::memcpy(out, &bytes, sizeof bytes);
#endif
    }
}

// The output pixels start .. start + N * lanes - 1 of a row's visited ones.
template <class V, class Bytes, int N>
BRENVIK_INLINE void sumBlock(const RowJob& job, std::int32_t start) {
    V sums[N];
    BRENVIK_UNROLL
    for (int i = 0; i < N; ++i) sums[i] = V{};
    for (std::int32_t l = 0; l < job.b; ++l) {
        const double* row = job.window[l] + start;
        const double* weights = job.weights + static_cast<std::size_t>(l) * static_cast<std::size_t>(job.a);
        for (std::int32_t m = 0; m < job.a; ++m) {
            const double weight = weights[m];
            BRENVIK_UNROLL
            for (int i = 0; i < N; ++i) {
                V pixels;
                std::memcpy(&pixels, row + m + i * kLanes<V>, sizeof pixels);
                sums[i] = pixels * weight + sums[i];
            }
        }
    }
    if (job.sums != nullptr) {
        std::memcpy(job.sums + start, sums, sizeof sums);
        return;
    }
    std::uint8_t* out = job.out + job.columnReach + start;
    BRENVIK_UNROLL
    for (int i = 0; i < N; ++i) threshold<V, Bytes>(sums[i], out + i * kLanes<V>);
}

// A row's visited pixels in blocks; the last block may overlap the one before
// it, which recomputes the same values. Rows narrower than a block fall back
// to smaller blocks.
template <class V, class Bytes, int N>
BRENVIK_INLINE void sumRow(const RowJob& job) {
    constexpr std::int32_t block = N * kLanes<V>;
    if (job.visited < block) {
        if constexpr (N > 1) sumRow<V, Bytes, 1>(job);
        else if constexpr (!std::is_same_v<V, double>) sumRow<double, std::uint8_t, 1>(job);
        return;
    }
    std::int32_t start = 0;
    for (; start + block <= job.visited; start += block) sumBlock<V, Bytes, N>(job, start);
    if (start < job.visited) sumBlock<V, Bytes, N>(job, job.visited - block);
}

// Page bytes to doubles, the vector type's width at a time when there is one.
template <class V, class Bytes>
BRENVIK_INLINE void convertRow(const std::uint8_t* in, double* out, std::int32_t width) {
    std::int32_t c = 0;
#if BRENVIK_VECTORS
    if constexpr (kLanes<V> > 1) {
        for (; c + kLanes<V> <= width; c += kLanes<V>) {
            Bytes bytes;
            std::memcpy(&bytes, in + c, sizeof bytes);
            const V values = __builtin_convertvector(bytes, V);
            std::memcpy(out + c, &values, sizeof values);
        }
    }
#endif
    for (; c < width; ++c) out[c] = in[c];
}

#if BRENVIK_VECTORS
using Doubles2 = double __attribute__((vector_size(16)));
using Bytes2 = std::uint8_t __attribute__((vector_size(2)));
void rowPortable(const RowJob& job) { sumRow<Doubles2, Bytes2, kSums>(job); }
#else
void rowPortable(const RowJob& job) { sumRow<double, std::uint8_t, kSums>(job); }
#endif

#if BRENVIK_X86_DISPATCH
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

using Ints8 = std::int32_t __attribute__((vector_size(32)));

// Page bytes to doubles. Compilers scalarise the generic byte-to-double vector
// conversion, so the bytes are widened to 32-bit integers explicitly.
BRENVIK_INLINE __m128i loadFour(const std::uint8_t* in) {
    std::int32_t four;
    std::memcpy(&four, in, 4);
    return _mm_cvtsi32_si128(four);
}

void convertPortable(const std::uint8_t* in, double* out, std::int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    std::int32_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(loadFour(in + c), zero), zero);
        _mm_storeu_pd(out + c, _mm_cvtepi32_pd(ints));
        _mm_storeu_pd(out + c + 2, _mm_cvtepi32_pd(_mm_srli_si128(ints, 8)));
    }
    for (; c < width; ++c) out[c] = in[c];
}

__attribute__((target("avx2"))) void rowAvx2(const RowJob& job) { sumRow<Doubles4, Bytes4, kSums>(job); }
__attribute__((target("avx2"))) void convertAvx2(const std::uint8_t* in, double* out, std::int32_t width) {
    std::int32_t c = 0;
    for (; c + 4 <= width; c += 4)
        _mm256_storeu_pd(out + c, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(loadFour(in + c))));
    for (; c < width; ++c) out[c] = in[c];
}

__attribute__((target("avx512f"))) void rowAvx512(const RowJob& job) { sumRow<Doubles8, Bytes8, kSums>(job); }
__attribute__((target("avx512f"))) void convertAvx512(const std::uint8_t* in, double* out, std::int32_t width) {
    std::int32_t c = 0;
    for (; c + 8 <= width; c += 8) {
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + c)));
        Ints8 ints;
        std::memcpy(&ints, &wide, sizeof ints);
        const Doubles8 values = __builtin_convertvector(ints, Doubles8);
        std::memcpy(out + c, &values, sizeof values);
    }
    for (; c < width; ++c) out[c] = in[c];
}
#elif BRENVIK_VECTORS
void convertPortable(const std::uint8_t* in, double* out, std::int32_t width) {
    convertRow<Doubles2, Bytes2>(in, out, width);
}
#else
void convertPortable(const std::uint8_t* in, double* out, std::int32_t width) {
    convertRow<double, std::uint8_t>(in, out, width);
}
#endif

struct Implementation {
    RowFunction row;
    ConvertFunction convert;
};

bool runs(VectorUnit unit) {
    switch (unit) {
#if BRENVIK_X86_DISPATCH
        case VectorUnit::avx512: return __builtin_cpu_supports("avx512f");
        case VectorUnit::avx2: return __builtin_cpu_supports("avx2");
#endif
        case VectorUnit::baseline: return true;
        default: return false;
    }
}

Implementation chooseImplementation(VectorUnit unit) {
    if (unit == VectorUnit::widest) unit = availableVectorUnits().front();
    switch (unit) {
#if BRENVIK_X86_DISPATCH
        case VectorUnit::avx512: return {rowAvx512, convertAvx512};
        case VectorUnit::avx2: return {rowAvx2, convertAvx2};
#endif
        default: return {rowPortable, convertPortable};
    }
}

}  // namespace

std::vector<VectorUnit> availableVectorUnits() {
    std::vector<VectorUnit> units;
    for (VectorUnit unit : {VectorUnit::avx512, VectorUnit::avx2, VectorUnit::baseline})
        if (runs(unit)) units.push_back(unit);
    return units;
}

struct FastFilter::Plan {
    Plan(PixelView p, const GaussianKernel& k, VectorUnit unit)
        : page(p),
          kernel(k),
          implementation(chooseImplementation(unit)),
          rowReach(k.height / 2),
          columnReach(k.width / 2),
          visited(p.width - 2 * columnReach) {
        if (anyVisited()) {
            ring.resize(static_cast<std::size_t>(k.height) * static_cast<std::size_t>(p.width));
            window.resize(static_cast<std::size_t>(k.height));
        }
    }
    bool anyVisited() const { return visited > 0 && page.height > 2 * rowReach; }
    bool visitedRow(std::int32_t r) const { return anyVisited() && r >= rowReach && r < page.height - rowReach; }

    // The work for output row r, after converting the page rows it needs.
    RowJob job(std::int32_t r, std::uint8_t* out, double* sums) {
        for (; converted <= r + rowReach; ++converted)
            implementation.convert(page.row(converted), slot(converted), page.width);
        for (std::int32_t l = 0; l < kernel.height; ++l) window[static_cast<std::size_t>(l)] = slot(r - rowReach + l);
        return {window.data(), kernel.weights.data(), kernel.width, kernel.height, visited, columnReach, out, sums};
    }
    double* slot(std::int32_t pageRow) {
        return ring.data() + static_cast<std::size_t>(pageRow % kernel.height) * static_cast<std::size_t>(page.width);
    }

    PixelView page;
    const GaussianKernel& kernel;
    Implementation implementation;
    std::int32_t rowReach;
    std::int32_t columnReach;
    std::int32_t visited;                // visited pixels per row
    std::vector<double> ring;            // converted page rows, row p in slot p % kernel.height
    std::vector<const double*> window;   // the rows of the current neighbourhood
    std::int32_t converted = 0;          // page rows converted so far
};

FastFilter::FastFilter(PixelView page, const GaussianKernel& kernel, VectorUnit unit)
    : plan_(new Plan(page, kernel, unit)) {}

FastFilter::~FastFilter() = default;

void FastFilter::rows(std::int32_t first, std::int32_t last, std::uint8_t* out) {
    Plan& p = *plan_;
    const auto width = static_cast<std::size_t>(p.page.width);
    for (std::int32_t r = first; r < last; ++r, out += width) {
        if (!p.visitedRow(r)) {
            std::fill_n(out, width, kGaussMargin);
            continue;
        }
        std::fill_n(out, static_cast<std::size_t>(p.columnReach), kGaussMargin);
        std::fill_n(out + p.columnReach + p.visited, static_cast<std::size_t>(p.columnReach), kGaussMargin);
        p.implementation.row(p.job(r, out, nullptr));
    }
}

void FastFilter::sums(std::int32_t r, double* out) {
    Plan& p = *plan_;
    if (p.visitedRow(r)) p.implementation.row(p.job(r, nullptr, out));
}

void filterFast(PixelView page, const GaussianKernel& kernel, std::uint8_t* out, VectorUnit unit) {
    FastFilter filter(page, kernel, unit);
    filter.rows(0, page.height, out);
}

}  // namespace brenvik
