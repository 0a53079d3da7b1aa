// Outcomes of operations that throw, as values a test can compare.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "bitmap/bitmap.h"
#include "common/error.h"

namespace testing_support {

// The message of the Error that `work` throws, "" when it throws none.
template <class Work>
std::string errorOf(Work&& work) {
    try {
        std::forward<Work>(work)();
        return {};
    } catch (const brenvik::Error& e) {
        return e.message();
    }
}

// A read page, or the reader's message.
struct ReadOutcome {
    brenvik::BitmapImage image;
    std::string error;
    bool ok() const { return error.empty(); }
};

inline ReadOutcome tryReadBitmap(const std::string& path) {
    ReadOutcome outcome;
    outcome.error = errorOf([&] { outcome.image = brenvik::readBitmap(path); });
    return outcome;
}

inline ReadOutcome tryReadBitmap(std::FILE* stream, std::string_view name) {
    ReadOutcome outcome;
    outcome.error = errorOf([&] { outcome.image = brenvik::readBitmap(stream, name); });
    return outcome;
}

}  // namespace testing_support
