// The robust segmentation's boxes against the exact mode's on a 300 dpi A4
// page in memory (after reading): the benchmarks' page of text-like glyphs as
// it is, the same page skewed by 1.2 degrees with 3000 motes, and, when
// BRENVIK_BENCH_PAGE names a bitmap file (a generated scan, say), that page.
//
// Time: the two alternate within every iteration, so that both see the same
// load; `ratio` is robust over exact, of the medians, in thread CPU time
// (what the call costs, whatever else the machine runs) and in wall time.
// `robust_page_faults` counts the pages the call touched first (the kernel's
// work, in its time, which a fresh process pays anyway).
// Memory: every allocation is counted; `peak_over_pixels` is the most the
// robust call held at once, over the page's pixels (width x height bytes).
// Kaltrop: `kaltrop --robust --no-pieces --boxes FILE PAGE` against the same
// without --robust (the exact mode's boxes-only run), on the page as a file,
// read, cut and reported, in this process; the two alternate.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <unistd.h>

#include "bitmap/bitmap.h"
#include "robust/deskew.h"
#include "bitmap/ink_bits.h"
#include "robust/robust.h"
#include "segmentation/layout.h"
#include "a4_page.h"
#include "tool/page_run.h"

// ---- Every allocation counted: the bytes held now and the most held.

namespace {
std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const std::size_t now = heldBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}

void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - 16;
    heldBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace brenvik;
using bench_page::kHeight;
using bench_page::kWidth;

struct Page {
    std::string name;
    BitmapImage image;
};

BitmapHeader a4Header() {
    BitmapHeader header{};
    header.bfType = kSignature;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;  // 300 dpi
    return pieceHeader(header, kWidth, kHeight);
}

// The benchmarks' page, stored bottom-up (row 0 of the drawing is its top).
Page cleanPage() {
    const std::vector<std::uint8_t> drawn = bench_page::textPage();
    Page page{"clean A4", {a4Header(), kWidth, kHeight, std::vector<std::uint8_t>(drawn.size())}};
    for (std::int32_t y = 0; y < kHeight; ++y)
        std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>(y) * kWidth, kWidth,
                    page.image.pixels.begin() + static_cast<std::ptrdiff_t>(kHeight - 1 - y) * kWidth);
    return page;
}

// The same page skewed by 1.2 degrees, with 3000 motes of 1 to 4 pixels.
Page scannedPage() {
    Page page = cleanPage();
    page.name = "skewed, dusty A4";
    InkBits bits = thresholdPage(page.image.view(), false, 128);
    robust::rotateBits(bits, -1.2, kWidth / 2.0, kHeight / 2.0);
    std::mt19937 random(1200);
    for (int i = 0; i < 3000; ++i) {
        const auto x = static_cast<std::int32_t>(random() % (kWidth - 2));
        const auto y = static_cast<std::int32_t>(random() % (kHeight - 2));
        bits.setInk(x, y);
        if (random() % 2) bits.setInk(x + 1, y);
        if (random() % 3 == 0) bits.setInk(x, y + 1), bits.setInk(x + 1, y + 1);
    }
    for (std::int32_t y = 0; y < kHeight; ++y)
        expandRow(bits, y, page.image.pixels.data() + static_cast<std::size_t>(kHeight - 1 - y) * kWidth);
    return page;
}

std::vector<Page>& pages() {
    static std::vector<Page> all = [] {
        std::vector<Page> p;
        p.push_back(cleanPage());
        p.push_back(scannedPage());
        if (const char* path = std::getenv("BRENVIK_BENCH_PAGE")) p.push_back({path, readBitmap(path)});
        return p;
    }();
    return all;
}

