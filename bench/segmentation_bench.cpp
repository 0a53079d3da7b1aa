// Whole-page segmentation of a 300 dpi A4 page of text-like glyphs, timed
// against the bare file work it cannot avoid (the naive floor: read the page
// file into a new buffer with one read, then create every output file with its
// bytes in one write each), and kaltrop's peak memory on the same page.
//
// Both sides run with fresh memory for every large allocation, as each run of
// kaltrop does: the allocator is told to map every block above 128 KiB anew
// instead of keeping freed pages around.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "text_page.h"
#include "segmentation/segmentation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using brenvik_bench::kHeight;
using brenvik_bench::kWidth;
using brenvik_bench::textPage;

struct Fixture {
    fs::path dir;
    std::string page;
    std::uintmax_t pageBytes = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> outputs;  // relative name, bytes

    Fixture() {
        dir = fs::temp_directory_path() / ("brenvik-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        page = (dir / "page.bmp").string();
        writePage();
        // What the segmentation writes, kept in memory for the naive floor.
        const fs::path out = dir / "reference";
        fs::create_directories(out);
        brenvik::segmentImage(page, (out / "").string(), brenvik::Echo::None);
        for (const auto& e : fs::directory_iterator(out)) {
            std::vector<std::uint8_t> bytes(fs::file_size(e.path()));
            std::FILE* f = std::fopen(e.path().c_str(), "rb");
            if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
            std::fclose(f);
            outputs.emplace_back(e.path().filename().string(), std::move(bytes));
        }
        fs::remove_all(out);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void writePage() {
        brenvik::BitmapHeader header{};
        header.bfType = brenvik::kSignature;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;  // 300 dpi
        header = brenvik::pieceHeader(header, kWidth, kHeight);
        const std::vector<std::uint8_t> pixels = textPage();
        std::vector<std::uint8_t> buffer;
        const brenvik::PixelView view{pixels.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth)};
        brenvik::writeBitmapFile(page, header, view, buffer);
        pageBytes = fs::file_size(page);
    }

    // A fresh, empty output directory.
    fs::path freshOutput() const {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        return out;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Reads the page with one read call into a new buffer, then creates each
// output file with one write call.
void naiveFloor(const Fixture& f, const fs::path& out) {
    const int in = open(f.page.c_str(), O_RDONLY);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) std::abort();
    std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[static_cast<std::size_t>(st.st_size)]);
    if (read(in, page.get(), static_cast<std::size_t>(st.st_size)) != st.st_size) std::abort();
    close(in);
    benchmark::DoNotOptimize(page.get());
    std::string path = (out / "").string();
    const std::size_t prefix = path.size();
    for (const auto& [name, bytes] : f.outputs) {
        path.resize(prefix);
        path += name;
        const int o = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || write(o, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        close(o);
    }
}

void segmentPage(const Fixture& f, const fs::path& out) {
    brenvik::segmentImage(f.page, (out / "").string(), brenvik::Echo::None);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two alternate within every iteration, so that both see the same load
// on a shared machine; the ratio is that of the medians.
void WholePageAgainstNaiveFloor(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> segmentation, naive;
    for (auto _ : state) {
        fs::path out = f.freshOutput();
        auto t0 = Clock::now();
        segmentPage(f, out);
        auto t1 = Clock::now();
        segmentation.push_back(std::chrono::duration<double>(t1 - t0).count());
        out = f.freshOutput();
        t0 = Clock::now();
        naiveFloor(f, out);
        t1 = Clock::now();
        naive.push_back(std::chrono::duration<double>(t1 - t0).count());
        state.SetIterationTime(segmentation.back());
    }
    state.counters["files"] = static_cast<double>(f.outputs.size());
    state.counters["segment_ms"] = 1e3 * median(segmentation);
    state.counters["naive_ms"] = 1e3 * median(naive);
    state.counters["ratio"] = median(segmentation) / median(naive);
}
BENCHMARK(WholePageAgainstNaiveFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

// One of the two alone, each run into a fresh output directory.
template <void (*work)(const Fixture&, const fs::path&)>
void Alone(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = f.freshOutput();
        state.ResumeTiming();
        work(f, out);
    }
}
BENCHMARK(Alone<segmentPage>)->Name("WholePage")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Alone<naiveFloor>)->Name("NaiveFloor")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs `argv` and returns its peak resident memory in KiB. A forked child
// starts with the resident size of its parent as its peak, so the program is
// started from a fresh small copy of this one (see main), never from here.
long peakKiB(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    return usage.ru_maxrss;
}

void KaltropPeakMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    long peak = 0;
    for (auto _ : state) {
        const fs::path out = f.freshOutput();
        // This program, started anew, runs kaltrop and prints its peak.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string command = "'" + self + "' --peak-kib-of '" KALTROP_PATH "' '" + f.page + "' '" + (out / "").string() + "'";
        std::FILE* p = popen(command.c_str(), "r");
        long kib = -1;
        if (p == nullptr || std::fscanf(p, "%ld", &kib) != 1) kib = -1;
        if (p != nullptr) pclose(p);
        peak = std::max(peak, kib);
    }
    const double pageMiB = static_cast<double>(f.pageBytes) / (1 << 20);
    const double limitMiB = 0.6 * pageMiB + 8;
    state.counters["page_MiB"] = pageMiB;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["limit_MiB"] = limitMiB;
    state.counters["peak_over_limit"] = static_cast<double>(peak) / 1024 / limitMiB;
}
BENCHMARK(KaltropPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--peak-kib-of") == 0) {
        std::printf("%ld\n", peakKiB(std::vector<std::string>(argv + 2, argv + argc)));
        return 0;
    }
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
