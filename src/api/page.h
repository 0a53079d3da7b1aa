// A page in memory, as the in-memory API hands it out: read from a file or
// from bitmap bytes, or made from raw pixels (held or borrowed); its cuts,
// computed once; its pieces written under a prefix; the Gaussian filter on it;
// the page cut in robust mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/page_source.h"
#include "layout/glyph_boxes.h"
#include "bitmap/bitmap.h"
#include "image/image_reader.h"
#include "robust/page_box.h"
#include "robust/robust.h"
#include "segmentation/layout.h"

namespace brenvik {

enum class PixelFormat {
    gray8,  // one byte per pixel: the pixel's value
    bgr24,  // three bytes per pixel, blue first: the value is the blue byte
};

class Page {
public:
    // Reads a page of an image file of any form image_reader.h reads, once.
    static std::unique_ptr<Page> fromFile(const std::string& path, const ReadOptions& options = {});
    // The same for an image file's bytes held in memory.
    static std::unique_ptr<Page> fromBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                           const ReadOptions& options = {});
    // A page decoded from an image file.
    static std::unique_ptr<Page> fromDecoded(DecodedPage decoded);
    // Reads bitmap bytes held in memory; `name` names them in messages.
    static std::unique_ptr<Page> fromBitmapBytes(std::span<const std::uint8_t> bytes, std::string_view name);
    // Rows of raw pixels, the first row at `pixels`, the next `stride` bytes
    // further on (negative: rows run backwards in memory). Memory order is
    // stored order: with `topDown` the first row is the top of the picture,
    // without it the bottom, as in a bitmap file. With `borrow`, gray pixels
    // at a positive stride are used where they are, and must outlive the
    // page; anything else is copied.
    static std::unique_ptr<Page> fromPixels(const void* pixels, std::int32_t width, std::int32_t height,
                                            std::ptrdiff_t stride, PixelFormat format, bool topDown, bool borrow);
    // A page made of an image read or computed elsewhere.
    static std::unique_ptr<Page> fromImage(BitmapImage image);

    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    bool topDown() const { return header_.biHeight < 0; }
    const BitmapHeader& header() const { return header_; }
    // Its resolution and its place in its file. Pages made from it (robust,
    // filtered) keep them. Set it before the page is shared between threads.
    const PageSource& source() const { return source_; }
    void setSource(const PageSource& source) { source_ = source; }
    // When its file was last changed, in seconds since 1970-01-01 UTC: the
    // time a layout gives as its own, so that writing it again gives the same
    // bytes. 0 for a page made in memory. Pages made from it keep it.
    std::int64_t fileTime() const { return fileTime_; }
    // The pixels, in stored order. A robust page, and a 1-bit page read with
    // its ink packed, make them on first use.
    PixelView view() const;
    // A 1-bit page's packed ink, which its cuts and characters are found on;
    // null for other pages.
    const InkPlane* ink() const { return ink_.get(); }

    // The cuts: lines, each with its characters. Computed on first use; safe
    // to ask from several threads at once. The lines of an exact page come in
    // stored row order and span the page's width; those of a robust page come
    // in reading order, and a line's character columns count from the left
    // of its box.
    const std::vector<LineLayout>& layout() const;
    // Each line's box in picture coordinates (rows from the top as
    // displayed) and its block, in the order of layout().
    const std::vector<PageBox>& lineBoxes() const;
    const std::vector<std::int32_t>& lineBlocks() const;
    // The text blocks: a robust page's, in reading order; the whole page for
    // an exact one.
    std::vector<PageBox> blocks() const;

    // Every line's characters with their rows, and its words
    // (layout/page_words.h), in the order of layout(). Worked out on first
    // use; safe to ask from several threads at once.
    const std::vector<LineGlyphs>& glyphs() const;

    // The page cut in robust mode: a page whose pixels are this page
    // cleaned and levelled (bilevel, the same size and stored order) and
    // whose cuts are the robust ones. Throws an argument Error for options
    // out of range.
    std::unique_ptr<Page> robust(const RobustOptions& options = {}) const;
    // The robust cuts and what they found (the skew, the rules), or null for
    // a page cut in exact mode.
    const RobustLayout* robustCuts() const { return robust_.get(); }

    // Writes the line and character files (no echo): for an exact page as a
    // whole-page segmentation of its file writes them, for a robust one as
    // writeRobustPieces does. Returns the last line's index.
    std::int32_t writePieces(std::string_view prefix) const;

    // The page filtered and thresholded by the Gaussian filter.
    std::unique_ptr<Page> gaussian(std::int32_t a, std::int32_t b, double sigma) const;

    // Writes the page as a gray 24-bit bitmap file.
    void writeBitmap(const std::string& path) const;

private:
    Page() = default;
    void makeCuts() const;

    BitmapHeader header_{};
    PageSource source_{};
    std::int64_t fileTime_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::unique_ptr<const RobustLayout> robust_;
    std::vector<std::uint8_t> luminance_;     // a colour page's luminance, which the robust mode reads
    std::shared_ptr<const InkPlane> ink_;     // a 1-bit page's ink, packed
    mutable std::once_flag pixelsOnce_;       // a robust or packed page's pixels, made from its bits
    mutable std::vector<std::uint8_t> owned_;
    mutable PixelView view_{};
    mutable std::once_flag cutsOnce_;
    mutable std::vector<LineLayout> layout_;
    mutable std::vector<PageBox> boxes_;
    mutable std::vector<std::int32_t> blocks_;
    mutable std::once_flag glyphsOnce_;
    mutable std::vector<LineGlyphs> glyphs_;
};

// The header a page of raw pixels gets: a 24-bit bitmap of that size, no
// resolution given.
BitmapHeader rawPageHeader(std::int32_t width, std::int32_t height, bool topDown);

}  // namespace brenvik
