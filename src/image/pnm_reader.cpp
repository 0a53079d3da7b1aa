// PNM, read here: P1 and P4 (bitmaps, 1 is ink), P2 and P5 (gray), P3 and P6
// (colour), with samples of up to 16 bits (two bytes, most significant first,
// in P5 and P6 when the maximum exceeds 255).
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap_info.h"
#include "image/decoders.h"
#include "image/page_builder.h"

namespace brenvik {
namespace {

class PnmText {
public:
    // Takes the whole file, magic number included; reading starts after the two-byte magic (see
    // at_), and every refusal names the file by `name`.
    PnmText(std::span<const std::uint8_t> bytes, std::string_view name) : bytes_(bytes), name_(name) {}

    // Skips white space and comments, then reads a decimal number.
    std::uint64_t number(const char* what) {
        skipSpace();
        if (at_ >= bytes_.size()) refuseInput(name_, std::string("truncated: the file ends before its ") + what);
        if (bytes_[at_] < '0' || bytes_[at_] > '9')
            refuseInput(name_, std::string("not a number where the ") + what + " should be");
        std::uint64_t value = 0;
        while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(bytes_[at_++] - '0');
            if (value > 0xFFFFFFFFull) refuseInput(name_, std::string("the ") + what + " is too large");
        }
        return value;
    }
    // A P1 pixel: one character 0 or 1, spaces allowed between.
    std::uint8_t bit() {
        skipSpace();
        if (at_ >= bytes_.size()) refuseInput(name_, "truncated: the pixels end early");
        const std::uint8_t c = bytes_[at_++];
        if (c != '0' && c != '1') refuseInput(name_, "a P1 pixel is neither 0 nor 1");
        return c == '1' ? 0 : 255;
    }
    // The one white space character between the header and binary pixels.
    void endHeader() {
        if (at_ >= bytes_.size()) refuseInput(name_, "truncated: the file ends after its header");
        ++at_;
    }
    std::size_t offset() const { return at_; }

private:
    // A '#' comment runs to the end of its line; the line break itself is then consumed as white
    // space on the next pass.
    void skipSpace() {
        while (at_ < bytes_.size()) {
            const std::uint8_t c = bytes_[at_];
            if (c == '#') {
                while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at_;
            } else {
                break;
            }
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::string_view name_;
    // Starts past the two magic bytes; decodePnm reads the format's kind from the second of them.
    std::size_t at_ = 2;
};

}  // namespace

DecodedPage decodePnm(std::span<const std::uint8_t> bytes, std::string_view name, const ReadOptions& options) {
    const char kind = static_cast<char>(bytes[1]);
    PnmText text(bytes, name);
    const std::uint64_t width = text.number("width");
    const std::uint64_t height = text.number("height");
    const bool bitmap = kind == '1' || kind == '4';
    const bool colour = kind == '3' || kind == '6';
    const bool binary = kind >= '4';
    std::uint64_t maxValue = 1;
    // Bitmaps (P1, P4) have no maximum in their header; 1 stands for it so the scaling code never
    // divides by zero.
    if (!bitmap) {
        maxValue = text.number("maximum value");
        if (maxValue == 0 || maxValue > 65535)
            refuseInput(name, "the maximum value " + std::to_string(maxValue) + " is not 1 to 65535");
    }
    // P4's bits are ink where set: kept packed where the caller takes that.
    InkBitRule packRule;
    // Set bits are ink, the same rule a MinIsWhite TIFF page uses. The rule only reaches the
    // builder for P4 when the caller asks for packed one-bit pages.
    inkBitRule(255, 0, packRule);
    PageBuilder builder(name, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), options.maxPixels, 1,
                        kind == '4' && options.packOneBit ? &packRule : nullptr);
    const auto max = static_cast<std::uint32_t>(maxValue);
    const std::size_t samples = colour ? 3 : 1;
    const std::size_t rowSamples = static_cast<std::size_t>(width) * samples;
    std::vector<std::uint8_t> row(rowSamples);

    // Plain formats: every sample is a separate decimal token, so the header's single trailing
    // white space needs no special step here.
    if (!binary) {
        for (std::uint64_t r = 0; r < height; ++r) {
            for (std::size_t i = 0; i < rowSamples; ++i) {
                if (bitmap) {
                    row[i] = text.bit();
                    continue;
                }
                const std::uint64_t v = text.number("pixel value");
                if (v > maxValue)
                    refuseInput(name, "pixel value " + std::to_string(v) + " exceeds the maximum " + std::to_string(maxValue));
                row[i] = scaleTo8(static_cast<std::uint32_t>(v), max);
            }
            colour ? builder.rgbRow(static_cast<std::int64_t>(r), row.data())
                   : builder.grayRow(static_cast<std::int64_t>(r), row.data());
        }
        return builder.finish(0, 0);
    }

    text.endHeader();
    const std::uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    // P4 rows are padded to whole bytes: a width of 10 takes 2 bytes, the last 6 bits unused.
    const std::uint64_t rowBytes = bitmap ? (width + 7) / 8 : width * samples * sampleBytes;
    const std::uint64_t have = bytes.size() - text.offset();
    // Dividing the available bytes by the height, rather than multiplying rowBytes by it, cannot
    // overflow. With 100 bytes and 3 rows each row may take 33 bytes, so a rowBytes of 34 is
    // refused. Height is not 0 here: the builder has already refused pages without pixels.
    if (have / height < rowBytes)
        refuseInput(name, "truncated: the pixels take " + std::to_string(rowBytes * height) + " bytes, the file holds " +
                              std::to_string(have));
    const std::uint8_t* in = bytes.data() + text.offset();
    for (std::uint64_t r = 0; r < height; ++r, in += rowBytes) {
        // Only a P4 page built with packRule packs; its rows go through whole, padding bits
        // included.
        if (builder.packing()) {
            builder.bitRow(static_cast<std::int64_t>(r), in);
            continue;
        }
        for (std::size_t i = 0; i < rowSamples; ++i) {
            if (bitmap) {
                // Pixel i lies in byte i / 8, most significant bit first: for i = 10 that is byte
                // 1, shifted right by 5. A set bit is ink, so it becomes 0.
                row[i] = (in[i >> 3] >> (7 - (i & 7)) & 1) != 0 ? 0 : 255;
            } else if (sampleBytes == 2) {
                // Two-byte samples are most significant byte first.
                const std::uint32_t v = static_cast<std::uint32_t>(in[2 * i] << 8 | in[2 * i + 1]);
                if (v > max) refuseInput(name, "pixel value " + std::to_string(v) + " exceeds the maximum " + std::to_string(max));
                row[i] = scaleTo8(v, max);
            } else {
                if (in[i] > max)
                    refuseInput(name, "pixel value " + std::to_string(in[i]) + " exceeds the maximum " + std::to_string(max));
                // With a maximum of 255 the byte is already the 8-bit value.
                row[i] = max == 255 ? in[i] : scaleTo8(in[i], max);
            }
        }
        colour ? builder.rgbRow(static_cast<std::int64_t>(r), row.data())
               : builder.grayRow(static_cast<std::int64_t>(r), row.data());
    }
    return builder.finish(0, 0);
}

}  // namespace brenvik
