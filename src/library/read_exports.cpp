// The in-memory API's exports for pages of every image form: read with a page
// choice, a resolution and a pixel limit; a file's page count; a page's
// resolution and its place in its file.
#include <cstdint>
#include <memory>
#include <string>

#include "api/page.h"
#include "brenvik.h"
#include "common/error.h"
#include "library/page_handle.h"

namespace {

using namespace brenvik::exports::shell;

// Gathers one read's choices. The page index and dpi pass through unchecked here, for the reader
// to judge.
brenvik::ReadOptions readOptions(int32_t pageIndex, double dpi, int64_t maxPixels) {
    brenvik::ReadOptions options;
    options.page = pageIndex;
    options.dpi = dpi;
    // Any negative limit selects the library default (-1 gives kDefaultMaxPixels), while zero and
    // positive limits are kept as given.
    options.maxPixels = maxPixels < 0 ? brenvik::kDefaultMaxPixels : static_cast<std::uint64_t>(maxPixels);
    return options;
}

std::span<const std::uint8_t> byteSpan(const void* bytes, size_t size) {
    // A null pointer gives an empty span whatever the size.
    return {static_cast<const std::uint8_t*>(bytes), bytes == nullptr ? 0 : size};
}

}  // namespace

// Stops the build if the public header's default ever differs from the library's constant.
static_assert(BRENVIK_DEFAULT_MAX_PIXELS == brenvik::kDefaultMaxPixels);

extern "C" {

// The same read as brenvik_page_from_file but with the three read choices. A null path becomes an
// empty string.
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_read_file(const char* path, int32_t pageIndex, double dpi,
                                                               int64_t max_pixels) {
    return guarded<brenvik_page*>(nullptr, path, [&] {
        return handle(Page::fromFile(text(path), readOptions(pageIndex, dpi, max_pixels)));
    });
}

BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_read_bytes(const void* bytes, size_t size, int32_t pageIndex,
                                                                double dpi, int64_t max_pixels) {
    return guarded<brenvik_page*>(nullptr, "bytes", [&] {
        return handle(Page::fromBytes(byteSpan(bytes, size), "bytes", readOptions(pageIndex, dpi, max_pixels)));
    });
}

// Answers -1 on any failure, which a real page count never equals.
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_count(const char* path) {
    return guarded(-1, path, [&] { return brenvik::countPages(text(path)); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_count_bytes(const void* bytes, size_t size) {
    return guarded(-1, "bytes", [&] { return brenvik::countPageBytes(byteSpan(bytes, size), "bytes"); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_resolution(const brenvik_page* p, double* dpi_x, double* dpi_y) {
    return guarded(-1, "", [&] {
        const brenvik::PageSource& source = page(p).source();
        if (dpi_x != nullptr) *dpi_x = source.dpiX;
        if (dpi_y != nullptr) *dpi_y = source.dpiY;
        // The answer tells where dpi_x and dpi_y came from, and any other source maps to NONE.
        switch (source.resolutionSource) {
            case brenvik::ResolutionSource::file: return BRENVIK_RESOLUTION_FILE;
            case brenvik::ResolutionSource::option: return BRENVIK_RESOLUTION_OPTION;
            default: return BRENVIK_RESOLUTION_NONE;
        }
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_number(const brenvik_page* p, int32_t* count) {
    return guarded(-1, "", [&] {
        const brenvik::PageSource& source = page(p).source();
        if (count != nullptr) *count = source.pageCount;
        // Answers the page's index in its file, and optionally the file's page count through
        // count.
        return source.pageIndex;
    });
}

}  // extern "C"
