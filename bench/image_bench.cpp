// The boxes of the benchmarks' 300 dpi A4 page as a Group 4 TIFF, a PNG and a
// JPEG (read, decoded and cut), against the decode alone by the same library
// plus the boxes of the same page as a 24-bit bitmap file, in one run.
//
// Time: the three alternate within every iteration, so that all see the same
// load; `ratio` is the form's boxes over (decode alone + bitmap boxes), of the
// medians of thread CPU time. The files lie in a temporary folder (on
// /dev/shm where there is one). The JPEG page is the decoded JPEG's, whose
// cuts differ from the bitmap's; its work is the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "a4_page.h"
#include "api/page.h"

namespace {

using bench_page::kHeight;
using bench_page::kWidth;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string folder() {
    // The path in storage that no destructor ends: the handler that removes
    // the folder at exit runs after the statics made since it was registered
    // are gone.
    static char made[1024] = {};
    if (made[0] == 0) {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const std::filesystem::path dir = base / ("brenvik-image-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::snprintf(made, sizeof made, "%s", dir.string().c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
    }
    return made;
}

// --- The page in each form --------------------------------------------------

void writePng(const std::vector<std::uint8_t>& gray, const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_GRAY;
    if (png_image_write_to_file(&image, path.c_str(), 0, gray.data(), kWidth, nullptr) == 0)
        throw std::runtime_error("cannot write the PNG page");
}

void writeJpeg(const std::vector<std::uint8_t>& gray, const std::string& path) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, out);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(gray.data()) + static_cast<std::size_t>(info.next_scanline) * kWidth;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

void writeG4(const std::vector<std::uint8_t>& gray, const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row((kWidth + 7) / 8);
    for (int y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kWidth; ++x)
            if (gray[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
}

// --- The decode alone, by the same library ---------------------------------

void decodePng(const std::string& path, std::vector<std::uint8_t>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_file(&image, path.c_str());
    image.format = PNG_FORMAT_GRAY;
    out.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

void decodeJpeg(const std::string& path, std::vector<std::uint8_t>& out) {
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    out.resize(static_cast<std::size_t>(info.output_width) * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void decodeTiff(const std::string& path, std::vector<std::uint8_t>& out) {
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    const auto stride = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
    out.resize(stride * kHeight);
    for (int y = 0; y < kHeight; ++y) TIFFReadScanline(tiff, out.data() + stride * static_cast<std::size_t>(y), static_cast<std::uint32_t>(y), 0);
    TIFFClose(tiff);
}

struct Form {
    const char* name;
    const char* file;
    void (*write)(const std::vector<std::uint8_t>&, const std::string&);
    void (*decode)(const std::string&, std::vector<std::uint8_t>&);
};

const Form kForms[] = {{"g4_tiff", "page.tif", writeG4, decodeTiff},
                       {"png", "page.png", writePng, decodePng},
                       {"jpeg", "page.jpg", writeJpeg, decodeJpeg}};

std::size_t boxes(const std::string& path) {
    const std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(path);
    std::size_t characters = 0;
    for (const brenvik::LineLayout& line : page->layout()) characters += line.characters.size();
    return characters;
}

void FormBoxesAgainstDecodePlusBitmap(benchmark::State& state) {
    const Form& form = kForms[state.range(0)];
    state.SetLabel(form.name);
    const std::string bmp = folder() + "/page.bmp";
    const std::string path = folder() + "/" + form.file;
    if (!std::filesystem::exists(bmp)) bench_page::writeTextPage(bmp);
    form.write(bench_page::textPage(), path);
    std::vector<double> formMs, decodeMs, bmpMs;
    std::vector<std::uint8_t> decoded;
    for (auto _ : state) {
        double t = cpuMs();
        benchmark::DoNotOptimize(boxes(path));
        formMs.push_back(cpuMs() - t);
        t = cpuMs();
        form.decode(path, decoded);
        benchmark::DoNotOptimize(decoded.data());
        decodeMs.push_back(cpuMs() - t);
        t = cpuMs();
        benchmark::DoNotOptimize(boxes(bmp));
        bmpMs.push_back(cpuMs() - t);
        state.SetIterationTime((formMs.back() + decodeMs.back() + bmpMs.back()) / 1e3);
    }
    state.counters["form_boxes_ms"] = median(formMs);
    state.counters["decode_ms"] = median(decodeMs);
    state.counters["bmp_boxes_ms"] = median(bmpMs);
    state.counters["ratio"] = median(formMs) / (median(decodeMs) + median(bmpMs));
}
BENCHMARK(FormBoxesAgainstDecodePlusBitmap)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// --- 1-bit pages against the same page as a 24-bit bitmap ------------------

// The page's ink as packed rows, the first pixel of a byte in its high bit:
// `inkBit` is the bit an ink pixel gets, rows from the top.
std::vector<std::uint8_t> packedRows(const std::vector<std::uint8_t>& gray, std::size_t rowBytes, bool inkBit) {
    std::vector<std::uint8_t> rows(rowBytes * kHeight, inkBit ? 0 : 0xFF);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (gray[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] == 0)
                rows[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)] ^=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
    return rows;
}

// A bottom-up 1-bit bitmap whose palette entry 0 is black, 1 white.
void writeBitmap1(const std::vector<std::uint8_t>& gray, const std::string& path) {
    const std::size_t rowBytes = ((kWidth + 31) / 32) * 4;
    const std::vector<std::uint8_t> rows = packedRows(gray, rowBytes, false);
    brenvik::BitmapHeader header{};
    header.bfType = brenvik::kSignature;
    header.bfOffBits = brenvik::kHeaderBytes + 8;
    header.bfSize = static_cast<std::uint32_t>(header.bfOffBits + rows.size());
    header.biSize = brenvik::kInfoHeaderBytes;
    header.biWidth = kWidth;
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = 1;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;
    const std::uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(palette), sizeof palette);
    for (int y = kHeight - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(rows.data() + static_cast<std::size_t>(y) * rowBytes),
                  static_cast<std::streamsize>(rowBytes));
}

void writePbm(const std::vector<std::uint8_t>& gray, const std::string& path) {
    const std::size_t rowBytes = (kWidth + 7) / 8;
    const std::vector<std::uint8_t> rows = packedRows(gray, rowBytes, true);
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << kWidth << ' ' << kHeight << '\n';
    out.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
}

const Form kBitForms[] = {{"bmp_1bit", "page1.bmp", writeBitmap1, nullptr},
                          {"pbm", "page.pbm", writePbm, nullptr},
                          {"g4_tiff", "page.tif", writeG4, nullptr}};

// The boxes as `kaltrop --boxes --no-pieces` finds them: the cuts and every
// character's rows.
std::size_t boxesAndGlyphs(const std::string& path) {
    const std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(path);
    return page->layout().size() + page->glyphs().size();
}

// `ratio`: the 1-bit form's boxes over the 24-bit bitmap's, medians of thread
// CPU time, the two alternating within every iteration.
void OneBitBoxesAgainstBitmap24(benchmark::State& state) {
    const Form& form = kBitForms[state.range(0)];
    state.SetLabel(form.name);
    const std::string bmp = folder() + "/page.bmp";
    const std::string path = folder() + "/" + form.file;
    if (!std::filesystem::exists(bmp)) bench_page::writeTextPage(bmp);
    form.write(bench_page::textPage(), path);
    std::vector<double> formMs, bmpMs;
    for (auto _ : state) {
        double t = cpuMs();
        benchmark::DoNotOptimize(boxesAndGlyphs(path));
        formMs.push_back(cpuMs() - t);
        t = cpuMs();
        benchmark::DoNotOptimize(boxesAndGlyphs(bmp));
        bmpMs.push_back(cpuMs() - t);
        state.SetIterationTime((formMs.back() + bmpMs.back()) / 1e3);
    }
    state.counters["form_boxes_ms"] = median(formMs);
    state.counters["bmp24_boxes_ms"] = median(bmpMs);
    state.counters["ratio"] = median(formMs) / median(bmpMs);
}
BENCHMARK(OneBitBoxesAgainstBitmap24)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// --- The colour check of a 24-bit bitmap -----------------------------------

// Page::fromFile of the 24-bit page with the colour check (whether a pixel
// holds a colour, for the luminance plane; the C API and Python read so) and
// without it (Kaltrop's exact mode). `ratio`: with over without, medians of
// thread CPU time, the two alternating within every iteration.
void Bitmap24ReadWithColourCheck(benchmark::State& state) {
    const std::string bmp = folder() + "/page.bmp";
    if (!std::filesystem::exists(bmp)) bench_page::writeTextPage(bmp);
    brenvik::ReadOptions checked, unchecked;
    checked.bitmapLuminance = true;
    unchecked.bitmapLuminance = false;
    std::vector<double> withMs, withoutMs;
    for (auto _ : state) {
        double t = cpuMs();
        benchmark::DoNotOptimize(brenvik::Page::fromFile(bmp, checked));
        withMs.push_back(cpuMs() - t);
        t = cpuMs();
        benchmark::DoNotOptimize(brenvik::Page::fromFile(bmp, unchecked));
        withoutMs.push_back(cpuMs() - t);
        state.SetIterationTime((withMs.back() + withoutMs.back()) / 1e3);
    }
    state.counters["with_check_ms"] = median(withMs);
    state.counters["without_check_ms"] = median(withoutMs);
    state.counters["ratio"] = median(withMs) / median(withoutMs);
}
BENCHMARK(Bitmap24ReadWithColourCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

}  // namespace

BENCHMARK_MAIN();
