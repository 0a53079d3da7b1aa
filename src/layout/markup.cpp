/*
 * Helpers shared by the writers: Sink's growth and its path for wide numbers, number formatting,
 * XML escaping, and the timestamp and software-name strings. appendEscaped walks the text with
 * validSequence, which accepts only the UTF-8 sequences XML 1.0 allows. Accepted sequences are
 * copied, with the five markup characters and tab, newline and carriage return written as
 * references. kReplacement is written in place of each byte that starts no allowed sequence.
 */
#include "layout/markup.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "brenvik.h"

namespace brenvik::layout {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at `text[i]` that XML 1.0 allows, 0 when
// there is none.
std::size_t validSequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // ASCII control characters other than tab, newline and carriage return are not allowed in XML
    // 1.0, so they get 0.
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The lead byte's high bits give the length and its low bits the first bits of the code. A
    // stray continuation byte (0x80..0xBF) or a byte of 0xF8 and above falls through to the final
    // else.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected instead of being read past the end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), codes past 0x10FFFF, surrogates,
    // and the FFFE and FFFF that XML 1.0 excludes.
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

}  // namespace

void Sink::grow(std::size_t count) {
    const auto used = static_cast<std::size_t>(at_ - text_.get());
    // Takes the larger of double the current room and used + count + 4096, so a long run of
    // appends reallocates only a few times. Only the used bytes are copied, and the new room is
    // left uninitialised.
    const std::size_t size = std::max(2 * static_cast<std::size_t>(end_ - text_.get()), used + count + 4096);
    std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(larger.get(), text_.get(), used);
    text_ = std::move(larger);
    at_ = text_.get() + used;
    end_ = text_.get() + size;
}

// Writes the decimal digits at `at` and returns their end; kNumberRoom bytes must be free there.
char* Sink::largeNumber(char* at, std::int64_t value) { return std::to_chars(at, at + kNumberRoom, value).ptr; }

void appendInt(std::string& out, std::int64_t value) {
    // Holds any int64 with its sign; the longest needs 20 characters.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void appendFixed(Sink& out, double value, int decimals) {
    // A fixed-notation double can need over 300 digits (1e308 has 309), and to_chars fails if the
    // buffer is too small.
    char digits[400];
    const char* end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
    out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void appendEscaped(Sink& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = validSequence(text, i);
        if (length == 0) {
            out += kReplacement;
            // Only the one bad byte is replaced, so the next byte gets its own chance to start a
            // valid sequence.
            ++i;
            continue;
        }
        if (length == 1) {
            switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Written as references so that XML attribute-value normalisation does not turn them
            // into spaces.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += text[i];
            }
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
}

std::string utcTimestamp(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds now{seconds{secondsSince1970}};
    // Flooring to days keeps a negative time on the right day, since the time of day always stays
    // within 0..86399 seconds.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{now - day};
    std::string out;
    // Zero-pads month, day and time fields to two digits; the year is written unpadded.
    auto two = [&](std::int64_t v) {
        if (v < 10) out += '0';
        appendInt(out, v);
    };
    appendInt(out, static_cast<int>(date.year()));
    out += '-';
    two(static_cast<unsigned>(date.month()));
    out += '-';
    two(static_cast<unsigned>(date.day()));
    out += 'T';
    two(time.hours().count());
    out += ':';
    two(time.minutes().count());
    out += ':';
    two(time.seconds().count());
    out += 'Z';
    return out;
}

std::string softwareName() {
    std::string out = "Brenvik ";
    appendInt(out, BRENVIK_VERSION_MAJOR);
    out += '.';
    appendInt(out, BRENVIK_VERSION_MINOR);
    out += '.';
    appendInt(out, BRENVIK_VERSION_PATCH);
    return out;
}

}  // namespace brenvik::layout
