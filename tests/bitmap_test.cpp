#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace brenvik;
using namespace testing_support;

std::vector<std::uint8_t> headerBytes(const BitmapHeader& h) {
    std::vector<std::uint8_t> b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

TEST(BitmapReader, TakesTheBlueByteOfEveryTripletInFileOrder) {
    ScratchDir dir;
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
    auto bytes = bmpFile(4, 1, [](int, int c) { return Triplet{static_cast<std::uint8_t>(c + 1), 0, 0}; }, 6);
    std::fill(bytes.begin() + 54, bytes.begin() + 60, std::uint8_t{0});  // gap bytes would read as ink
    ReadOutcome read = tryReadBitmap(dir.file("gap.bmp", bytes));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.image.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(BitmapReader, ReadsTopDownRowsInFileOrder) {
    ScratchDir dir;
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

struct Refusal {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* message;
};

TEST(BitmapReader, RefusesWhatItCannotReadAndSaysWhy) {
    const std::vector<Refusal> cases = {
        {"short", [](auto& b) { b.resize(53); }, "53 bytes, shorter than the 54-byte header"},
        {"empty", [](auto& b) { b.clear(); }, "0 bytes, shorter than the 54-byte header"},
        {"signature", [](auto& b) { b[1] = 'A'; }, "signature is not \"BM\""},
        {"info header", [](auto& b) { put32(b, kInfoSize, 12); }, "info header of 12 bytes"},
        {"bit count", [](auto& b) { put16(b, kBitCount, 8); }, "unsupported: 8 bits per pixel"},
        {"compression", [](auto& b) { put32(b, kCompression, 1); }, "unsupported: compression 1"},
        {"negative width", [](auto& b) { put32(b, kWidth, static_cast<std::uint32_t>(-4)); }, "negative width -4"},
        {"offset in header", [](auto& b) { put32(b, kOffBits, 40); }, "pixel offset 40 lies inside the header"},
        {"offset before a long info header",
         [](auto& b) { put32(b, kInfoSize, 124); }, "pixel offset 54 lies inside the header, which ends at 138"},
        {"overflow", [](auto& b) { put32(b, kWidth, 100000); put32(b, kHeight, 100000); }, "pixel count overflows"},
        {"overflow at the most negative height",
         [](auto& b) { put32(b, kHeight, 0x80000000u); }, "pixel count overflows"},
        {"truncated", [](auto& b) { b.pop_back(); }, "truncated: pixel data holds 23 bytes, the header promises 24"},
        {"offset past the end", [](auto& b) { put32(b, kOffBits, 1000); }, "truncated: pixel data holds 0 bytes"},
        {"huge claim", [](auto& b) { put32(b, kWidth, 40000); put32(b, kHeight, 30000); }, "truncated"},
    };
    ScratchDir dir;
    for (const Refusal& c : cases) {
        auto bytes = bmpFile(4, 2, [](int, int) { return Triplet{9, 9, 9}; });
        c.spoil(bytes);
        std::string path = dir.file("bad.bmp", bytes);
        ReadOutcome read = tryReadBitmap(path);
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_NE(read.error.find("'" + path + "': "), std::string::npos) << c.name << ": " << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << c.name << ": " << read.error;
        EXPECT_TRUE(read.image.pixels.empty()) << c.name;
    }
}

TEST(BitmapReader, RefusesAMissingFileWithTheSystemsReason) {
    ScratchDir dir;
    std::string path = (dir.path() / "absent.bmp").string();
    ReadOutcome read = tryReadBitmap(path);
    EXPECT_EQ(read.error, "'" + path + "': cannot open: No such file or directory");
    EXPECT_EQ(errorOf([&] { readBitmapHeader(path); }), read.error);
}

TEST(BitmapReader, HeaderReadAppliesOnlyTheHeaderChecks) {
    ScratchDir dir;
    auto bytes = bmpFile(0, 0, [](int, int) { return Triplet{}; });
    put32(bytes, kWidth, 640);
    put32(bytes, kHeight, static_cast<std::uint32_t>(-480));
    put16(bytes, kBitCount, 8);
    put32(bytes, kCompression, 2);
    const BitmapHeader header = readBitmapHeader(dir.file("header-only.bmp", bytes));
    EXPECT_EQ(std::int32_t{header.biWidth}, 640);
    EXPECT_EQ(std::int32_t{header.biHeight}, -480);
    bytes[0] = 'X';
    const std::string path = dir.file("header-only.bmp", bytes);
    EXPECT_NE(errorOf([&] { readBitmapHeader(path); }).find("signature"), std::string::npos);
}

TEST(BitmapWriter, WritesGrayTripletsAndAHeaderThatDescribesTheFile) {
    ScratchDir dir;
    auto source = bmpFile(4, 2, [](int, int) { return Triplet{1, 2, 3}; });
    ReadOutcome read = tryReadBitmap(dir.file("src.bmp", source));
    ASSERT_TRUE(read.ok());
    const std::vector<std::uint8_t> values = {0, 255, 200, 7, 8, 9, 10, 11};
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
    for (int width : {1, 3, 4, 5, 6, 7, 8, 17, 23}) {
        for (int height : {3, -3}) {
            std::vector<std::uint8_t> values(static_cast<std::size_t>(width * 3));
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
    EXPECT_EQ(errorOf([&] { writeWholeFile(missing, bytes); }), missing + ": cannot create: No such file or directory");
    std::string good = (dir.path() / "x.bmp").string();
    EXPECT_EQ(errorOf([&] { writeWholeFile(good, bytes); }), "");
    EXPECT_EQ(readFile(good), bytes);
#if defined(__linux__)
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
    EXPECT_EQ(bitmapSize(1431655748, 1).fileBytes, 4294967298u);
    EXPECT_FALSE(fitsBitmapFile(bitmapSize(1431655748, 1)));
    EXPECT_EQ(bitmapSize(4, 400000000).fileBytes, 54u + 4800000000u);
    EXPECT_FALSE(fitsBitmapFile(bitmapSize(4, 400000000)));
    EXPECT_EQ(rowStride(5, 1), 4u);
    EXPECT_EQ(rowStride(33, 1), 8u);
    EXPECT_EQ(rowStride(3, 24), 12u);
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
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(5);
            _exit(c.call().rfind(c.message, 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status)) << c.name << " waited for the other end of the FIFO";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " did not refuse it clearly";
    }
}
#endif

}  // namespace
