// Pages read from image files of every form a scanner, a phone or an archive
// writes: BMP, PNG, JPEG, TIFF (several pages in one file) and PNM, told apart
// by their first bytes, never by the file's name.
//
// Every form becomes the page model of bitmap.h: one byte per pixel in the
// stored order of a bottom-up bitmap (row 0 is the bottom row as displayed),
// so that a page gives the same pieces and cuts whatever file holds it. The
// value rules (README, "Reading pages"):
//   - gray samples of 1, 2 and 4 bits are scaled to 8 bits (v * 255 / max);
//   - 1-bit pages are 0 for ink and 255 for paper whatever their photometric;
//   - 16-bit samples become (v * 255 + 32767) / 65535, the nearest 8-bit value;
//   - transparency is composed over white paper: (c * a + 255 * (255 - a) + 127) / 255;
//   - a colour pixel's value is its blue component, as for a colour bitmap;
//     colour pages also keep their luminance, (299 R + 587 G + 114 B + 500) / 1000
//     (Rec. 601 weights), which the robust mode reads instead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/page_source.h"
#include "bitmap/bitmap.h"
#include "bitmap/file_handle.h"
#include "bitmap/ink_plane.h"

namespace brenvik {

enum class ImageFormat { bmp, png, jpeg, tiff, pnm, unknown };

// The form the first bytes of a file announce (at least 8 are looked at when
// there are as many).
ImageFormat sniffImageFormat(std::span<const std::uint8_t> head);
const char* imageFormatName(ImageFormat format);

// The most pixels a page may have unless the caller says otherwise: an A0
// sheet scanned at 600 dpi (about 560 million) fits; a decompression bomb of a
// few kilobytes that claims more is refused before its memory is taken.
inline constexpr std::uint64_t kDefaultMaxPixels = 600'000'000;

struct ReadOptions {
    std::int32_t page = 0;                      // which page of the file, counted from 0
    double dpi = 0;                             // > 0: the resolution, over the file's own
    std::uint64_t maxPixels = kDefaultMaxPixels;  // 0: only the format's own limit (2^31 - 1)
    // Keep a 24-bit bitmap's luminance when it holds a colour (for the robust
    // mode); the other forms keep it always, their decoding costs far more.
    bool bitmapLuminance = true;
    // A 1-bit page (BMP, PBM, TIFF) may come as its packed ink
    // (DecodedPage::ink) instead of pixels, for a caller that reads either.
    bool packOneBit = false;
};

struct DecodedPage {
    BitmapImage image;               // each pixel's value as bitmap.h describes it
    std::vector<std::uint8_t> luminance;  // a colour page's luminance in the same order; empty for gray pages
    // With ReadOptions::packOneBit, a 1-bit page's ink; the image's pixels are
    // then empty (its header, width and height are set).
    std::shared_ptr<const InkPlane> ink;
    PageSource source;
};

// Reads page `options.page` of a file, or of bytes in memory (`name` names
// them in messages). Throws an input Error naming the file and the problem
// for anything that cannot be read (for bytes of none of the forms this build
// reads, a message that says so and lists them); an argument Error for a page
// beyond the file's pages or options out of range.
DecodedPage readPage(const std::string& path, const ReadOptions& options = {});
DecodedPage readPageBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                          const ReadOptions& options = {});

// The number of pages a file holds (1 for every form but TIFF).
std::int32_t countPages(const std::string& path);
std::int32_t countPageBytes(std::span<const std::uint8_t> bytes, std::string_view name);

// A read-only stream over bytes in memory (a temporary file where the C
// library offers no memory streams), and a bitmap read from such bytes.
FileHandle memoryStream(std::span<const std::uint8_t> bytes, std::string_view name);
BitmapImage readBitmapBytes(std::span<const std::uint8_t> bytes, std::string_view name, bool luminance = false,
                            InkPlane* packed = nullptr);

}  // namespace brenvik
