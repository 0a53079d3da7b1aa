// Builds bitmap files byte by byte, independently of the library's writer, and
// gives each test a scratch directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// Header field offsets.
enum Field : std::size_t {
    kType = 0, kFileSize = 2, kOffBits = 10, kInfoSize = 14, kWidth = 18, kHeight = 22,
    kPlanes = 26, kBitCount = 28, kCompression = 30, kImageSize = 34,
};

struct Triplet {
    std::uint8_t blue, green, red;
};

// A standard 24-bit file: rows padded to 4 bytes, `gap` bytes between the
// header and the pixels. `pixel(row, col)` gives stored row `row`.
inline std::vector<std::uint8_t> bmpFile(std::int32_t width, std::int32_t height,
                                         const std::function<Triplet(int, int)>& pixel,
                                         std::uint32_t gap = 0) {
    const int rows = height < 0 ? -height : height;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> b(54 + gap + stride * static_cast<std::size_t>(rows), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, kFileSize, static_cast<std::uint32_t>(b.size()));
    put32(b, kOffBits, 54 + gap);
    put32(b, kInfoSize, 40);
    put32(b, kWidth, static_cast<std::uint32_t>(width));
    put32(b, kHeight, static_cast<std::uint32_t>(height));
    put16(b, kPlanes, 1);
    put16(b, kBitCount, 24);
    put32(b, kImageSize, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(rows)));
    put32(b, 38, 2835);
    put32(b, 42, 2835);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c) {
            Triplet t = pixel(r, c);
            std::size_t at = 54 + gap + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c) * 3;
            b[at] = t.blue;
            b[at + 1] = t.green;
            b[at + 2] = t.red;
        }
    return b;
}

// A gray page from values given row by row in stored order.
inline std::vector<std::uint8_t> grayFile(std::int32_t width, std::int32_t height,
                                          const std::vector<std::uint8_t>& values) {
    return bmpFile(width, height, [&](int r, int c) {
        std::uint8_t v = values[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)];
        return Triplet{v, v, v};
    });
}

// A page drawn from text: '#' is ink (0), '.' is white (255), any digit d is
// the gray value 25 * d + 1. The first string is stored row 0.
inline std::vector<std::uint8_t> drawnFile(const std::vector<std::string>& rows, bool topDown = false) {
    const auto width = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    const auto height = static_cast<std::int32_t>(rows.size());
    return bmpFile(width, topDown ? -height : height, [&](int r, int c) {
        char ch = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        std::uint8_t v = ch == '#' ? 0 : ch == '.' ? 255 : static_cast<std::uint8_t>(25 * (ch - '0') + 1);
        return Triplet{v, v, v};
    });
}

// A bitmap file of any form, built byte by byte: the file header; an info
// header of `infoSize` bytes in the format's layout (12: OS/2 1.x with 16-bit
// width and height; 16: OS/2 2.x, up to the bit count; 40, 52, 56, 64, 108,
// 124: the 40-byte fields, then the masks from byte 40 in the Windows headers
// of 52 bytes or more); the masks after a 40-byte header; the palette (3-byte
// entries in a 12-byte header, else 4); `gap` bytes; then `pixels` as given.
struct Form {
    std::uint32_t infoSize = 40;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks = {};  // red, green, blue (, alpha)
    std::vector<Triplet> palette = {};
    std::uint32_t gap = 0;
    std::uint16_t planes = 1;
};

