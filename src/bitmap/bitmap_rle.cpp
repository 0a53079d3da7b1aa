/*
 * Decodes RLE8, RLE4 and RLE24 pixel data from a stdio stream into a preallocated buffer of one
 * byte per pixel. RleDecoder reads one byte at a time through ByteSource, which refills a 64 KiB
 * buffer with fread. RleDecoder keeps a column and row cursor that runs, literals, ends of row and
 * moves advance. Every pixel write asks place for its address, and place checks the cursor against
 * the picture first. Errors are raised through refuseInput.
 */
#include "bitmap/bitmap_rle.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace brenvik {

namespace {

// The stream's bytes through a buffer of 64 KiB.
class ByteSource {
public:
    ByteSource(std::FILE* stream, std::string_view name)
        : stream_(stream), name_(name), buffer_(new std::uint8_t[kCapacity]) {}

    // The next byte, or -1 at the end of the data.
    int next() {
        if (at_ == end_ && !refill()) return -1;
        return *at_++;
    }

private:
    static constexpr std::size_t kCapacity = std::size_t{64} << 10;

    bool refill() {
        // errno is cleared so that a value left over from an earlier call is not reported as the
        // cause of this read's failure.
        errno = 0;
        const std::size_t got = std::fread(buffer_.get(), 1, kCapacity, stream_);
        // A zero read with no stream error, or with errno still 0, counts as the end of the data
        // and is not refused.
        if (got == 0 && std::ferror(stream_) && errno != 0)
            refuseInput(name_, std::string("cannot read pixel data: ") + std::strerror(errno));
        // The pointers are reset even when nothing was read, so at_ equals end_ and the next call
        // to next tries fread again.
        at_ = buffer_.get();
        end_ = at_ + got;
        return got != 0;
    }

    std::FILE* stream_;
    std::string_view name_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

class RleDecoder {
public:
    // Width and height are widened to 64 bits so that x_ + count and y_ * width_ + x_ cannot
    // overflow for int32 dimensions.
    RleDecoder(std::FILE* stream, std::string_view name, const PageFormat& format, std::uint8_t* pixels)
        : in_(stream, name),
          name_(name),
          format_(format),
          pixels_(pixels),
          width_(static_cast<std::uint64_t>(format.width)),
          height_(static_cast<std::uint64_t>(format.height)) {}

    void decode() {
        for (;;) {
            const int count = in_.next();
            if (count < 0) {
                // Data that ends without the end-of-picture code is accepted in two cases. Either
                // an end of row has moved the cursor past the last row, or the cursor sits at the
                // end of the last row. For example, with height 3, y_ 2 and x_ equal to the width
                // is accepted.
                if (y_ >= height_ || (y_ + 1 == height_ && x_ == width_)) return;
                truncated();
            }
            const std::uint8_t code = byte();
            if (count > 0) {
                run(static_cast<std::uint32_t>(count), code);
            } else if (code == 0) {
                x_ = 0;
                // y_ stops at height_, so extra ends of row after the last row change nothing.
                if (y_ < height_) ++y_;
            } else if (code == 1) {
                return;
            } else if (code == 2) {
                const std::uint32_t right = byte();
                const std::uint32_t up = byte();
                // A move may land exactly on the right edge or on height_. A run or literal that
                // follows it there is then refused by place.
                if (x_ + right > width_ || y_ + up > height_)
                    corrupt("a move of " + std::to_string(right) + " columns and " + std::to_string(up) +
                            " rows from column " + std::to_string(x_) + " of row " + std::to_string(y_) +
                            " leaves the " + std::to_string(width_) + " x " + std::to_string(height_) + " picture");
                x_ += right;
                y_ += up;
            } else {
                literal(code);
            }
        }
    }

private:
    [[noreturn]] void truncated() {
        refuseInput(name_, "truncated: RLE data ends at column " + std::to_string(x_) + " of row " +
                               std::to_string(y_) + ", before its end-of-picture code");
    }
    [[noreturn]] void corrupt(const std::string& what) { refuseInput(name_, "corrupt RLE data: " + what); }

