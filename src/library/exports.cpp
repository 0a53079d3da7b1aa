// The exported functions. Each translates its C arguments, runs the operation
// behind it through `guarded` (which reports any failure and keeps it as the
// thread's last error) and turns the outcome into its documented value.
// Nothing thrown leaves these functions.
#include "brenvik.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/error.h"
#include "filter/gaussian_filter.h"
#include "library/size_queries.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"

namespace {

// A null pointer names no file; as a prefix it is the empty prefix (Visual
// Basic passes an empty string variable as a null pointer).
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

using brenvik::Echo;
using brenvik::guarded;

// The writing functions answer 1 when everything was written, 0 otherwise.
constexpr std::int32_t kDone = 1;
constexpr std::int32_t kFailed = 0;

}  // namespace

extern "C" {

BRENVIK_API int32_t BRENVIK_VB GaussianFilterVB(const char* page, int32_t a, int32_t b, double sigma,
                                                const char* prefix) {
    return guarded(kFailed, page, [&] {
        brenvik::GaussianFilter(text(page), a, b, sigma, text(prefix));
        return kDone;
    });
}

BRENVIK_API int32_t BRENVIK_VB HeightVB(const char* path) {
    return guarded(0, path, [&] { return brenvik::getHeight(text(path)); });
}

BRENVIK_API int32_t BRENVIK_VB WidthVB(const char* path) {
    return guarded(0, path, [&] { return brenvik::getWidth(text(path)); });
}

BRENVIK_API int32_t BRENVIK_VB charCountVB(const char* linePath) {
    return guarded(0, linePath, [&] { return brenvik::charCount(text(linePath)); });
}

BRENVIK_API int32_t BRENVIK_VB linecountVB(const char* page) {
    return guarded(-1, page, [&] { return brenvik::lineCount(text(page)); });
}

BRENVIK_API int32_t BRENVIK_VB segmentCharactersVB(const char* linePath, int32_t lineIndex, const char* prefix) {
    return guarded(kFailed, linePath, [&] {
        brenvik::segmentCharacters(text(linePath), lineIndex, text(prefix));
        return kDone;
    });
}

BRENVIK_API int32_t BRENVIK_VB segmentImageVB(const char* page, const char* prefix) {
    return guarded(kFailed, page, [&] {
        brenvik::segmentImage(text(page), text(prefix), Echo::PathOnly);
        return kDone;
    });
}

BRENVIK_API int32_t BRENVIK_VB segmentLinesVB(const char* page, const char* prefix) {
    return guarded(kFailed, page, [&] {
        brenvik::segmentLines(text(page), text(prefix), Echo::PathAndNewline);
        return kDone;
    });
}

BRENVIK_API int32_t BRENVIK_CDECL segmentLines(const char* page, const char* prefix) {
    return guarded(-1, page, [&] {
        return brenvik::segmentLines(text(page), text(prefix), Echo::PathAndNewline);
    });
}

BRENVIK_API int32_t BRENVIK_VB BrenvikLastErrorVB(char* buffer, int32_t size) {
    const std::string& message = brenvik::lastError();
    if (buffer != nullptr && size > 0) {
        const std::size_t kept = std::min(message.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, message.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<int32_t>(std::min<std::size_t>(message.size(), INT32_MAX));
}

BRENVIK_API const char* BRENVIK_CDECL brenvik_last_error(void) { return brenvik::lastError().c_str(); }

BRENVIK_API int32_t BRENVIK_VB BrenvikVersionVB(void) { return BRENVIK_VERSION_NUMBER; }

}  // extern "C"
