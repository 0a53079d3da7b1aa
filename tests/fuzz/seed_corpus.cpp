// Writes the fuzzers' seed corpus into the folder named on the command line:
// valid pages of several sizes and orientations, and one file for each way
// the reader refuses a page.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<std::uint8_t>;

// A page of text-like blocks: `lines` rows of `glyphs` ink blocks.
std::vector<std::string> textPage(int lines, int glyphs) {
    std::vector<std::string> rows;
    const std::string blank(static_cast<std::size_t>(glyphs * 4 + 2), '.');
    rows.push_back(blank);
    for (int l = 0; l < lines; ++l) {
        for (int r = 0; r < 3; ++r) {
            std::string row = ".";
            for (int g = 0; g < glyphs; ++g) row += (g + r + l) % 3 == 0 ? "#.#." : "##5.";
            rows.push_back(row + ".");
        }
        rows.push_back(blank);
    }
    return rows;
}

Bytes pattern(std::int32_t width, std::int32_t height) {
    return bmpFile(width, height, [](int r, int c) {
        const auto v = static_cast<std::uint8_t>((r * 7 + c * 3) % 5 == 0 ? 0 : 40 * ((r + c) % 7));
        return Triplet{v, static_cast<std::uint8_t>(255 - v), 17};
    });
}

Bytes plain() { return drawnFile({"#.#.", "....", ".##."}); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int written = 0;
    auto seed = [&](const std::string& name, const Bytes& bytes) {
        writeFile(folder / (name + ".bmp"), bytes);
        ++written;
    };

    // Valid pages.
    seed("text-bottom-up", drawnFile(textPage(3, 5)));
    seed("text-top-down", drawnFile(textPage(3, 5), /*topDown=*/true));
    seed("text-wide", drawnFile(textPage(2, 15)));
    seed("text-tall", drawnFile(textPage(9, 2)));
    seed("one-line", drawnFile(textPage(1, 4)));
    seed("blank", drawnFile({"....", "....", "...."}));
    seed("all-ink", drawnFile({"###", "###"}));
    seed("faint-not-ink", drawnFile({"000", "010"}));
    seed("ink-in-last-column", drawnFile({"..#", "#.#", "..#"}));
    seed("one-column", drawnFile({"#", ".", "#", "#"}));
    seed("one-pixel", drawnFile({"#"}));
    for (std::int32_t width : {1, 2, 3, 4, 5, 7, 8, 13, 16})
        for (std::int32_t height : {1, 3, -3})
            seed("pattern-" + std::to_string(width) + "x" + std::to_string(height), pattern(width, height));
    seed("pixel-gap", bmpFile(4, 2, [](int r, int c) { return Triplet{static_cast<std::uint8_t>(r * c), 0, 0}; }, 6));
    {
        Bytes b = bmpFile(5, 2, [](int, int c) { return Triplet{static_cast<std::uint8_t>(c % 2 * 255), 1, 2}; }, 84);
        put32(b, kInfoSize, 124);  // a V5 info header before the pixels
        seed("info-header-124", b);
    }
    for (auto [w, h] : {std::pair{0, 0}, {0, 1 << 30}, {7, 0}, {0, -5}}) {
        Bytes b = bmpFile(0, 0, [](int, int) { return Triplet{}; });
        put32(b, kWidth, static_cast<std::uint32_t>(w));
        put32(b, kHeight, static_cast<std::uint32_t>(h));
        seed("empty-" + std::to_string(w) + "x" + std::to_string(h), b);
    }

    // One file for each refusal.
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> refusals = {
        {"short", [](Bytes& b) { b.resize(53); }},
        {"nothing", [](Bytes& b) { b.clear(); }},
        {"signature", [](Bytes& b) { b[1] = 'A'; }},
        {"info-header-12", [](Bytes& b) { put32(b, kInfoSize, 12); }},
        {"bit-count-8", [](Bytes& b) { put16(b, kBitCount, 8); }},
        {"bit-count-32", [](Bytes& b) { put16(b, kBitCount, 32); }},
        {"compression", [](Bytes& b) { put32(b, kCompression, 1); }},
        {"negative-width", [](Bytes& b) { put32(b, kWidth, static_cast<std::uint32_t>(-4)); }},
        {"offset-in-header", [](Bytes& b) { put32(b, kOffBits, 40); }},
        {"offset-before-long-info-header", [](Bytes& b) { put32(b, kInfoSize, 124); }},
        {"overflow", [](Bytes& b) { put32(b, kWidth, 100000); put32(b, kHeight, 100000); }},
        {"most-negative-height", [](Bytes& b) { put32(b, kHeight, 0x80000000u); }},
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"offset-past-end", [](Bytes& b) { put32(b, kOffBits, 1000); }},
        {"huge-claim", [](Bytes& b) { put32(b, kWidth, 3000000); put32(b, kHeight, 2000000); }},
    };
    for (const auto& [name, spoil] : refusals) {
        Bytes b = plain();
        spoil(b);
        seed("refused-" + name, b);
    }
    std::printf("%d seed files in %s\n", written, folder.string().c_str());
    return 0;
}
