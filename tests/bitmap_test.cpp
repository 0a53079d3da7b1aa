/*
 * Tests the bitmap reader, the writer and the size checks against files built byte by byte by the
 * support helpers. The reader tests give tryReadBitmap and readBitmapHeader every uncompressed,
 * palette, bit-field and run-length form, and corrupt or oversized headers. They expect either the
 * blue value of each pixel in stored row order or an error that starts with the quoted path. The
 * writer tests check that pieceHeader and encodeBitmap emit 24-bit uncompressed files whose
 * headers describe them, that gray files round-trip, and that every input form gives the same
 * segmentation and filter output as a 24-bit page. Linux-only tests fork children to check that
 * FIFOs neither hang a call nor lose bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_bitfields.h"
#include "filter/gaussian_filter.h"
#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Under AddressSanitizer (GCC 12's runtime with glibc 2.36), LeakSanitizer
// takes a dynamic TLS block that happens to start 16 bytes into a page for a
// glibc 2.19 one, reads a size from before it and crashes at exit scanning
// that range ("Tracer caught signal 11"). The block is an ordinary heap chunk
// (the dlopen'ed library's thread-local last error), so whether it happens
// depends only on how many allocations came before: not intercepting
// __tls_get_addr keeps the runtime off that guess. Heap chunks, these blocks
// among them, are still checked for leaks. (Better set in the asan test
// environment; here it covers this whole test program.)
#if defined(__SANITIZE_ADDRESS__)
#define BRENVIK_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENVIK_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(BRENVIK_TESTS_UNDER_ASAN)
// The ASan runtime looks this function up by name at startup, so it needs C linkage and default
// visibility, and it must be kept as used even though nothing here calls it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

namespace {

using namespace brenvik;
using namespace testing_support;
namespace fs = std::filesystem;

// Reads `bytes` through an unnamed temporary file, as `name`.
ReadOutcome readBytes(const std::vector<std::uint8_t>& bytes, std::string_view name) {
    // std::tmpfile gives a file with no name that is removed when closed, and fclose as the
    // deleter closes it on every return. The name passed on only shows in messages. A failed
    // create or a short write returns an empty image with an error, as a refused file would.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return {{}, "no temporary file"};
    std::rewind(file.get());
    return tryReadBitmap(file.get(), name);
}

std::vector<std::uint8_t> headerBytes(const BitmapHeader& h) {
    // These are the raw bytes of the header struct, so its size and layout must match the 54-byte
    // file header for the comparison with the file's first 54 bytes to pass.
    std::vector<std::uint8_t> b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

TEST(BitmapReader, TakesTheBlueByteOfEveryTripletInFileOrder) {
    ScratchDir dir;
    // A 4 x 2 page at 24 bits has 12-byte rows, already a multiple of 4, so the file is 54 + 2 x
    // 12 = 78 bytes. Each cell's first member is its blue, so 0, 255, 200, 1 and so on are what
    // the reader keeps, row after row as the file stores them.
    const Triplet cells[8] = {{0, 255, 255}, {255, 0, 0}, {200, 10, 10}, {1, 2, 3},
                              {4, 5, 6},     {7, 8, 9},   {10, 11, 12},  {13, 14, 15}};
    auto bytes = bmpFile(4, 2, [&](int r, int c) { return cells[r * 4 + c]; });
    ASSERT_EQ(bytes.size(), 78u);
    ReadOutcome read = tryReadBitmap(dir.file("page.bmp", bytes));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(headerBytes(read.image.header), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 54));
    EXPECT_EQ(read.image.pixels, (std::vector<std::uint8_t>{0, 255, 200, 1, 4, 7, 10, 13}));
    EXPECT_EQ(read.image.width, 4);
    EXPECT_EQ(read.image.height, 2);
}

TEST(BitmapReader, SkipsRowPaddingForEveryWidth) {
    ScratchDir dir;
    // At 24 bits, widths 1 to 3 and 5 to 7 need 3, 2 or 1 padding bytes per row (width 1 makes 3
    // bytes, padded to 4), and width 4 needs none. Widths 9, 17 and 23 pad after several 4-byte
    // groups. A reader that ignored padding would shift every row after the first.
    for (int width : {1, 2, 3, 4, 5, 6, 7, 9, 17, 23}) {
        auto value = [&](int r, int c) { return static_cast<std::uint8_t>(r * 20 + c + 1); };
        auto bytes = bmpFile(width, 3, [&](int r, int c) { return Triplet{value(r, c), 0, 0}; });
        ReadOutcome read = tryReadBitmap(dir.file("w.bmp", bytes));
        ASSERT_TRUE(read.ok()) << read.error;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < width; ++c)
                ASSERT_EQ(read.image.pixels[static_cast<std::size_t>(r * width + c)], value(r, c))
                    << "width " << width << " row " << r << " col " << c;
    }
}

TEST(BitmapReader, StartsAtThePixelOffset) {
    ScratchDir dir;
    // The trailing 6 puts a gap of that many bytes between the header and the pixels, which moves
    // the pixel offset to 60.
    auto bytes = bmpFile(4, 1, [](int, int c) { return Triplet{static_cast<std::uint8_t>(c + 1), 0, 0}; }, 6);
    std::fill(bytes.begin() + 54, bytes.begin() + 60, std::uint8_t{0});  // gap bytes would read as ink
    ReadOutcome read = tryReadBitmap(dir.file("gap.bmp", bytes));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.image.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(BitmapReader, ReadsTopDownRowsInFileOrder) {
    ScratchDir dir;
    // '#' is ink, 0, and '.' is white, 255. A top-down page stores its first drawn row first and
    // marks this with a negative biHeight, while height holds the magnitude.
    auto bytes = drawnFile({"#..", "..#"}, /*topDown=*/true);
    ReadOutcome read = tryReadBitmap(dir.file("td.bmp", bytes));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(std::int32_t{read.image.header.biHeight}, -2);
    EXPECT_TRUE(read.image.topDown());
    EXPECT_EQ(read.image.height, 2);
    EXPECT_EQ(read.image.pixels, (std::vector<std::uint8_t>{0, 255, 255, 255, 255, 0}));
}

