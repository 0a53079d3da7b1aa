// The image-size queries: read the header only.
#pragma once

#include <cstdint>
#include <string>

namespace brenvik {

// The header's biHeight / biWidth as stored; 0 (and a message on standard
// error) when the file holds no bitmap header.
std::int32_t getHeight(const std::string& path);
std::int32_t getWidth(const std::string& path);

}  // namespace brenvik