double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void RobustAgainstExact(benchmark::State& state) {
    const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(page.name);
    std::vector<double> exactCpu, robustCpu, exactWall, robustWall, robustFaults;
    std::size_t lines = 0;
    for (auto _ : state) {
        double c = threadMilliseconds(), w = wallMilliseconds();
        const std::vector<LineLayout> exact = pageLayout(page.image.view());
        exactCpu.push_back(threadMilliseconds() - c);
        exactWall.push_back(wallMilliseconds() - w);
        benchmark::DoNotOptimize(exact.data());
        const double f = pageFaults();
        c = threadMilliseconds();
        w = wallMilliseconds();
        const RobustLayout robust = robustLayout(page.image.view(), page.image.header);
        robustCpu.push_back(threadMilliseconds() - c);
        robustWall.push_back(wallMilliseconds() - w);
        robustFaults.push_back(pageFaults() - f);
        lines = robust.lines.size();
        state.SetIterationTime(robustWall.back() / 1e3);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["exact_cpu_ms"] = median(exactCpu);
    state.counters["robust_cpu_ms"] = median(robustCpu);
    state.counters["ratio"] = median(robustCpu) / median(exactCpu);
    state.counters["exact_wall_ms"] = median(exactWall);
    state.counters["robust_wall_ms"] = median(robustWall);
    state.counters["wall_ratio"] = median(robustWall) / median(exactWall);
    state.counters["robust_page_faults"] = median(robustFaults);
}
BENCHMARK(RobustAgainstExact)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void RobustPeakMemory(benchmark::State& state) {
    const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(page.name);
    double peak = 0;
    for (auto _ : state) {
        const std::size_t before = heldBytes.load();
        peakBytes.store(before);
        {
            const RobustLayout robust = robustLayout(page.image.view(), page.image.header);
            benchmark::DoNotOptimize(robust.lines.data());
        }
        peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
    }
    const double pixels = static_cast<double>(page.image.width) * page.image.height;
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["pixels_MiB"] = pixels / (1 << 20);
    state.counters["peak_over_pixels"] = peak / pixels;
}
BENCHMARK(RobustPeakMemory)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);

void KaltropRobustBoxesAgainstExactBoxes(benchmark::State& state) {
    const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(page.name);
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("robust-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "page.bmp").string();
    std::vector<std::uint8_t> buffer;
    writeBitmapFile(file, page.image.header, page.image.view(), buffer);
    const std::string report = (dir / "boxes.json").string();
    kaltrop::PageRun exact{file, std::nullopt, report, std::nullopt, std::nullopt, std::nullopt};
    kaltrop::PageRun robust = exact;
    robust.robust = true;
    std::vector<double> exactWall, robustWall;
    auto time = [&](const kaltrop::PageRun& run, std::vector<double>& into) {
        fs::remove(report);  // a new report each time, as a fresh run writes it
        const double w = wallMilliseconds();
        kaltrop::runPage(run);
        into.push_back(wallMilliseconds() - w);
    };
    for (auto _ : state) {
        // Each goes first in every other iteration.
        if (exactWall.size() % 2 == 0) {
            time(exact, exactWall);
            time(robust, robustWall);
        } else {
            time(robust, robustWall);
            time(exact, exactWall);
        }
        state.SetIterationTime(robustWall.back() / 1e3);
    }
    fs::remove_all(dir);
    state.counters["exact_boxes_ms"] = median(exactWall);
    state.counters["robust_boxes_ms"] = median(robustWall);
    state.counters["ratio"] = median(robustWall) / median(exactWall);
}
BENCHMARK(KaltropRobustBoxesAgainstExactBoxes)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- Worst cases: pages and options that once cost more than the page.

// A page of `width` x `height` white pixels, top-down, at `dpi`.
BitmapImage blankPage(std::int32_t width, std::int32_t height, std::int32_t dpi) {
    BitmapHeader header = a4Header();
    header.biXPelsPerMeter = header.biYPelsPerMeter = static_cast<std::int32_t>(std::lround(dpi / 0.0254));
    BitmapImage page{pieceHeader(header, width, -height), width, height,
                     std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255)};
    return page;
}

