// The exports of words, glyphs and layouts: each shell translates its
// arguments, runs the work through `guarded` and answers its documented
// failure value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "api/page.h"
#include "brenvik.h"
#include "common/error.h"
#include "layout/layout.h"
#include "layout/page_words.h"
#include "overlay/overlay.h"

namespace {

using brenvik::guarded;

// A null handle throws an argument error, which guarded turns into the function's failure value
// and the thread's last error. Otherwise the handle is the Page object itself.
const brenvik::Page& pageOf(const brenvik_page* p) {
    if (p == nullptr) throw brenvik::Error(brenvik::ErrorKind::argument, "no page (a null handle)");
    return *reinterpret_cast<const brenvik::Page*>(p);
}

// Any value other than the four format constants throws an argument error that names the number.
brenvik::LayoutFormat formatOf(int32_t format) {
    switch (format) {
    case BRENVIK_LAYOUT_PAGE_XML: return brenvik::LayoutFormat::pageXml;
    case BRENVIK_LAYOUT_ALTO: return brenvik::LayoutFormat::alto;
    case BRENVIK_LAYOUT_HOCR: return brenvik::LayoutFormat::hocr;
    case BRENVIK_LAYOUT_TSV: return brenvik::LayoutFormat::tsv;
    default: throw brenvik::Error(brenvik::ErrorKind::argument, "no layout format " + std::to_string(format));
    }
}

// A layout's text, kept in the room it was written into.
brenvik::LayoutText layoutOf(const brenvik::Page& page, int32_t format, const char* imageName) {
    // Only one format is asked for, so the single text is at the front. A null image name is
    // written as empty.
    return std::move(
        brenvik::layoutTexts(page, page.glyphs(), {formatOf(format)}, imageName != nullptr ? imageName : "").front());
}

}  // namespace

extern "C" {

// Returns the page's total glyph count but fills at most `capacity` boxes. With null boxes or a
// negative capacity nothing is written, which lets a first call learn the count. Example: 5 glyphs
// and capacity 2 write two boxes and return 5.
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_glyph_boxes(const brenvik_page* p, brenvik_box* boxes, int32_t capacity) {
    return guarded(-1, "", [&] {
        const std::size_t room = boxes == nullptr || capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
        std::size_t total = 0;
        for (const brenvik::LineGlyphs& line : pageOf(p).glyphs()) {
            for (const brenvik::PageBox& c : line.characters) {
                if (total < room) boxes[total] = {c.left, c.top, c.right, c.bottom};
                ++total;
            }
        }
        return static_cast<int32_t>(total);
    });
}

// Each word's {first, end} are character indices within its line. When `firsts` is given, it
// receives each line's first word index in the flat list and then the total, one entry per line
// plus one, regardless of capacity.
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_word_runs(const brenvik_page* p, brenvik_run* words, int32_t* firsts,
                                                         int32_t capacity) {
    return guarded(-1, "", [&] {
        const std::size_t room = words == nullptr || capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
        std::size_t total = 0;
        for (const brenvik::LineGlyphs& line : pageOf(p).glyphs()) {
            if (firsts != nullptr) *firsts++ = static_cast<int32_t>(total);
            for (const brenvik::WordBox& w : line.words) {
                if (total < room) words[total] = {w.first, w.end};
                ++total;
            }
        }
        if (firsts != nullptr) *firsts = static_cast<int32_t>(total);
        return static_cast<int32_t>(total);
    });
}

// Returns the full text length without the terminator, and copies at most capacity − 1 bytes
// followed by a NUL. Capacity 10 with a 25-byte text writes 9 bytes and returns 25, so a result ≥
// capacity means the copy was cut short.
BRENVIK_API int64_t BRENVIK_CDECL brenvik_page_layout(const brenvik_page* p, int32_t format, const char* image_name,
                                                      char* buffer, int64_t capacity) {
    return guarded<int64_t>(-1, "", [&] {
        const brenvik::Page& page = pageOf(p);
        const brenvik::LayoutText layout = layoutOf(page, format, image_name);
        const std::string_view text = layout.view();
        if (buffer != nullptr && capacity > 0) {
            const auto room = static_cast<std::uint64_t>(capacity - 1);
            const std::size_t n = room < text.size() ? static_cast<std::size_t>(room) : text.size();
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return static_cast<int64_t>(text.size());
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_layout(const brenvik_page* p, int32_t format,
                                                            const char* image_name, const char* path) {
    // The path is made a string before guarded, so that guarded gets the file name for its report;
    // a null path is taken as empty.
    const std::string file = path != nullptr ? path : "";
    return guarded(-1, file, [&] {
        if (file.empty()) throw brenvik::Error(brenvik::ErrorKind::argument, "no file to write the layout to");
        const brenvik::Page& page = pageOf(p);
        brenvik::writeLayoutFile(file, layoutOf(page, format, image_name).view());
        return 0;
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_overlay(const brenvik_page* p, const char* path) {
    const std::string file = path != nullptr ? path : "";
    return guarded(-1, file, [&] {
        if (file.empty()) throw brenvik::Error(brenvik::ErrorKind::argument, "no file to write the overlay to");
        const brenvik::Page& page = pageOf(p);
        // Without PNG support, only names ending in .bmp are accepted, and this is checked before
        // anything is written.
        if (!brenvik::pngAvailable() && !brenvik::endsWithBmp(file))
            throw brenvik::Error(brenvik::ErrorKind::output,
                                 file + ": cannot write a PNG overlay: this build writes BMP overlays only "
                                        "(a name ending in .bmp)");
        brenvik::writeOverlay(file, page);
        return 0;
    });
}

}  // extern "C"
