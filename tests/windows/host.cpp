// A host program: loads the Brenvik library by name, as a Visual Basic program
// does, finds every export and calls each on pages it generates in the current
// directory. Every result goes to standard output, where the library's echo of
// output paths goes too, so two builds (Windows and Linux) can be compared byte
// by byte: what this program prints, and every file left in the directory.
//
// Usage: brenvik_host [library]   (default brenvik.dll, libbrenvik.so elsewhere)
//        brenvik_host --pages      writes only the pages, loads nothing
// Exit status: the number of exports that were not found.
#include "brenvik.h"

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;

#if defined(_WIN32)
constexpr const char* kDefaultLibrary = "brenvik.dll";
void* openLibrary(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }
void* findSymbol(void* library, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(proc));
}
#else
constexpr const char* kDefaultLibrary = "libbrenvik.so";
void* openLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
#endif

// The exports, typed by their declarations (calling conventions included).
struct Exports {
    decltype(&BrenvikLastErrorVB) lastErrorVB = nullptr;
    decltype(&brenvik_last_error) lastError = nullptr;
    decltype(&BrenvikVersionVB) version = nullptr;
    decltype(&GaussianFilterVB) gaussianFilter = nullptr;
    decltype(&HeightVB) height = nullptr;
    decltype(&WidthVB) width = nullptr;
    decltype(&charCountVB) charCount = nullptr;
    decltype(&linecountVB) lineCount = nullptr;
    decltype(&segmentCharactersVB) segmentCharacters = nullptr;
    decltype(&segmentImageVB) segmentImage = nullptr;
    decltype(&segmentLinesVB) segmentLinesStdcall = nullptr;
    decltype(&segmentLines) segmentLinesCdecl = nullptr;
};

template <class Fn>
void resolve(void* library, const char* name, Fn& fn, int& missing) {
    fn = reinterpret_cast<Fn>(findSymbol(library, name));
    if (fn == nullptr) {
        std::printf("missing %s\n", name);
        ++missing;
    }
}

const Exports* exports = nullptr;

// Prints one call and its result after whatever the call echoed, and whether
// it left a last error (the two ways of reading it must agree; the message
// itself holds the system's wording, which differs between platforms).
void report(const std::string& call, std::int32_t result) {
    std::printf("\n%s = %d", call.c_str(), static_cast<int>(result));
    if (exports->lastErrorVB != nullptr && exports->lastError != nullptr) {
        char buffer[1024];
        const std::int32_t length = exports->lastErrorVB(buffer, sizeof buffer);
        const std::string c = exports->lastError();
        const bool agree = static_cast<std::size_t>(length) == c.size() && c.compare(0, std::string::npos, buffer) == 0;
        std::printf(length > 0 ? ", failed%s" : "%s", agree ? "" : " (the two last-error calls disagree)");
    }
    std::printf("\n");
    std::fflush(stdout);
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// A printed page: three text lines of blocky glyphs, a gray (non-ink) smudge,
// a glyph touching the last column and a width that needs row padding.
std::vector<std::string> printedRows() {
    return {
        ".....................................",
        "..##..#.#...###...........##.....#..#",
        "..##..###....#....3377....##.....####",
        "..#...#.#...###...........#......#..#",
        ".....................................",
        ".....................................",
        ".#.#.##..#.....#####..#..............",
        ".###.#.#.##....#...#..##........5....",
        ".#.#.##..#.#...#####..#.#............",
        ".....................................",
        "........##########.......#.#.#.#.#.##",
        ".....................................",
    };
}

// A noisy page from a fixed linear congruential sequence: bands of rows with
// scattered ink, gray flecks everywhere.
std::vector<std::uint8_t> noisyPage(std::int32_t width, std::int32_t height) {
    std::uint32_t state = 20240611u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    std::vector<std::uint8_t> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t c = 0; c < width; ++c) {
            bool band = (r / 7) % 2 == 1;
            std::uint32_t roll = next();
            std::uint8_t v = band && roll < 70 ? 0 : roll < 200 ? 255 : static_cast<std::uint8_t>(roll);
            values[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] = v;
        }
    return values;
}

// Writes the pages; returns their names, the missing one included.
std::vector<std::string> writePages() {
    writeFile("printed.bmp", drawnFile(printedRows()));
    writeFile("topdown.bmp", drawnFile(printedRows(), /*topDown=*/true));
    writeFile("noisy.bmp", grayFile(83, 61, noisyPage(83, 61)));
    writeFile("blank.bmp", drawnFile({".........", ".........", "........."}));
    auto headerOnly = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    put32(headerOnly, kWidth, 640);
    put32(headerOnly, kHeight, 480);
    writeFile("header-only.bmp", headerOnly);
    writeFile("not-a-bitmap.bmp", {'n', 'o', 't', ' ', 'B', 'M', 'P', '\n'});
    return {"printed.bmp", "topdown.bmp", "noisy.bmp", "blank.bmp", "header-only.bmp", "not-a-bitmap.bmp",
            "missing.bmp"};
}

