// The exported functions: each translates its C arguments and calls the
// operation behind it.
#include "brenvik.h"

#include <string>

#include "library/size_queries.h"
#include "segmentation/profiles.h"

namespace {

// A null pointer names no file.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

extern "C" {

BRENVIK_API int32_t BRENVIK_VB HeightVB(const char* path) { return brenvik::getHeight(text(path)); }

BRENVIK_API int32_t BRENVIK_VB WidthVB(const char* path) { return brenvik::getWidth(text(path)); }

BRENVIK_API int32_t BRENVIK_VB charCountVB(const char* linePath) { return brenvik::charCount(text(linePath)); }

BRENVIK_API int32_t BRENVIK_VB linecountVB(const char* page) { return brenvik::lineCount(text(page)); }

}  // extern "C"