    std::uint8_t byte() {
        const int b = in_.next();
        if (b < 0) truncated();
        return static_cast<std::uint8_t>(b);
    }

    // Where `count` pixels of the current row go; the position moves past them.
    std::uint8_t* place(std::uint32_t count, const char* what) {
        // When x_ + count equals width_, the row is filled exactly and the cursor stops at its
        // end.
        if (y_ >= height_ || x_ + count > width_) misplaced(count, what);
        std::uint8_t* at = pixels_ + static_cast<std::size_t>(y_ * width_ + x_);
        x_ += count;
        return at;
    }

    [[noreturn]] void misplaced(std::uint32_t count, const char* what) {
        const std::string pixels = std::string("a ") + what + " of " + std::to_string(count) +
                                   (count == 1 ? " pixel" : " pixels");
        if (y_ >= height_) corrupt(pixels + " after the last row");
        corrupt(pixels + " at column " + std::to_string(x_) + " of row " + std::to_string(y_) +
                " passes the end of the row (" + std::to_string(width_) + " pixels)");
    }

    void run(std::uint32_t count, std::uint8_t code) {
        switch (format_.encoding) {
            case PixelEncoding::rle8:
                std::memset(place(count, "run"), format_.palette[code], count);
                break;
            case PixelEncoding::rle4: {
                // With code 0x3A and count 5, the run writes palette[3], palette[10], palette[3],
                // palette[10], palette[3].
                const std::uint8_t pair[2] = {format_.palette[code >> 4], format_.palette[code & 15]};
                std::uint8_t* out = place(count, "run");
                for (std::uint32_t i = 0; i < count; ++i) out[i] = pair[i & 1];
                break;
            }
            default:  // rle24: blue, then green and red
                // The code byte is the blue byte. These two reads consume green and red, which the
                // one-byte-per-pixel buffer does not keep.
                byte();
                byte();
                std::memset(place(count, "run"), code, count);
                break;
        }
    }

    void literal(std::uint32_t count) {
        // RLE4 with count 5 gives 3 bytes, and 4 are read with the padding. RLE24 with count 3
        // gives 9 bytes, read as 10.
        const std::uint32_t bytes = format_.encoding == PixelEncoding::rle8   ? count
                                    : format_.encoding == PixelEncoding::rle4 ? (count + 1) / 2
                                                                               : 3 * count;
        // The largest literal is 255 RLE24 pixels: 765 bytes plus one padding byte.
        std::uint8_t data[3 * 255 + 1];
        // The whole literal, padding included, is consumed before place checks the cursor.
        for (std::uint32_t i = 0; i < bytes + (bytes & 1); ++i) data[i] = byte();
        std::uint8_t* out = place(count, "literal");
        for (std::uint32_t i = 0; i < count; ++i) {
            switch (format_.encoding) {
                case PixelEncoding::rle8: out[i] = format_.palette[data[i]]; break;
                case PixelEncoding::rle4:
                    out[i] = format_.palette[(i & 1) == 0 ? data[i / 2] >> 4 : data[i / 2] & 15];
                    break;
                // RLE24 keeps only the blue byte of each three-byte pixel.
                default: out[i] = data[3 * i]; break;
            }
        }
    }

    ByteSource in_;
    std::string_view name_;
    const PageFormat& format_;
    std::uint8_t* pixels_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t x_ = 0;
    std::uint64_t y_ = 0;
};

}  // namespace

// The decoder is a temporary, so its 64 KiB read buffer is freed when decode returns or throws.
void decodeRle(std::FILE* stream, std::string_view name, const PageFormat& format, std::uint8_t* pixels) {
    RleDecoder(stream, name, format, pixels).decode();
}

}  // namespace brenvik
