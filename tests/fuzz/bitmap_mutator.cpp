// A mutator that knows the 54-byte bitmap header (its edge values include the
// info header sizes, bit counts, compressions and bit masks of every form). Byte-level mutation needs
// minutes to hit a width, height or pixel offset that matters; setting one
// header field (or width and height together) to an edge value, or cutting the
// file short at a boundary, reaches the reader's size arithmetic in seconds.
// Every other mutation is libFuzzer's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t kHeader = 54;
constexpr std::size_t kOffBits = 10, kInfoSize = 14, kWidth = 18, kHeight = 22, kBitCount = 28;

struct Field {
    std::size_t offset;
    std::size_t bytes;
};
// bfType, bfSize, bfOffBits, biSize, biWidth, biHeight, biPlanes, biBitCount,
// biCompression, biSizeImage, biClrUsed, and the red, green and blue masks
// (after a 40-byte info header, or in a longer one).
constexpr Field kFields[] = {{0, 2},  {2, 4},  {10, 4}, {14, 4}, {18, 4}, {22, 4}, {26, 2},
                             {28, 2}, {30, 4}, {34, 4}, {46, 4}, {54, 4}, {58, 4}, {62, 4}};

using Rng = std::minstd_rand;

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store(std::uint8_t* p, std::size_t bytes, std::uint64_t v) {
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <std::size_t N>
std::int64_t pick(Rng& rng, const std::int64_t (&values)[N]) {
    return values[rng() % N];
}

std::int64_t anyOf(Rng& rng, std::initializer_list<std::int64_t> values) {
    return *(values.begin() + rng() % values.size());
}

// Bytes of one padded 24-bit row.
std::int64_t stride(std::int64_t width) { return (width * 3 + 3) & ~std::int64_t{3}; }

// Values that sit on an edge of some size computation, or of this file.
std::int64_t edgeValue(Rng& rng, std::size_t size) {
    static constexpr std::int64_t fixed[] = {
        0, 1, 2, 3, 4, 5, -1, -2, -3,
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() + 1,
        std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 1,
        std::int64_t{1} << 30, (std::int64_t{1} << 30) + 1, std::int64_t{1} << 31, 0xFFFFFFFF,
        0x7FFF, 0x8000, 0xFFFF, 0x10000, 46341, 65536, 715827883, 1431655765, 1431655766, 3000000,
        6, 8, 11, 12, 16, 24, 32, 39, 40, 52, 53, 54, 55, 56, 64, 66, 108, 124, 138, 0x4D42, 0x1F, 0xFF, 0x7C00,
        0xF800, 0xFF00, 0xFF0000, 0xFF000000};
    if (rng() % 3 != 0) return pick(rng, fixed);
    const auto n = static_cast<std::int64_t>(size);
    return anyOf(rng, {n, n - 1, n + 1, n - 54, n - 53, n - 55, (n - 54) / 3, (n - 54) / 3 + 1, n * 2});
}

// Width and height together: one of them 0, both huge, or a geometry whose
// pixel data just fits, just overflows or just misses the bytes present.
void setGeometry(Rng& rng, std::uint8_t* data, std::size_t size) {
    std::int64_t w = 0;
    std::int64_t h = 0;
    const std::int64_t offset = load32(data + kOffBits);
    const std::int64_t present = std::max<std::int64_t>(0, static_cast<std::int64_t>(size) - offset);
    switch (rng() % 4) {
        case 0: {  // an empty image that claims a huge other dimension
            const std::int64_t big = edgeValue(rng, size);
            (rng() % 2 != 0 ? h : w) = big;
            break;
        }
        case 1: {  // products that overflow 32 bits, or a row stride that does
            static constexpr std::int64_t pairs[][2] = {
                {65536, 32768}, {46341, 46341}, {0x7FFFFFFF, 1}, {1, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF},
                {0x40000000, 2}, {715827883, 1}, {1431655766, 1}, {1, -0x7FFFFFFF - 1}, {3000000, 2000000},
                {0x7FFFFFFF, -1}, {2, 0x40000000}};
            const auto& p = pairs[rng() % std::size(pairs)];
            w = p[0];
            h = p[1];
            break;
        }
        default: {  // a geometry next to what the file holds
            w = 1 + static_cast<std::int64_t>(rng() % 64);
            const std::int64_t rows = present / stride(w);
            h = rows + anyOf(rng, {0, 0, 1, -1});
            if (rng() % 3 == 0) h = -h;
            break;
        }
    }
    store(data + kWidth, 4, static_cast<std::uint64_t>(w));
    store(data + kHeight, 4, static_cast<std::uint64_t>(h));
}

// A pixel offset at the header's end, the file's end or around them.
void setOffset(Rng& rng, std::uint8_t* data, std::size_t size) {
    const std::int64_t n = static_cast<std::int64_t>(size);
    const std::int64_t infoEnd = 14 + std::int64_t{load32(data + kInfoSize)};
    store(data + kOffBits, 4,
          static_cast<std::uint64_t>(anyOf(rng, {n, n - 1, n + 1, n - 3, n - 4, 54, 53, 55, infoEnd, infoEnd - 1,
                                                 0, 0xFFFFFFFF, 0xFFFFFFCA})));
}

// Keeps a prefix that ends at a boundary that matters, or anywhere.
std::size_t cutShort(Rng& rng, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (rng() % 3 == 0) return rng() % size;
    std::int64_t offset = size >= kHeader ? std::int64_t{load32(data + kOffBits)} : 54;
    const std::int64_t n = static_cast<std::int64_t>(size);
    const std::int64_t at = anyOf(rng, {0, 1, 2, 13, 14, 53, 54, 55, offset - 1, offset, offset + 1, offset + 2,
                                        n - 1, n - 2, n - 3, n - 4});
    return static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, n - 1));
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    Rng rng(seed);
    const unsigned choice = rng() % 10;
    if (choice >= 6) return LLVMFuzzerMutate(data, size, maxSize);
    if (choice == 5) return cutShort(rng, data, size);
    if (size < kHeader) {
        // Too short for a header: give it one, a plain 24-bit one, to mutate next time.
        if (maxSize < kHeader) return LLVMFuzzerMutate(data, size, maxSize);
        std::memset(data + size, 0, kHeader - size);
        data[0] = 'B';
        data[1] = 'M';
        store(data + kOffBits, 4, kHeader);
        store(data + kInfoSize, 4, 40);
        store(data + kBitCount, 2, 24);
        return kHeader;
    }
    switch (choice) {
        case 0:
        case 1: {
            const Field& f = kFields[rng() % std::size(kFields)];
            if (f.offset + f.bytes > size) return LLVMFuzzerMutate(data, size, maxSize);
            store(data + f.offset, f.bytes, static_cast<std::uint64_t>(edgeValue(rng, size)));
            break;
        }
        case 2:
        case 3:
            setGeometry(rng, data, size);
            break;
        default:
            setOffset(rng, data, size);
            break;
    }
    return size;
}