TEST(BitmapReader, ZeroDimensionIsAnEmptyImageWhateverTheOther) {
    ScratchDir dir;
    // Each pair sets one dimension to 0 and the other near 2^30, or its negative, or also 0. The
    // file holds no pixel data, so the image is empty while the header keeps the stored values.
    // The one-second limit catches a reader that loops or allocates over the other dimension.
    for (auto [w, h] : {std::pair{0, 1 << 30}, {1 << 30, 0}, {0, -(1 << 30)}, {0, 0}}) {
        auto bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
        put32(bytes, kWidth, static_cast<std::uint32_t>(w));
        put32(bytes, kHeight, static_cast<std::uint32_t>(h));
        auto started = std::chrono::steady_clock::now();
        ReadOutcome read = tryReadBitmap(dir.file("empty.bmp", bytes));
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_TRUE(read.image.pixels.empty());
        EXPECT_EQ(read.image.width, 0);
        EXPECT_EQ(read.image.height, 0);
        EXPECT_EQ(std::int32_t{read.image.header.biWidth}, w);
        EXPECT_EQ(std::int32_t{read.image.header.biHeight}, h);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
}

// name labels the case in failures, file builds its bytes fresh for each run, and message is a
// piece of text the error must contain.
struct Refusal {
    const char* name;
    std::function<std::vector<std::uint8_t>()> file;
    const char* message;
};

// A 4 x 2 24-bit page spoilt by `spoil`.
std::function<std::vector<std::uint8_t>()> spoilt(std::function<void(std::vector<std::uint8_t>&)> spoil) {
    // A maker is returned rather than bytes, so each case builds a fresh 4 x 2 page at 24 bits, 24
    // pixel bytes after the 54-byte header, and then damages it.
    return [spoil] {
        auto bytes = bmpFile(4, 2, [](int, int) { return Triplet{9, 9, 9}; });
        spoil(bytes);
        return bytes;
    };
}

// A 4 x 2 page of the given form whose pixel data is zeros.
std::function<std::vector<std::uint8_t>()> formed(Form form, std::int32_t height = 2) {
    return [form, height] {
        // Only compressions 0, 3 and 6 get packed rows, sized as 4 pixels of bitCount bits rounded
        // up to 32-bit words, for 2 rows. At 8 bits that is (32 + 31) / 32 x 4 x 2 = 8 bytes; at
        // 32 bits it is 32. Any other compression gets 2 zero bytes.
        const std::size_t bytes = form.compression == 0 || form.compression == 3 || form.compression == 6
                                      ? (std::size_t{4} * form.bitCount + 31) / 32 * 4 * 2
                                      : 2;
        return formFile(form, 4, height, std::vector<std::uint8_t>(bytes, 0));
    };
}

TEST(BitmapReader, RefusesWhatItCannotReadAndSaysWhy) {
    const auto gray2 = grayPalette(2);
    // Each message is matched as a piece of the error after the path prefix. Some worked sizes:
    // the truncated page is its 24 pixel bytes less one. 33 one-bit pixels take 8-byte rows, so
    // two rows promise 16. A 56-byte info header ends the header at 14 + 56 = 70. 2147483647
    // pixels of 4 bytes make 8589934588 bytes.
    const std::vector<Refusal> cases = {
        {"short", spoilt([](auto& b) { b.resize(53); }), "not a bitmap: 53 bytes, shorter than the 54-byte header"},
        {"empty", spoilt([](auto& b) { b.clear(); }), "not a bitmap: 0 bytes, shorter than the 54-byte header"},
        {"short of its OS/2 header", [] {
             // A 12-byte OS/2 1.x info header makes the whole header 14 + 12 = 26 bytes, so a
             // 20-byte file falls short of that rather than of 54.
             auto b = formFile({.infoSize = 12}, 1, 1, {});
             b.resize(20);
             return b;
         }, "not a bitmap: 20 bytes, shorter than the 26-byte header"},
        {"signature", spoilt([](auto& b) { b[1] = 'A'; }), "not a bitmap: signature is not \"BM\""},
        {"info header", spoilt([](auto& b) { put32(b, kInfoSize, 66); }), "not a bitmap: info header of 66 bytes"},
        {"bit count", spoilt([](auto& b) { put16(b, kBitCount, 3); }), "unsupported: 3 bits per pixel"},
        {"64 bits", spoilt([](auto& b) { put16(b, kBitCount, 64); }), "unsupported: 64 bits per pixel"},
        {"planes", spoilt([](auto& b) { put16(b, kPlanes, 2); }), "unsupported: 2 colour planes"},
        {"JPEG", formed({.bitCount = 0, .compression = 4}), "unsupported: compression 4 (an embedded JPEG)"},
        {"PNG", formed({.infoSize = 124, .bitCount = 0, .compression = 5}), "unsupported: compression 5 (an embedded PNG)"},
        {"CMYK", formed({.bitCount = 32, .compression = 11}), "unsupported: compression 11 (CMYK)"},
        {"unknown compression", formed({.bitCount = 8, .compression = 7}), "unsupported: compression 7 (unknown)"},
        {"OS/2 Huffman", formed({.infoSize = 64, .bitCount = 1, .compression = 3, .palette = gray2}),
         "unsupported: compression 3 (OS/2 Huffman-coded 1-bit pixels)"},
        {"RLE24 in a Windows header", formed({.bitCount = 24, .compression = 4}), "compression 4 (an embedded JPEG)"},
        {"RLE8 of 24-bit pixels", spoilt([](auto& b) { put32(b, kCompression, 1); }),
         "unsupported: compression 1 (RLE8) with 24 bits per pixel"},
        {"RLE4 of 8-bit pixels", formed({.bitCount = 8, .compression = 2, .palette = gray2}),
         "unsupported: compression 2 (RLE4) with 8 bits per pixel"},
        {"bit fields of 24-bit pixels", formed({.bitCount = 24, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}),
         "unsupported: compression 3 (bit fields) with 24 bits per pixel"},
        {"no blue channel", formed({.bitCount = 16, .compression = 3, .masks = {0xFF00, 0xFF, 0}}),
         "unsupported: bit fields without a blue channel (blue mask 0)"},
        {"blue mask in pieces", formed({.bitCount = 32, .compression = 3, .masks = {0, 0, 0x0F0F}}),
         "unsupported: blue mask 0x00000f0f is not one run of bits"},
        {"blue mask past the pixel", formed({.bitCount = 16, .compression = 3, .masks = {0, 0, 0x1F000}}),
         "unsupported: blue mask 0x0001f000 reaches past the 16-bit pixel"},
        {"top-down RLE", formed({.bitCount = 8, .compression = 1, .palette = gray2}, -2),
         "unsupported: RLE8 stored top-down (height -2)"},
        {"palette past the pixels", formed({.bitCount = 8, .clrUsed = 3, .palette = gray2}),
         "palette of 3 entries runs past the pixel data at offset 62"},
        {"no palette", spoilt([](auto& b) { put16(b, kBitCount, 8); }),
         "palette-indexed pixels without a palette (pixel offset 54, the palette starts at 54)"},
        {"palette cut short", [] {
             // Four palette entries of 4 bytes start at 54, so cutting the file at 60 leaves 6 of
             // their 16 bytes.
             auto b = formFile({.bitCount = 8, .palette = grayPalette(4)}, 1, 1, {});
             b.resize(60);
             return b;
         }, "truncated: palette ends after 6 of 16 bytes"},
        {"masks cut short", [] {
             auto b = formFile({.bitCount = 16, .compression = 3, .masks = {0, 0, 0x1F}}, 1, 1, {});
             b.resize(60);
             return b;
         }, "truncated: bit masks end after 6 of 12 bytes"},
        {"negative width", spoilt([](auto& b) { put32(b, kWidth, static_cast<std::uint32_t>(-4)); }), "negative width -4"},
        {"offset in header", spoilt([](auto& b) { put32(b, kOffBits, 40); }), "pixel offset 40 lies inside the header"},
        {"offset before a long info header", spoilt([](auto& b) { put32(b, kInfoSize, 56); }),
         "pixel offset 54 lies inside the header, which ends at 70"},
        {"offset before the masks", [] {
             // Four masks after a 40-byte info header put the end of the header at 54 + 16 = 70,
             // so an offset of 66 would start the pixels inside the masks.
             auto b = formFile({.bitCount = 32, .compression = 6, .masks = {1, 2, 4, 8}}, 1, 1, {0, 0, 0, 0});
             put32(b, kOffBits, 66);
             return b;
         }, "pixel offset 66 lies inside the header, which ends at 70"},
        {"overflow", spoilt([](auto& b) { put32(b, kWidth, 100000); put32(b, kHeight, 100000); }), "pixel count overflows"},
        {"overflow at the most negative height",
         spoilt([](auto& b) { put32(b, kHeight, 0x80000000u); }), "pixel count overflows"},
        {"rows of more than 4 GiB", [] { return formFile({.bitCount = 32}, 0x7FFFFFFF, 1, {}); },
         "pixel data overflows: 2147483647 x 1 pixels at 32 bits per pixel make 8589934588 bytes"},
        {"truncated", spoilt([](auto& b) { b.pop_back(); }), "truncated: pixel data holds 23 bytes, the header promises 24"},
        {"truncated 1-bit rows", [] { return formFile({.bitCount = 1, .palette = grayPalette(2)}, 33, 2, std::vector<std::uint8_t>(15)); },
         "truncated: pixel data holds 15 bytes, the header promises 16"},
        {"offset past the end", spoilt([](auto& b) { put32(b, kOffBits, 1000); }), "truncated: pixel data holds 0 bytes"},
        {"huge claim", spoilt([](auto& b) { put32(b, kWidth, 40000); put32(b, kHeight, 30000); }), "truncated"},
        {"huge 1-bit claim", formed({.bitCount = 1, .palette = grayPalette(2)}, 40000), "truncated"},
    };
    ScratchDir dir;
    for (const Refusal& c : cases) {
        // Every case writes the same file name, so each read sees only the current case's bytes.
        std::string path = dir.file("bad.bmp", c.file());
        ReadOutcome read = tryReadBitmap(path);
        EXPECT_FALSE(read.ok()) << c.name;
        // rfind from position 0 matches only at the start, so this checks that the error begins
        // with the quoted path and a colon.
        EXPECT_EQ(read.error.rfind("'" + path + "': ", 0), 0u) << c.name << ": " << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << c.name << ": " << read.error;
        // A refused page must come back with no pixels, not with a partly filled image.
        EXPECT_TRUE(read.image.pixels.empty()) << c.name;
    }
}

TEST(BitmapReader, RefusesAMissingFileWithTheSystemsReason) {
    ScratchDir dir;
    std::string path = (dir.path() / "absent.bmp").string();
    ReadOutcome read = tryReadBitmap(path);
    // The reason is the system's wording for a missing file, and readBitmapHeader must fail with
    // exactly the same text.
    EXPECT_EQ(read.error, "'" + path + "': cannot open: No such file or directory");
    EXPECT_EQ(errorOf([&] { readBitmapHeader(path); }), read.error);
}

TEST(BitmapReader, HeaderReadAppliesOnlyTheHeaderChecks) {
    ScratchDir dir;
    // Starts from an empty page and sets a 640 x 480 top-down header with RLE4 on 8-bit pixels and
    // no pixel data. The full read refuses that pairing, but the header read accepts it.
    auto bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    put32(bytes, kWidth, 640);
    put32(bytes, kHeight, static_cast<std::uint32_t>(-480));
    put16(bytes, kBitCount, 8);
    put32(bytes, kCompression, 2);
    const BitmapHeader header = readBitmapHeader(dir.file("header-only.bmp", bytes));
    EXPECT_EQ(std::int32_t{header.biWidth}, 640);
    EXPECT_EQ(std::int32_t{header.biHeight}, -480);
    // A wrong signature is a header check, so the header read must refuse it.
    bytes[0] = 'X';
    const std::string path = dir.file("header-only.bmp", bytes);
    EXPECT_NE(errorOf([&] { readBitmapHeader(path); }).find("signature"), std::string::npos);
}

// The blue value of an n-bit channel holding v: v * 255 / (2^n - 1), rounded
// to the nearest, halves up.
std::uint8_t scaled(std::uint64_t v, int n) {
    // The arithmetic is done in double, so a 32-bit channel's maximum of 2^32 - 1 is exact. For v
    // = 16 and n = 5, 16 x 255 / 31 = 131.6, and adding 0.5 and flooring gives 132, the value the
    // scaleChannel test expects.
    const double max = std::ldexp(1.0, n) - 1;
    return static_cast<std::uint8_t>(std::floor(static_cast<double>(v) * 255.0 / max + 0.5));
}

// An uncompressed form, and the blue value the reader must make of each stored
// value: pixel i of a page holds stored(i).
struct Uncompressed {
    const char* name;
    Form form;
    std::function<std::uint32_t(std::uint32_t)> stored;
    std::function<std::uint8_t(std::uint32_t)> blue;
};

// Pixels spread over every index of a palette of `indices` (and past it).
std::function<std::uint32_t(std::uint32_t)> indicesBelow(std::uint32_t indices) {
    // Spreads values over 0 to indices - 1, which reaches entries past a palette shorter than
    // indices. For 16 indices, i = 6 gives (42 + 1) % 16 = 11.
    return [indices](std::uint32_t i) { return (i * 7 + i / 5) % indices; };
}
std::function<std::uint8_t(std::uint32_t)> paletteBlue(std::vector<Triplet> palette) {
    // An index past the palette reads as blue 0, which is ink.
    return [palette](std::uint32_t v) { return v < palette.size() ? palette[v].blue : std::uint8_t{0}; };
}
std::function<std::uint32_t(std::uint32_t)> scrambled(std::uint32_t bits) {
    return [bits](std::uint32_t i) {
        // Mixes i into a spread of bits and keeps the low bits of the pixel size. 32 is handled
        // apart because shifting 1u by 32 is undefined.
        const std::uint32_t v = (i + 1) * 2654435761u ^ (i << 3);
        return bits == 32 ? v : v & ((1u << bits) - 1);
    };
}
std::function<std::uint8_t(std::uint32_t)> channel(std::uint32_t mask) {
    return [mask](std::uint32_t v) {
        // Finds the mask's lowest set bit and the length of the run of set bits from there, then
        // scales that field to 8 bits. 0xF800 gives shift 11 and 5 bits; 0xFFFFF000 gives shift 12
        // and 20 bits. The shift + n < 32 bound stops at bit 31 for masks that reach the top.
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        int n = 0;
        while (shift + n < 32 && ((mask >> (shift + n)) & 1) != 0) ++n;
        return scaled((v & mask) >> shift, n);
    };
}

TEST(BitmapReader, ReadsEveryUncompressedFormAsBlueValues) {
    const std::vector<Triplet> blackWhite = {{0, 0, 0}, {255, 255, 255}};
    const std::vector<Triplet> whiteBlack = {{255, 255, 255}, {0, 0, 0}};
    const std::vector<Triplet> colours = {{10, 200, 30}, {0, 90, 90}, {250, 0, 1}, {77, 66, 55}, {128, 1, 2}};
    const std::vector<Uncompressed> cases = {
        {"1-bit", {.bitCount = 1, .palette = blackWhite}, indicesBelow(2), paletteBlue(blackWhite)},
        {"1-bit, white first", {.bitCount = 1, .palette = whiteBlack}, indicesBelow(2), paletteBlue(whiteBlack)},
        {"1-bit, one entry", {.bitCount = 1, .clrUsed = 1, .palette = {{9, 9, 9}}}, indicesBelow(2),
         paletteBlue({{9, 9, 9}})},
        {"2-bit", {.bitCount = 2, .palette = grayPalette(4)}, indicesBelow(4), paletteBlue(grayPalette(4))},
        {"4-bit", {.bitCount = 4, .palette = grayPalette(16)}, indicesBelow(16), paletteBlue(grayPalette(16))},
        {"4-bit, 5 colours", {.bitCount = 4, .clrUsed = 5, .palette = colours}, indicesBelow(16), paletteBlue(colours)},
        {"8-bit", {.bitCount = 8, .palette = grayPalette(256)}, indicesBelow(256), paletteBlue(grayPalette(256))},
        {"8-bit, 5 colours implied by the offset", {.bitCount = 8, .palette = colours}, indicesBelow(9),
         paletteBlue(colours)},
        {"8-bit, more entries than the depth", {.bitCount = 8, .clrUsed = 300, .palette = grayPalette(300)},
         indicesBelow(256), paletteBlue(grayPalette(300))},
        {"8-bit after a gap", {.bitCount = 8, .clrUsed = 5, .palette = colours, .gap = 7}, indicesBelow(6),
         paletteBlue(colours)},
        {"OS/2 1.x, 1-bit", {.infoSize = 12, .bitCount = 1, .palette = whiteBlack}, indicesBelow(2),
         paletteBlue(whiteBlack)},
        {"OS/2 1.x, 8-bit, short palette", {.infoSize = 12, .bitCount = 8, .palette = colours}, indicesBelow(7),
         paletteBlue(colours)},
        {"OS/2 1.x, 24-bit", {.infoSize = 12}, scrambled(24), channel(0xFF)},
        {"OS/2 2.x of 16 bytes, 4-bit", {.infoSize = 16, .bitCount = 4, .palette = grayPalette(16)}, indicesBelow(16),
         paletteBlue(grayPalette(16))},
        {"OS/2 2.x of 64 bytes, 8-bit", {.infoSize = 64, .bitCount = 8, .clrUsed = 5, .palette = colours},
         indicesBelow(5), paletteBlue(colours)},
        {"V4, 8-bit", {.infoSize = 108, .bitCount = 8, .palette = colours}, indicesBelow(5), paletteBlue(colours)},
        {"V5, 24-bit", {.infoSize = 124}, scrambled(24), channel(0xFF)},
        {"16-bit, 5-5-5", {.bitCount = 16}, scrambled(16), channel(0x1F)},
        {"16-bit, 5-6-5", {.bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}}, scrambled(16),
         channel(0x1F)},
        {"16-bit, blue on top", {.bitCount = 16, .compression = 3, .masks = {0x3E, 0x7C0, 0xF800}}, scrambled(16),
         channel(0xF800)},
        {"16-bit, 1-bit blue, with alpha", {.infoSize = 124, .bitCount = 16, .compression = 3,
                                            .masks = {0x30, 0xE, 0x1, 0xF000}}, scrambled(16), channel(0x1)},
        {"32-bit", {.bitCount = 32}, scrambled(32), channel(0xFF)},
        {"32-bit, blue in byte 1", {.bitCount = 32, .compression = 3, .masks = {0xFF000000, 0xFF0000, 0xFF00}},
         scrambled(32), channel(0xFF00)},
        {"32-bit, blue in byte 3", {.bitCount = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF000000}},
         scrambled(32), channel(0xFF000000)},
        {"32-bit, 10-bit blue", {.bitCount = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}},
         scrambled(32), channel(0x3FF)},
        {"32-bit, 7-bit blue", {.infoSize = 52, .bitCount = 32, .compression = 3, .masks = {0xFE000000, 0x1FFFF80, 0x7F}},
         scrambled(32), channel(0x7F)},
        {"32-bit, 20-bit blue", {.infoSize = 56, .bitCount = 32, .compression = 3, .masks = {0, 0, 0xFFFFF000, 0xFFF}},
         scrambled(32), channel(0xFFFFF000)},
        {"32-bit, alpha bit fields", {.bitCount = 32, .compression = 6, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
         scrambled(32), channel(0xFF0000)},
    };
    // Every form is tried bottom-up and top-down, 3 rows each, at widths that cross byte and
    // 4-byte boundaries for 1-, 2- and 4-bit pixels (7, 8, 9, 15, 16, 17, 33).
    for (const Uncompressed& c : cases)
        for (std::int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33})
            for (std::int32_t height : {3, -3}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " x " + std::to_string(height));
                Form form = c.form;
                if (form.infoSize == 12 && height < 0) continue;  // OS/2 1.x heights are unsigned
                std::vector<std::uint32_t> values;
                std::vector<std::uint8_t> expected;
                // Three rows of width pixels, in stored order; expected holds what the reader
                // should keep of each stored value.
                for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(width * 3); ++i) {
                    values.push_back(c.stored(i));
                    expected.push_back(c.blue(values.back()));
                }
                ReadOutcome read = readBytes(formFile(form, width, height, packRows(width, 3, form.bitCount, values)), "form");
                ASSERT_TRUE(read.ok()) << read.error;
                EXPECT_EQ(read.image.width, width);
                // height is the row count 3 for both signs; the sign of the stored height shows
                // only in topDown().
                EXPECT_EQ(read.image.height, 3);
                EXPECT_EQ(read.image.topDown(), height < 0);
                EXPECT_EQ(read.image.pixels, expected);
            }
}

