// What writing through temporaries costs on the generated 300 dpi A4 page
// (a4_page.h), against a full batch run of that page in the same run:
//  - direct: the page's piece files written straight to their names (open,
//    write, close), as before any temporary;
//  - atomic: the same files each under a temporary, renamed into place;
//  - folder: the same files in a page folder built under a temporary name
//    and renamed into place, as a batch's worker does;
//  - sync: flushing that folder's files to the disk before the rename, which
//    a batch leaves to a thread of its own (one flush for the folders
//    finished meanwhile), apart from the workers;
//  - full: a batch worker's work for the page (read, cut, pieces, boxes
//    report, overlay, its folder renamed into place);
//  - single: a single run of the page (read, cut, pieces and boxes report,
//    each file put in place on its own), as `kaltrop PAGE PREFIX --boxes FILE`;
//  - single full: the same with the overlay too, the work of the batch
//    run above in a single run, as `kaltrop PAGE PREFIX --boxes FILE
//    --overlay FILE.png`;
//  - bare (Linux): the atomic files' system calls alone, without the library:
//    each file made without a name in the folder held open, written, linked
//    to its name by its descriptor and closed; what putting each file in
//    place on its own costs at the least on the file system.
// Each iteration times all of them into fresh folders, in turns, so that what
// a run leaves behind weighs on each alike. The counters give the medians and
// the overheads against the full runs in percent: rename_pct and folder_pct
// against the batch run, single_pct (the files of a single run each put in
// place atomically, against writing them plainly in the same turn) and
// bare_pct (the same for the bare system calls) against the single run, and
// single_full_pct (the single run's atomic files again) against the single
// full run, from the thread's processor time (the system calls' work
// included), which a loaded machine disturbs less than the clock on the wall. The *_cpu_ms
// counters are those processor times, the other *_ms the wall times. On a
// busy machine one run's percentages stray by a point or two:
// --benchmark_repetitions=9 gives the median of nine runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "a4_page.h"
#include "bench_timing.h"
#include "api/page.h"
#include "bitmap/bitmap.h"
#include "bitmap/file_handle.h"
#include "output/atomic_output.h"
#include "tool/options.h"
#include "tool/page_run.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path dir;
    std::string page;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pieces;  // name, bytes

    Fixture() {
        dir = fs::temp_directory_path() / ("atomic-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "pieces");
        page = (dir / "page.bmp").string();
        bench_page::writeTextPage(page);
        brenvik::Page::fromFile(page)->writePieces((dir / "pieces" / "").string());
        for (const auto& e : fs::directory_iterator(dir / "pieces")) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(e.path())));
            std::FILE* f = std::fopen(e.path().c_str(), "rb");
            if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
            std::fclose(f);
            pieces.emplace_back(e.path().filename().string(), std::move(bytes));
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

using bench_timing::median;
using bench_timing::seconds;

