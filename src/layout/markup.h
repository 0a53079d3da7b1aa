// The pieces of text the layout writers are made of: numbers as C's printf
// writes them in the "C" locale, and strings escaped for XML.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "layout/layout_text.h"

namespace brenvik::layout {

// "00" to "99": two digits at a time, half the divisions of one at a time.
inline constexpr char kDigitPairs[201] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// A text written piece by piece into room taken beforehand (grown when it
// runs out): a layout is hundreds of thousands of short pieces, and copying
// each straight into place is what keeps writing one cheap. The room is not
// cleared first: every byte handed on is one that was written.
class Sink {
public:
    explicit Sink(std::size_t room)
        : text_(std::make_unique_for_overwrite<char[]>(room)), at_(text_.get()), end_(at_ + room) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    template <std::size_t N>
    void operator+=(const char (&literal)[N]) {
        room(N - 1);
        std::memcpy(at_, literal, N - 1);  // a copy of known size, made in place
        at_ += N - 1;
    }
    // Pieces one after the other, room taken once for them all: string
    // literals, characters, strings and whole numbers (in decimal).
    template <typename... Pieces>
    void write(const Pieces&... pieces) {
        room((most(pieces) + ...));
        char* at = at_;
        ((at = place(at, pieces)), ...);
        at_ = at;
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
    // A box's corners as points, "left,top right,top right,bottom
    // left,bottom", as the points of an outline that is its box: each of
    // the four numbers made once.
    void corners(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
        if (!isSmall(left) || !isSmall(top) || !isSmall(right) || !isSmall(bottom)) {
            const struct {
                std::int32_t x, y;
            } list[] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
            points(list, 4);
            return;
        }
        room(8 * 4 + 7);  // eight numbers of four digits at most, seven separators
        const SmallNumber l = small(static_cast<unsigned>(left)), t = small(static_cast<unsigned>(top));
        const SmallNumber r = small(static_cast<unsigned>(right)), b = small(static_cast<unsigned>(bottom));
        at_ = place(at_, l);
        *at_++ = ',';
        at_ = place(at_, t);
        *at_++ = ' ';
        at_ = place(at_, r);
        *at_++ = ',';
        at_ = place(at_, t);
        *at_++ = ' ';
        at_ = place(at_, r);
        *at_++ = ',';
        at_ = place(at_, b);
        *at_++ = ' ';
        at_ = place(at_, l);
        *at_++ = ',';
        at_ = place(at_, b);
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
    LayoutText take() {
        const auto size = static_cast<std::size_t>(at_ - text_.get());
        at_ = end_ = nullptr;
        return LayoutText(std::move(text_), size);
    }

private:
    // 0 to 9999, what nearly every coordinate and index is: its four digits
    // made at once and as many of them kept as it has, without a branch on
    // their count (a page's coordinates have three or four digits in no
    // order a branch could foresee).
    struct SmallNumber {
        std::uint32_t bytes;  // the digits in the order they lie in memory, padded to four
        unsigned count;
    };
    static SmallNumber small(unsigned value) {
        std::uint16_t high = 0, low = 0;
        std::memcpy(&high, kDigitPairs + 2 * (value / 100), 2);
        std::memcpy(&low, kDigitPairs + 2 * (value % 100), 2);
        const unsigned count = 1 + unsigned{value >= 10} + unsigned{value >= 100} + unsigned{value >= 1000};
        // The leading zeros shifted out.
        if constexpr (std::endian::native == std::endian::little)
            return {(high | std::uint32_t{low} << 16) >> (8 * (4 - count)), count};
        else
            return {(std::uint32_t{high} << 16 | low) << (8 * (4 - count)), count};
    }
    static bool isSmall(std::int64_t value) { return value >= 0 && value < 10000; }
    // Takes 4 bytes of room.
    static char* place(char* at, SmallNumber number) {
        std::memcpy(at, &number.bytes, 4);
        return at + number.count;
    }
    // The most bytes a piece of write() takes, and the piece put in place.
    template <std::size_t N>
    static constexpr std::size_t most(const char (&)[N]) {
        return N - 1;
    }
    static constexpr std::size_t most(char) { return 1; }
    static std::size_t most(std::string_view text) { return text.size(); }
    template <std::integral T>
    static constexpr std::size_t most(T) {
        return kNumberRoom;
    }
    template <std::size_t N>
    static char* place(char* at, const char (&literal)[N]) {
        std::memcpy(at, literal, N - 1);
        return at + (N - 1);
    }
    static char* place(char* at, char c) {
        *at = c;
        return at + 1;
    }
    static char* place(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    template <std::integral T>
    static char* place(char* at, T value) {
        return digits(at, static_cast<std::int64_t>(value));
    }
    // The most a whole number takes: 20 bytes with its sign.
    static constexpr std::size_t kNumberRoom = 24;
    // Any other whole number.
    static char* largeNumber(char* at, std::int64_t value);
    // A whole number's digits at `at`, which has room for them.
    static char* digits(char* at, std::int64_t value) {
        if (isSmall(value)) return place(at, small(static_cast<unsigned>(value)));
        return largeNumber(at, value);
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

    std::unique_ptr<char[]> text_;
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
