// Every export on an arbitrary page, as a host calls them, the filter with
// small kernels. The page is written to a scratch directory; the writing
// exports put their files into it. Beyond not crashing: the size queries
// answer the header, the counts agree with what the reader makes of the page,
// every file the library writes is a bitmap that reads back, the whole page
// writes what the line and character segmentations write, and the filter's
// file holds the literal filter loop's pixels.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bitmap/bitmap.h"
#include "brenvik.h"
#include "filter/gaussian_filter.h"
#include "fuzz_support.h"
#include "support/outcome.h"

namespace {

namespace fs = std::filesystem;
using namespace brenvik;
using namespace fuzzing;
using namespace testing_support;

fs::path scratch;

std::uint32_t field32(const std::uint8_t* data, std::size_t at) {
    return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
           std::uint32_t{data[at + 3]} << 24;
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

using Files = std::map<std::string, std::vector<std::uint8_t>>;

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
    }
    return bytes;
}

// The files in the scratch folder `name`, each of which must read back as a
// bitmap; the folder is emptied.
Files takeWritten(const std::string& name) {
    Files files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch / name, ec)) {
        std::vector<std::uint8_t> bytes = bytesOf(entry.path());
        check(readBytes(bytes, "written").ok(), "every written file reads back");
        files[entry.path().filename().string()] = std::move(bytes);
        fs::remove(entry.path(), ec);
    }
    return files;
}

std::string lineName(std::int32_t k) { return "Line_" + std::to_string(k) + ".bmp"; }
std::string charName(std::int32_t k, std::int32_t j) {
    return "line " + std::to_string(k) + "_ char" + std::to_string(j) + ".bmp";
}

// A line file holds a run of inked rows at the page's width and orientation.
void checkLine(const BitmapImage& page, const std::vector<std::uint8_t>& file) {
    const ReadOutcome line = readBytes(file, "line");
    check(line.ok() && line.image.width == page.width && line.image.topDown() == page.topDown(),
          "a line keeps the page's width and orientation");
    for (std::int32_t r = 0; r < line.image.height; ++r) {
        const std::uint8_t* row = line.image.view().row(r);
        check(std::find(row, row + line.image.width, std::uint8_t{0}) != row + line.image.width,
              "every row of a line holds ink");
    }
}

