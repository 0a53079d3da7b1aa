#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/file_handle.h"

namespace brenvik {

BitmapHeader pieceHeader(const BitmapHeader& source, std::int32_t width, std::int32_t height) {
    BitmapHeader header = source;
    header.biWidth = width;
    header.biHeight = height;
    const std::uint64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
    const auto dataBytes = static_cast<std::uint32_t>(rowStride(width) * rows);
    header.bfOffBits = kHeaderBytes;
    header.biSize = kInfoHeaderBytes;
    header.bfSize = kHeaderBytes + dataBytes;
    header.biSizeImage = dataBytes;
    header.biClrUsed = 0;
    header.biClrImportant = 0;
    return header;
}

namespace {

std::size_t encodedSize(PixelView pixels) {
    return kHeaderBytes + static_cast<std::size_t>(rowStride(pixels.width)) * static_cast<std::size_t>(pixels.height);
}

// Writes the header and the gray rows at `p`, which has room for encodedSize.
void encodeTo(const BitmapHeader& header, PixelView pixels, std::uint8_t* p) {
    std::memcpy(p, &header, kHeaderBytes);
    p += kHeaderBytes;
    const std::size_t stride = static_cast<std::size_t>(rowStride(pixels.width));
    const std::size_t padding = stride - 3 * static_cast<std::size_t>(pixels.width);
    for (std::int32_t r = 0; r < pixels.height; ++r) {
        const std::uint8_t* in = pixels.row(r);
        std::int32_t c = 0;
        // Eight pixels to 24 bytes (three 8-byte words) at a time.
        for (; c + 8 <= pixels.width; c += 8, p += 24) {
            std::uint64_t v;
            std::memcpy(&v, in + c, 8);
            auto x = [v](int i) { return (v >> (8 * i)) & 0xFF; };
            const std::uint64_t w0 = x(0) * 0x010101 | x(1) * 0x010101 << 24 | x(2) * 0x0101 << 48;
            const std::uint64_t w1 = x(2) | x(3) * 0x010101 << 8 | x(4) * 0x010101 << 32 | x(5) << 56;
            const std::uint64_t w2 = x(5) * 0x0101 | x(6) * 0x010101 << 16 | x(7) * 0x010101 << 40;
            std::memcpy(p, &w0, 8);
            std::memcpy(p + 8, &w1, 8);
            std::memcpy(p + 16, &w2, 8);
        }
        for (; c < pixels.width; ++c, p += 3) p[0] = p[1] = p[2] = in[c];
        std::fill_n(p, padding, std::uint8_t{0});
        p += padding;
    }
}

}  // namespace

void encodeBitmap(const BitmapHeader& header, PixelView pixels, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + encodedSize(pixels));
    encodeTo(header, pixels, out.data() + start);
}

bool writeBitmap(std::FILE* stream, PixelView pixels, const BitmapHeader& header) {
    std::vector<std::uint8_t> bytes;
    encodeBitmap(header, pixels, bytes);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

std::string writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    FileHandle file = FileHandle::open(path, "wb");
    if (!file) return path + ": cannot create: " + std::strerror(errno);
    // The bytes go to the file in one write, not through the stream's buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    errno = 0;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    int reason = errno;
    if (!file.close() && written) {
        written = false;
        reason = errno;
    }
    if (written) return {};
    // Remove what was created, never a device or anything else that was there.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    return path + ": cannot write: " + std::strerror(reason != 0 ? reason : EIO);
}

std::string writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                            std::vector<std::uint8_t>& buffer) {
    const std::size_t size = encodedSize(pixels);
    if (buffer.size() < size) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return path + ": cannot allocate " + std::to_string(size) + " bytes for the file";
        }
    }
    encodeTo(header, pixels, buffer.data());
    return writeWholeFile(path, {buffer.data(), size});
}

}  // namespace brenvik
