// Kaltrop's options on the generated 300 dpi A4 page (a4_page.h), each timed
// against what it is held to in the same run:
//  - the boxes report alone (--no-pieces --boxes) against reading the page
//    file once (the library's read, and one bare read() of the file);
//  - a batch of 20 pages with --jobs 2 against --jobs 1 (pages per second),
//    beside what a second thread gets on the machine at the time, for plain
//    processor work and for creating files;
//  - the overlay of the page, alone and with the read it needs.
// As in segmentation_bench, the allocator maps every block above 128 KiB
// anew, as a fresh kaltrop process does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "a4_page.h"
#include "bench_timing.h"
#include "api/page.h"
#include "overlay/overlay.h"
#include "tool/page_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatchPages = 20;

struct Fixture {
    fs::path dir;
    std::string page;
    std::vector<std::string> batch;  // kBatchPages copies of the page

    Fixture() {
        dir = fs::temp_directory_path() / ("kaltrop-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        page = (dir / "page.bmp").string();
        bench_page::writeTextPage(page);
        for (int i = 0; i < kBatchPages; ++i) {
            const fs::path copy = dir / "pages" / ("page" + std::to_string(i) + ".bmp");
            fs::create_directories(copy.parent_path());
            fs::copy_file(page, copy);
            batch.push_back(copy.string());
        }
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

using bench_timing::median;
using bench_timing::seconds;

void bareRead(const std::string& path) {
    const int in = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) std::abort();
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(st.st_size)]);
    if (read(in, bytes.get(), static_cast<std::size_t>(st.st_size)) != st.st_size) std::abort();
    close(in);
    benchmark::DoNotOptimize(bytes.get());
}

