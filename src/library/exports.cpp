// The exported functions: each translates its C arguments and calls the
// operation behind it.
#include "brenvik.h"

#include <string>

#include "filter/gaussian_filter.h"
#include "library/size_queries.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"

namespace {

// A null pointer names no file; as a prefix it is the empty prefix (Visual
// Basic passes an empty string variable as a null pointer).
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

using brenvik::Echo;

}  // namespace

extern "C" {

BRENVIK_API int32_t BRENVIK_VB GaussianFilterVB(const char* page, int32_t a, int32_t b, double sigma,
                                                const char* prefix) {
    brenvik::GaussianFilter(text(page), a, b, sigma, text(prefix));
    return 1;
}

BRENVIK_API int32_t BRENVIK_VB HeightVB(const char* path) { return brenvik::getHeight(text(path)); }

BRENVIK_API int32_t BRENVIK_VB WidthVB(const char* path) { return brenvik::getWidth(text(path)); }

BRENVIK_API int32_t BRENVIK_VB charCountVB(const char* linePath) { return brenvik::charCount(text(linePath)); }

BRENVIK_API int32_t BRENVIK_VB linecountVB(const char* page) { return brenvik::lineCount(text(page)); }

BRENVIK_API int32_t BRENVIK_VB segmentCharactersVB(const char* linePath, int32_t lineIndex, const char* prefix) {
    brenvik::segmentCharacters(text(linePath), lineIndex, text(prefix));
    return 1;
}

BRENVIK_API int32_t BRENVIK_VB segmentImageVB(const char* page, const char* prefix) {
    brenvik::segmentImage(text(page), text(prefix), Echo::PathOnly);
    return 1;
}

BRENVIK_API int32_t BRENVIK_VB segmentLinesVB(const char* page, const char* prefix) {
    brenvik::segmentLines(text(page), text(prefix), Echo::PathAndNewline);
    return 1;
}

BRENVIK_API int32_t BRENVIK_CDECL segmentLines(const char* page, const char* prefix) {
    return brenvik::segmentLines(text(page), text(prefix), Echo::PathAndNewline);
}

}  // extern "C"
