/*
 * Builds pages from image files, file bytes, decoded images or raw pixels, and works out what
 * callers ask of them on first use. Every way of making a page ends with a view_ over pixels,
 * either held in owned_ or borrowed from the caller; robust pages and packed 1-bit pages build
 * their pixels in view() instead. The cuts and the glyphs are each computed once under
 * std::call_once, so threads that ask at the same moment share one result. robust() and gaussian()
 * return new pages that keep this page's source and file time.
 */
#include "api/page.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "bitmap/file_handle.h"
#include "filter/gaussian_filter.h"
#include "image/image_reader.h"
#include "layout/page_words.h"
#include "segmentation/segmentation.h"

namespace brenvik {
// A top-down page stores its height as a negative number, as a bitmap file does. The zeroed
// resolution fields pass through pieceHeader unchanged, so the page has no resolution.
BitmapHeader rawPageHeader(std::int32_t width, std::int32_t height, bool topDown) {
    BitmapHeader header{};
    header.bfType = kSignature;
    header.biPlanes = 1;
    header.biBitCount = 24;
    return pieceHeader(header, width, topDown ? -height : height);
}

std::unique_ptr<Page> Page::fromImage(BitmapImage image) {
    std::unique_ptr<Page> page(new Page);
    page->header_ = image.header;
    page->owned_ = std::move(image.pixels);
    // The stride equals the width because decoded pixels are packed at one byte each. When the ink
    // was read packed, this vector is empty, and view() fills it on first use.
    page->view_ = {page->owned_.data(), image.width, image.height, static_cast<std::size_t>(image.width)};
    page->width_ = image.width;
    page->height_ = image.height;
    return page;
}

std::unique_ptr<Page> Page::fromDecoded(DecodedPage decoded) {
    std::unique_ptr<Page> page = fromImage(std::move(decoded.image));
    page->luminance_ = std::move(decoded.luminance);
    page->ink_ = std::move(decoded.ink);
    page->source_ = decoded.source;
    return page;
}

namespace {

// A page reads 1-bit pages packed: its cuts need no more.
ReadOptions packing(ReadOptions options) {
    options.packOneBit = true;
    return options;
}

}  // namespace

std::unique_ptr<Page> Page::fromFile(const std::string& path, const ReadOptions& options) {
    std::unique_ptr<Page> page = fromDecoded(readPage(path, packing(options)));
    // The file was just read, so its time is there to be had; should it not
    // be, the page counts as one made in memory.
    std::error_code failed;
    // The error_code overload keeps a failed lookup from throwing. In that case fileTime_ stays 0.
    const auto changed = std::filesystem::last_write_time(path, failed);
    if (!failed) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(changed));
        // The time is floored to whole seconds, and a time before the epoch becomes 0, the value
        // an in-memory page has.
        page->fileTime_ = std::max<std::int64_t>(0, seconds.time_since_epoch().count());
    }
    return page;
}

std::unique_ptr<Page> Page::fromBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                      const ReadOptions& options) {
    return fromDecoded(readPageBytes(bytes, name, packing(options)));
}

std::unique_ptr<Page> Page::fromBitmapBytes(std::span<const std::uint8_t> bytes, std::string_view name) {
    return fromImage(readBitmapBytes(bytes, name));
}

std::unique_ptr<Page> Page::fromPixels(const void* pixels, std::int32_t width, std::int32_t height,
                                       std::ptrdiff_t stride, PixelFormat format, bool topDown, bool borrow) {
    const std::string name = "pixels";
    auto refuse = [&](const std::string& why) { throw Error(ErrorKind::argument, name + ": " + why); };
    if (width < 0 || height < 0)
        refuse("negative size " + std::to_string(width) + " x " + std::to_string(height));
    // For bgr24 only the first byte of each pixel, the blue one, is kept, but a row still spans
    // three bytes per pixel.
    const std::int64_t bytesPerPixel = format == PixelFormat::bgr24 ? 3 : 1;
    const std::int64_t rowBytes = std::int64_t{width} * bytesPerPixel;
    const bool empty = width == 0 || height == 0;
    if (!empty && pixels == nullptr) refuse("no pixels given for " + std::to_string(width) + " x " + std::to_string(height));
    // A stride shorter than one row would make rows overlap. For example, a gray page 100 wide is
    // refused with stride 80 or -80, but -100 passes. A single row never steps by the stride, so
    // it is not checked.
    if (!empty && height > 1 && (stride < rowBytes && stride > -rowBytes))
        refuse("stride " + std::to_string(stride) + " is shorter than a row of " + std::to_string(rowBytes) + " bytes");
    // The same limits as a page read from a file: it must be writable as one.
    if (std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) > 0x7FFFFFFFu)
        refuse("pixel count overflows: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    checkedBitmapSize(name, ErrorKind::argument, width, height);

    std::unique_ptr<Page> page(new Page);
    page->header_ = rawPageHeader(width, height, topDown);
    // A page with either side 0 becomes 0 x 0 with a null view, while its header keeps the size it
    // was given.
    page->width_ = empty ? 0 : width;
    page->height_ = empty ? 0 : height;
    if (empty) {
        page->view_ = {nullptr, 0, 0, 0};
        return page;
    }
    const auto* first = static_cast<const std::uint8_t*>(pixels);
    // Only here is the caller's memory used as it stands. A PixelView's stride is unsigned and its
    // pixels are one byte each, so a negative stride or bgr24 data is copied instead.
    if (borrow && format == PixelFormat::gray8 && stride > 0) {
        page->view_ = {first, width, height, static_cast<std::size_t>(stride)};
        return page;
    }
    const std::size_t count = checkedPixelBytes(name, ErrorKind::memory, width, height);
    page->owned_.resize(count);
    std::uint8_t* out = page->owned_.data();
    // Rows are copied in their memory order, so stored order, and with it topDown, is unchanged.
    // The copy is packed, with its stride equal to the width.
    for (std::int32_t r = 0; r < height; ++r, out += width) {
        const std::uint8_t* in = first + static_cast<std::ptrdiff_t>(r) * stride;
        if (format == PixelFormat::gray8) {
            std::memcpy(out, in, static_cast<std::size_t>(width));
        } else {
            for (std::int32_t c = 0; c < width; ++c) out[c] = in[3 * static_cast<std::ptrdiff_t>(c)];
        }
    }
    page->view_ = {page->owned_.data(), width, height, static_cast<std::size_t>(width)};
    return page;
}