void fill(BitmapImage& page, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y)
        std::fill_n(page.pixels.begin() + static_cast<std::ptrdiff_t>(y) * page.width + x0, x1 - x0, std::uint8_t{0});
}

// A column of 170 lines of glyph-like blobs (20 rows tall) at the right of
// a 600 dpi A4 page, which give the page its scale.
void scaleColumn(BitmapImage& p, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int32_t line = 0; line < 170; ++line)
        for (std::int32_t x = 3900; x < 4800; x += 18 + static_cast<std::int32_t>(random() % 12))
            fill(p, x, 120 + line * 40, x + 12, 120 + line * 40 + 20);
}

// A 600 dpi A4 form of 22,729 short bars: 1337 rows of 17 bars, 200 pixels
// long and 2 rows tall, 3 rows of paper between rows (each bar a rule of its
// own), beside a column of 170 lines of glyph-like blobs (20 rows tall) that
// give the page its scale.
const BitmapImage& barsForm() {
    static const BitmapImage page = [] {
        BitmapImage p = blankPage(4960, 7016, 600);
        for (std::int32_t row = 0; row < 1337; ++row)
            for (std::int32_t bar = 0; bar < 17; ++bar)
                fill(p, 100 + bar * 216, 100 + row * 5, 100 + bar * 216 + 200, 100 + row * 5 + 2);
        scaleColumn(p, 22720);
        return p;
    }();
    return page;
}

// A 600 dpi A4 grid of 400 vertical rules, 3 pixels wide and 6,800 rows
// tall, 9 columns of paper apart (each column of a rule walked from top to
// bottom), beside a column of 170 lines of glyph-like blobs as in barsForm.
const BitmapImage& tallRules() {
    static const BitmapImage page = [] {
        BitmapImage p = blankPage(4960, 7016, 600);
        for (std::int32_t rule = 0; rule < 400; ++rule) fill(p, 100 + rule * 9, 100, 100 + rule * 9 + 3, 6900);
        scaleColumn(p, 400);
        return p;
    }();
    return page;
}

// A page of 4 columns of `perColumn` lines of small glyph-like blobs (6 rows
// of x-height, some with a stem), 16 rows apart, 4960 pixels wide at 150 dpi
// (a poster): 400 a column fill 7016 rows, more make the page taller.
BitmapImage columnsOfLines(std::int32_t perColumn) {
    BitmapImage p = blankPage(4960, 7016 + (perColumn - 400) * 16, 150);
    std::mt19937 random(1600);
    for (std::int32_t column = 0; column < 4; ++column)
        for (std::int32_t line = 0; line < perColumn; ++line) {
            const std::int32_t base = 200 + line * 16 + 8;
            std::int32_t x = 150 + column * 1200;
            const std::int32_t end = x + 1000 - static_cast<std::int32_t>(random() % 300);
            while (x < end) {
                for (std::int32_t letter = 2 + static_cast<std::int32_t>(random() % 6); letter > 0 && x < end; --letter) {
                    const std::int32_t w = 4 + static_cast<std::int32_t>(random() % 4);
                    fill(p, x, base - 6, x + w, base);
                    if (random() % 4 == 0) fill(p, x, base - 9, x + 1, base);
                    x += w + 2;
                }
                x += 6;
            }
        }
    return p;
}

// 1,600 lines on a 4960 x 7016 page, and 6,400 on one four times as tall:
// the column search's cost as the lines grow.
const BitmapImage& manyLines() {
    static const BitmapImage page = columnsOfLines(400);
    return page;
}
const BitmapImage& fourTimesTheLines() {
    static const BitmapImage page = columnsOfLines(1600);
    return page;
}

