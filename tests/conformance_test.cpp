// The reader against the public BMP conformance set: good files (g/),
// questionable ones (q/) and bad ones (b/). The set lives outside the project
// (its folder is given at configure time, or by BRENVIK_BMPSUITE); without it
// these tests are skipped.
//
// Every picture of the set is the same 127 x 64 image in another format. The
// reference is the blue channel of the uncompressed 32-bit file, decoded here
// from its bytes: every 24-bit uncompressed file has to read as exactly that,
// and with it as each other. Every other file is refused with a message that
// names it and the problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "library/size_queries.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/exports.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace testing_support;
namespace fs = std::filesystem;

fs::path suiteFolder() {
    if (const char* env = std::getenv("BRENVIK_BMPSUITE"); env != nullptr && *env != '\0') return env;
    return BRENVIK_BMPSUITE_DIR;
}

std::uint32_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// What a file's header says, taken from its bytes.
struct Declared {
    bool header = false;  // 54 bytes, "BM", an info header of at least 40 bytes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t offset = 0;

    explicit Declared(const std::vector<std::uint8_t>& b) {
        header = b.size() >= 54 && b[0] == 'B' && b[1] == 'M' && get32(b, kInfoSize) >= 40;
        if (b.size() < 54) return;
        width = static_cast<std::int32_t>(get32(b, kWidth));
        height = static_cast<std::int32_t>(get32(b, kHeight));
        bitCount = get16(b, kBitCount);
        compression = get32(b, kCompression);
        offset = get32(b, kOffBits);
    }
    bool uncompressed24() const { return header && bitCount == 24 && compression == 0; }
};

struct SuiteFile {
    std::string set;  // "g", "q" or "b"
    fs::path path;
};

class Conformance : public testing::Test {
protected:
    void SetUp() override {
        root_ = suiteFolder();
        if (!fs::is_directory(root_ / "g") || !fs::is_directory(root_ / "b"))
            GTEST_SKIP() << "BMP conformance set not found at " << root_
                         << " (set BRENVIK_BMPSUITE to its folder): conformance not checked";
    }

    std::vector<SuiteFile> files() const {
        std::vector<SuiteFile> out;
        for (const char* set : {"g", "q", "b"}) {
            if (!fs::is_directory(root_ / set)) continue;
            for (const auto& entry : fs::directory_iterator(root_ / set))
                if (entry.path().extension() == ".bmp") out.push_back({set, entry.path()});
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return out;
    }

    // The blue channel of g/rgb32.bmp in stored order, decoded from its bytes.
    std::vector<std::uint8_t> referencePicture() const {
        const std::vector<std::uint8_t> bytes = readFile(root_ / "g" / "rgb32.bmp");
        const Declared d(bytes);
        EXPECT_TRUE(d.header && d.bitCount == 32 && d.compression == 0 && d.width == kWidthOfSet &&
                    d.height == kHeightOfSet)
            << "the 32-bit reference picture of the set is not what it used to be";
        std::vector<std::uint8_t> blue;
        for (std::size_t i = 0; i < std::size_t{kWidthOfSet} * kHeightOfSet; ++i) {
            const std::size_t at = d.offset + 4 * i;  // 32-bit rows need no padding
            blue.push_back(at < bytes.size() ? bytes[at] : std::uint8_t{0});
        }
        return blue;
    }

    static constexpr std::int32_t kWidthOfSet = 127;
    static constexpr std::int32_t kHeightOfSet = 64;
    fs::path root_;
};

TEST_F(Conformance, TwentyFourBitGoodFilesReadAsThePicture) {
    const std::vector<std::uint8_t> picture = referencePicture();
    std::vector<std::string> read;
    for (const SuiteFile& f : files()) {
        if (f.set != "g" || !Declared(readFile(f.path)).uncompressed24()) continue;
        ReadOutcome r = tryReadBitmap(f.path.string());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.image.width, kWidthOfSet) << f.path;
        EXPECT_EQ(r.image.height, kHeightOfSet) << f.path;
        EXPECT_TRUE(r.image.pixels == picture) << f.path << " does not read as the set's picture";
        read.push_back(f.path.filename().string());
    }
    // g/rgb24.bmp (pixels at 54) and g/rgb24pal.bmp (after an unused palette).
    EXPECT_GE(read.size(), 2u) << "the set has fewer 24-bit good files than expected";
}