#if defined(O_TMPFILE)
// Writes `bytes` to a file made without a name in the open folder `folder`
// and links it to `path`: by its descriptor, or through "/proc/self/fd" where
// that is refused (without CAP_DAC_READ_SEARCH).
bool writeUnnamed(int folder, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool done = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (done && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        done = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return ::close(fd) == 0 && done;
}
#endif

void AtomicAgainstDirect(benchmark::State& state) {
    static Fixture f;
    const fs::path out = f.dir / "out";
    kaltrop::Options options;
    options.out = out.string();
    options.boxes = "";
    options.overlay = "";
    const kaltrop::PageRun run = kaltrop::batchRun(options, f.page);
    kaltrop::Options single;
    single.pages = {f.page};
    single.prefix = (out / "single" / "").string();
    single.boxes = (out / "single.json").string();
    const kaltrop::PageRun singleRun = kaltrop::singleRun(single);
    kaltrop::Options singleWithOverlay = single;
    singleWithOverlay.overlay = (out / "single.png").string();
    const kaltrop::PageRun singleFullRun = kaltrop::singleRun(singleWithOverlay);
    auto fresh = [&](const char* name) {
        fs::remove_all(out);
        fs::create_directories(out / name);
        return (out / name / "").string();
    };
    std::vector<double> direct, atomic, folder, sync, full, singleWall, singleFullWall, bare, directCpu, atomicCpu, singleCpu, singleFullCpu, bareCpu;
    auto timeDirect = [&] {
        const std::string into = fresh("direct");
        direct.push_back(seconds(
            [&] {
                for (const auto& [name, bytes] : f.pieces) {
                    brenvik::OutputFile file = brenvik::OutputFile::create(into + name);
                    if (!file.write(bytes.data(), bytes.size()) || !file.close()) std::abort();
                }
            },
            &directCpu));
    };
    auto timeAtomic = [&] {
        const std::string into = fresh("atomic");
        atomic.push_back(seconds(
            [&] {
                const brenvik::OutputFolder held(into);
                for (const auto& [name, bytes] : f.pieces) brenvik::writeWholeFile(into + name, bytes, &held);
            },
            &atomicCpu));
    };
    auto timeFolder = [&] {
        fresh("");
        brenvik::StagingFolder building((out / "folder").string());
        folder.push_back(seconds([&] {
            for (const auto& [name, bytes] : f.pieces) brenvik::writeWholeFile(building.path() + name, bytes);
        }));
        sync.push_back(seconds([&] { brenvik::syncToDisk(building.path()); }));
        folder.back() += seconds([&] { building.commit(false); });
    };
    auto timeFull = [&] {
        fresh("");
        full.push_back(seconds([&] {
            std::unique_ptr<brenvik::StagingFolder> built;
            kaltrop::runPage(run, nullptr, &built);
            built->commit(false);
        }));
    };
    auto timeSingle = [&] {
        fresh("single");
        singleWall.push_back(seconds([&] { kaltrop::runPage(singleRun); }, &singleCpu));
    };
    auto timeSingleFull = [&] {
        fresh("single");
        singleFullWall.push_back(seconds([&] { kaltrop::runPage(singleFullRun); }, &singleFullCpu));
    };
    std::vector<std::function<void()>> timings = {timeDirect, timeAtomic, timeFolder, timeFull, timeSingle, timeSingleFull};
#if defined(O_TMPFILE)
    timings.push_back([&] {
        const std::string into = fresh("bare");
        bare.push_back(seconds(
            [&] {
                const int held = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                for (const auto& [name, bytes] : f.pieces)
                    if (!writeUnnamed(held, into + name, bytes)) std::abort();
                ::close(held);
            },
            &bareCpu));
    });
#endif
    for (auto _ : state) {
        const std::size_t turn = full.size();
        for (std::size_t k = 0; k < timings.size(); ++k) timings[(k + turn) % timings.size()]();
        state.SetIterationTime(full.back());
    }
    state.counters["files"] = static_cast<double>(f.pieces.size());
    state.counters["direct_ms"] = 1e3 * median(direct);
    state.counters["atomic_ms"] = 1e3 * median(atomic);
    state.counters["folder_ms"] = 1e3 * median(folder);
    state.counters["sync_ms"] = 1e3 * median(sync);
    state.counters["full_ms"] = 1e3 * median(full);
    state.counters["rename_pct"] = 100 * (median(atomic) - median(direct)) / median(full);
    state.counters["folder_pct"] = 100 * (median(folder) - median(direct)) / median(full);
    state.counters["single_ms"] = 1e3 * median(singleWall);
    state.counters["direct_cpu_ms"] = 1e3 * median(directCpu);
    state.counters["atomic_cpu_ms"] = 1e3 * median(atomicCpu);
    state.counters["single_cpu_ms"] = 1e3 * median(singleCpu);
    // Against the direct files of the same turn: the median of the turns'
    // differences, which a machine busier in some turns than others moves
    // less than the difference of the two medians.
    auto overDirect = [&](const std::vector<double>& cpu, const std::vector<double>& whole) {
        std::vector<double> extra;
        for (std::size_t turn = 0; turn < cpu.size(); ++turn) extra.push_back(cpu[turn] - directCpu[turn]);
        return 100 * median(extra) / median(whole);
    };
    state.counters["single_pct"] = overDirect(atomicCpu, singleCpu);
    state.counters["single_full_ms"] = 1e3 * median(singleFullWall);
    state.counters["single_full_cpu_ms"] = 1e3 * median(singleFullCpu);
    state.counters["single_full_pct"] = overDirect(atomicCpu, singleFullCpu);
    if (!bare.empty()) {
        state.counters["bare_ms"] = 1e3 * median(bare);
        state.counters["bare_cpu_ms"] = 1e3 * median(bareCpu);
        state.counters["bare_pct"] = overDirect(bareCpu, singleCpu);
    }
}
BENCHMARK(AtomicAgainstDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
