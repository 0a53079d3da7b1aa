// The pieces of text the layout writers are made of: numbers as C's printf
// writes them in the "C" locale, and strings escaped for XML.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brenvik::layout {

// A text written piece by piece into room taken beforehand (grown when it
// runs out): a layout is hundreds of thousands of short pieces, and copying
// each straight into place is what keeps writing one cheap.
class Sink {
public:
    explicit Sink(std::size_t room) : text_(room, '\0'), at_(text_.data()), end_(at_ + room) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    template <std::size_t N>
    void operator+=(const char (&literal)[N]) {
        room(N - 1);
        std::memcpy(at_, literal, N - 1);  // a copy of known size, made in place
        at_ += N - 1;
    }
    // A whole number in decimal.
    void number(std::int64_t value) {
        room(kNumberRoom);
        at_ = digits(at_, value);
    }
    // Points "x,y x,y ...", of anything with whole-number members x and y;
    // room taken once for them all.
    template <typename P>
    void points(const P* list, std::size_t count) {
        room(count * (2 * kNumberRoom + 2));
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0) *at_++ = ' ';
            at_ = digits(at_, list[k].x);
            *at_++ = ',';
            at_ = digits(at_, list[k].y);
        }
    }
    void operator+=(std::string_view text) { put(text.data(), text.size()); }
    void operator+=(char c) {
        room(1);
        *at_++ = c;
    }
    void append(std::size_t count, char c) {
        room(count);
        std::memset(at_, c, count);
        at_ += count;
    }
    void append(std::string_view text) { put(text.data(), text.size()); }
    // The text written; the sink is empty afterwards.
    std::string take() {
        text_.resize(static_cast<std::size_t>(at_ - text_.data()));
        at_ = end_ = nullptr;
        return std::move(text_);
    }

private:
    // 0 to 9999, what nearly every coordinate and index is, without the
    // general conversion's count of digits.
    static char* smallNumber(char* at, unsigned value) {
        if (value >= 1000) *at++ = static_cast<char>('0' + value / 1000);
        if (value >= 100) *at++ = static_cast<char>('0' + value / 100 % 10);
        if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
        *at++ = static_cast<char>('0' + value % 10);
        return at;
    }
    // The most a whole number takes: 20 bytes with its sign.
    static constexpr std::size_t kNumberRoom = 24;
    // A whole number's digits at `at`, which has room for them.
    static char* digits(char* at, std::int64_t value) {
        if (value >= 0 && value < 10000) return smallNumber(at, static_cast<unsigned>(value));
        return std::to_chars(at, at + kNumberRoom, value).ptr;
    }
    void put(const char* bytes, std::size_t count) {
        room(count);
        std::memcpy(at_, bytes, count);
        at_ += count;
    }
    void room(std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) < count) grow(count);
    }
    void grow(std::size_t count);

    std::string text_;
    char* at_;
    char* end_;
};

inline void appendInt(Sink& out, std::int64_t value) { out.number(value); }
void appendInt(std::string& out, std::int64_t value);
// With `decimals` digits after the point.
void appendFixed(Sink& out, double value, int decimals);
// Text escaped for XML character data and attribute values in double
// quotes; bytes that are not UTF-8, and characters XML 1.0 does not allow,
// become U+FFFD.
void appendEscaped(Sink& out, std::string_view text);
// A time in seconds since 1970-01-01 UTC as an XML Schema dateTime,
// "2026-12-14T05:02:43Z".
std::string utcTimestamp(std::int64_t secondsSince1970);
// "Brenvik <version>", the software that wrote a layout.
std::string softwareName();

}  // namespace brenvik::layout
