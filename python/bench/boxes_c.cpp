// The C API's side of python/bench/boxes_bench.py: the cuts of a page held in
// memory, timed as the Python module gets them. Reads the page once, then
// `repeats` times: a borrowed page over its pixels, its lines and every line's
// characters, the page freed. Prints the fastest and the median time in
// seconds and the number of lines and characters.
// Usage: brenvik_boxes_c PAGE [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brenvik.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brenvik_boxes_c PAGE [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
    brenvik_page* file = brenvik_page_from_file(argv[1]);
    if (file == nullptr) return 1;
    ptrdiff_t stride = 0;
    const uint8_t* pixels = brenvik_page_pixels(file, &stride);
    const int32_t width = brenvik_page_width(file), height = brenvik_page_height(file);
    const uint32_t flags = BRENVIK_BORROW | (brenvik_page_top_down(file) ? BRENVIK_TOP_DOWN : 0u);
    std::vector<brenvik_run> lines(static_cast<std::size_t>(height / 2 + 1));
    std::vector<brenvik_run> characters(static_cast<std::size_t>(width / 2 + 1));
    std::vector<double> seconds;
    long pieces = 0;
    int32_t count = 0;
    for (int k = 0; k < repeats; ++k) {
        const auto start = std::chrono::steady_clock::now();
        brenvik_page* page = brenvik_page_from_pixels(pixels, width, height, stride, BRENVIK_GRAY8, flags);
        count = brenvik_page_lines(page, lines.data(), static_cast<int32_t>(lines.size()));
        pieces = 0;
        for (int32_t i = 0; i < count; ++i)
            pieces += brenvik_page_characters(page, i, characters.data(), static_cast<int32_t>(characters.size()));
        brenvik_page_free(page);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    brenvik_page_free(file);
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %.6f %d %ld\n", seconds.front(), seconds[seconds.size() / 2], count, pieces);
    return 0;
}
