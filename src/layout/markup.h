// The pieces of text the layout writers are made of: numbers as C's printf
// writes them in the "C" locale, and strings escaped for XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::layout {

void appendInt(std::string& out, std::int64_t value);
// With `decimals` digits after the point.
void appendFixed(std::string& out, double value, int decimals);
// Text escaped for XML character data and attribute values in double
// quotes; bytes that are not UTF-8, and characters XML 1.0 does not allow,
// become U+FFFD.
void appendEscaped(std::string& out, std::string_view text);
// The time now in UTC as an XML Schema dateTime, "2026-12-14T05:02:43Z".
std::string utcTimestamp();
// "Brenvik <version>", the software that wrote a layout.
std::string softwareName();

}  // namespace brenvik::layout
