// Whole-page segmentation of a 300 dpi A4 page of text-like glyphs, timed
// against the bare file work it cannot avoid (the naive floor: read the page
// file into a new buffer with one read, then create every output file with its
// bytes in one write each), and kaltrop's peak memory on the same page.
//
// The same page is also stored as a 1-bit page (black and white palette) and
// an 8-bit page (gray palette), which scanners write far more often; they must
// give byte for byte the pieces of the 24-bit page (checked once), and are
// timed against it in the same iterations. Every page's peak memory is held
// against the 24-bit page's limit: 0.6 x its file size + 8 MiB.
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
#include <string>
#include <vector>

#include "a4_page.h"
#include "bitmap/bitmap.h"
#include "bitmap/fresh_buffer.h"
#include "segmentation/segmentation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench_page::kHeight;
using bench_page::kWidth;

using Outputs = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;  // relative name, bytes

// The files segmentImage writes for `page`, by name.
Outputs segmentationOutputs(const std::string& page, const fs::path& out) {
    fs::create_directories(out);
    brenvik::segmentImage(page, (out / "").string(), brenvik::Echo::None);
    Outputs outputs;
    for (const auto& e : fs::directory_iterator(out)) {
        std::vector<std::uint8_t> bytes(fs::file_size(e.path()));
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        outputs.emplace_back(e.path().filename().string(), std::move(bytes));
    }
    fs::remove_all(out);
    std::sort(outputs.begin(), outputs.end());
    return outputs;
}

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The page as a palette bitmap of `bits` bits per pixel: black and white (1),
// or 256 grays whose index is the value (8), with the 24-bit page's
// resolution.
void writePalettePage(const std::string& path, const std::vector<std::uint8_t>& pixels, int bits) {
    const std::size_t entries = std::size_t{1} << bits;
    const std::size_t stride = (static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t offset = 54 + 4 * entries;
    std::vector<std::uint8_t> b(offset + stride * kHeight, 0);
    b[0] = 'B';
    b[1] = 'M';
    put(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    put(b, 10, static_cast<std::uint32_t>(offset), 4);
    put(b, 14, 40, 4);
    put(b, 18, kWidth, 4);
    put(b, 22, kHeight, 4);
    put(b, 26, 1, 2);
    put(b, 28, static_cast<std::uint32_t>(bits), 2);
    put(b, 34, static_cast<std::uint32_t>(stride * kHeight), 4);
    put(b, 38, 11811, 4);
    put(b, 42, 11811, 4);
    for (std::size_t i = 0; i < entries; ++i) {
        const auto v = static_cast<std::uint32_t>(i * 255 / (entries - 1));
        put(b, 54 + 4 * i, v | v << 8 | v << 16, 4);
    }
    for (std::size_t r = 0; r < static_cast<std::size_t>(kHeight); ++r)
        for (std::size_t c = 0; c < static_cast<std::size_t>(kWidth); ++c) {
            const std::uint8_t v = pixels[r * kWidth + c];
            std::uint8_t& at = b[offset + r * stride + c * static_cast<std::size_t>(bits) / 8];
            at = bits == 8 ? v : static_cast<std::uint8_t>(at | (v != 0 ? 0x80 >> (c % 8) : 0));
        }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) std::abort();
}

struct Fixture {
    fs::path dir;
    std::string page;    // 24-bit
    std::string page1;   // 1-bit
    std::string page8;   // 8-bit
    std::uintmax_t pageBytes = 0;
    Outputs outputs;
    // The outputs' bytes one after another, on huge pages as the
    // segmentation's buffers are: under a hypervisor, bytes copied from small
    // pages cost the system far more than the same bytes from huge pages.
    std::vector<std::uint8_t> outputBytes;

    Fixture() {
        dir = fs::temp_directory_path() / ("brenvik-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        page = (dir / "page.bmp").string();
        page1 = (dir / "page-1bit.bmp").string();
        page8 = (dir / "page-8bit.bmp").string();
        writePage();
        // What the segmentation writes, kept in memory for the naive floor;
        // the other forms of the page must write exactly that.
        outputs = segmentationOutputs(page, dir / "reference");
        for (const std::string& other : {page1, page8})
            if (segmentationOutputs(other, dir / "reference") != outputs) {
                std::fprintf(stderr, "%s does not give the 24-bit page's pieces\n", other.c_str());
                std::abort();
            }
        std::size_t total = 0;
        for (const auto& output : outputs) total += output.second.size();
        brenvik::reserveFresh(outputBytes, total);
        for (const auto& output : outputs) outputBytes.insert(outputBytes.end(), output.second.begin(), output.second.end());
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void writePage() {
        bench_page::writeTextPage(page);
        pageBytes = fs::file_size(page);
        const std::vector<std::uint8_t> pixels = bench_page::textPage();
        writePalettePage(page1, pixels, 1);
        writePalettePage(page8, pixels, 8);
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

// Creates each output file with one write call, its bytes at hand: the
// system's share of a segmentation, which every form of the page has to pay.
void filesOnly(const Fixture& f, const fs::path& out) {
    std::string path = (out / "").string();
    const std::size_t prefix = path.size();
    const std::uint8_t* bytes = f.outputBytes.data();
    for (const auto& [name, own] : f.outputs) {
        path.resize(prefix);
        path += name;
        const int o = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || write(o, bytes, own.size()) != static_cast<ssize_t>(own.size())) std::abort();
        close(o);
        bytes += own.size();
    }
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
    filesOnly(f, out);
}

void segmentPage(const Fixture& f, const fs::path& out) {
    brenvik::segmentImage(f.page, (out / "").string(), brenvik::Echo::None);
}
void segmentPage1(const Fixture& f, const fs::path& out) {
    brenvik::segmentImage(f.page1, (out / "").string(), brenvik::Echo::None);
}
void segmentPage8(const Fixture& f, const fs::path& out) {
    brenvik::segmentImage(f.page8, (out / "").string(), brenvik::Echo::None);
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

// The 1-bit and 8-bit pages against the 24-bit page, the three alternating
// within every iteration; ratios of the medians. Beside them, in the same
// iterations, the output files alone (filesOnly): the time no form of the
// page can go below, and files_ratio, the share of the 24-bit page's time it
// takes, the lowest ratio any form could reach.
void FormsAgainstTwentyFourBit(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> times[4];
    void (*const work[4])(const Fixture&, const fs::path&) = {segmentPage, segmentPage1, segmentPage8, filesOnly};
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            const fs::path out = f.freshOutput();
            const auto t0 = Clock::now();
            work[k](f, out);
            times[k].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        state.SetIterationTime(times[0].back());
    }
    state.counters["24bit_ms"] = 1e3 * median(times[0]);
    state.counters["1bit_ms"] = 1e3 * median(times[1]);
    state.counters["8bit_ms"] = 1e3 * median(times[2]);
    state.counters["1bit_ratio"] = median(times[1]) / median(times[0]);
    state.counters["8bit_ratio"] = median(times[2]) / median(times[0]);
    state.counters["files_ms"] = 1e3 * median(times[3]);
    state.counters["files_ratio"] = median(times[3]) / median(times[0]);
}
BENCHMARK(FormsAgainstTwentyFourBit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

// One of them alone, each run into a fresh output directory.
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
BENCHMARK(Alone<segmentPage1>)->Name("WholePage1Bit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Alone<segmentPage8>)->Name("WholePage8Bit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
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

// Argument 24, 1 or 8: the page of that many bits per pixel, always held
// against the 24-bit page's limit.
void KaltropPeakMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string& page = state.range(0) == 1 ? f.page1 : state.range(0) == 8 ? f.page8 : f.page;
    long peak = 0;
    for (auto _ : state) {
        const fs::path out = f.freshOutput();
        // This program, started anew, runs kaltrop and prints its peak.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string command = "'" + self + "' --peak-kib-of '" KALTROP_PATH "' '" + page + "' '" + (out / "").string() + "'";
        std::FILE* p = popen(command.c_str(), "r");
        long kib = -1;
        if (p == nullptr || std::fscanf(p, "%ld", &kib) != 1) kib = -1;
        if (p != nullptr) pclose(p);
        peak = std::max(peak, kib);
    }
    const double pageMiB = static_cast<double>(f.pageBytes) / (1 << 20);
    const double limitMiB = 0.6 * pageMiB + 8;
    state.counters["page_MiB"] = pageMiB;  // the 24-bit page, whose size sets the limit
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(page)) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["limit_MiB"] = limitMiB;
    state.counters["peak_over_limit"] = static_cast<double>(peak) / 1024 / limitMiB;
}
BENCHMARK(KaltropPeakMemory)->Arg(24)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);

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
