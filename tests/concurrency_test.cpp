// Calls from several threads at once, on different pages and prefixes, give
// exactly what the same calls give one after the other: the same results and
// the same files, byte for byte. The library is loaded by name, as a host
// loads it; the ThreadSanitizer build runs this test.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// What one page gave: the result of every call and every file written.
struct Outcome {
    std::vector<std::int32_t> results;
    std::map<std::string, std::vector<std::uint8_t>> files;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// A page of `lines` text lines of `glyphs` blocks each, the blocks varied by
// `seed`.
std::vector<std::uint8_t> textPage(int lines, int glyphs, int seed, bool topDown = false) {
    std::vector<std::string> rows(2, std::string(static_cast<std::size_t>(glyphs * 5 + 3), '.'));
    for (int l = 0; l < lines; ++l) {
        for (int r = 0; r < 4 + (l + seed) % 3; ++r) {
            std::string row = "..";
            for (int g = 0; g < glyphs; ++g)
                row += (g * 7 + r * 3 + l + seed) % 4 == 0 ? "#.#.." : (g + seed) % 5 == 0 ? "####." : "##3..";
            rows.push_back(row + ".");
        }
        rows.push_back(rows.front());
        if ((l + seed) % 2 == 0) rows.push_back(rows.front());
    }
    return drawnFile(rows, topDown);
}

class Concurrency : public testing::Test {
protected:
    using Query = std::int32_t(const char*);

    void SetUp() override {
        handle_ = dlopen(BRENVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        for (const char* name : {"HeightVB", "WidthVB", "linecountVB", "charCountVB"}) {
            auto* query = reinterpret_cast<Query*>(dlsym(handle_, name));
            ASSERT_NE(query, nullptr) << name;
            calls_.push_back([query](const std::string& page, const std::string&) { return query(page.c_str()); });
        }
        using Writer = std::int32_t(const char*, const char*);
        for (const char* name : {"segmentLines", "segmentLinesVB", "segmentImageVB"}) {
            auto* writer = reinterpret_cast<Writer*>(dlsym(handle_, name));
            ASSERT_NE(writer, nullptr) << name;
            calls_.push_back([writer](const std::string& page, const std::string& prefix) {
                return writer(page.c_str(), prefix.c_str());
            });
        }
        using CharacterWriter = std::int32_t(const char*, std::int32_t, const char*);
        auto* characters = reinterpret_cast<CharacterWriter*>(dlsym(handle_, "segmentCharactersVB"));
        ASSERT_NE(characters, nullptr);
        calls_.push_back([characters](const std::string& page, const std::string& prefix) {
            return characters(page.c_str(), 3, prefix.c_str());
        });
        using Filter = std::int32_t(const char*, std::int32_t, std::int32_t, double, const char*);
        auto* filter = reinterpret_cast<Filter*>(dlsym(handle_, "GaussianFilterVB"));
        ASSERT_NE(filter, nullptr);
        for (auto kernel : {std::tuple{3, 3, 1.0}, {5, 3, 0.8}})
            calls_.push_back([filter, kernel](const std::string& page, const std::string& prefix) {
                const auto [a, b, sigma] = kernel;
                return filter(page.c_str(), a, b, sigma, prefix.c_str());
            });

        std::vector<std::vector<std::uint8_t>> pages = {
            textPage(3, 5, 0), textPage(4, 9, 1), textPage(1, 6, 2), textPage(5, 3, 3, /*topDown=*/true),
            textPage(12, 20, 4), drawnFile({"....", "...."}), drawnFile({"#"}),
        };
        std::vector<std::uint8_t> truncated = textPage(2, 4, 5);
        truncated.resize(truncated.size() - 7);
        pages.push_back(truncated);
        for (std::size_t i = 0; i < pages.size(); ++i)
            pages_.push_back(dir_.file("page" + std::to_string(i) + ".bmp", pages[i]));
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }

    // Runs every call on one page with outputs under `folder`.
    Outcome run(const std::string& page, const fs::path& folder) const {
        fs::create_directories(folder);
        Outcome outcome;
        for (std::size_t c = 0; c < calls_.size(); ++c)
            outcome.results.push_back(calls_[c](page, (folder / ("call" + std::to_string(c) + "-")).string()));
        for (const auto& entry : fs::directory_iterator(folder))
            outcome.files[entry.path().filename().string()] = readFile(entry.path());
        return outcome;
    }

    void* handle_ = nullptr;
    std::vector<std::function<std::int32_t(const std::string& page, const std::string& prefix)>> calls_;
    std::vector<std::string> pages_;
    ScratchDir dir_;
};

TEST_F(Concurrency, ThreadsGiveTheSingleThreadedResultsAndFiles) {
    std::vector<Outcome> expected;
    for (std::size_t p = 0; p < pages_.size(); ++p)
        expected.push_back(run(pages_[p], dir_.path() / "single" / std::to_string(p)));
    // Pages that give the same outcome would hide a call that read the wrong one.
    for (std::size_t p = 1; p < pages_.size(); ++p) ASSERT_FALSE(expected[p] == expected[p - 1]) << p;
    ASSERT_GT(expected[0].files.size(), 20u);

    constexpr int kThreads = 6;
    constexpr int kRounds = 3;
    // outcomes[t][round * pages + p]: each thread walks the pages in its own order.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    testing::internal::CaptureStdout();  // the writing calls echo their paths
    testing::internal::CaptureStderr();  // and the refused page is reported
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round)
                    for (std::size_t k = 0; k < pages_.size(); ++k) {
                        const std::size_t p = (k + static_cast<std::size_t>(t)) % pages_.size();
                        const fs::path folder = dir_.path() / ("thread" + std::to_string(t)) /
                                                std::to_string(round) / std::to_string(p);
                        outcomes[static_cast<std::size_t>(t)].push_back(run(pages_[p], folder));
                    }
            });
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t k = 0; k < pages_.size(); ++k) {
                const std::size_t p = (k + static_cast<std::size_t>(t)) % pages_.size();
                const Outcome& got = outcomes[static_cast<std::size_t>(t)][static_cast<std::size_t>(round) * pages_.size() + k];
                EXPECT_TRUE(got == expected[p]) << "thread " << t << ", round " << round << ", page " << pages_[p];
            }
}

}  // namespace
