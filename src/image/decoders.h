// The decoders of image_reader.h, one per form, each reading bytes in memory.
// Each throws an input Error naming `name` and the problem.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/image_reader.h"

namespace brenvik {

DecodedPage decodePnm(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options);

// The formats read through Debian's libraries; builds without them (the
// Windows cross builds) read BMP and PNM only.
#if BRENVIK_HAVE_IMAGE_LIBRARIES
DecodedPage decodePng(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options);
DecodedPage decodeJpeg(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options);
// A TIFF held in memory, or, with empty `bytes`, the file at `path`, read as
// it is needed.
DecodedPage decodeTiff(std::span<const std::uint8_t> bytes, const std::string& path, std::string_view name,
                       const ReadOptions& options);
std::int32_t countTiffPages(std::span<const std::uint8_t> bytes, const std::string& path, std::string_view name);
#endif

}  // namespace brenvik