TEST(BitmapReader, ScalesEveryChannelWidthToEightBits) {
    EXPECT_EQ(scaleChannel(0, 5), 0);
    // 1 x 255 / 31 = 8.2 rounds to 8, and the only non-zero value of a 1-bit channel is full, 255.
    EXPECT_EQ(scaleChannel(1, 5), 8);
    EXPECT_EQ(scaleChannel(16, 5), 132);
    EXPECT_EQ(scaleChannel(31, 5), 255);
    EXPECT_EQ(scaleChannel(1, 1), 255);
    EXPECT_EQ(scaleChannel(200, 8), 200);
    EXPECT_EQ(scaleChannel(2, 10), 0);  // near black, but not ink in the file
    EXPECT_EQ(scaleChannel(0xFFFFFFFFu, 32), 255);
    // Compares scaleChannel with scaled() at 0, 1, a third of the range and the top, for every
    // width from 1 to 32 bits. The values are computed in 64 bits because 1 << 32 does not fit in
    // 32.
    for (int n = 1; n <= 32; ++n)
        for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, (std::uint64_t{1} << n) / 3, (std::uint64_t{1} << n) - 1})
            EXPECT_EQ(scaleChannel(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(n)), scaled(v, n))
                << n << " bits, " << v;
}

// RLE data and what it reads as. Palette entry k has blue 10k + 5; an
// expected row is a string: '.' white (unset), '#' 0, the hexadecimal-like
// digits 0-9 and a-j the blue of entries 0 to 19.
struct RleCase {
    const char* name;
    std::uint32_t compression;  // 1 RLE8, 2 RLE4, 4 RLE24 (in an OS/2 2.x header)
    std::int32_t width, height;
    std::vector<std::uint8_t> data;
    std::vector<std::string> rows;  // stored order; none when the page is refused
    const char* refusal = "";
};

