// Builds bitmap files byte by byte, independently of the library's writer, and
// gives each test a scratch directory.
#pragma once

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
