/*
 * Checks the three segmentation calls against pages drawn as text rows and saved as bitmap files.
 * segmentLines writes one file per band of rows holding ink, segmentCharacters cuts one line file
 * into a file per run of ink columns, and segmentImage does both for a page. A parameterized
 * fixture compares every written file and every echoed path with files drawn from the expected
 * rows. Other tests show the whole page equals the two steps done separately, also on random
 * pages, and pin down file names, the error text on refused input and the stop at the first output
 * file that fails.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace testing_support;
namespace fs = std::filesystem;

using Rows = std::vector<std::string>;  // '#' ink, '.' white, digit d gray

std::string lineName(int k) { return "Line_" + std::to_string(k) + ".bmp"; }
std::string charName(int k, int j) { return "line " + std::to_string(k) + "_ char" + std::to_string(j) + ".bmp"; }

// A page drawn as text rows (stored row 0 first), its lines and the
// characters of each line, drawn the same way.
struct PageCase {
    const char* name;
    Rows page;
    // The page and every expected file are drawn with this same flag, so each output must keep the
    // page's row storage order.
    bool topDown;
    // One entry per line in writing order; the calls return its size minus one as the last index,
    // so NoInk expects -1.
    std::vector<Rows> lines;
    // characters[k] belongs to lines[k]; each run is widened with white columns to the smallest
    // multiple of 4 above its width.
    std::vector<std::vector<Rows>> characters;

    // The files that the segmentation writes under `prefix`.
    Files expected(const std::string& prefix, bool withCharacters) const {
        Files files;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            files[prefix + lineName(static_cast<int>(k))] = drawnFile(lines[k], topDown);
            // Line segmentation alone writes no character files, so their entries are skipped.
            if (!withCharacters) continue;
            for (std::size_t j = 0; j < characters[k].size(); ++j)
                files[prefix + charName(static_cast<int>(k), static_cast<int>(j))] =
                    drawnFile(characters[k][j], topDown);
        }
        return files;
    }
    // Only line paths are echoed, even for the whole page, never character files; PathOnly runs
    // them together with no separator.
    std::string echo(const std::string& prefix, Echo how) const {
        std::string out;
        if (how == Echo::None) return out;
        for (std::size_t k = 0; k < lines.size(); ++k)
            out += prefix + lineName(static_cast<int>(k)) + (how == Echo::PathAndNewline ? "\n" : "");
        return out;
    }
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const Rows kThreeLines = {
    "##.#..",  // line 0: characters over columns 0-1 and 3
    "......",
    ".#..#.",  // line 1: columns 1 and 4-5 (a run into the last column)
    ".#..##",
    "......",
    "#.....",  // line 2, nearest the last stored row
};
// Each line file keeps the full page width of 6 columns.
const std::vector<Rows> kThreeLinesLines = {{"##.#.."}, {".#..#.", ".#..##"}, {"#....."}};
const std::vector<std::vector<Rows>> kThreeLinesCharacters = {
    {{"##.."}, {"#..."}},
    {{"#...", "#..."}, {"#...", "##.."}},
    {{"#..."}},
};

// In OneLineWidth7 and Gray the gray digits count as no ink: rows of only gray and white make no
// line, the gray column 1 of "#3###" splits runs at columns 0 and 2-4, and the fill after column 0
// is white, not the gray.
const std::vector<PageCase> kPages = {
    {"ThreeLines", kThreeLines, false, kThreeLinesLines, kThreeLinesCharacters},
    {"ThreeLinesTopDown", kThreeLines, true, kThreeLinesLines, kThreeLinesCharacters},
    {"OneLineWidth7", {".......", ".#.##..", "3.....9"}, false, {{".#.##.."}}, {{{"#..."}, {"##.."}}}},
    {"NoInk", {"1234", "9..."}, false, {}, {}},
    {"Gray", {"..4.5", "#3###", "....."}, false, {{"#3###"}}, {{{"#..."}, {"###."}}}},
};

class Segmentation : public testing::TestWithParam<PageCase> {
protected:
    Segmentation() {
        // dir_ is declared before out_ and prefix_, so it exists before their initializers call
        // dir_.path().
        page_ = dir_.file("page.bmp", drawnFile(GetParam().page, GetParam().topDown));
        fs::create_directory(out_);
    }
    ScratchDir dir_;
    std::string page_;
    fs::path out_ = dir_.path() / "out";
    // The trailing "p7-" shows that the prefix is put before each file name, not treated as a
    // directory.
    std::string prefix_ = (out_ / "p7-").string();
};

// Line segmentation and whole-page segmentation, each with every echo.
TEST_P(Segmentation, WritesTheLinesAloneOrEachFollowedByItsCharacters) {
    const PageCase& c = GetParam();
    for (bool withCharacters : {false, true}) {
        for (Echo echo : {Echo::PathAndNewline, Echo::PathOnly, Echo::None}) {
            // Emptying the directory each round keeps files of an earlier call from satisfying
            // this comparison.
            fs::remove_all(out_);
            fs::create_directory(out_);
            testing::internal::CaptureStdout();
            const int last = withCharacters ? segmentImage(page_, prefix_, echo) : segmentLines(page_, prefix_, echo);
            EXPECT_EQ(last, static_cast<int>(c.lines.size()) - 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo(prefix_, echo));
            // filesIn names are compared relative to out_, so the expected names carry only "p7-".
            EXPECT_EQ(filesIn(out_), c.expected("p7-", withCharacters));
        }
    }
}

TEST_P(Segmentation, WholePageEqualsLinesThenCharactersOfEachLineFile) {
    const int count = segmentImage(page_, prefix_, Echo::None);
    const fs::path separate = dir_.path() / "separate";
    fs::create_directory(separate);
    const std::string prefix = (separate / "p7-").string();
    // Captured so the test can check that Echo::None and segmentCharacters print nothing.
    testing::internal::CaptureStdout();
    ASSERT_EQ(segmentLines(page_, prefix, Echo::None), count);
    // The loop runs to count inclusive because count is the last index; k only shapes the
    // character file names.
    for (int k = 0; k <= count; ++k) segmentCharacters(prefix + lineName(k), k, prefix);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(filesIn(out_), filesIn(separate));
}

INSTANTIATE_TEST_SUITE_P(Pages, Segmentation, testing::ValuesIn(kPages),
                         [](const auto& page) { return std::string(page.param.name); });

// A page of random blobs with gray pixels and a gap before the pixel data:
// the whole page is still the line files and their character files.
TEST(SegmentationOfRandomPages, WholePageEqualsLinesThenCharacters) {
    // The fixed seed 7 repeats the same pages on every run.
    std::mt19937 random(7);
    for (int width : {1, 13, 37, 64}) {
        // A negative height marks a top-down bitmap in the BMP format, so both row orders are
        // covered.
        for (int height : {-29, 40}) {
            ScratchDir dir;
            auto bytes = bmpFile(width, height, [&](int, int) {
                // A quarter of pixels are 0, a quarter a random byte and half 255; each
                // conditional draws random() only on its chosen branch.
                const auto v = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 3 == 0 ? random() : 255);
                return Triplet{v, static_cast<std::uint8_t>(v ^ 1), 0};
            }, 6);
            std::string page = dir.file("page.bmp", bytes);
            const std::string whole = (dir.path() / "w-").string();
            const fs::path separate = dir.path() / "separate";
            fs::create_directory(separate);
            const int count = segmentImage(page, whole, Echo::None);
            // A prefix that is only the directory and a separator gives bare names, which the
            // expected map then prefixes with "w-".
            segmentLines(page, (separate / "").string(), Echo::None);
            for (int k = 0; k <= count; ++k)
                segmentCharacters((separate / lineName(k)).string(), k, (separate / "").string());
            Files expected;
            for (auto& [name, content] : filesIn(separate)) expected["w-" + name] = content;
            expected["page.bmp"] = bytes;
            Files actual = filesIn(dir.path());
            for (auto it = actual.begin(); it != actual.end();)
                it = it->first.starts_with("separate") ? actual.erase(it) : std::next(it);
            EXPECT_EQ(actual, expected) << width << " x " << height;
        }
    }
}

TEST(CharacterSegmentation, CutsEachRunWithWhiteColumnsUpToTheNextMultipleOf4) {
    // Runs of 1, 2, 3, 4, 5 and 8 columns. Column 13, right after the 4-column
    // run, is gray and is a fill column of that character; the next run starts
    // at column 14, inside the same fill, and is not copied there either.
    const Rows line = {"#.##.###.####5#####.########..", "#..#.#3#.#..#.#...#.#......#.."};
    struct Expected {
        int columns;
        Rows rows;
    };
    const std::vector<Expected> characters = {
        {1, {"#...", "#..."}},
        {2, {"##..", ".#.."}},
        {3, {"###.", "#3#."}},
        {4, {"####....", "#..#...."}},
        {5, {"#####...", "#...#..."}},
        {8, {"########....", "#......#...."}},
    };
    for (bool topDown : {false, true}) {
        ScratchDir dir;
        const std::string path = dir.file("line.bmp", drawnFile(line, topDown));
        testing::internal::CaptureStdout();
        // The index -3 is used verbatim, giving names such as "line -3_ char0.bmp"; line.bmp
        // itself must stay.
        segmentCharacters(path, -3, (dir.path() / "").string());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        Files expected = {{"line.bmp", drawnFile(line, topDown)}};
        for (std::size_t j = 0; j < characters.size(); ++j)
            expected["line -3_ char" + std::to_string(j) + ".bmp"] = drawnFile(characters[j].rows, topDown);
        EXPECT_EQ(filesIn(dir.path()), expected);
    }
}

TEST(Segmentation, NamesFilesAfterAnyPrefixVerbatim) {
    // Eleven lines of one dot each: indices past 9 have no leading zeros.
    Rows page;
    // Each line is one ink row then a white row, so 11 lines of one 1-column character give 22
    // files and a last index of 10.
    for (int k = 0; k < 11; ++k) page.insert(page.end(), {"#...", "...."});
    ScratchDir dir;
    const std::string path = dir.file("page.bmp", drawnFile(page));
    // Directories of 200 bytes each make a prefix of more than 1000 bytes.
    fs::path deep = dir.path();
    for (int i = 0; i < 5; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    // Printf-like conversions in the prefix must appear literally in the names.
    for (const std::string prefix : {"%d%s%n %%-", "", "x"}) {
        for (const fs::path& where : {dir.path() / "flat", deep}) {
            fs::remove_all(where);
            fs::create_directories(where);
            const std::string full = (where / "").string() + prefix;
            if (where == deep) {
                // Confirms that the deep prefix really exceeds 1000 bytes.
                ASSERT_GT(full.size(), 1000u);
            }
            EXPECT_EQ(segmentImage(path, full, Echo::None), 10);
            Files files = filesIn(where);
            EXPECT_EQ(files.size(), 22u);
            for (int k = 0; k < 11; ++k) {
                EXPECT_EQ(files.count(prefix + lineName(k)), 1u) << prefix << lineName(k);
                EXPECT_EQ(files.count(prefix + charName(k, 0)), 1u) << prefix << charName(k, 0);
            }
        }
    }
}

TEST(Segmentation, RefusedInputWritesNothing) {
    ScratchDir dir;
    const std::string path = dir.file("text.bmp", {'h', 'e', 'l', 'l', 'o'});
    const std::string prefix = (dir.path() / "").string();
    testing::internal::CaptureStdout();
    // The message quotes the path and compares its length with the 54-byte header.
    const std::string message = "'" + path + "': not a bitmap: 5 bytes, shorter than the 54-byte header";
    EXPECT_EQ(errorOf([&] { segmentLines(path, prefix, Echo::PathAndNewline); }), message);
    EXPECT_EQ(errorOf([&] { segmentImage(path, prefix, Echo::PathOnly); }), message);
    EXPECT_EQ(errorOf([&] { segmentCharacters(path, 0, prefix); }), message);
    // Even with echo on, the refused file prints nothing, and afterwards only text.bmp remains in
    // the directory.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

// Output failures: the call reports the failing path once, leaves no part of
// it behind, keeps every earlier file and writes nothing after it.
class OutputFailure : public testing::Test {
protected:
    OutputFailure() {
        page_ = dir_.file("page.bmp", drawnFile(kThreeLines));
        fs::create_directory(out_);
        fs::create_directory(reference_);
        // The reference run writes the same page once; tests take the expected bytes of each file
        // from it.
        segmentImage(page_, (reference_ / "").string(), Echo::None);
    }
    // The reference files up to and excluding `failing`, in the order written.
    Files writtenBefore(const std::string& failing) const {
        Files expected;
        for (const std::string& name : kOrder) {
            if (name == failing) break;
            expected[name] = readFile(reference_ / name);
        }
        return expected;
    }
    // Each line is written before its own characters, with 2, 2 and 1 characters for the three
    // lines.
    static inline const std::vector<std::string> kOrder = {
        lineName(0), charName(0, 0), charName(0, 1), lineName(1), charName(1, 0), charName(1, 1),
        lineName(2), charName(2, 0)};
    ScratchDir dir_;
    std::string page_;
    fs::path out_ = dir_.path() / "out";
    fs::path reference_ = dir_.path() / "reference";
};

TEST_F(OutputFailure, StopsAtTheFirstFileThatCannotBeCreated) {
    const std::string outPrefix = (out_ / "").string();
    struct Case {
        std::string prefix;
        std::string failing;  // the file name that fails, after the prefix
        std::string reason;
    };
    // A missing directory, the page file used as a directory, and a directory in place of the file
    // give the three strerror reasons.
    const std::vector<Case> cases = {
        {(dir_.path() / "missing" / "").string(), lineName(0), "No such file or directory"},
        {page_ + "/", lineName(0), "Not a directory"},
        {outPrefix, charName(0, 1), "Is a directory"},
        {outPrefix, lineName(2), "Is a directory"},
        {outPrefix, charName(2, 0), "Is a directory"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directory(out_);
        if (c.prefix == outPrefix) fs::create_directory(out_ / c.failing);  // in the way of the file
        EXPECT_EQ(errorOf([&] { segmentImage(page_, c.prefix, Echo::None); }),
                  c.prefix + c.failing + ": cannot create: " + c.reason);
        Files files = filesIn(out_);
        // For the first two cases nothing can be written, and writtenBefore of the first name is
        // empty.
        EXPECT_EQ(files, writtenBefore(c.prefix == outPrefix ? c.failing : lineName(0))) << c.failing;
    }
}

TEST_F(OutputFailure, LineSegmentationStopsAtTheFirstFileThatCannotBeCreated) {
    fs::create_directory(out_ / lineName(1));
    const std::string prefix = (out_ / "").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(errorOf([&] { segmentLines(page_, prefix, Echo::PathAndNewline); }),
              prefix + lineName(1) + ": cannot create: Is a directory");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), prefix + lineName(0) + "\n" + prefix + lineName(1) + "\n");
    EXPECT_EQ(filesIn(out_), (Files{{lineName(0), readFile(reference_ / lineName(0))}}));
}

TEST_F(OutputFailure, RemovesAFileWhoseWriteFailsMidway) {
    // Line 1 is the first file larger than the limit: it is cut short.
    const auto limit = static_cast<rlim_t>(fs::file_size(reference_ / lineName(1)) - 1);
    for (const std::string& name : kOrder) {
        if (name == lineName(1)) continue;
        EXPECT_LE(fs::file_size(reference_ / name), limit) << name;
    }
    const fs::path errors = dir_.path() / "errors.txt";
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::FILE* log = std::freopen(errors.c_str(), "w", stderr);
        const rlimit size{limit, limit};
        // With SIGXFSZ ignored, a write past the size limit fails with "File too large" instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Status 100 tells a setup failure apart from the expected 255.
        if (log == nullptr || setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(100);
        const int last = brenvik::guarded(-1, page_, [&] { return segmentImage(page_, (out_ / "").string(), Echo::None); });
        std::fflush(stderr);
        // The -1 from guarded ends as status 255, since only the low 8 bits survive; _exit skips
        // gtest teardown in the child.
        _exit(last);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string reason = "File too large";
    std::vector<std::uint8_t> log = readFile(errors);
    EXPECT_EQ(std::string(log.begin(), log.end()), (out_ / lineName(1)).string() + ": cannot write: " + reason + "\n");
    // The cut-short Line_1 is gone, while Line_0 and its two characters stay.
    EXPECT_EQ(filesIn(out_), writtenBefore(lineName(1)));
}

}  // namespace
