#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Writes the header and the gray rows at `p`, which has room for the file's
// bytes as checkedBitmapSize gives them.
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

[[noreturn]] void failOutput(const std::string& path, const std::string& problem) {
    throw Error(ErrorKind::output, path + ": " + problem);
}

OutputFile create(const std::string& path) {
    OutputFile file = OutputFile::create(path);
    if (!file.isOpen()) failOutput(path, std::string("cannot create: ") + std::strerror(errno));
    return file;
}

// Closes a file written to `path`. When a write failed (`written` false, errno
// its reason) or the close fails, removes what was created, through the same
// narrow name that created it, and throws "path: cannot write: reason".
void finishFile(OutputFile& file, const std::string& path, bool written) {
    int reason = errno;
    // Only an ordinary file is removed, never a device that was written to.
    bool regular = !written && file.isRegularFile();
    if (!file.close() && written) {
        written = false;
        reason = errno;
        regular = OutputFile::isRegularPath(path);
    }
    if (written) return;
    if (regular) std::remove(path.c_str());
    failOutput(path, std::string("cannot write: ") + std::strerror(reason != 0 ? reason : EIO));
}

}  // namespace

void encodeBitmap(const BitmapHeader& header, PixelView pixels, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + checkedBitmapSize("bitmap", ErrorKind::output, pixels.width, pixels.height).file());
    encodeTo(header, pixels, out.data() + start);
}

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    OutputFile file = create(path);
    errno = 0;
    const bool written = file.write(bytes.data(), bytes.size());
    finishFile(file, path, written);
}

void writeBitmapFile(const std::string& path, const BitmapHeader& header, PixelView pixels,
                     std::vector<std::uint8_t>& buffer) {
    // A piece wider than its page (a character with its white columns) can
    // outgrow the 32-bit sizes of the header, which would then lie.
    const std::size_t size = checkedBitmapSize(path, ErrorKind::output, pixels.width, pixels.height).file();
    if (buffer.size() < size) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            failOutput(path, "cannot allocate " + std::to_string(size) + " bytes for the file");
        }
    }
    encodeTo(header, pixels, buffer.data());
    writeWholeFile(path, {buffer.data(), size});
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
        bytes.resize(kHeaderBytes + static_cast<std::size_t>(bandRows) * stride);
    } catch (const std::bad_alloc&) {
        failOutput(path, "cannot allocate a band of " + std::to_string(bandRows) + " rows");
    }
    OutputFile file = create(path);
    errno = 0;
    bool written = height > 0 || file.write(&header, kHeaderBytes);
    try {
        for (std::int32_t first = 0; written && first < height; first += bandRows) {
            const std::int32_t last = std::min(height, first + bandRows);
            produce(first, last, band.data());
            encodeTo(header, {band.data(), width, last - first, static_cast<std::size_t>(width)}, bytes.data());
            const std::size_t skip = first == 0 ? 0 : kHeaderBytes;
            const std::size_t size = kHeaderBytes + static_cast<std::size_t>(last - first) * stride - skip;
            written = file.write(bytes.data() + skip, size);
        }
    } catch (...) {
        // The rows could not be produced: no half-written file stays behind.
        const bool regular = file.isRegularFile();
        file.close();
        if (regular) std::remove(path.c_str());
        throw;
    }
    finishFile(file, path, written);
}

}  // namespace brenvik
