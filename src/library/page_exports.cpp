// The in-memory API's exports: a page handle and what can be asked of it.
// Each shell translates its arguments, runs the work through `guarded` and
// answers its documented failure value; nothing thrown leaves them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "api/page.h"
#include "brenvik.h"
#include "common/error.h"
#include "library/page_handle.h"

namespace {

using namespace brenvik::exports::shell;

// Copies up to `capacity` runs; answers how many there are.
int32_t copyRuns(const std::vector<brenvik::RunBounds>& runs, brenvik_run* out, int32_t capacity) {
    // A null buffer or a negative capacity copies nothing but still counts, so a caller can pass
    // null first to learn how many runs to make room for.
    const std::size_t n = out == nullptr || capacity < 0 ? 0 : std::min(runs.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < n; ++i) out[i] = {runs[i].start, runs[i].end};
    // The answer is the full count, not the number copied. For example, 5 runs with capacity 3
    // copy 3 and answer 5, so an answer above capacity means the buffer was too small.
    return static_cast<int32_t>(runs.size());
}

// Copies up to `capacity` boxes; answers how many there are.
int32_t copyBoxes(const std::vector<brenvik::PageBox>& boxes, brenvik_box* out, int32_t capacity) {
    // Works as copyRuns does: a null buffer or a negative capacity copies no box, and the answer
    // is always the full count.
    const std::size_t n = out == nullptr || capacity < 0 ? 0 : std::min(boxes.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < n; ++i) out[i] = {boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom};
    return static_cast<int32_t>(boxes.size());
}

// Turns the caller's options into library options, and a null pointer gives the defaults. Each
// flag switches off a step that is on by default.
brenvik::RobustOptions robustOptions(const brenvik_robust_options* given) {
    brenvik::RobustOptions options;
    if (given == nullptr) return options;
    constexpr uint32_t known = BRENVIK_ROBUST_KEEP_SHADOWS | BRENVIK_ROBUST_KEEP_RULES | BRENVIK_ROBUST_ONE_COLUMN |
                               BRENVIK_ROBUST_KEEP_FRAGMENTS;
    // Any bit outside the four known flags is refused, not ignored, and the message names the
    // leftover bits, so the call answers its failure value.
    if ((given->flags & ~known) != 0)
        throw brenvik::Error(brenvik::ErrorKind::argument,
                             "robust segmentation: unknown flags " + std::to_string(given->flags & ~known));
    // The numeric fields are passed on unchecked here, so any range check happens inside the
    // robust step.
    options.threshold = given->threshold;
    options.moteArea = given->mote_area;
    options.maxSkewDegrees = given->max_skew_degrees;
    // The flags are inverted: a set KEEP_SHADOWS bit makes clearEdgeShadows false, and a zero
    // flags word turns on all four steps.
    options.clearEdgeShadows = (given->flags & BRENVIK_ROBUST_KEEP_SHADOWS) == 0;
    options.removeRules = (given->flags & BRENVIK_ROBUST_KEEP_RULES) == 0;
    options.splitColumns = (given->flags & BRENVIK_ROBUST_ONE_COLUMN) == 0;
    options.mergeFragments = (given->flags & BRENVIK_ROBUST_KEEP_FRAGMENTS) == 0;
    return options;
}

}  // namespace

