// The four layouts for OCR tools on the generated 300 dpi A4 page: a
// boxes-only run (kaltrop --no-pieces --boxes FILE PAGE, in this process)
// against the same run that also writes PAGE XML, ALTO, hOCR and TSV
// (--layout page ... --layout tsv ...), in exact mode and in robust mode.
// The two alternate within every iteration so that both see the same load;
// `ratio` is the medians' ratio, the layouts' run over the boxes-only run, in
// thread CPU time (what the run costs, its system calls included, whatever
// else the machine runs), `wall_ratio` the same in wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "a4_page.h"
#include "bench_timing.h"
#include "layout/layout.h"
#include "tool/page_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench_timing::median;
using bench_timing::threadSeconds;

struct Fixture {
    bench_timing::ScratchFolder scratch{"layout-bench"};
    const fs::path& dir = scratch.dir;
    std::string page = (dir / "page.bmp").string();
    Fixture() { bench_page::writeTextPage(page); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Times {
    std::vector<double> cpu, wall;
};

// Runs the page's work once, its files removed first (as a fresh run finds them).
void timed(const kaltrop::PageRun& run, Times& times) {
    std::error_code ec;
    if (run.boxes) fs::remove(*run.boxes, ec);
    for (const auto& [format, file] : run.layouts) fs::remove(file, ec);
    const double c0 = threadSeconds();
    const auto t0 = Clock::now();
    kaltrop::runPage(run);
    times.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    times.cpu.push_back(threadSeconds() - c0);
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
    Times alone, with;
    for (auto _ : state) {
        if (alone.wall.size() % 2 == 0) {
            timed(boxes, alone);
            timed(layouts, with);
        } else {
            timed(layouts, with);
            timed(boxes, alone);
        }
        state.SetIterationTime(with.wall.back());
    }
    state.counters["boxes_ms"] = 1e3 * median(alone.cpu);
    state.counters["with_layouts_ms"] = 1e3 * median(with.cpu);
    state.counters["ratio"] = median(with.cpu) / median(alone.cpu);
    state.counters["wall_ratio"] = median(with.wall) / median(alone.wall);
}
BENCHMARK(LayoutsAgainstBoxes)->ArgName("robust")->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