// Maps a character of an expected row to its blue: 'c' is entry 12, so 10 x 12 + 5 = 125, and 'j'
// is entry 19, so 195.
std::uint8_t rleBlue(char c) {
    if (c == '.') return 255;
    if (c == '#') return 0;
    return static_cast<std::uint8_t>(10 * (c <= '9' ? c - '0' : c - 'a' + 10) + 5);
}

TEST(BitmapReader, DecodesRunLengthCodesAndRefusesCorruptOnes) {
    const std::vector<RleCase> cases = {
        {"runs and ends of rows", 1, 6, 3, {3, 1, 3, 2, 0, 0, 6, 3, 0, 0, 2, 4, 0, 1}, {"111222", "333333", "44...."}},
        {"literals, odd ones padded", 1, 6, 3, {0, 3, 5, 6, 7, 0, 2, 9, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 1},
         {"56799.", "123456", "......"}},
        {"a move leaves white", 1, 6, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 2, 2, 1, 0, 1}, {"1.....", "...2..", "......"}},
        {"a move to the end of the row and the picture", 1, 6, 3, {0, 2, 6, 3, 0, 1}, {"......", "......", "......"}},
        {"the end of the picture leaves the rest white", 1, 6, 3, {6, 1, 0, 1}, {"111111", "......", "......"}},
        {"an index past the palette is ink", 1, 6, 3, {2, 25, 0, 3, 19, 20, 0, 0, 0, 1}, {"##j#0.", "......", "......"}},
        {"data may end after the last row", 1, 2, 2, {2, 1, 0, 0, 2, 2, 0, 0}, {"11", "22"}},
        {"data may end at the end of the last row", 1, 2, 2, {2, 1, 0, 0, 2, 2}, {"11", "22"}},
        {"ends of rows after the last row change nothing", 1, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {"..", ".."}},
        {"RLE4 runs alternate two indices", 2, 5, 2, {5, 0x12, 0, 0, 4, 0x34, 0, 1}, {"12121", "3434."}},
        {"RLE4 literals", 2, 5, 2, {0, 3, 0x56, 0x70, 2, 0x89, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {"56789", "12345"}},
        {"RLE24", 4, 3, 2, {2, 15, 0, 0, 0, 0, 0, 3, 25, 1, 1, 35, 1, 1, 45, 1, 1, 0, 0, 1}, {"11.", "234"}},
        {"a run past the end of its row", 1, 6, 3, {7, 1, 0, 1}, {},
         "corrupt RLE data: a run of 7 pixels at column 0 of row 0 passes the end of the row (6 pixels)"},
        {"a literal past the end of its row", 1, 6, 3, {4, 1, 0, 3, 1, 2, 3, 0, 0, 1}, {},
         "corrupt RLE data: a literal of 3 pixels at column 4 of row 0 passes the end of the row (6 pixels)"},
        {"an RLE4 run past the end of its row", 2, 5, 2, {6, 0x11, 0, 1}, {}, "a run of 6 pixels at column 0"},
        {"a move past the right edge", 1, 6, 3, {1, 1, 0, 2, 6, 0, 0, 1}, {},
         "corrupt RLE data: a move of 6 columns and 0 rows from column 1 of row 0 leaves the 6 x 3 picture"},
        {"a move past the last row", 1, 6, 3, {0, 2, 0, 4, 0, 1}, {}, "a move of 0 columns and 4 rows"},
        {"a run after the last row", 1, 2, 1, {0, 0, 1, 1, 0, 1}, {}, "corrupt RLE data: a run of 1 pixel after the last row"},
        {"data ending inside the picture", 1, 6, 3, {6, 1, 0, 0}, {},
         "truncated: RLE data ends at column 0 of row 1, before its end-of-picture code"},
        {"a literal cut short", 1, 6, 3, {0, 5, 1, 2}, {}, "truncated: RLE data ends at column 0 of row 0"},
        {"half a code", 1, 6, 3, {6, 1, 0}, {}, "truncated: RLE data ends at column 6 of row 0"},
        {"no data", 1, 6, 3, {}, {}, "truncated: RLE data ends at column 0 of row 0"},
    };
    ScratchDir dir;
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Triplet> palette;
        // RLE4 indices fit in 4 bits, so its palette stops at 16 entries; RLE8 gets 20, enough for
        // every digit the rows use. Entry k has blue 10k + 5.
        for (int k = 0; k < (c.compression == 2 ? 16 : 20); ++k) palette.push_back({static_cast<std::uint8_t>(10 * k + 5), 0, 0});
        // Compression 4 is written in a 64-byte OS/2 2.x header because, as the refusal cases
        // show, the reader takes compression 4 in a Windows header for an embedded JPEG. This form
        // carries no palette.
        const Form form = c.compression == 4
                              ? Form{.infoSize = 64, .bitCount = 24, .compression = 4}
                              : Form{.bitCount = static_cast<std::uint16_t>(c.compression == 1 ? 8 : 4),
                                     .compression = c.compression,
                                     .clrUsed = static_cast<std::uint32_t>(palette.size()),
                                     .palette = palette};
        const std::string path = dir.file("rle.bmp", formFile(form, c.width, c.height, c.data));
        ReadOutcome read = tryReadBitmap(path);
        // Empty expected rows mark a refusal: the error must start with the quoted path, contain
        // the case's message, and leave no pixels.
        if (c.rows.empty()) {
            EXPECT_EQ(read.error.rfind("'" + path + "': ", 0), 0u) << read.error;
            EXPECT_NE(read.error.find(c.refusal), std::string::npos) << read.error;
            EXPECT_TRUE(read.image.pixels.empty());
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error;
        std::vector<std::uint8_t> expected;
        // The rows are in stored order with one character per pixel, so the expected pixels are
        // the rows joined.
        for (const std::string& row : c.rows)
            for (char ch : row) expected.push_back(rleBlue(ch));
        EXPECT_EQ(read.image.pixels, expected);
    }
}