// A table of 690 rows of 2 cells at 150 dpi (4960 x 7016), 10 rows apart:
// in each row a run of glyph-like blobs (6 rows tall, 3 columns apart, a
// word space of 9), then 18 columns of paper at the same place in every row,
// then another run: a gap in every strip of the page.
const BitmapImage& alignedTable() {
    static const BitmapImage page = [] {
        BitmapImage p = blankPage(4960, 7016, 150);
        std::mt19937 random(690);
        for (std::int32_t row = 0; row < 690; ++row) {
            const std::int32_t base = 100 + row * 10 + 6;
            for (const auto& [from, to] : {std::pair{150, 2000}, std::pair{2018, 4800}}) {
                std::int32_t x = from;
                while (x < to) {
                    const std::int32_t w = std::min(to, x + 4 + static_cast<std::int32_t>(random() % 3)) - x;
                    fill(p, x, base - 6, x + w, base);
                    x += w + (random() % 4 == 0 ? 9 : 3);
                }
            }
        }
        return p;
    }();
    return page;
}

void timeRobust(benchmark::State& state, const BitmapImage& page, const RobustOptions& options) {
    std::size_t lines = 0;
    double peak = 0;
    for (auto _ : state) {
        const std::size_t before = heldBytes.load();
        peakBytes.store(before);
        const double w = wallMilliseconds();
        {
            const RobustLayout layout = robustLayout(page.view(), page.header, options);
            lines = layout.lines.size();
        }
        state.SetIterationTime((wallMilliseconds() - w) / 1e3);
        peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["peak_over_pixels"] = peak / (static_cast<double>(page.width) * page.height);
}

void RobustWorstBarsForm(benchmark::State& state) { timeRobust(state, barsForm(), {}); }
BENCHMARK(RobustWorstBarsForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void RobustWorstTallRules(benchmark::State& state) { timeRobust(state, tallRules(), {}); }
BENCHMARK(RobustWorstTallRules)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void RobustWorstManyLines(benchmark::State& state) { timeRobust(state, manyLines(), {}); }
BENCHMARK(RobustWorstManyLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void RobustWorstFourTimesTheLines(benchmark::State& state) { timeRobust(state, fourTimesTheLines(), {}); }
BENCHMARK(RobustWorstFourTimesTheLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void RobustWorstAlignedTable(benchmark::State& state) { timeRobust(state, alignedTable(), {}); }
BENCHMARK(RobustWorstAlignedTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The A4 page with a mote area of 200,000 pixels and of the whole page (the
// largest it accepts; a larger one is refused before any work).
void RobustWorstMoteArea(benchmark::State& state) {
    const BitmapImage& image = pages()[0].image;
    RobustOptions options;
    options.moteArea = state.range(0) > 0 ? static_cast<std::int32_t>(state.range(0)) : image.width * image.height;
    timeRobust(state, image, options);
}
BENCHMARK(RobustWorstMoteArea)->Arg(200000)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // BRENVIK_BENCH_SAVE=DIR writes the worst cases' pages there as bitmaps
    // (to run kaltrop on them) and runs nothing.
    if (const char* dir = std::getenv("BRENVIK_BENCH_SAVE")) {
        const std::pair<const char*, const BitmapImage*> saved[] = {
            {"bars-form", &barsForm()}, {"tall-rules", &tallRules()}, {"many-lines", &manyLines()}, {"four-times-the-lines", &fourTimesTheLines()},
            {"aligned-table", &alignedTable()}, {"clean-a4", &pages()[0].image}, {"skewed-a4", &pages()[1].image}};
        std::vector<std::uint8_t> buffer;
        for (const auto& [name, page] : saved)
            writeBitmapFile(std::string(dir) + "/" + name + ".bmp", page->header, page->view(), buffer);
        return 0;
    }
    if (std::getenv("BRENVIK_BENCH_PAGE") != nullptr) {
        benchmark::RegisterBenchmark("RobustAgainstExact/file", RobustAgainstExact)
            ->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
        benchmark::RegisterBenchmark("RobustPeakMemory/file", RobustPeakMemory)->Arg(2)->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