// kaltrop --no-pieces --boxes FILE PAGE, in this process, against one read of
// the page by the library (Page::fromFile) and one bare read() of its file.
void BoxesAgainstRead(benchmark::State& state) {
    const Fixture& f = fixture();
    const fs::path report = f.dir / "boxes.json";
    const kaltrop::PageRun run{f.page, std::nullopt, report.string(), std::nullopt, std::nullopt, std::nullopt};
    std::vector<double> boxes, pageRead, bare;
    auto timeBoxes = [&] {
        // A new report each time, as a fresh run writes it (rewriting a file
        // in place makes ext4 flush it on close).
        fs::remove(report);
        boxes.push_back(seconds([&] { kaltrop::runPage(run); }));
    };
    auto timeRead = [&] { pageRead.push_back(seconds([&] { benchmark::DoNotOptimize(brenvik::Page::fromFile(f.page)); })); };
    for (auto _ : state) {
        // Each goes first in every other iteration: what a run leaves behind
        // (memory given back, files written) weighs on both alike.
        if (boxes.size() % 2 == 0) {
            timeBoxes();
            timeRead();
        } else {
            timeRead();
            timeBoxes();
        }
        bare.push_back(seconds([&] { bareRead(f.page); }));
        state.SetIterationTime(boxes.back());
    }
    state.counters["boxes_ms"] = 1e3 * median(boxes);
    state.counters["read_ms"] = 1e3 * median(pageRead);
    state.counters["bare_read_ms"] = 1e3 * median(bare);
    state.counters["ratio"] = median(boxes) / median(pageRead);
    state.counters["ratio_bare"] = median(boxes) / median(bare);
    state.counters["report_KiB"] = static_cast<double>(fs::file_size(report)) / 1024;
}
BENCHMARK(BoxesAgainstRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Runs kaltrop with `args` and waits for it.
void runKaltrop(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(KALTROP_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

// Plain processor work of about 50 ms, nothing shared.
void spin() {
    std::uint64_t x = 88172645463325252u;
    for (int i = 0; i < 40'000'000; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    benchmark::DoNotOptimize(x);
}

// What a second thread gets on this machine now: the work of two threads at
// once against one's, as a factor of throughput (2 on two idle cores).
double secondThreadGets() {
    const double one = seconds(spin);
    const double two = seconds([] {
        std::thread other(spin);
        spin();
        other.join();
    });
    return 2 * one / two;
}

// Creates `count` small files in a new folder `dir`: what a batch does most.
void createFiles(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const std::vector<char> bytes(3000, 'x');
    for (int i = 0; i < count; ++i) {
        const int fd = open((dir / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        close(fd);
    }
}

// The same for creating files: two folders' worth by two threads at once
// against one thread's, removed and synced outside the timing.
double secondFileThreadGets(const fs::path& scratch) {
    constexpr int kFiles = 5600;  // two pages' pieces
    fs::remove_all(scratch);
    sync();
    const double one = seconds([&] {
        createFiles(scratch / "a", kFiles);
        createFiles(scratch / "b", kFiles);
    });
    fs::remove_all(scratch);
    sync();
    const double two = seconds([&] {
        std::thread other([&] { createFiles(scratch / "a", kFiles); });
        createFiles(scratch / "b", kFiles);
        other.join();
    });
    fs::remove_all(scratch);
    return one / two;
}

// kaltrop --out DIR --jobs N on kBatchPages pages, N = 1 and 2 alternately,
// each into a fresh folder (made and removed outside the timing).
void BatchJobs2AgainstJobs1(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> jobs1, jobs2, control, fileControl;
    const fs::path out = f.dir / "batch";
    for (auto _ : state) {
        control.push_back(secondThreadGets());
        fileControl.push_back(secondFileThreadGets(f.dir / "files"));
        // Each goes first in every other iteration.
        const bool swap = jobs1.size() % 2 == 1;
        for (const char* jobs : {swap ? "2" : "1", swap ? "1" : "2"}) {
            fs::remove_all(out);
            sync();  // the removal's writes, before the clock starts
            std::vector<std::string> args{"--out", out.string(), "--jobs", jobs};
            args.insert(args.end(), f.batch.begin(), f.batch.end());
            const double s = seconds([&] { runKaltrop(args); });
            (jobs[0] == '1' ? jobs1 : jobs2).push_back(s);
        }
        state.SetIterationTime(jobs2.back());
    }
    fs::remove_all(out);
    state.counters["pages_per_s_jobs1"] = kBatchPages / median(jobs1);
    state.counters["pages_per_s_jobs2"] = kBatchPages / median(jobs2);
    state.counters["speedup"] = median(jobs1) / median(jobs2);
    state.counters["cores"] = std::thread::hardware_concurrency();
    // The control: the speedup plain processor work got from a second thread
    // at the time (below 2 when the machine is shared).
    state.counters["cpu_speedup"] = median(control);
    // And the speedup of creating small files from a second thread.
    state.counters["files_speedup"] = median(fileControl);
}
BENCHMARK(BatchJobs2AgainstJobs1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The overlay of the page: drawn and encoded, written (the page read and cut
// beforehand), and the whole of kaltrop --no-pieces --overlay FILE PAGE.
void Overlay(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string file = (f.dir / brenvik::defaultOverlayName()).string();
    const std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(f.page);
    const brenvik::OverlayPainter painter(page->view(), page->topDown(), page->layout());
    const kaltrop::PageRun run{f.page, std::nullopt, std::nullopt, file, std::nullopt, std::nullopt};
    std::vector<double> encode, write, whole;
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes;
        encode.push_back(seconds([&] {
            bytes = brenvik::pngAvailable() ? brenvik::encodePng(painter) : brenvik::encodeColourBmp(painter);
        }));
        fs::remove(file);
        write.push_back(seconds([&] { brenvik::writeWholeFile(file, bytes); }));
        fs::remove(file);
        whole.push_back(seconds([&] { kaltrop::runPage(run); }));
        state.SetIterationTime(encode.back() + write.back());
    }
    state.counters["draw_encode_ms"] = 1e3 * median(encode);
    state.counters["write_ms"] = 1e3 * median(write);
    state.counters["with_read_and_cuts_ms"] = 1e3 * median(whole);
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(file)) / 1024;
}
BENCHMARK(Overlay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
