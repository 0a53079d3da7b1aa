// What is known of a page besides its pixels: its resolution and where that
// came from, and its place in a file that holds several pages.
#pragma once

#include <cstdint>

namespace brenvik {

// Where a page's resolution was found.
enum class ResolutionSource {
    none,    // the file gives none and none was asked for
    file,    // the file's own resolution field
    option,  // the caller's choice, over whatever the file says
};

struct PageSource {
    double dpiX = 0;  // dots per inch across the page; 0 where none is known
    double dpiY = 0;  // dots per inch down the page; 0 where none is known
    ResolutionSource resolutionSource = ResolutionSource::none;
    std::int32_t pageIndex = 0;  // the page's place in its file, counted from 0
    std::int32_t pageCount = 1;  // the pages its file holds
};

}  // namespace brenvik