TEST(BitmapReader, BoundsWhatATinyRleFileCanClaim) {
    // Up to 2^20 pixels any stream may describe; beyond, a byte for every 4096.
    EXPECT_EQ(kRleFreePixels, 1u << 20);
    EXPECT_TRUE(rleDataCanCover(kRleFreePixels, 0));
    // The first boundary: one pixel past 2^20 needs 257 bytes, and 256 are too few.
    EXPECT_FALSE(rleDataCanCover(kRleFreePixels + 1, 256));
    EXPECT_TRUE(rleDataCanCover(kRleFreePixels + 1, 257));
    // A 300 dpi A4 page has 8699840 pixels, which exceed 2^20 by 7651264, exactly 1868 blocks of
    // 4096. With the same 256 bytes the first boundary shows, that needs 1868 + 256 = 2124 bytes.
    EXPECT_TRUE(rleDataCanCover(2480 * 3508, 2124));  // a 300 dpi A4 page
    EXPECT_FALSE(rleDataCanCover(2480 * 3508, 2123));
    EXPECT_TRUE(rleDataCanCover(kMaxPagePixels, 524288));
    EXPECT_FALSE(rleDataCanCover(kMaxPagePixels, 524287));
    ScratchDir dir;
    const Form form{.bitCount = 8, .compression = 1, .clrUsed = 2, .palette = grayPalette(2)};
    // A 40000 x 40000 RLE8 claim backed by 2 bytes of data must be refused within a second, by the
    // size bound rather than by decoding.
    const std::string path = dir.file("claim.bmp", formFile(form, 40000, 40000, {0, 1}));
    const auto started = std::chrono::steady_clock::now();
    ReadOutcome read = tryReadBitmap(path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(read.error, "'" + path + "': RLE data of 2 bytes cannot describe 40000 x 40000 pixels "
                                       "(beyond 1048576 pixels it needs a byte for every 4096)");
    // A small picture that the end-of-picture code leaves white is read.
    read = tryReadBitmap(dir.file("white.bmp", formFile(form, 300, 200, {0, 1})));
    ASSERT_TRUE(read.ok()) << read.error;
    // 300 x 200 = 60000 pixels lie under 2^20, so 2 bytes are allowed, and every pixel is left
    // white, 255.
    EXPECT_EQ(read.image.pixels, std::vector<std::uint8_t>(300 * 200, 255));
}

TEST(BitmapReader, HeaderReadTakesEveryInfoHeader) {
    ScratchDir dir;
    for (std::uint32_t infoSize : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        SCOPED_TRACE(infoSize);
        const std::int32_t height = infoSize == 12 ? 50000 : -480;  // OS/2 1.x: unsigned 16 bits
        const std::string path =
            dir.file("h.bmp", formFile({.infoSize = infoSize, .bitCount = 8, .compression = 1}, 40000, height, {}));
        const BitmapHeader header = readBitmapHeader(path);
        EXPECT_EQ(std::int32_t{header.biWidth}, 40000);
        EXPECT_EQ(std::int32_t{header.biHeight}, height);
        EXPECT_EQ(std::uint32_t{header.biSize}, infoSize);
        EXPECT_EQ(std::uint32_t{header.biBitCount}, 8u);
        EXPECT_EQ(std::uint32_t{header.biCompression}, infoSize >= 40 ? 1u : 0u);
        EXPECT_EQ(std::int32_t{header.biXPelsPerMeter}, infoSize >= 40 ? 2835 : 0);
    }
    // A whole OS/2 1.x page in fewer bytes than a Windows header.
    const auto tiny = formFile({.infoSize = 12, .bitCount = 1, .palette = {{0, 0, 0}, {255, 255, 255}}}, 3, 1,
                               {0x40, 0, 0, 0});
    ASSERT_EQ(tiny.size(), 36u);
    const std::string path = dir.file("tiny.bmp", tiny);
    EXPECT_EQ(std::int32_t{readBitmapHeader(path).biWidth}, 3);
    ReadOutcome read = tryReadBitmap(path);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.image.pixels, (std::vector<std::uint8_t>{0, 255, 0}));
}