void callEverything(const Exports& x, const std::string& page) {
    const std::string stem = page.substr(0, page.find('.'));
    const char* p = page.c_str();
    const std::string arg = inQuotes(page);
    if (x.height) report("HeightVB(" + arg + ")", x.height(p));
    if (x.width) report("WidthVB(" + arg + ")", x.width(p));
    if (x.lineCount) report("linecountVB(" + arg + ")", x.lineCount(p));
    if (x.charCount) report("charCountVB(" + arg + ")", x.charCount(p));
    if (x.segmentLinesCdecl) {
        std::string prefix = stem + "-lines-";
        report("segmentLines(" + arg + ", " + inQuotes(prefix) + ")", x.segmentLinesCdecl(p, prefix.c_str()));
    }
    if (x.segmentLinesStdcall) {
        std::string prefix = stem + "-vb-";
        report("segmentLinesVB(" + arg + ", " + inQuotes(prefix) + ")", x.segmentLinesStdcall(p, prefix.c_str()));
    }
    if (x.segmentImage) {
        std::string prefix = "pages/" + stem + "-";
        report("segmentImageVB(" + arg + ", " + inQuotes(prefix) + ")", x.segmentImage(p, prefix.c_str()));
    }
    if (x.segmentCharacters) {
        std::string prefix = stem + "-chars-";
        report("segmentCharactersVB(" + arg + ", 7, " + inQuotes(prefix) + ")",
               x.segmentCharacters(p, 7, prefix.c_str()));
        for (std::int32_t line = 0; line < 3; ++line) {
            std::string linePath = stem + "-lines-Line_" + std::to_string(line) + ".bmp";
            std::string linePrefix = stem + "-l" + std::to_string(line) + "-";
            report("segmentCharactersVB(" + inQuotes(linePath) + ", " + std::to_string(line) + ", " +
                       inQuotes(linePrefix) + ")",
                   x.segmentCharacters(linePath.c_str(), line, linePrefix.c_str()));
        }
    }
    if (x.gaussianFilter) {
        struct Kernel {
            std::int32_t a, b;
            double sigma;
        };
        for (Kernel k : {Kernel{3, 3, 1.0}, Kernel{5, 1, 0.7}, Kernel{1, 7, 2.5}, Kernel{9, 9, 4.0}}) {
            char args[64];
            std::snprintf(args, sizeof args, "%d, %d, %.17g", k.a, k.b, k.sigma);
            std::string prefix = stem + "-g" + std::to_string(k.a) + "x" + std::to_string(k.b) + "-";
            report("GaussianFilterVB(" + arg + ", " + args + ", " + inQuotes(prefix) + ")",
                   x.gaussianFilter(p, k.a, k.b, k.sigma, prefix.c_str()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Byte for byte as on Linux: no newline translation on standard output and
    // standard error, which the library shares with this program through the
    // C runtime.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc > 1 && std::string(argv[1]) == "--pages") {
        writePages();
        return 0;
    }
    const char* name = argc > 1 ? argv[1] : kDefaultLibrary;
    void* library = openLibrary(name);
    if (library == nullptr) {
        std::fprintf(stderr, "brenvik_host: cannot load %s\n", name);
        return 100;
    }
    Exports x;
    int missing = 0;
    resolve(library, "GaussianFilterVB", x.gaussianFilter, missing);
    resolve(library, "HeightVB", x.height, missing);
    resolve(library, "WidthVB", x.width, missing);
    resolve(library, "charCountVB", x.charCount, missing);
    resolve(library, "linecountVB", x.lineCount, missing);
    resolve(library, "segmentCharactersVB", x.segmentCharacters, missing);
    resolve(library, "segmentImageVB", x.segmentImage, missing);
    resolve(library, "segmentLinesVB", x.segmentLinesStdcall, missing);
    resolve(library, "segmentLines", x.segmentLinesCdecl, missing);
    resolve(library, "BrenvikLastErrorVB", x.lastErrorVB, missing);
    resolve(library, "brenvik_last_error", x.lastError, missing);
    resolve(library, "BrenvikVersionVB", x.version, missing);
    exports = &x;
    if (x.version) report("BrenvikVersionVB()", x.version());

    std::filesystem::create_directory("pages");
    for (const std::string& page : writePages()) callEverything(x, page);

    // An empty prefix names the current directory.
    if (x.segmentLinesStdcall) report("segmentLinesVB(\"printed.bmp\", \"\")", x.segmentLinesStdcall("printed.bmp", ""));
    return missing;
}