// A character file is a multiple of 4 wide, as tall as its line, and ends in
// at least one white column.
void checkCharacter(const BitmapImage& line, const std::vector<std::uint8_t>& file) {
    const ReadOutcome character = readBytes(file, "character");
    const BitmapImage& c = character.image;
    check(character.ok() && c.width % 4 == 0 && c.width > 0 && c.height == line.height,
          "a character is a multiple of 4 wide and as tall as its line");
    for (std::int32_t r = 0; r < c.height; ++r) check(c.view().row(r)[c.width - 1] == 255, "a white last column");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (fs::temp_directory_path() / "brenvik-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp");
    scratch = dir;
    for (const char* folder : {"L", "V", "C", "I", "J", "G"}) fs::create_directory(scratch / folder);
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = (scratch / "page.bmp").string();
    {
        std::FILE* f = std::fopen(page.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("writing the page");
    }
    // A header of one of the format's info header sizes, all present; the
    // 12-byte OS/2 header has 16-bit width and height.
    const std::uint32_t info = size >= 18 ? field32(data, 14) : 0;
    const bool knownInfo = info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 ||
                           info == 108 || info == 124;
    const bool header = size >= 18 && data[0] == 'B' && data[1] == 'M' && knownInfo && size >= 14 + info;
    auto sizeField = [&](std::size_t at32, std::size_t at16) {
        if (!header) return std::int32_t{0};
        return info == 12 ? static_cast<std::int32_t>(data[at16] | data[at16 + 1] << 8)
                          : static_cast<std::int32_t>(field32(data, at32));
    };
    // Every call leaves the thread's last error set exactly when it failed,
    // naming the page when the page was the problem.
    const std::string named = "'" + page + "': ";
    auto failedOnPage = [&] {
        char buffer[16];
        const std::string message = brenvik_last_error();
        return !message.empty() && message.rfind(named, 0) == 0 &&
               BrenvikLastErrorVB(buffer, sizeof buffer) == static_cast<std::int32_t>(message.size());
    };
    auto succeeded = [] { return brenvik_last_error()[0] == '\0' && BrenvikLastErrorVB(nullptr, 0) == 0; };
    check(HeightVB(page.c_str()) == sizeField(22, 20), "HeightVB");
    check(header ? succeeded() : failedOnPage(), "HeightVB's last error");
    check(WidthVB(page.c_str()) == sizeField(18, 18), "WidthVB");
    check(BrenvikVersionVB() == BRENVIK_VERSION_NUMBER && (header ? succeeded() : failedOnPage()),
          "the version query leaves the last error alone");

    const ReadOutcome read = tryReadBitmap(page);
    if (read.ok() && read.image.pixels.size() > kLargestPageWorked) return 0;
    const std::int32_t lines = linecountVB(page.c_str());
    check(read.ok() ? succeeded() : failedOnPage(), "linecountVB's last error");
    const std::int32_t characters = charCountVB(page.c_str());
    check(read.ok() ? succeeded() : failedOnPage(), "charCountVB's last error");
    const std::int32_t done = read.ok() ? 1 : 0;
    if (!read.ok()) {
        check(lines == -1 && characters == 0, "a refused page counts as empty");
    } else {
        // Runs are separated by at least one empty row or column.
        check(lines >= -1 && lines <= (read.image.height - 1) / 2, "line count within the height");
        check(characters >= 0 && characters <= read.image.width / 2, "character count within the width");
    }

    // Parameters from bytes the reader never looks at (bfReserved1 and 2).
    const std::int32_t lineIndex = size > 6 ? static_cast<std::int8_t>(data[6]) : 0;
    auto prefix = [](const char* folder) { return (scratch / folder / "").string(); };

    check(segmentLines(page.c_str(), prefix("L").c_str()) == lines, "segmentLines returns the line count");
    check(segmentLinesVB(page.c_str(), prefix("V").c_str()) == done, "segmentLinesVB returns 1, or 0 for a refused page");
    check(read.ok() ? succeeded() : failedOnPage(), "segmentLinesVB's last error");
    const Files lineFiles = takeWritten("L");
    check(lineFiles == takeWritten("V"), "segmentLinesVB writes what segmentLines writes");
    check(lineFiles.size() == static_cast<std::size_t>(lines + 1), "one file per line");
    for (std::int32_t k = 0; k <= lines; ++k) {
        auto file = lineFiles.find(lineName(k));
        check(file != lineFiles.end(), "lines are numbered from 0");
        checkLine(read.image, file->second);
    }

    check(segmentCharactersVB(page.c_str(), lineIndex, prefix("C").c_str()) == done,
          "segmentCharactersVB returns 1, or 0 for a refused page");
    const Files characterFiles = takeWritten("C");
    check(characterFiles.size() == static_cast<std::size_t>(characters), "one file per character");
    for (std::int32_t j = 0; j < characters; ++j) {
        auto file = characterFiles.find(charName(lineIndex, j));
        check(file != characterFiles.end(), "characters are numbered from 0");
        checkCharacter(read.image, file->second);
    }

    // The whole page: the line files of segmentLines, each followed by the
    // character files that segmentCharactersVB writes for that line file.
    check(segmentImageVB(page.c_str(), prefix("I").c_str()) == done, "segmentImageVB returns 1, or 0 for a refused page");
    for (std::int32_t k = 0; k <= lines; ++k)
        segmentCharactersVB((prefix("I") + lineName(k)).c_str(), k, prefix("J").c_str());
    Files expected = takeWritten("J");
    expected.insert(lineFiles.begin(), lineFiles.end());
    const Files whole = takeWritten("I");
    check(whole == expected, "the whole page writes the lines and the characters of each line file");

    // The in-memory API on the same bytes: a page exactly when the file reads,
    // cuts that match the files, and the same files from its own writer and
    // from its pixels borrowed.
    brenvik_page* fromBytes = brenvik_page_from_bmp(data, size);
    check((fromBytes != nullptr) == read.ok() && (read.ok() ? succeeded() : !std::string(brenvik_last_error()).empty()),
          "a page from bytes exactly when the file reads");
    if (fromBytes != nullptr) {
        check(brenvik_page_lines(fromBytes, nullptr, 0) == lines + 1, "the API's lines are the line files");
        for (std::int32_t k = 0; k <= lines; ++k) {
            brenvik_run rows{};
            check(brenvik_page_lines(fromBytes, &rows, 1) == lines + 1, "lines copied up to the capacity");
            const std::int32_t count = brenvik_page_characters(fromBytes, k, nullptr, 0);
            std::int32_t files = 0;
            while (whole.count(charName(k, files)) != 0) ++files;
            check(count == files, "the API's characters are the character files");
        }
        check(brenvik_page_characters(fromBytes, lines + 1, nullptr, 0) == -1, "no line past the last");
        check(brenvik_page_write_pieces(fromBytes, prefix("I").c_str()) == lines + 1 && takeWritten("I") == whole,
              "the page's writer writes the whole page's files");
        const BitmapImage& image = read.image;
        brenvik_page* borrowed =
            brenvik_page_from_pixels(image.pixels.data(), image.width, image.height, image.width, BRENVIK_GRAY8,
                                     (image.topDown() ? BRENVIK_TOP_DOWN : 0u) | BRENVIK_BORROW);
        check(borrowed != nullptr && brenvik_page_lines(borrowed, nullptr, 0) == lines + 1,
              "the page's pixels borrowed give the same lines");
        brenvik_page_free(borrowed);
        brenvik_page_free(fromBytes);
    }

    // The filter writes its one file exactly when page and kernel are usable:
    // the literal loop's pixels under the page's header.
    const FilterParameters p = filterParameters(data, size);
    check(GaussianFilterVB(page.c_str(), p.a, p.b, p.sigma, prefix("G").c_str()) == (p.usable() ? done : 0),
          "GaussianFilterVB returns 1 when it wrote its file, else 0");
    const Files filtered = takeWritten("G");
    if (!read.ok() || !p.usable()) {
        check(filtered.empty(), "nothing filtered from a refused page or kernel");
    } else {
        const BitmapImage& image = read.image;
        std::vector<std::uint8_t> pixels(image.pixels.size());
        filterLiteral(image, gaussianKernel(p.a, p.b, p.sigma), pixels.data());
        std::vector<std::uint8_t> file;
        encodeBitmap(pieceHeader(image.header, image.header.biWidth, image.header.biHeight),
                     {pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width)}, file);
        check(filtered.size() == 1 && filtered.begin()->first == "OutGauss.bmp" && filtered.begin()->second == file,
              "the filter writes the literal loop's pixels under the page's header");
    }
    return 0;
}