// A page of text-like glyphs: gray ones (digits) when `gray`, else black.
std::vector<std::string> glyphPage(bool gray) {
    // Three blank rows come first, then three text lines of four glyph rows and a blank row each,
    // 18 rows in all. Each row is 29 columns: two margin dots, six 3-column glyphs each followed
    // by a dot (24), and three more dots.
    std::vector<std::string> rows(3, std::string(29, '.'));
    for (int line = 0; line < 3; ++line) {
        for (int r = 0; r < 4; ++r) {
            std::string row = "..";
            for (int g = 0; g < 6; ++g) {
                // On the gray page, glyphs where (g + line) % 3 is 1 use a digit 1 to 9 that
                // shifts with g and r in place of '#'. Each glyph's shape alternates with (g + r +
                // line) % 4.
                const char ink = gray && (g + line) % 3 == 1 ? static_cast<char>('1' + (g + r) % 9) : '#';
                row += (g + r + line) % 4 == 0 ? std::string{ink, '.', ink} : std::string{ink, ink, '.'};
                row += '.';
            }
            rows.push_back(row + "...");
        }
        rows.push_back(std::string(29, '.'));
    }
    return rows;
}

// A page in some form, from its drawing.
struct PageForm {
    const char* name;
    bool grayLevels;  // can hold the gray page, not only black and white
    std::function<std::vector<std::uint8_t>(const std::vector<std::string>&, bool topDown)> file;
};

TEST(BitmapWriter, EveryFormGivesTheSamePiecesAndFilterOutputAsTheTwentyFourBitPage) {
    const auto gray = grayPalette(256);
    const std::vector<Triplet> blackWhite = {{0, 0, 0}, {255, 255, 255}}, whiteBlack = {{255, 255, 255}, {0, 0, 0}};
    // The width is the drawn row length, and a top-down page stores a negative height.
    auto geometry = [](const std::vector<std::string>& rows, bool topDown) {
        const auto height = static_cast<std::int32_t>(rows.size());
        return std::pair{static_cast<std::int32_t>(rows[0].size()), topDown ? -height : height};
    };
    // Builds a file maker for a form: the drawing's values go through index to become stored
    // values. They are then run-length coded for compressions 1 and 2 (RLE4 when 2) or packed at
    // the form's bit depth.
    auto indexed = [&](Form form, std::function<std::uint32_t(std::uint32_t)> index) {
        return [=](const std::vector<std::string>& rows, bool topDown) {
            const auto [w, h] = geometry(rows, topDown);
            std::vector<std::uint32_t> values = drawnValues(rows);
            for (auto& v : values) v = index(v);
            const bool rle = form.compression == 1 || form.compression == 2;
            const std::int32_t stored = static_cast<std::int32_t>(rows.size());
            return formFile(form, w, h,
                            rle ? rleRows(static_cast<std::size_t>(w), values, form.compression == 2)
                                : packRows(w, stored, form.bitCount, values));
        };
    };
    auto same = [](std::uint32_t v) { return v; };
    // ink keeps value 0 as index 0 and sends every other value to 1, which is white in the
    // blackWhite palette; the white-first form flips this.
    auto ink = [](std::uint32_t v) { return v == 0 ? 0u : 1u; };
    // grayLevels false marks forms that hold only black and white; those are skipped for the gray
    // page. The 32-bit form keeps the drawn value in the blue byte under other bits, and "blue in
    // byte 2" shifts it by 16 under a 0xFF0000 blue mask. In 16-bit 5-5-5 pixels, blue is the low
    // 5 bits, so 0x7C00 is ink and 0x7FFF gives 31, which scales to 255.
    const std::vector<PageForm> forms = {
        {"8-bit gray palette", true, indexed({.bitCount = 8, .palette = gray}, same)},
        {"8-bit gray palette, V5 header", true, indexed({.infoSize = 124, .bitCount = 8, .palette = gray}, same)},
        {"RLE8 gray palette", false, indexed({.bitCount = 8, .compression = 1, .palette = gray}, same)},
        {"32-bit", true, indexed({.bitCount = 32}, [](std::uint32_t v) { return v | 0xAB123400u; })},
        {"32-bit, blue in byte 2", true,
         indexed({.bitCount = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}}, [](std::uint32_t v) { return v << 16 | 0x77; })},
        {"1-bit", false, indexed({.bitCount = 1, .palette = blackWhite}, ink)},
        {"1-bit, white first", false, indexed({.bitCount = 1, .palette = whiteBlack}, [](std::uint32_t v) { return v == 0 ? 1u : 0u; })},
        {"4-bit", false, indexed({.bitCount = 4, .clrUsed = 2, .palette = blackWhite}, ink)},
        {"RLE4", false, indexed({.bitCount = 4, .compression = 2, .clrUsed = 2, .palette = blackWhite}, ink)},
        {"16-bit", false, indexed({.bitCount = 16}, [](std::uint32_t v) { return v == 0 ? 0x7C00u : 0x7FFFu; })},
        {"OS/2 1.x 1-bit", false, indexed({.infoSize = 12, .bitCount = 1, .palette = blackWhite}, ink)},
    };
    ScratchDir dir;
    // Runs segmentImage and the filter on a page; the files written, their
    // resolution set to 2835 dots a metre (an OS/2 1.x page has none).
    auto outputs = [&](const std::string& name, const std::vector<std::uint8_t>& page) {
        const std::string path = dir.file(name, page);
        const fs::path out = dir.path() / (name + "-out");
        fs::create_directory(out);
        segmentImage(path, (out / "").string(), Echo::None);
        // The filter prints to standard output; the text is captured and discarded to keep it out
        // of the test log.
        testing::internal::CaptureStdout();
        GaussianFilter(path, 3, 3, 1.0, (out / "").string(), FilterMethod::fast);
        testing::internal::GetCapturedStdout();
        Files files = filesIn(out);
        // Each piece must be a 24-bit uncompressed file with a 40-byte info header, its pixels at
        // 54 and sizes that match its length. Only then are both resolution fields, at 38 and 42,
        // set to 2835, so the pieces of an OS/2 1.x page compare equal to the others.
        for (auto& [piece, bytes] : files) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "BM") << name << ": " << piece;
            EXPECT_EQ(get32(bytes, kFileSize), bytes.size()) << name << ": " << piece;
            EXPECT_EQ(get32(bytes, 6), 0u) << name << ": " << piece;  // reserved
            EXPECT_EQ(get32(bytes, kOffBits), 54u) << name << ": " << piece;
            EXPECT_EQ(get32(bytes, kInfoSize), 40u) << name << ": " << piece;
            EXPECT_EQ(get32(bytes, kPlanes), 1u | 24u << 16) << name << ": " << piece;  // planes, bit count
            EXPECT_EQ(get32(bytes, kCompression), 0u) << name << ": " << piece;
            EXPECT_EQ(get32(bytes, kImageSize), bytes.size() - 54) << name << ": " << piece;
            EXPECT_EQ(get32(bytes, 46), 0u) << name << ": " << piece;  // biClrUsed
            EXPECT_EQ(get32(bytes, 50), 0u) << name << ": " << piece;  // biClrImportant
            put32(bytes, 38, 2835);
            put32(bytes, 42, 2835);
        }
        return files;
    };
    for (const bool grayPage : {true, false})
        for (const bool topDown : {false, true}) {
            const std::vector<std::string> rows = glyphPage(grayPage);
            // The 24-bit drawing of the same rows is the reference, and more than 10 files shows
            // that segmentation and filtering gave several pieces to compare.
            const Files expected = outputs("page24.bmp", drawnFile(rows, topDown));
            ASSERT_GT(expected.size(), 10u);
            for (const PageForm& form : forms) {
                // Gray pages skip forms without gray levels. Top-down pages skip the RLE and OS/2
                // 1.x forms, because the reader refuses top-down RLE and OS/2 1.x heights are
                // unsigned. find(...) == 0 tests the name's prefix.
                if ((grayPage && !form.grayLevels) || (topDown && (std::string(form.name).find("RLE") == 0 ||
                                                                   std::string(form.name).find("OS/2 1") == 0)))
                    continue;
                SCOPED_TRACE(std::string(form.name) + (grayPage ? ", gray page" : ", black page") +
                             (topDown ? ", top-down" : ""));
                EXPECT_TRUE(outputs("page.bmp", form.file(rows, topDown)) == expected);
                // Every form writes into the same output folder name, so that folder is removed
                // before the next form runs.
                fs::remove_all(dir.path() / "page.bmp-out");
            }
            fs::remove_all(dir.path() / "page24.bmp-out");
        }
}

