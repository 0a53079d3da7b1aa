#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/file_handle.h"
#include "output/atomic_output.h"

// With GCC and Clang on x86, byte shuffles (SSSE3) when the processor has them
// (chosen at run time).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define BRENVIK_WRITER_SSSE3 1
#else
#define BRENVIK_WRITER_SSSE3 0
#endif

namespace brenvik {

BitmapHeader pieceHeader(const BitmapHeader& source, std::int32_t width, std::int32_t height) {
    BitmapHeader header = source;
    header.biWidth = width;
    header.biHeight = height;
    const BitmapSize size = bitmapSize(width, height < 0 ? -std::int64_t{height} : std::int64_t{height});
    // Written files are 24-bit, uncompressed, with a 40-byte info header and no
    // palette, whatever form the source was read from.
    header.bfType = kSignature;
    header.bfReserved1 = 0;
    header.bfReserved2 = 0;
    header.bfOffBits = kHeaderBytes;
    header.biSize = kInfoHeaderBytes;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = 0;
    header.bfSize = static_cast<std::uint32_t>(size.fileBytes);
    header.biSizeImage = static_cast<std::uint32_t>(size.dataBytes);
    header.biClrUsed = 0;
    header.biClrImportant = 0;
    return header;
}

namespace {

// Eight gray pixels at `in` to 24 bytes (three 8-byte words) at `out`.
void tripletsOfEight(const std::uint8_t* in, std::uint8_t* out) {
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    auto x = [v](int i) { return (v >> (8 * i)) & 0xFF; };
    const std::uint64_t w0 = x(0) * 0x010101 | x(1) * 0x010101 << 24 | x(2) * 0x0101 << 48;
    const std::uint64_t w1 = x(2) | x(3) * 0x010101 << 8 | x(4) * 0x010101 << 32 | x(5) << 56;
    const std::uint64_t w2 = x(5) * 0x0101 | x(6) * 0x010101 << 16 | x(7) * 0x010101 << 40;
    std::memcpy(out, &w0, 8);
    std::memcpy(out + 8, &w1, 8);
    std::memcpy(out + 16, &w2, 8);
}

// `count` gray pixels at `in` to three equal bytes each at `out`. Blocks of
// pixels at a time; a row that is not a whole number of blocks ends with a
// block that overlaps the one before it, rewriting the same bytes.
using TripletsFunction = void (*)(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

void tripletsPortable(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (count < 8) {
        for (std::size_t c = 0; c < count; ++c, out += 3) out[0] = out[1] = out[2] = in[c];
        return;
    }
    for (std::size_t c = 0; c + 8 <= count; c += 8) tripletsOfEight(in + c, out + 3 * c);
    if (count % 8 != 0) tripletsOfEight(in + count - 8, out + 3 * (count - 8));
}

#if BRENVIK_WRITER_SSSE3
// Sixteen pixels at `in` to 48 bytes at `out` by three byte shuffles.
__attribute__((target("ssse3"))) void tripletsOfSixteen(const std::uint8_t* in, std::uint8_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    auto* to = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(to, _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5)));
    _mm_storeu_si128(to + 1, _mm_shuffle_epi8(v, _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10)));
    _mm_storeu_si128(to + 2,
                     _mm_shuffle_epi8(v, _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)));
}

__attribute__((target("ssse3"))) void tripletsSsse3(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (count < 16) {
        tripletsPortable(in, count, out);
        return;
    }
    for (std::size_t c = 0; c + 16 <= count; c += 16) tripletsOfSixteen(in + c, out + 3 * c);
    if (count % 16 != 0) tripletsOfSixteen(in + count - 16, out + 3 * (count - 16));
}

TripletsFunction tripletsFunction() {
    static const TripletsFunction chosen = __builtin_cpu_supports("ssse3") ? tripletsSsse3 : tripletsPortable;
    return chosen;
}
#else
TripletsFunction tripletsFunction() { return tripletsPortable; }
#endif