extern "C" {

// A null path becomes an empty string before it reaches Page::fromFile, so the failure comes from
// the reader and the answer is null.
BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_file(const char* path) {
    // The handle takes the page out of its unique_ptr, and the caller owns it until
    // brenvik_page_free.
    return guarded<brenvik_page*>(nullptr, path, [&] { return handle(Page::fromFile(text(path))); });
}

BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_bmp(const void* bytes, size_t size) {
    return guarded<brenvik_page*>(nullptr, "bytes", [&] {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        // A null pointer gives an empty span whatever size says, so a stray size never turns a
        // null pointer into a read.
        return handle(Page::fromBitmapBytes({first, bytes == nullptr ? 0 : size}, "bytes"));
    });
}

BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_from_pixels(const void* pixels, int32_t width, int32_t height,
                                                                 ptrdiff_t stride, int32_t format, uint32_t flags) {
    return guarded<brenvik_page*>(nullptr, "pixels", [&] {
        // The format is checked before any pixel is touched, and only GRAY8 and BGR24 are
        // accepted.
        if (format != BRENVIK_GRAY8 && format != BRENVIK_BGR24)
            throw brenvik::Error(brenvik::ErrorKind::argument, "pixels: unknown pixel format " + std::to_string(format));
        const auto pixelFormat = format == BRENVIK_GRAY8 ? brenvik::PixelFormat::gray8 : brenvik::PixelFormat::bgr24;
        // Only the TOP_DOWN and BORROW bits are read from flags, and any other bit is ignored
        // here, unlike the robust flags.
        return handle(Page::fromPixels(pixels, width, height, stride, pixelFormat, (flags & BRENVIK_TOP_DOWN) != 0,
                                       (flags & BRENVIK_BORROW) != 0));
    });
}

// Not guarded, because a plain delete has nothing to report. It still clears the thread's last
// error, and deleting a null handle does nothing.
BRENVIK_API void BRENVIK_CDECL brenvik_page_free(brenvik_page* p) {
    brenvik::clearLastError();
    delete reinterpret_cast<Page*>(p);
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_width(const brenvik_page* p) {
    // A null handle makes page() throw an argument error, so this answers -1. A real width is
    // never negative, which keeps -1 unambiguous.
    return guarded(-1, "", [&] { return page(p).width(); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_height(const brenvik_page* p) {
    return guarded(-1, "", [&] { return page(p).height(); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_top_down(const brenvik_page* p) {
    // Answers 1 or 0 so that -1 stays free for a null handle.
    return guarded(-1, "", [&] { return page(p).topDown() ? 1 : 0; });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_lines(const brenvik_page* p, brenvik_run* runs, int32_t capacity) {
    // Collects each line's rows bounds into a temporary vector so copyRuns can copy them, and
    // answers the page's line count.
    return guarded(-1, "", [&] {
        const auto& layout = page(p).layout();
        std::vector<brenvik::RunBounds> rows;
        rows.reserve(layout.size());
        for (const auto& line : layout) rows.push_back(line.rows);
        return copyRuns(rows, runs, capacity);
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_characters(const brenvik_page* p, int32_t line, brenvik_run* runs,
                                                          int32_t capacity) {
    return guarded(-1, "", [&] {
        const auto& layout = page(p).layout();
        if (line < 0 || static_cast<std::size_t>(line) >= layout.size())
            throw brenvik::Error(brenvik::ErrorKind::argument, "no line " + std::to_string(line) + " on a page of " +
                                                                   std::to_string(layout.size()) + " lines");
        return copyRuns(layout[static_cast<std::size_t>(line)].characters, runs, capacity);
    });
}

// Flattens every line's characters into one array. firsts gets each line's start index and then
// the total, so it needs one more entry than there are lines, whatever the capacity.
BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_character_runs(const brenvik_page* p, brenvik_run* runs, int32_t* firsts,
                                                              int32_t capacity) {
    return guarded(-1, "", [&] {
        // room is zero when runs is null, so only the count and firsts are filled.
        const std::size_t room = runs == nullptr || capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
        std::size_t total = 0;
        for (const brenvik::LineLayout& line : page(p).layout()) {
            if (firsts != nullptr) *firsts++ = static_cast<int32_t>(total);
            for (const brenvik::RunBounds& c : line.characters) {
                // Characters past room are still counted, so the answer and firsts stay correct
                // when the buffer is short. For example, lines of 3 and 2 characters give firsts
                // 0, 3, 5 and answer 5.
                if (total < room) runs[total] = {c.start, c.end};
                ++total;
            }
        }
        if (firsts != nullptr) *firsts = static_cast<int32_t>(total);
        return static_cast<int32_t>(total);
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_pieces(const brenvik_page* p, const char* prefix) {
    // Answers one more than writePieces' result, while a thrown failure answers -1. A null prefix
    // is passed on as an empty string.
    return guarded(-1, prefix, [&] { return page(p).writePieces(text(prefix)) + 1; });
}

BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_gaussian(const brenvik_page* p, int32_t a, int32_t b,
                                                              double sigma) {
    // The result is a second page with its own handle, so both it and p must be freed. The source
    // page is only read.
    return guarded<brenvik_page*>(nullptr, "", [&] { return handle(page(p).gaussian(a, b, sigma)); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_write_bmp(const brenvik_page* p, const char* path) {
    return guarded(-1, path, [&] {
        // Success answers 0, and a write failure thrown by writeBitmap answers -1.
        page(p).writeBitmap(text(path));
        return 0;
    });
}

BRENVIK_API const uint8_t* BRENVIK_CDECL brenvik_page_pixels(const brenvik_page* p, ptrdiff_t* stride) {
    return guarded<const uint8_t*>(nullptr, "", [&] {
        const brenvik::PixelView view = page(p).view();
        // stride is written only when asked for and only on success, so a null answer leaves it
        // untouched.
        if (stride != nullptr) *stride = static_cast<ptrdiff_t>(view.stride);
        return view.pixels;
    });
}

BRENVIK_API brenvik_page* BRENVIK_CDECL brenvik_page_robust(const brenvik_page* p,
                                                            const brenvik_robust_options* options) {
    // A null options pointer gives the defaults, and unknown flags make the call answer null. The
    // new page is a separate handle to free.
    return guarded<brenvik_page*>(nullptr, "", [&] { return handle(page(p).robust(robustOptions(options))); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_line_boxes(const brenvik_page* p, brenvik_box* boxes, int32_t* blocks,
                                                          int32_t capacity) {
    return guarded(-1, "", [&] {
        const Page& cut = page(p);
        // Boxes and blocks share one capacity. With a null boxes buffer, the count still comes
        // back and blocks is still filled.
        const int32_t count = copyBoxes(cut.lineBoxes(), boxes, capacity);
        if (blocks != nullptr && capacity > 0)
            std::copy_n(cut.lineBlocks().begin(), std::min(count, capacity), blocks);
        return count;
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_blocks(const brenvik_page* p, brenvik_box* boxes, int32_t capacity) {
    return guarded(-1, "", [&] { return copyBoxes(page(p).blocks(), boxes, capacity); });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_rules(const brenvik_page* p, brenvik_box* boxes, int32_t capacity) {
    return guarded(-1, "", [&] {
        const brenvik::RobustLayout* cuts = page(p).robustCuts();
        // A page without robust cuts answers 0 boxes. The temporary empty vector lives until
        // copyBoxes returns.
        return copyBoxes(cuts != nullptr ? cuts->rules : std::vector<brenvik::PageBox>{}, boxes, capacity);
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_skew(const brenvik_page* p, double* angle, double* centre_x,
                                                    double* centre_y) {
    return guarded(-1, "", [&] {
        const Page& cut = page(p);
        const brenvik::RobustLayout* cuts = cut.robustCuts();
        // Without robust cuts, the angle is 0, the centre is the page's middle (a 1000x800 page
        // gives 500, 400) and the answer is 0. With cuts, the answer is 1.
        if (angle != nullptr) *angle = cuts != nullptr ? cuts->angle : 0.0;
        if (centre_x != nullptr) *centre_x = cuts != nullptr ? cuts->centreX : cut.width() / 2.0;
        if (centre_y != nullptr) *centre_y = cuts != nullptr ? cuts->centreY : cut.height() / 2.0;
        return cuts != nullptr ? 1 : 0;
    });
}

// Not guarded, since nothing here throws. Any non-zero value turns messages on, and the previous
// setting is returned so a caller can restore it.
BRENVIK_API int32_t BRENVIK_CDECL brenvik_set_messages(int32_t on) {
    const bool before = brenvik::messagesPrinted();
    brenvik::setMessagesPrinted(on != 0);
    return before ? 1 : 0;
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_figures(const brenvik_page* p, brenvik_box* boxes, int32_t capacity) {
    return guarded(-1, "", [&] {
        const brenvik::RobustLayout* cuts = page(p).robustCuts();
        // Like the rules: a page without robust cuts answers 0 figures.
        return copyBoxes(cuts != nullptr ? cuts->figures : std::vector<brenvik::PageBox>{}, boxes, capacity);
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_skew_evidence(const brenvik_page* p, double* found,
                                                             double* confidence, int32_t* stopped) {
    return guarded(-1, "", [&] {
        const brenvik::RobustLayout* cuts = page(p).robustCuts();
        // Each output is written only when its pointer is given, with zeros when the page has no
        // robust cuts. The answer, 1 or 0, tells which case applies.
        if (found != nullptr) *found = cuts != nullptr ? cuts->skewFound : 0.0;
        if (confidence != nullptr) *confidence = cuts != nullptr ? cuts->skewConfidence : 0.0;
        if (stopped != nullptr) *stopped = cuts != nullptr ? static_cast<int32_t>(cuts->skewStopped) : 0;
        return cuts != nullptr ? 1 : 0;
    });
}

BRENVIK_API int32_t BRENVIK_CDECL brenvik_page_scale(const brenvik_page* p, int32_t* glyph_height, int32_t* mote_area,
                                                     int32_t* from) {
    return guarded(-1, "", [&] {
        const brenvik::RobustLayout* cuts = page(p).robustCuts();
        if (glyph_height != nullptr) *glyph_height = cuts != nullptr ? cuts->glyphHeight : 0;
        if (mote_area != nullptr) *mote_area = cuts != nullptr ? cuts->moteArea : 0;
        // from receives the scale enumerator as its integer value, or 0 without robust cuts.
        if (from != nullptr) *from = cuts != nullptr ? static_cast<int32_t>(cuts->scale) : 0;
        return cuts != nullptr ? 1 : 0;
    });
}

}  // extern "C"
