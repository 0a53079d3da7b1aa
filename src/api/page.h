// A page in memory, as the in-memory API hands it out: read from a file or
// from bitmap bytes, or made from raw pixels (held or borrowed); its cuts,
// computed once; its pieces written under a prefix; the Gaussian filter on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "segmentation/layout.h"

namespace brenvik {

enum class PixelFormat {
    gray8,  // one byte per pixel: the pixel's value
    bgr24,  // three bytes per pixel, blue first: the value is the blue byte
};

class Page {
public:
    // Reads a bitmap file once.
    static std::unique_ptr<Page> fromFile(const std::string& path);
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

    std::int32_t width() const { return view_.width; }
    std::int32_t height() const { return view_.height; }
    bool topDown() const { return header_.biHeight < 0; }
    const BitmapHeader& header() const { return header_; }
    PixelView view() const { return view_; }

    // The cuts: lines in stored row order, each with its characters. Computed
    // on first use; safe to ask from several threads at once.
    const std::vector<LineLayout>& layout() const;

    // Writes the line and character files, as a whole-page segmentation of
    // this page's file writes them (no echo). Returns the last line's index.
    std::int32_t writePieces(std::string_view prefix) const;

    // The page filtered and thresholded by the Gaussian filter.
    std::unique_ptr<Page> gaussian(std::int32_t a, std::int32_t b, double sigma) const;

    // Writes the page as a gray 24-bit bitmap file.
    void writeBitmap(const std::string& path) const;

private:
    Page() = default;
    BitmapHeader header_{};
    std::vector<std::uint8_t> owned_;
    PixelView view_{};
    mutable std::once_flag layoutOnce_;
    mutable std::vector<LineLayout> layout_;
};

// The header a page of raw pixels gets: a 24-bit bitmap of that size, no
// resolution given.
BitmapHeader rawPageHeader(std::int32_t width, std::int32_t height, bool topDown);

}  // namespace brenvik
