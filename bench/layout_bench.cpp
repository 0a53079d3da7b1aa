// The four layouts for OCR tools on the generated 300 dpi A4 page: a
// boxes-only run (kaltrop --no-pieces --boxes FILE PAGE, in this process)
// against the same run that also writes PAGE XML, ALTO, hOCR and TSV
// (--layout page ... --layout tsv ...), in exact mode and in robust mode.
// The two alternate within every iteration so that both see the same load;
// `ratio` is the medians' ratio, the layouts' run over the boxes-only run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "a4_page.h"
#include "layout/layout.h"
#include "tool/page_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
    fs::path dir;
    std::string page;
    Fixture() {
        dir = fs::temp_directory_path() / ("layout-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        page = (dir / "page.bmp").string();
        bench_page::writeTextPage(page);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the page's work once, its files removed first (as a fresh run finds them).
double timed(const kaltrop::PageRun& run) {
    std::error_code ec;
    if (run.boxes) fs::remove(*run.boxes, ec);
    for (const auto& [format, file] : run.layouts) fs::remove(file, ec);
    const auto t0 = Clock::now();
    kaltrop::runPage(run);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void LayoutsAgainstBoxes(benchmark::State& state) {
    const Fixture& f = fixture();
    const bool robust = state.range(0) != 0;
    kaltrop::PageRun boxes{f.page, std::nullopt, (f.dir / "boxes.json").string(), std::nullopt, std::nullopt,
                           std::nullopt, robust, {}};
    kaltrop::PageRun layouts = boxes;
    for (const brenvik::LayoutFormat format : {brenvik::LayoutFormat::pageXml, brenvik::LayoutFormat::alto,
                                               brenvik::LayoutFormat::hocr, brenvik::LayoutFormat::tsv})
        layouts.layouts.emplace_back(format, (f.dir / brenvik::layoutFileName(format)).string());
    std::vector<double> alone, with;
    for (auto _ : state) {
        if (alone.size() % 2 == 0) {
            alone.push_back(timed(boxes));
            with.push_back(timed(layouts));
        } else {
            with.push_back(timed(layouts));
            alone.push_back(timed(boxes));
        }
        state.SetIterationTime(with.back());
    }
    state.counters["boxes_ms"] = 1e3 * median(alone);
    state.counters["with_layouts_ms"] = 1e3 * median(with);
    state.counters["ratio"] = median(with) / median(alone);
}
BENCHMARK(LayoutsAgainstBoxes)->ArgName("robust")->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
