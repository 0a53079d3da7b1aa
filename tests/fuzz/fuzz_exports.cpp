// Every export on an arbitrary page, as a host calls them. The page is
// written to a scratch directory; the writing exports put their files into it.
// Beyond not crashing: the size queries answer the header, the counts agree
// with what the reader makes of the page, and every file the library writes
// is a bitmap that reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bitmap/bitmap.h"
#include "brenvik.h"

namespace {

namespace fs = std::filesystem;
using namespace brenvik;

fs::path scratch;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

std::uint32_t field32(const std::uint8_t* data, std::size_t at) {
    return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
           std::uint32_t{data[at + 3]} << 24;
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

// Every file the exports wrote reads back as a bitmap; then they are removed.
void checkOutputs(const std::string& page) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch)) {
        if (entry.path() == page) continue;
        if (!readBitmap(entry.path().string()).ok()) fail("a written file reads back");
        fs::remove(entry.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (fs::temp_directory_path() / "brenvik-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp");
    scratch = dir;
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = (scratch / "page.bmp").string();
    {
        std::FILE* f = std::fopen(page.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("writing the page");
    }
    const bool header = size >= kHeaderBytes && data[0] == 'B' && data[1] == 'M' && field32(data, 14) >= 40;
    check(HeightVB(page.c_str()) == (header ? static_cast<std::int32_t>(field32(data, 22)) : 0), "HeightVB");
    check(WidthVB(page.c_str()) == (header ? static_cast<std::int32_t>(field32(data, 18)) : 0), "WidthVB");

    const BitmapRead read = readBitmap(page);
    const std::int32_t lines = linecountVB(page.c_str());
    const std::int32_t characters = charCountVB(page.c_str());
    if (!read.ok()) {
        check(lines == -1 && characters == 0, "a refused page counts as empty");
    } else {
        // Runs are separated by at least one empty row or column.
        check(lines >= -1 && lines <= (read.image.height - 1) / 2, "line count within the height");
        check(characters >= 0 && characters <= read.image.width / 2, "character count within the width");
    }

    checkOutputs(page);
    return 0;
}