// Writes the header and the rows at `p`, which has room for the file's bytes
// as checkedBitmapSize gives them for `width` columns, and kEncodeSlack bytes
// more: each row of `pixels`, then white up to `width` (at least
// pixels.width) columns, then zeros up to a multiple of 4 bytes.
void encodeTo(const BitmapHeader& header, PixelView pixels, std::int32_t width, std::uint8_t* p) {
    std::memcpy(p, &header, kHeaderBytes);
    p += kHeaderBytes;
    const auto columns = static_cast<std::size_t>(pixels.width);
    const std::size_t white = 3 * (static_cast<std::size_t>(width) - columns);
    const std::size_t stride = static_cast<std::size_t>(rowStride(width));
    const TripletsFunction triplets = tripletsFunction();
    std::uint8_t whiteWord[16], zeros[4] = {};
    std::memset(whiteWord, 255, sizeof whiteWord);
    for (std::int32_t r = 0; r < pixels.height; ++r, p += stride) {
        triplets(pixels.row(r), columns, p);
        for (std::size_t k = 0; k < white; k += sizeof whiteWord) std::memcpy(p + 3 * columns + k, whiteWord, sizeof whiteWord);
        std::memcpy(p + 3 * columns + white, zeros, sizeof zeros);
    }
}

[[noreturn]] void failOutput(const std::string& path, const std::string& problem) {
    throw Error(ErrorKind::output, path + ": " + problem);
}

}  // namespace

void encodeBitmap(const BitmapHeader& header, PixelView pixels, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    const std::size_t size = checkedBitmapSize("bitmap", ErrorKind::output, pixels.width, pixels.height).file();
    out.resize(start + size + kEncodeSlack);
    encodeTo(header, pixels, pixels.width, out.data() + start);
    out.resize(start + size);
}

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, const OutputFolder* in) {
    AtomicOutput file = AtomicOutput::create(path, in);
    errno = 0;
    const bool written = file.write(bytes.data(), bytes.size());
    file.commit(written);
}

void writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                     std::vector<std::uint8_t>& buffer, const OutputFolder* in) {
    writeWidenedBitmapFile(path, header, pixels, pixels.width, buffer, in);
}

void writeWidenedBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                            std::int32_t width, std::vector<std::uint8_t>& buffer, const OutputFolder* in) {
    // A piece wider than its page (a character with its white columns) can
    // outgrow the 32-bit sizes of the header, which would then lie.
    const std::size_t size = checkedBitmapSize(path, ErrorKind::output, width, pixels.height).file();
    if (buffer.size() < size + kEncodeSlack) {
        try {
            buffer.resize(size + kEncodeSlack);
        } catch (const std::bad_alloc&) {
            failOutput(path, "cannot allocate " + std::to_string(size) + " bytes for the file");
        }
    }
    encodeTo(header, pixels, width, buffer.data());
    writeWholeFile(path, {buffer.data(), size}, in);
}

void writeBitmapBands(const std::string& path, const BitmapHeader& header, const RowBands& produce) {
    const std::int32_t width = header.biWidth > 0 ? header.biWidth : 0;
    const std::int64_t rows = header.biHeight < 0 ? -std::int64_t{header.biHeight} : std::int64_t{header.biHeight};
    const std::int32_t height = width > 0 ? static_cast<std::int32_t>(rows) : 0;
    const auto stride = static_cast<std::size_t>(checkedBitmapSize(path, ErrorKind::output, width, height).stride);
    const std::int32_t bandRows =
        height == 0 ? 0
                    : static_cast<std::int32_t>(std::clamp<std::size_t>((std::size_t{256} << 10) / stride, 1,
                                                                        static_cast<std::size_t>(height)));
    // encodeTo puts a header in front of every band; only the first band's is written.
    std::vector<std::uint8_t> band, bytes;
    try {
        band.resize(static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(width));
        bytes.resize(kHeaderBytes + static_cast<std::size_t>(bandRows) * stride + kEncodeSlack);
    } catch (const std::bad_alloc&) {
        failOutput(path, "cannot allocate a band of " + std::to_string(bandRows) + " rows");
    }
    AtomicOutput file = AtomicOutput::create(path);
    errno = 0;
    bool written = height > 0 || file.write(&header, kHeaderBytes);
    try {
        for (std::int32_t first = 0; written && first < height; first += bandRows) {
            const std::int32_t last = std::min(height, first + bandRows);
            produce(first, last, band.data());
            encodeTo(header, {band.data(), width, last - first, static_cast<std::size_t>(width)}, width, bytes.data());
            const std::size_t skip = first == 0 ? 0 : kHeaderBytes;
            const std::size_t size = kHeaderBytes + static_cast<std::size_t>(last - first) * stride - skip;
            written = file.write(bytes.data() + skip, size);
        }
    } catch (...) {
        // The rows could not be produced: no half-written file stays behind.
        file.discard();
        throw;
    }
    file.commit(written);
}

}  // namespace brenvik