PixelView Page::view() const {
    // A page with neither robust cuts nor ink had view_ set when it was made, so it skips the once
    // flag.
    if (robust_ != nullptr || ink_ != nullptr)
        std::call_once(pixelsOnce_, [this] {
            if (robust_ != nullptr) {
                owned_ = cleanedPage(*robust_).pixels;
            } else {
                owned_.resize(checkedPixelBytes("page", ErrorKind::memory, width_, height_));
                spreadInk(*ink_, owned_.data());
            }
            view_ = {owned_.data(), width_, height_, static_cast<std::size_t>(width_)};
        });
    return view_;
}

void Page::makeCuts() const {
    std::call_once(cutsOnce_, [this] {
        if (robust_ == nullptr) {
            // An exact page is cut on its packed ink when it has any, and otherwise on view_,
            // which such a page set when it was made.
            layout_ = ink_ != nullptr ? pageLayout(*ink_) : pageLayout(view_);
            for (const LineLayout& line : layout_) {
                // Stored row r of a bottom-up page is row height - 1 - r from the top.
                const std::int32_t top = topDown() ? line.rows.start : height_ - line.rows.end;
                boxes_.push_back({0, top, width_, top + (line.rows.end - line.rows.start)});
            }
            // An exact page is a single block covering the whole page, so every line belongs to
            // block 0.
            blocks_.assign(layout_.size(), 0);
            return;
        }
        for (const RobustLine& line : robust_->lines) {
            layout_.push_back({line.rows, line.characters});
            boxes_.push_back(line.box);
            blocks_.push_back(line.block);
        }
    });
}

const std::vector<LineLayout>& Page::layout() const {
    makeCuts();
    return layout_;
}

const std::vector<PageBox>& Page::lineBoxes() const {
    makeCuts();
    return boxes_;
}

const std::vector<std::int32_t>& Page::lineBlocks() const {
    makeCuts();
    return blocks_;
}

const std::vector<LineGlyphs>& Page::glyphs() const {
    std::call_once(glyphsOnce_, [this] { glyphs_ = pageGlyphs(*this); });
    return glyphs_;
}

std::vector<PageBox> Page::blocks() const {
    if (robust_ != nullptr) return robust_->blocks;
    return {PageBox{0, 0, width_, height_}};
}

std::unique_ptr<Page> Page::robust(const RobustOptions& options) const {
    // A colour page is cut by its luminance: a highlighter's colour is paper,
    // dark blue ink is ink.
    PixelView pixels = view();
    // The luminance plane has the same order and packed width as the pixels, so only the pointer
    // changes. A gray page has no plane and is cut on its pixel values.
    if (!luminance_.empty()) pixels.pixels = luminance_.data();
    auto cuts = std::make_unique<const RobustLayout>(robustLayout(pixels, header_, options));
    std::unique_ptr<Page> page(new Page);
    page->header_ = cuts->header;
    page->width_ = width_;
    page->height_ = height_;
    // The new page owns no pixels. Its view() makes them from these cuts on first use.
    page->robust_ = std::move(cuts);
    page->source_ = source_;
    page->fileTime_ = fileTime_;
    return page;
}

std::int32_t Page::writePieces(std::string_view prefix) const {
    if (robust_ != nullptr) return writeRobustPieces(*robust_, prefix, Echo::None);
    // The cuts once, for the pieces and whatever else asks the page for them.
    return segmentImage(header_, view(), layout(), prefix, Echo::None);
}

std::unique_ptr<Page> Page::gaussian(std::int32_t a, std::int32_t b, double sigma) const {
    // The filtered page is an ordinary exact page made by fromImage, so it carries no luminance,
    // ink or robust cuts.
    auto page = fromImage(filterImage(header_, view(), a, b, sigma));
    page->source_ = source_;
    page->fileTime_ = fileTime_;
    return page;
}

void Page::writeBitmap(const std::string& path) const {
    std::vector<std::uint8_t> buffer;
    // Passing the header's own width and signed height to pieceHeader keeps the page's resolution
    // and stored order. The other fields are set as written files have them.
    writeBitmapFile(path, pieceHeader(header_, header_.biWidth, header_.biHeight), view(), buffer);
}

}  // namespace brenvik