TEST(BitmapWriter, WritesGrayTripletsAndAHeaderThatDescribesTheFile) {
    ScratchDir dir;
    auto source = bmpFile(4, 2, [](int, int) { return Triplet{1, 2, 3}; });
    ReadOutcome read = tryReadBitmap(dir.file("src.bmp", source));
    ASSERT_TRUE(read.ok());
    const std::vector<std::uint8_t> values = {0, 255, 200, 7, 8, 9, 10, 11};
    // A view of 4 x 2 values with a row step of 4. pieceHeader of the 4 x 2 24-bit source must
    // reproduce its 54 header bytes exactly, and each gray value is written as three equal bytes
    // in 12-byte rows: 54 + 24 = 78.
    PixelView view{values.data(), 4, 2, 4};
    std::vector<std::uint8_t> out;
    encodeBitmap(pieceHeader(read.image.header, 4, 2), view, out);
    ASSERT_EQ(out.size(), 78u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 54),
              std::vector<std::uint8_t>(source.begin(), source.begin() + 54));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 54, out.begin() + 63),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 200, 200, 200}));
}

TEST(BitmapWriter, GrayFilesRoundTripByteForByte) {
    ScratchDir dir;
    for (int width : {1, 3, 4, 5, 6, 7, 8, 12, 17, 23, 40}) {
        for (int height : {3, -3}) {
            std::vector<std::uint8_t> values(static_cast<std::size_t>(width * 3));
            // i x 37 mod 256 gives neighbouring pixels different values. The widths cover every
            // padding of 24-bit rows, the heights cover both row orders, and the encoded file must
            // equal the source byte for byte.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 37 % 256);
            auto bytes = grayFile(width, height, values);
            ReadOutcome read = tryReadBitmap(dir.file("gray.bmp", bytes));
            ASSERT_TRUE(read.ok()) << read.error;
            std::vector<std::uint8_t> out;
            encodeBitmap(pieceHeader(read.image.header, read.image.header.biWidth, read.image.header.biHeight),
                         read.image, out);
            EXPECT_EQ(out, bytes) << "width " << width << " height " << height;
        }
    }
}

TEST(BitmapWriter, PieceHeaderDescribesTheWrittenFileForAnyKindOfSource) {
    ScratchDir dir;
    // The source is odd in three ways: an 8-byte gap before the pixels, a clrUsed of 3 on a 24-bit
    // page, and a file size of 999999. pieceHeader must ignore all three. 7 pixels make 21 bytes,
    // padded to 24; times 3 rows that is 72, so the file is 54 + 72 = 126 bytes with offset 54, no
    // palette count and the negative height kept.
    auto bytes = bmpFile(5, 2, [](int, int) { return Triplet{}; }, 8);
    put32(bytes, kInfoSize, 40);
    put32(bytes, 46, 3);  // biClrUsed
    put32(bytes, kFileSize, 999999);
    ReadOutcome read = tryReadBitmap(dir.file("odd.bmp", bytes));
    ASSERT_TRUE(read.ok()) << read.error;
    BitmapHeader h = pieceHeader(read.image.header, 7, -3);
    EXPECT_EQ(std::uint32_t{h.bfOffBits}, 54u);
    EXPECT_EQ(std::uint32_t{h.biSize}, 40u);
    EXPECT_EQ(std::uint32_t{h.biSizeImage}, 24u * 3u);
    EXPECT_EQ(std::uint32_t{h.bfSize}, 54u + 24u * 3u);
    EXPECT_EQ(std::uint32_t{h.biClrUsed}, 0u);
    EXPECT_EQ(std::int32_t{h.biWidth}, 7);
    EXPECT_EQ(std::int32_t{h.biHeight}, -3);
    EXPECT_EQ(std::int32_t{h.biXPelsPerMeter}, 2835);
}

