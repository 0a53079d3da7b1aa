// The image-size queries: read the header only.
#pragma once

#include <cstdint>
#include <string>

namespace brenvik {

// The header's biHeight / biWidth as stored. Throws the reader's input Error
// when the file holds no bitmap header.
std::int32_t getHeight(const std::string& path);
std::int32_t getWidth(const std::string& path);

}  // namespace brenvik