TEST_F(Conformance, EveryFileIsReadAsThePictureOrRefusedWithAClearMessage) {
    const std::vector<std::uint8_t> picture = referencePicture();
    std::map<std::string, std::pair<int, int>> figures;  // set -> {read, refused}
    for (const SuiteFile& f : files()) {
        const std::string path = f.path.string();
        const Declared declared(readFile(f.path));
        ReadOutcome r = tryReadBitmap(path);
        if (r.ok()) {
            ++figures[f.set].first;
            EXPECT_NE(f.set, "b") << path << ": a bad file was read";
            EXPECT_TRUE(declared.uncompressed24()) << path << ": read although its header says otherwise";
            EXPECT_EQ(r.image.width, kWidthOfSet) << path;
            EXPECT_EQ(r.image.height, kHeightOfSet) << path;
            EXPECT_TRUE(r.image.pixels == picture) << path << " read, but not as the set's picture";
            continue;
        }
        ++figures[f.set].second;
        EXPECT_TRUE(r.image.pixels.empty()) << path;
        const std::string named = "'" + path + "': ";
        ASSERT_EQ(r.error.rfind(named, 0), 0u) << "the message does not name the file: " << r.error;
        const std::string problem = r.error.substr(named.size());
        bool explained = false;
        for (const char* kind : {"not a bitmap: ", "unsupported: ", "negative width", "truncated: ",
                                 "pixel offset ", "pixel count overflows"})
            explained = explained || problem.rfind(kind, 0) == 0;
        EXPECT_TRUE(explained) << "unclear refusal: " << r.error;
        if (declared.header && !declared.uncompressed24()) {
            EXPECT_EQ(problem.rfind("unsupported: ", 0), 0u) << r.error;
        }
    }
    EXPECT_EQ(figures["b"].first, 0);
    EXPECT_GT(figures["b"].second, 0);
    std::cout << "conformance:";
    for (const char* set : {"g", "q", "b"})
        std::cout << ' ' << set << "/ " << figures[set].first << " read, " << figures[set].second << " refused;";
    std::cout << " crashes 0\n";
    for (const char* set : {"g", "q", "b"}) {
        RecordProperty(std::string(set) + "_read", figures[set].first);
        RecordProperty(std::string(set) + "_refused", figures[set].second);
    }
}

TEST_F(Conformance, QueriesAnswerForEveryFile) {
    for (const SuiteFile& f : files()) {
        const std::string path = f.path.string();
        const Declared declared(readFile(f.path));
        const bool readable = tryReadBitmap(path).ok();
        const Exports& lib = Exports::get();
        testing::internal::CaptureStderr();
        EXPECT_EQ(lib.WidthVB(path.c_str()), declared.header ? declared.width : 0) << path;
        EXPECT_EQ(lib.lastError().empty(), declared.header) << path;
        EXPECT_EQ(lib.HeightVB(path.c_str()), declared.header ? declared.height : 0) << path;
        const std::int32_t lines = lib.linecountVB(path.c_str());
        const std::string lineError = lib.lastError();
        const std::int32_t characters = lib.charCountVB(path.c_str());
        const std::string characterError = lib.lastError();
        const std::string reported = testing::internal::GetCapturedStderr();
        if (readable) {
            EXPECT_GE(lines, -1) << path;
            EXPECT_GE(characters, 0) << path;
            EXPECT_EQ(lineError + characterError, "") << path;
        } else {
            EXPECT_EQ(lines, -1) << path;
            EXPECT_EQ(characters, 0) << path;
            EXPECT_EQ(lineError.rfind("'" + path + "': ", 0), 0u) << path;
            EXPECT_EQ(characterError, lineError) << path;
        }
        EXPECT_EQ(reported.find("'" + path + "': ") != std::string::npos, !readable) << path;
    }
}

TEST_F(Conformance, SegmentationsWriteReadableFilesOrNothing) {
    ScratchDir out;
    for (const SuiteFile& f : files()) {
        const std::string path = f.path.string();
        const bool readable = tryReadBitmap(path).ok();
        const std::string prefix = (out.path() / "").string();
        const Exports& lib = Exports::get();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::int32_t lines = lib.segmentLines(path.c_str(), prefix.c_str());
        const std::int32_t done[] = {lib.segmentLinesVB(path.c_str(), prefix.c_str()),
                                     lib.segmentCharactersVB(path.c_str(), 0, prefix.c_str()),
                                     lib.segmentImageVB(path.c_str(), prefix.c_str()),
                                     lib.GaussianFilterVB(path.c_str(), 3, 3, 1.0, prefix.c_str())};
        testing::internal::GetCapturedStdout();
        const std::string reported = testing::internal::GetCapturedStderr();
        const std::vector<std::string> written = out.names();
        for (const std::int32_t d : done) EXPECT_EQ(d, readable ? 1 : 0) << path;
        if (!readable) {
            EXPECT_EQ(lines, -1) << path;
            EXPECT_TRUE(written.empty()) << path;
            EXPECT_EQ(lib.lastError().rfind("'" + path + "': ", 0), 0u) << path;
        } else {
            EXPECT_EQ(lines, lib.linecountVB(path.c_str())) << path;
            EXPECT_EQ(reported, "") << path;
        }
        for (const std::string& name : written) {
            ReadOutcome piece = tryReadBitmap((out.path() / name).string());
            EXPECT_TRUE(piece.ok()) << path << " gave " << name << ": " << piece.error;
            fs::remove(out.path() / name);
        }
    }
}

}  // namespace
