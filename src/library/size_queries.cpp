#include "library/size_queries.h"

#include <cstdio>

#include "bitmap/bitmap.h"

namespace brenvik {
namespace {

HeaderRead headerOrReport(const std::string& path) {
    HeaderRead read = readBitmapHeader(path);
    if (!read.ok()) std::fprintf(stderr, "%s\n", read.error.c_str());
    return read;
}

}  // namespace

std::int32_t getHeight(const std::string& path) {
    HeaderRead read = headerOrReport(path);
    return read.ok() ? read.header.biHeight : 0;
}

std::int32_t getWidth(const std::string& path) {
    HeaderRead read = headerOrReport(path);
    return read.ok() ? read.header.biWidth : 0;
}

}  // namespace brenvik