TEST(BitmapWriter, WholeFileFailureNamesThePathAndLeavesNothing) {
    ScratchDir dir;
    const std::vector<std::uint8_t> bytes(10, 1);
    std::string missing = (dir.path() / "no-such-dir" / "x.bmp").string();
    // The missing folder fails at creation, with the system's reason after the path; a successful
    // write gives an empty error and the exact bytes.
    EXPECT_EQ(errorOf([&] { writeWholeFile(missing, bytes); }), missing + ": cannot create: No such file or directory");
    std::string good = (dir.path() / "x.bmp").string();
    EXPECT_EQ(errorOf([&] { writeWholeFile(good, bytes); }), "");
    EXPECT_EQ(readFile(good), bytes);
#if defined(__linux__)
    // /dev/full opens but fails every write with ENOSPC. The failure must be reported at the
    // write, and the device must still exist afterwards.
    EXPECT_NE(errorOf([&] { writeWholeFile("/dev/full", bytes); }).find("/dev/full: cannot write: No space left on device"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "a device that refused bytes was removed";
#endif
}

TEST(BitmapSize, FitsTheFormatsThirtyTwoBitFieldsOrIsRefused) {
    // 54 + stride x rows, in 64 bits whatever size_t is: the 32-bit build
    // must see the same sums as the 64-bit one.
    EXPECT_EQ(bitmapSize(1431655729, 1).fileBytes, 54u + 4294967188u);
    // Within the format; beyond what a 32-bit process can hold.
    EXPECT_EQ(fitsBitmapFile(bitmapSize(1431655729, 1)), sizeof(void*) == 8);
    // 1431655748 x 3 = 4294967244, already a multiple of 4; adding 54 gives 4294967298, two past
    // 2^32.
    EXPECT_EQ(bitmapSize(1431655748, 1).fileBytes, 4294967298u);
    EXPECT_FALSE(fitsBitmapFile(bitmapSize(1431655748, 1)));
    // 4 pixels make 12-byte rows, and 400 million of them make 4.8 billion bytes, past 32 bits
    // whatever the pointer size.
    EXPECT_EQ(bitmapSize(4, 400000000).fileBytes, 54u + 4800000000u);
    EXPECT_FALSE(fitsBitmapFile(bitmapSize(4, 400000000)));
    // 5 one-bit pixels take 1 byte, padded to 4; 33 take 5 bytes, padded to 8; three 24-bit pixels
    // take 9, padded to 12.
    EXPECT_EQ(rowStride(5, 1), 4u);
    EXPECT_EQ(rowStride(33, 1), 8u);
    EXPECT_EQ(rowStride(3, 24), 12u);
    // 70000 pixels make 210000-byte rows; times 70000 rows that is 14700000000, plus 54.
    const std::string refused = errorOf([] { checkedBitmapSize("'p'", ErrorKind::input, 70000, 70000); });
    EXPECT_EQ(refused, "'p': 70000 x 70000 pixels make a file of 14700000054 bytes, too large for a bitmap file");
}

TEST(BitmapWriter, RefusesAFileTooLargeForTheHeadersSizes) {
    // Refused before a pixel is read, so one pixel of storage will do: a
    // stride of 0 repeats it in every row. The tall piece is a character of a
    // page 1 pixel wide and 400 million rows (which the reader takes): its 4
    // columns make 12-byte rows, 4.8 GB, which a 32-bit size_t would wrap.
    ScratchDir dir;
    const std::uint8_t pixel = 0;
    const struct {
        const char* name;
        PixelView pixels;
        std::string size;
    } cases[] = {
        {"wide.bmp", {&pixel, 1431655748, 1, 0}, "1431655748 x 1 pixels make a file of 4294967298 bytes"},
        {"tall.bmp", {&pixel, 4, 400000000, 0}, "4 x 400000000 pixels make a file of 4800000054 bytes"},
    };
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.name).string();
        std::vector<std::uint8_t> buffer;
        EXPECT_EQ(errorOf([&] {
                      // Both writers get the same oversized header. The whole-file writer must
                      // leave its buffer empty, the banded writer must never ask for rows, and no
                      // file may appear.
                      writeBitmapFile(path, pieceHeader(BitmapHeader{}, c.pixels.width, c.pixels.height), c.pixels,
                                      buffer);
                  }),
                  path + ": " + c.size + ", too large for a bitmap file");
        EXPECT_TRUE(buffer.empty());
        const std::string bands = errorOf([&] {
            writeBitmapBands(path, pieceHeader(BitmapHeader{}, c.pixels.width, c.pixels.height),
                             [](std::int32_t, std::int32_t, std::uint8_t*) { FAIL() << "rows were asked for"; });
        });
        EXPECT_NE(bands.find("too large for a bitmap file"), std::string::npos) << bands;
    }
    EXPECT_TRUE(dir.names().empty());
}

#if defined(__linux__)
// A FIFO named as a page or as an output file has no process at its other end:
// opening it must not wait for one. Each call runs in a child that an alarm
// ends, so that a call that waits fails the test instead of hanging it.
TEST(BitmapFiles, AFifoWithNothingAtTheOtherEndIsRefusedAtOnce) {
    ScratchDir dir;
    const std::string fifo = (dir.path() / "fifo.bmp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::uint8_t> bytes(10, 1);
    // A non-blocking open of a FIFO for writing with no reader fails with ENXIO, whose wording
    // begins "No such device". A read of a FIFO with no writer finds 0 bytes.
    const struct {
        const char* name;
        std::function<std::string()> call;  // the error it gives
        std::string message;
    } cases[] = {
        {"readBitmap", [&] { return tryReadBitmap(fifo).error; }, "'" + fifo + "': not a bitmap: 0 bytes"},
        {"readBitmapHeader", [&] { return errorOf([&] { readBitmapHeader(fifo); }); },
         "'" + fifo + "': not a bitmap: 0 bytes"},
        {"writeWholeFile", [&] { return errorOf([&] { writeWholeFile(fifo, bytes); }); },
         fifo + ": cannot create: No such device"},
    };
    for (const auto& c : cases) {
        // Flushing before fork keeps buffered output from being written twice, once by each
        // process.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // If the call waits for the FIFO's other end, the alarm's SIGALRM ends the child,
            // which the parent sees as a signal rather than an exit.
            alarm(5);
            // _exit leaves at once without running the test framework's exit handlers in the
            // child; status 0 means the error began with the expected text.
            _exit(c.call().rfind(c.message, 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status)) << c.name << " waited for the other end of the FIFO";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " did not refuse it clearly";
    }
}

// A FIFO whose reader is slow fills up: the writer waits for it, as a stream
// opened by fopen does, and the reader gets every byte.
TEST(BitmapFiles, AFifoWithASlowReaderGetsTheWholeFile) {
    ScratchDir dir;
    const std::string fifo = (dir.path() / "slow.bmp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        // O_NONBLOCK lets the child open the read end before any writer exists. The byte on the
        // ready pipe then tells the parent that a reader is there, so its write does not fail for
        // want of one.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || write(ready[1], "r", 1) != 1) _exit(2);
        usleep(200000);  // the writer fills the FIFO meanwhile
        // Back to blocking reads, so read waits for more data and returns 0 only once the writer
        // has closed its end.
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) _exit(3);
        std::vector<std::uint8_t> got;
        std::uint8_t chunk[4096];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
        _exit(got == bytes ? 0 : 1);
    }
    char r = 0;
    // The parent waits for the child's open before writing.
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    EXPECT_EQ(errorOf([&] { writeWholeFile(fifo, bytes); }), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit 0 means the child got every byte in order; 2 and 3 mark a failed open or a failed mode
    // change.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    close(ready[0]);
    close(ready[1]);
}
#endif

}  // namespace
