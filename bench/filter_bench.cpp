// The Gaussian filter on a 2480 x 3508 page (A4 at 300 dpi), sigma 1, kernel
// sizes 3, 5, 9 and 15:
//   Filter/Literal, Filter/Fast: the filtering alone, page and output in memory;
//   Call/Literal, Call/Fast:     the whole call, GaussianFilter with either
//                                filter: read the page file, filter, write.
// Compare the Literal and Fast times of one run. Before timing, each kernel's
// outputs are checked byte for byte: fast against literal, in memory and as
// files; a difference fails the benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "filter/gaussian_filter.h"
#include "filter/gaussian_kernel.h"

#if BRENVIK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace brenvik;

constexpr std::int32_t kWidth = 2480;
constexpr std::int32_t kHeight = 3508;
constexpr double kSigma = 1.0;

// A page of text-like marks: lines of dark glyph boxes with gray edges on white.
std::vector<std::uint8_t> makePage() {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kWidth) * kHeight, 255);
    std::mt19937 random(2024);
    for (std::int32_t top = 200; top + 40 < kHeight - 200; top += 70)
        for (std::int32_t left = 180; left < kWidth - 220;) {
            const std::int32_t w = 8 + static_cast<std::int32_t>(random() % 24);
            const std::int32_t h = 20 + static_cast<std::int32_t>(random() % 20);
            for (std::int32_t r = top + 40 - h; r < top + 40; ++r)
                for (std::int32_t c = left; c < left + w; ++c) {
                    const bool edge = r == top + 40 - h || c == left || c == left + w - 1;
                    page[static_cast<std::size_t>(r) * kWidth + static_cast<std::size_t>(c)] =
                        edge ? static_cast<std::uint8_t>(random() % 200) : static_cast<std::uint8_t>(random() % 40);
                }
            left += w + 3 + static_cast<std::int32_t>(random() % 6) + (random() % 6 == 0 ? 25 : 0);
        }
    return page;
}

struct Fixture {
    std::filesystem::path dir;
    std::string pagePath;
    std::vector<std::uint8_t> pixels = makePage();
    PixelView page{pixels.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth)};

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("brenvik-filter-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        pagePath = (dir / "page.bmp").string();
        BitmapHeader header{};
        header.bfType = kSignature;
        header.biSize = kInfoHeaderBytes;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;
        std::vector<std::uint8_t> bytes;
        encodeBitmap(pieceHeader(header, kWidth, kHeight), page, bytes);
        writeWholeFile(pagePath, bytes);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `call` with standard output (the echo) sent to /dev/null.
template <class Call>
void quietly(Call&& call) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    call();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

std::string outputPrefix(const char* name, std::int64_t size) {
    return (fixture().dir / (std::string(name) + std::to_string(size) + "-")).string();
}

// Fast and literal must agree byte for byte, in memory and as files.
bool outputsAgree(benchmark::State& state, std::int32_t size) {
    Fixture& f = fixture();
    const GaussianKernel kernel = gaussianKernel(size, size, kSigma);
    std::vector<std::uint8_t> literal(f.pixels.size()), fast(f.pixels.size());
    filterLiteral(f.page, kernel, literal.data());
    filterFast(f.page, kernel, fast.data());
    const std::string literalPrefix = outputPrefix("check-literal", size), fastPrefix = outputPrefix("check-fast", size);
    quietly([&] {
        GaussianFilter(f.pagePath, size, size, kSigma, literalPrefix, FilterMethod::literal);
        GaussianFilter(f.pagePath, size, size, kSigma, fastPrefix, FilterMethod::fast);
    });
    const std::vector<std::uint8_t> literalFile = fileBytes(literalPrefix + "OutGauss.bmp");
    if (literal != fast || literalFile.empty() || literalFile != fileBytes(fastPrefix + "OutGauss.bmp")) {
        state.SkipWithError("fast and literal outputs differ");
        return false;
    }
    return true;
}

void filterOnly(benchmark::State& state, FilterMethod method) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    if (!outputsAgree(state, size)) return;
    Fixture& f = fixture();
    const GaussianKernel kernel = gaussianKernel(size, size, kSigma);
    std::vector<std::uint8_t> out(f.pixels.size());
    for (auto _ : state) {
        if (method == FilterMethod::literal) filterLiteral(f.page, kernel, out.data());
        else filterFast(f.page, kernel, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void wholeCall(benchmark::State& state, FilterMethod method) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    if (!outputsAgree(state, size)) return;
    const std::string prefix = outputPrefix("call", size);
    quietly([&] {
        for (auto _ : state) GaussianFilter(fixture().pagePath, size, size, kSigma, prefix, method);
    });
}

void BM_Filter_Literal(benchmark::State& state) { filterOnly(state, FilterMethod::literal); }
void BM_Filter_Fast(benchmark::State& state) { filterOnly(state, FilterMethod::fast); }
void BM_Call_Literal(benchmark::State& state) { wholeCall(state, FilterMethod::literal); }
void BM_Call_Fast(benchmark::State& state) { wholeCall(state, FilterMethod::fast); }

#define KERNEL_SIZES Arg(3)->Arg(5)->Arg(9)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Filter_Literal)->KERNEL_SIZES;
BENCHMARK(BM_Filter_Fast)->KERNEL_SIZES;
BENCHMARK(BM_Call_Literal)->KERNEL_SIZES;
BENCHMARK(BM_Call_Fast)->KERNEL_SIZES;

#if BRENVIK_BENCH_OPENCV
// The whole call built on cv::filter2D in double precision, one thread: the
// page converted to doubles, correlated with the same kernel, thresholded,
// the margin whitened, written. Its summation order is OpenCV's, so its
// output may differ in pixels whose sums lie within rounding of 158.
void openCvCall(const std::string& pagePath, std::int32_t size, const std::string& output) {
    const BitmapImage image = readBitmap(pagePath);
    const GaussianKernel kernel = gaussianKernel(size, size, kSigma);
    cv::Mat page(image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.pixels.data()));
    cv::Mat pageDoubles, sums;
    page.convertTo(pageDoubles, CV_64F);
    cv::Mat weights(kernel.height, kernel.width, CV_64F, const_cast<double*>(kernel.weights.data()));
    cv::filter2D(pageDoubles, sums, CV_64F, weights, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    cv::Mat out;
    cv::compare(sums, kGaussThreshold, out, cv::CMP_GE);
    const int reach = size / 2;
    out.rowRange(0, reach).setTo(255);
    out.rowRange(image.height - reach, image.height).setTo(255);
    out.colRange(0, reach).setTo(255);
    out.colRange(image.width - reach, image.width).setTo(255);
    std::vector<std::uint8_t> buffer;
    writeBitmapFile(output, pieceHeader(image.header, image.header.biWidth, image.header.biHeight),
                    {out.data, image.width, image.height, out.step}, buffer);
}

void BM_Call_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto size = static_cast<std::int32_t>(state.range(0));
    const std::string output = outputPrefix("opencv", size) + "OutGauss.bmp";
    for (auto _ : state) openCvCall(fixture().pagePath, size, output);
    const std::string literalPrefix = outputPrefix("check-literal", size);
    quietly([&] { GaussianFilter(fixture().pagePath, size, size, kSigma, literalPrefix, FilterMethod::literal); });
    state.counters["same_bytes"] = fileBytes(output) == fileBytes(literalPrefix + "OutGauss.bmp") ? 1 : 0;
}
BENCHMARK(BM_Call_OpenCV)->KERNEL_SIZES;
#endif

}  // namespace

BENCHMARK_MAIN();
