/*
 * Answers a bitmap file's height or width from its header alone, rereading the header on each
 * call.
 */
#include "library/size_queries.h"

#include "bitmap/bitmap.h"

namespace brenvik {

std::int32_t getHeight(const std::string& path) { return readBitmapHeader(path).biHeight; }

std::int32_t getWidth(const std::string& path) { return readBitmapHeader(path).biWidth; }

}  // namespace brenvik
