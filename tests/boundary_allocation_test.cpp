// Allocation failures at the C boundary: every export is called again and
// again, the first call with its first allocation refused, the next with its
// second, and so on until a call makes no more allocations than are counted.
// Nothing may leave an export (a C or Visual Basic host cannot catch it): a
// refused allocation ends as the export's failure value and its last error.
//
// This program holds the export shells themselves (not the shared library),
// and replaces the global operator new, so that it can refuse any one of
// their allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "brenvik.h"
#include "support/bmp_bytes.h"

namespace {

// Allocations counted since the injector was armed, and the one refused.
std::atomic<long> counted{0};
std::atomic<long> refused{-1};

void* allocate(std::size_t size) {
    const long refuse = refused.load(std::memory_order_relaxed);
    if (refuse >= 0 && counted.fetch_add(1, std::memory_order_relaxed) == refuse) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::vector<std::string> kPage = {
    "#.##.###.", ".........", "#.##.###.", "#.##.###.", ".........",
};

struct Call {
    const char* name;
    std::function<bool()> failed;  // makes the call; true when it answered its failure value
};

class BoundaryAllocation : public testing::Test {
protected:
    BoundaryAllocation() {
        // Long names: a short path would fit in a string without allocating.
        page_ = dir_.file("a-page-with-a-long-enough-name.bmp", drawnFile(kPage));
        out_ = (dir_.path() / "pieces-of-the-page-under-a-long-prefix-").string();
        line_ = out_ + "Line_0.bmp";
        brenvik_page* made = brenvik_page_from_file(page_.c_str());
        EXPECT_NE(made, nullptr);
        page_handle_ = made;
        testing::internal::CaptureStdout();
        EXPECT_EQ(segmentLines(page_.c_str(), out_.c_str()), 1);  // the last line's index
        testing::internal::GetCapturedStdout();
    }
    ~BoundaryAllocation() override { brenvik_page_free(page_handle_); }

    // Calls `call` with each of its allocations refused in turn; adds what
    // went wrong to `problems` (reported once the echo is no longer captured).
    static void refuseEach(const Call& call, std::vector<std::string>& problems) {
        for (long n = 0;; ++n) {
            counted = 0;
            refused = n;
            bool escaped = false, failed = false;
            try {
                failed = call.failed();
            } catch (...) {
                escaped = true;
            }
            refused = -1;
            const std::string at = std::string(call.name) + ", allocation " + std::to_string(n) + " refused: ";
            if (escaped) problems.push_back(at + "an exception left the export");
            if (counted <= n) break;  // the call made fewer allocations: each was refused once
            if (!failed) problems.push_back(at + "the call answered success");
            if (std::string(brenvik_last_error()).empty()) problems.push_back(at + "no last error");
        }
    }

    ScratchDir dir_;
    std::string page_, out_, line_;
    brenvik_page* page_handle_ = nullptr;
};

TEST_F(BoundaryAllocation, NoRefusedAllocationLeavesAnyExport) {
    const char* page = page_.c_str();
    const char* out = out_.c_str();
    const char* line = line_.c_str();
    const brenvik_page* p = page_handle_;
    const std::string written = (dir_.path() / "a-written-copy-of-the-page.bmp").string();
    brenvik_run runs[16];
    brenvik_box boxes[16];
    std::vector<brenvik_page*> made;  // freed at the end: freeing clears the last error
    made.reserve(1 << 16);            // so that keeping a page never allocates while refusals are armed
    const std::vector<Call> calls = {
        {"GaussianFilterVB", [&] { return GaussianFilterVB(page, 3, 3, 1.0, out) == 0; }},
        {"HeightVB", [&] { return HeightVB(page) == 0; }},
        {"WidthVB", [&] { return WidthVB(page) == 0; }},
        {"charCountVB", [&] { return charCountVB(line) == 0; }},
        {"linecountVB", [&] { return linecountVB(page) == -1; }},
        {"segmentCharactersVB", [&] { return segmentCharactersVB(line, 0, out) == 0; }},
        {"segmentImageVB", [&] { return segmentImageVB(page, out) == 0; }},
        {"segmentLinesVB", [&] { return segmentLinesVB(page, out) == 0; }},
        {"segmentLines", [&] { return segmentLines(page, out) == -1; }},
        {"brenvik_page_from_file",
         [&] {
             brenvik_page* q = brenvik_page_from_file(page);
             made.push_back(q);
             return q == nullptr;
         }},
        {"brenvik_page_lines", [&] { return brenvik_page_lines(p, runs, 16) == -1; }},
        {"brenvik_page_characters", [&] { return brenvik_page_characters(p, 0, runs, 16) == -1; }},
        {"brenvik_page_write_pieces", [&] { return brenvik_page_write_pieces(p, out) == -1; }},
        {"brenvik_page_write_bmp", [&] { return brenvik_page_write_bmp(p, written.c_str()) == -1; }},
        {"brenvik_page_gaussian",
         [&] {
             brenvik_page* q = brenvik_page_gaussian(p, 3, 3, 1.0);
             made.push_back(q);
             return q == nullptr;
         }},
        {"brenvik_page_robust",
         [&] {
             brenvik_page* q = brenvik_page_robust(p, nullptr);
             made.push_back(q);
             return q == nullptr || brenvik_page_blocks(q, boxes, 16) == -1;
         }},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> problems;
    for (const Call& call : calls) refuseEach(call, problems);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    for (brenvik_page* q : made) brenvik_page_free(q);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

}  // namespace
