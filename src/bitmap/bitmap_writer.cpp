#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/file_handle.h"

namespace brenvik {

BitmapHeader pieceHeader(const BitmapHeader& source, std::int32_t width, std::int32_t height) {
    BitmapHeader header = source;
    header.biWidth = width;
    header.biHeight = height;
    const auto rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : std::int64_t{height});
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

// Closes a file written to `path`. When a write failed (`written` false, errno
// its reason) or the close fails, removes what was created and returns
// "path: cannot write: reason"; otherwise "".
std::string finishFile(FileHandle& file, const std::string& path, bool written) {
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
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    return finishFile(file, path, written);
}

std::string writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                            std::vector<std::uint8_t>& buffer) {
    const std::size_t size = encodedSize(pixels);
    // A piece wider than its page (a character with its white columns) can
    // outgrow the 32-bit sizes of the header, which would then lie.
    if (size > std::numeric_limits<std::uint32_t>::max())
        return path + ": cannot write: " + std::to_string(size) + " bytes, too large for a bitmap file";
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

std::string writeBitmapBands(const std::string& path, const BitmapHeader& header, const RowBands& produce) {
    const std::int32_t width = header.biWidth > 0 ? header.biWidth : 0;
    const std::int64_t rows = header.biHeight < 0 ? -std::int64_t{header.biHeight} : std::int64_t{header.biHeight};
    const std::int32_t height = width > 0 ? static_cast<std::int32_t>(rows) : 0;
    const auto stride = static_cast<std::size_t>(rowStride(width));
    const std::int32_t bandRows =
        height == 0 ? 0 : static_cast<std::int32_t>(std::clamp<std::size_t>((std::size_t{256} << 10) / stride, 1, static_cast<std::size_t>(height)));
    // encodeTo puts a header in front of every band; only the first band's is written.
    std::vector<std::uint8_t> band, bytes;
    try {
        band.resize(static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(width));
        bytes.resize(kHeaderBytes + static_cast<std::size_t>(bandRows) * stride);
    } catch (const std::bad_alloc&) {
        return path + ": cannot allocate a band of " + std::to_string(bandRows) + " rows";
    }
    FileHandle file = FileHandle::open(path, "wb");
    if (!file) return path + ": cannot create: " + std::strerror(errno);
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    errno = 0;
    bool written = height > 0 || std::fwrite(&header, 1, kHeaderBytes, file.get()) == kHeaderBytes;
    for (std::int32_t first = 0; written && first < height; first += bandRows) {
        const std::int32_t last = std::min(height, first + bandRows);
        produce(first, last, band.data());
        encodeTo(header, {band.data(), width, last - first, static_cast<std::size_t>(width)}, bytes.data());
        const std::size_t skip = first == 0 ? 0 : kHeaderBytes;
        const std::size_t size = kHeaderBytes + static_cast<std::size_t>(last - first) * stride - skip;
        written = std::fwrite(bytes.data() + skip, 1, size, file.get()) == size;
    }
    return finishFile(file, path, written);
}

}  // namespace brenvik