inline std::vector<std::uint8_t> formFile(const Form& form, std::int32_t width, std::int32_t height,
                                          const std::vector<std::uint8_t>& pixels) {
    const bool core = form.infoSize == 12;
    const bool masksAfter = form.infoSize == 40 && !form.masks.empty();
    const std::size_t entry = core ? 3 : 4;
    const std::size_t offset = 14 + form.infoSize + (masksAfter ? 4 * form.masks.size() : 0) +
                               entry * form.palette.size() + form.gap;
    std::vector<std::uint8_t> b(offset + pixels.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, kFileSize, static_cast<std::uint32_t>(b.size()));
    put32(b, kOffBits, static_cast<std::uint32_t>(offset));
    put32(b, kInfoSize, form.infoSize);
    if (core) {
        put16(b, 18, static_cast<std::uint32_t>(width));
        put16(b, 20, static_cast<std::uint32_t>(height));
        put16(b, 22, form.planes);
        put16(b, 24, form.bitCount);
    } else {
        put32(b, kWidth, static_cast<std::uint32_t>(width));
        put32(b, kHeight, static_cast<std::uint32_t>(height));
        put16(b, kPlanes, form.planes);
        put16(b, kBitCount, form.bitCount);
    }
    if (form.infoSize >= 40) {
        put32(b, kCompression, form.compression);
        put32(b, kImageSize, static_cast<std::uint32_t>(pixels.size()));
        put32(b, 38, 2835);
        put32(b, 42, 2835);
        put32(b, 46, form.clrUsed);
    }
    std::size_t at = 14 + form.infoSize;
    if (masksAfter || (form.infoSize >= 52 && form.infoSize != 64)) {
        std::size_t m = masksAfter ? at : 54;
        for (std::size_t i = 0; i < form.masks.size() && (masksAfter || m + 4 <= at); ++i, m += 4)
            put32(b, m, form.masks[i]);
        if (masksAfter) at = m;
    }
    for (const Triplet& t : form.palette) {
        b[at] = t.blue;
        b[at + 1] = t.green;
        b[at + 2] = t.red;
        at += entry;
    }
    std::copy(pixels.begin(), pixels.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    return b;
}

// Stored rows of `bits`-bit values (stored order, row by row), padded to 4
// bytes: values of fewer than 8 bits fill each byte from its high bits, wider
// ones are little-endian.
inline std::vector<std::uint8_t> packRows(std::int32_t width, std::int32_t rows, std::uint32_t bits,
                                          const std::vector<std::uint32_t>& values) {
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> b(stride * static_cast<std::size_t>(rows), 0);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r)
        for (std::size_t c = 0; c < static_cast<std::size_t>(width); ++c) {
            const std::uint32_t v = values[r * static_cast<std::size_t>(width) + c];
            std::uint8_t* row = b.data() + r * stride;
            if (bits < 8) {
                const std::size_t bit = c * bits;
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - bits - bit % 8));
            } else {
                for (std::uint32_t k = 0; k < bits / 8; ++k) row[c * bits / 8 + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
    return b;
}

// A gray palette of `entries` entries: entry i is (v, v, v) with v = i * 255 / (entries - 1).
inline std::vector<Triplet> grayPalette(std::size_t entries) {
    std::vector<Triplet> p;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto v = static_cast<std::uint8_t>(entries == 1 ? 0 : i * 255 / (entries - 1));
        p.push_back({v, v, v});
    }
    return p;
}

// The values of a drawn page (see drawnFile), stored order.
inline std::vector<std::uint32_t> drawnValues(const std::vector<std::string>& rows) {
    std::vector<std::uint32_t> values;
    for (const std::string& row : rows)
        for (char ch : row) values.push_back(ch == '#' ? 0u : ch == '.' ? 255u : static_cast<std::uint32_t>(25 * (ch - '0') + 1));
    return values;
}

// RLE codes of rows of indices: runs of equal indices (at most 255), each row
// ended, then the end of the picture. RLE4 runs repeat one index.
inline std::vector<std::uint8_t> rleRows(std::size_t width, const std::vector<std::uint32_t>& indices, bool four) {
    std::vector<std::uint8_t> data;
    for (std::size_t start = 0; start < indices.size(); start += width) {
        for (std::size_t c = 0; c < width;) {
            std::size_t n = 1;
            while (c + n < width && n < 255 && indices[start + c + n] == indices[start + c]) ++n;
            const auto index = static_cast<std::uint8_t>(indices[start + c]);
            data.push_back(static_cast<std::uint8_t>(n));
            data.push_back(four ? static_cast<std::uint8_t>(index << 4 | index) : index);
            c += n;
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(1);
    return data;
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// Every file under `dir` by its path relative to `dir`, with its bytes.
inline Files filesIn(const std::filesystem::path& dir) {
    Files files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = readFile(e.path());
    return files;
}

// A fresh directory removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("brenvik-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` as `name` in the directory and returns its path.
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        writeFile(path_ / name, bytes);
        return (path_ / name).string();
    }
    // The names of the files in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
