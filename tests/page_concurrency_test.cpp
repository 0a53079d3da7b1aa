// Page handles of the in-memory API used from several threads at once: each
// thread's own handles, and one shared handle whose cuts every thread asks
// for, give what a single thread gets, in exact and in robust mode (a shared
// robust page makes its pixels on first use); each thread keeps its own last
// error.
// The ThreadSanitizer build runs this test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_bytes.h"
#include "support/exports.h"

namespace {

using namespace testing_support;

// Stored rows of a page: lines of hollow glyph boxes, varied by `seed`.
std::vector<std::uint8_t> values(std::int32_t width, std::int32_t height, int seed) {
    // The page is stored row by row with a stride equal to the width and starts all white (255);
    // `ink` sets a pixel to 0.
    std::vector<std::uint8_t> v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    auto ink = [&](std::int32_t x, std::int32_t y) { v[static_cast<std::size_t>(y * width + x)] = 0; };
    // Each box is 8 rows tall and 5 columns wide, with only its border inked; lines of boxes
    // repeat every 13 rows while a whole box still fits. For seed 0 the first line starts at row 3
    // and its first box at column 3 + 3 % 4 = 6. The next boxes follow at columns 13 (gap 7 + 6 %
    // 3 * 3 = 7) and 23 (gap 7 + 13 % 3 * 3 = 10), so each seed gives a different page.
    for (std::int32_t top = 3 + seed; top + 8 < height; top += 13)
        for (std::int32_t left = 3 + (top + seed) % 4; left + 6 < width; left += 7 + (left + seed) % 3 * 3)
            for (std::int32_t y = top; y < top + 8; ++y)
                for (std::int32_t x = left; x < left + 5; ++x)
                    if (y == top || y == top + 7 || x == left || x == left + 4) ink(x, y);
    return v;
}

// Everything a handle answers, as numbers.
std::vector<std::int32_t> answers(const Exports& lib, const brenvik_page* page) {
    std::vector<std::int32_t> out;
    // Each query is called twice: once with a null buffer and size 0 to learn the count, then
    // again with a buffer of that size to fill it.
    const std::int32_t n = lib.page_lines(page, nullptr, 0);
    std::vector<brenvik_run> lines(static_cast<std::size_t>(n));
    lib.page_lines(page, lines.data(), n);
    // The result is one flat list: each line's start and end, followed by the start and end of
    // each of its characters. Comparing two lists therefore compares the whole cut.
    for (std::int32_t k = 0; k < n; ++k) {
        out.push_back(lines[static_cast<std::size_t>(k)].start);
        out.push_back(lines[static_cast<std::size_t>(k)].end);
        std::vector<brenvik_run> chars(static_cast<std::size_t>(lib.page_characters(page, k, nullptr, 0)));
        lib.page_characters(page, k, chars.data(), static_cast<std::int32_t>(chars.size()));
        for (const brenvik_run& c : chars) {
            out.push_back(c.start);
            out.push_back(c.end);
        }
    }
    return out;
}

TEST(PageConcurrency, HandlesOnSeveralThreads) {
    const Exports& lib = Exports::get();
    const brenvik_robust_options robust = BRENVIK_ROBUST_DEFAULTS;
    ScratchDir dir;
    constexpr int kThreads = 4;
    constexpr std::int32_t kWidth = 97, kHeight = 83;
    std::vector<std::vector<std::uint8_t>> pages;
    std::vector<std::vector<std::int32_t>> expected, expectedRobust;
    // The reference answers are computed on this thread alone, before any worker starts. They use
    // flag 0, whereas the workers use BRENVIK_BORROW on the same buffers.
    for (int t = 0; t < kThreads; ++t) {
        pages.push_back(values(kWidth, kHeight, t));
        brenvik_page* page = lib.page_from_pixels(pages.back().data(), kWidth, kHeight, kWidth, BRENVIK_GRAY8, 0);
        expected.push_back(answers(lib, page));
        brenvik_page* cut = lib.page_robust(page, &robust);
        expectedRobust.push_back(answers(lib, cut));
        lib.page_free(cut);
        lib.page_free(page);
    }
    // `pages` is complete before any borrowing handle exists, so its buffers do not move while
    // threads read them. The shared handles are cut from pages[0], so they must match expected[0]
    // and expectedRobust[0].
    brenvik_page* shared = lib.page_from_pixels(pages[0].data(), kWidth, kHeight, kWidth, BRENVIK_GRAY8, BRENVIK_BORROW);
    brenvik_page* sharedRobust = lib.page_robust(shared, &robust);
    // Each thread writes only the slots at its own index, and the main thread reads them only
    // after every join, so no locking is needed.
    std::vector<std::vector<std::int32_t>> got(kThreads), sharedGot(kThreads), robustGot(kThreads),
        sharedRobustGot(kThreads);
    std::vector<const std::uint8_t*> sharedPixels(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::int32_t> written(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const auto i = static_cast<std::size_t>(t);
            sharedGot[i] = answers(lib, shared);  // computed once, whichever thread comes first
            brenvik_page* page =
                lib.page_from_pixels(pages[i].data(), kWidth, kHeight, kWidth, BRENVIK_GRAY8, BRENVIK_BORROW);
            got[i] = answers(lib, page);
            // Every thread asks the shared robust page for its pixels, possibly at the same
            // moment; all must receive the same pointer (checked below).
            sharedPixels[i] = lib.page_pixels(sharedRobust, nullptr);
            sharedRobustGot[i] = answers(lib, sharedRobust);
            brenvik_page* cut = lib.page_robust(page, &robust);
            robustGot[i] = answers(lib, cut);
            lib.page_free(cut);
            // The prefix "t<n>-" gives each thread its own file names in the scratch directory, so
            // concurrent writes never share a file.
            const std::string prefix = (dir.path() / ("t" + std::to_string(t) + "-")).string();
            written[i] = lib.page_write_pieces(page, prefix.c_str());
            if (t % 2 == 1) lib.page_characters(page, 1000, nullptr, 0);  // fails on this thread only
            errors[i] = lib.lastError();
            lib.page_free(page);
        });
    for (std::thread& t : threads) t.join();
    // The shared handles are freed only after all threads have joined, the robust one before the
    // page it was cut from.
    lib.page_free(sharedRobust);
    lib.page_free(shared);
    // This guards against the comparisons passing trivially because every result is empty.
    EXPECT_FALSE(expectedRobust[0].empty());
    for (int t = 0; t < kThreads; ++t) {
        const auto i = static_cast<std::size_t>(t);
        EXPECT_EQ(got[i], expected[i]) << "thread " << t;
        EXPECT_EQ(sharedGot[i], expected[0]) << "thread " << t;
        EXPECT_EQ(robustGot[i], expectedRobust[i]) << "thread " << t;
        EXPECT_EQ(sharedRobustGot[i], expectedRobust[0]) << "thread " << t;
        EXPECT_EQ(sharedPixels[i], sharedPixels[0]) << "thread " << t;
        EXPECT_GT(written[i], 0) << "thread " << t;
        EXPECT_EQ(errors[i].empty(), t % 2 == 0) << "thread " << t << ": " << errors[i];
    }
}

}  // namespace
