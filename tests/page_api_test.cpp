// The in-memory API through the shared library, loaded by name as a host
// loads it: the cuts it gives are those the piece files are cut from, every
// way of making a page gives the same page, and failures answer -1 or NULL
// with the reason as the last error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/page.h"
#include "robust/robust.h"
#include "support/bmp_bytes.h"
#include "support/drawn_page.h"
#include "support/exports.h"

// Runs compare by value (found by lookup in the global namespace).
inline bool operator==(const brenvik_run& a, const brenvik_run& b) { return a.start == b.start && a.end == b.end; }
// Boxes compare field by field. Like the run operator above, it sits in the global namespace,
// where the box type lives, so `EXPECT_EQ` and vector comparisons find it.
inline bool operator==(const brenvik_box& a, const brenvik_box& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Every test reaches the library's exports through this one accessor.
const Exports& lib() { return Exports::get(); }

using PagePtr = std::unique_ptr<brenvik_page, decltype(&::brenvik_page_free)>;
// `PagePtr` only takes its deleter type from the declaration. The deleter actually stored is the
// loaded library's `page_free`, so each page is freed by the library that made it when the pointer
// leaves scope. `unique_ptr` never calls its deleter on null.
PagePtr own(brenvik_page* page) { return {page, lib().page_free}; }

// A page's cuts: each line's run of rows, and for each line the column runs of its characters, in
// the same order.
struct Cuts {
    std::vector<brenvik_run> lines;
    std::vector<std::vector<brenvik_run>> characters;
};

bool operator==(const Cuts& a, const Cuts& b) { return a.lines == b.lines && a.characters == b.characters; }

// Reads every cut through the library's two-call pattern: first a null buffer of size 0 to learn
// the count, then a buffer of that size. Every per-line count must be answered again when the
// buffer is filled.
Cuts cutsOf(const brenvik_page* page) {
    Cuts cuts;
    const std::int32_t n = lib().page_lines(page, nullptr, 0);
    EXPECT_GE(n, 0) << lib().lastError();
    cuts.lines.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(lib().page_lines(page, cuts.lines.data(), n), n);
    for (std::int32_t k = 0; k < n; ++k) {
        std::vector<brenvik_run> chars(static_cast<std::size_t>(lib().page_characters(page, k, nullptr, 0)));
        EXPECT_EQ(lib().page_characters(page, k, chars.data(), static_cast<std::int32_t>(chars.size())),
                  static_cast<std::int32_t>(chars.size()));
        cuts.characters.push_back(chars);
    }
    // All at once: the same runs, line after line, with each line's first.
    const std::int32_t total = lib().page_character_runs(page, nullptr, nullptr, 0);
    // Clamped so that a failed query answering -1 gives an empty vector and not a huge size.
    std::vector<brenvik_run> all(static_cast<std::size_t>(std::max(total, 0)));
    // `firsts` gets one entry per line plus one. It starts at -1, so any entry the library leaves
    // unwritten shows up as a mismatch.
    std::vector<std::int32_t> firsts(static_cast<std::size_t>(n) + 1, -1);
    EXPECT_EQ(lib().page_character_runs(page, all.data(), firsts.data(), total), total);
    std::vector<brenvik_run> joined;
    std::vector<std::int32_t> starts;
    for (const auto& line : cuts.characters) {
        starts.push_back(static_cast<std::int32_t>(joined.size()));
        joined.insert(joined.end(), line.begin(), line.end());
    }
    starts.push_back(static_cast<std::int32_t>(joined.size()));
    EXPECT_EQ(all, joined);
    // `firsts[k]` is where line k's runs begin in `all`, and the last entry is the total. Lines
    // with 2, 1 and 1 characters give `{0, 2, 3, 4}`.
    EXPECT_EQ(firsts, starts);
    return cuts;
}

// Pages of stored rows: values 0 (ink), 255 and grays.
struct Drawn {
    const char* name;
    std::vector<std::string> rows;
};

const std::vector<Drawn> kPages = {
    {"three lines", {"#.#..", ".....", "..#..", ".....", "#...."}},
    {"ink to every edge", {"##.##", "#####", ".....", "#...#"}},
    {"gray is not ink", {"5.#9.", "..#..", "77777"}},
    {"no ink", {"...", "..."}},
    {"a character in the last column only", {"....#", "....#"}},
};

// Rows fall in bands of five. Only bands with an odd index (rows 5 to 9, 15 to 19, and so on) get
// ink, at value 0, each pixel with a chance of one in five. Every other pixel is a light gray from
// 200 to 255. The seed fixes the result.
std::vector<std::uint8_t> randomRows(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t c = 0; c < width; ++c)
            v[static_cast<std::size_t>(r * width + c)] =
                (r / 5) % 2 == 1 && random() % 5 == 0 ? 0 : static_cast<std::uint8_t>(200 + random() % 56);
    return v;
}

// The files that cutting the page at `cuts` gives, built here byte by byte:
// a line file of the line's rows at full width, and for each character its
// columns followed by white up to the next multiple of 4 past its width.
Files filesFromCuts(std::int32_t width, const std::vector<std::uint8_t>& values, bool topDown, const Cuts& cuts) {
    Files files;
    auto at = [&](std::int32_t r, std::int32_t c) {
        return values[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)];
    };
    for (std::size_t k = 0; k < cuts.lines.size(); ++k) {
        const brenvik_run rows = cuts.lines[k];
        const std::int32_t h = rows.end - rows.start;
        files["Line_" + std::to_string(k) + ".bmp"] =
            bmpFile(width, topDown ? -h : h, [&](int r, int c) {
                const std::uint8_t v = at(rows.start + r, c);
                return Triplet{v, v, v};
            });
        for (std::size_t j = 0; j < cuts.characters[k].size(); ++j) {
            const brenvik_run cols = cuts.characters[k][j];
            // The width is always rounded up past the character's width. A width of 3 gives 4, 4
            // gives 8, and 5 gives 8, so there is at least one white column.
            const std::int32_t w = ((cols.end - cols.start) / 4 + 1) * 4;
            files["line " + std::to_string(k) + "_ char" + std::to_string(j) + ".bmp"] =
                bmpFile(w, topDown ? -h : h, [&](int r, int c) {
                    // Columns past the character's own width are padded with white, 255.
                    const std::uint8_t v = c < cols.end - cols.start ? at(rows.start + r, cols.start + c) : 255;
                    return Triplet{v, v, v};
                });
        }
    }
    return files;
}

// Each test gets its own scratch directory.
class PageApi : public testing::Test {
protected:
    ScratchDir dir_;
};

// Each drawn page and a random one are cut by `segmentImageVB` in both row orders. The in-memory
// page must answer the same cuts, and those cuts must rebuild every file byte for byte.
TEST_F(PageApi, CutsAreThoseOfThePieceFiles) {
    struct Case {
        std::string name;
        std::int32_t width, height;
        std::vector<std::uint8_t> values;
    };
    std::vector<Case> cases;
    for (const Drawn& d : kPages) {
        std::vector<std::uint8_t> values;
        for (const std::string& row : d.rows)
            for (char ch : row) values.push_back(ch == '#' ? 0 : ch == '.' ? 255 : static_cast<std::uint8_t>(25 * (ch - '0') + 1));
        cases.push_back({d.name, static_cast<std::int32_t>(d.rows[0].size()), static_cast<std::int32_t>(d.rows.size()), values});
    }
    cases.push_back({"random", 53, 61, randomRows(53, 61, 7)});
    for (const Case& c : cases)
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(c.name + (topDown ? ", top-down" : ""));
            // A negative height stores the rows top-down.
            std::vector<std::uint8_t> bytes = grayFile(c.width, topDown ? -c.height : c.height, c.values);
            const std::string path = dir_.file("page.bmp", bytes);
            const fs::path out = dir_.path() / "out";
            // The output directory is emptied for each run, so files from the previous page or
            // order cannot be counted.
            fs::remove_all(out);
            fs::create_directory(out);
            testing::internal::CaptureStdout();
            // The trailing separator makes the prefix a directory. The echoed names are thrown
            // away.
            ASSERT_EQ(lib().segmentImageVB(path.c_str(), (out / "").string().c_str()), 1);
            testing::internal::GetCapturedStdout();

            const PagePtr page = own(lib().page_from_file(path.c_str()));
            ASSERT_NE(page, nullptr) << lib().lastError();
            EXPECT_EQ(lib().page_width(page.get()), c.width);
            EXPECT_EQ(lib().page_height(page.get()), c.height);
            EXPECT_EQ(lib().page_top_down(page.get()), topDown ? 1 : 0);
            const Cuts cuts = cutsOf(page.get());
            // `linecountVB` answers the line count minus one, so the page with no ink must give
            // -1.
            EXPECT_EQ(static_cast<std::int32_t>(cuts.lines.size()) - 1, lib().linecountVB(path.c_str()));
            // The header of the drawn files carries the page's resolution too.
            Files expected = filesFromCuts(c.width, c.values, topDown, cuts);
            EXPECT_EQ(filesIn(out), expected);

            // The page's own writer gives the same files.
            const fs::path again = dir_.path() / "again";
            fs::remove_all(again);
            fs::create_directory(again);
            // `page_write_pieces` answers the number of lines it wrote.
            EXPECT_EQ(lib().page_write_pieces(page.get(), (again / "").string().c_str()),
                      static_cast<std::int32_t>(cuts.lines.size()));
            EXPECT_EQ(filesIn(again), expected);
        }
}

// From a file, from its bytes, and from its pixels in every layout: the same
// page, the same cuts.
TEST_F(PageApi, EveryWayOfMakingAPageGivesTheSamePage) {
    const std::int32_t width = 37, height = 29;
    const std::vector<std::uint8_t> values = randomRows(width, height, 11);
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const std::vector<std::uint8_t> bytes = grayFile(width, topDown ? -height : height, values);
        const std::string path = dir_.file("page.bmp", bytes);
        const PagePtr fromFile = own(lib().page_from_file(path.c_str()));
        ASSERT_NE(fromFile, nullptr);
        // The page read from the file sets the cuts every other way of making the page must give.
        // The random rows must yield at least one line, or the comparisons would prove nothing.
        const Cuts expected = cutsOf(fromFile.get());
        ASSERT_FALSE(expected.lines.empty());

        const PagePtr fromBytes = own(lib().page_from_bmp(bytes.data(), bytes.size()));
        ASSERT_NE(fromBytes, nullptr) << lib().lastError();
        EXPECT_TRUE(cutsOf(fromBytes.get()) == expected);

        const std::uint32_t orientation = topDown ? BRENVIK_TOP_DOWN : 0u;
        // Gray with padding, BGR with padding, gray flipped (negative stride), borrowed.
        const std::ptrdiff_t grayStride = width + 3, bgrStride = 3 * width + 5;
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(grayStride * height), 77);
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bgrStride * height), 77);
        std::vector<std::uint8_t> flipped(static_cast<std::size_t>(width * height));
        for (std::int32_t r = 0; r < height; ++r)
            for (std::int32_t c = 0; c < width; ++c) {
                const std::uint8_t v = values[static_cast<std::size_t>(r * width + c)];
                gray[static_cast<std::size_t>(r * grayStride + c)] = v;
                // The page must come out as the values themselves, whatever green (v ^ 0x55) and
                // red (0) hold. In this layout only the first byte of each triplet decides the
                // gray.
                bgr[static_cast<std::size_t>(r * bgrStride + 3 * c)] = v;
                bgr[static_cast<std::size_t>(r * bgrStride + 3 * c + 1)] = static_cast<std::uint8_t>(v ^ 0x55);
                bgr[static_cast<std::size_t>(r * bgrStride + 3 * c + 2)] = 0;  // red ink is not ink
                // The first logical row is stored last. Starting at the last stored row with a
                // stride of minus the width walks the rows back into order.
                flipped[static_cast<std::size_t>((height - 1 - r) * width + c)] = v;
            }
        const struct {
            const char* name;
            const void* first;
            std::ptrdiff_t stride;
            std::int32_t format;
            std::uint32_t flags;
        } layouts[] = {
            {"gray", gray.data(), grayStride, BRENVIK_GRAY8, orientation},
            {"gray, borrowed", gray.data(), grayStride, BRENVIK_GRAY8, orientation | BRENVIK_BORROW},
            {"bgr", bgr.data(), bgrStride, BRENVIK_BGR24, orientation},
            {"gray, rows backwards", flipped.data() + (height - 1) * width, -width, BRENVIK_GRAY8,
             orientation | BRENVIK_BORROW},
        };
        for (const auto& l : layouts) {
            const PagePtr page = own(lib().page_from_pixels(l.first, width, height, l.stride, l.format, l.flags));
            ASSERT_NE(page, nullptr) << l.name << ": " << lib().lastError();
            EXPECT_TRUE(cutsOf(page.get()) == expected) << l.name;
            EXPECT_EQ(lib().page_top_down(page.get()), topDown ? 1 : 0) << l.name;
            ptrdiff_t stride = 0;
            // `page_pixels` gives the first row and its stride. Every layout must give the
            // original values, row by row.
            const std::uint8_t* pixels = lib().page_pixels(page.get(), &stride);
            for (std::int32_t r = 0; r < height; ++r)
                ASSERT_EQ(std::memcmp(pixels + r * stride, values.data() + r * width, static_cast<std::size_t>(width)), 0)
                    << l.name << ", row " << r;
            // Only borrowed pages with a positive stride are checked for identity. The backwards
            // layout is checked by its rows alone.
            if (l.flags & BRENVIK_BORROW && l.stride > 0) {
                EXPECT_EQ(pixels, l.first) << "a borrowed page copied its pixels";
            }
        }
    }
}

// The in-memory filter and writer must give the same bytes as the `GaussianFilterVB` export with
// the same kernel and sigma. `page_write_bmp` answers 0 on success.
TEST_F(PageApi, GaussianFilterGivesTheExportsFile) {
    const std::vector<std::uint8_t> values = randomRows(41, 33, 5);
    const std::string path = dir_.file("page.bmp", grayFile(41, 33, values));
    const std::string prefix = (dir_.path() / "vb-").string();
    testing::internal::CaptureStdout();
    ASSERT_EQ(lib().GaussianFilterVB(path.c_str(), 5, 3, 1.2, prefix.c_str()), 1);
    testing::internal::GetCapturedStdout();
    const PagePtr page = own(lib().page_from_file(path.c_str()));
    const PagePtr filtered = own(lib().page_gaussian(page.get(), 5, 3, 1.2));
    ASSERT_NE(filtered, nullptr) << lib().lastError();
    const std::string out = (dir_.path() / "api.bmp").string();
    ASSERT_EQ(lib().page_write_bmp(filtered.get(), out.c_str()), 0) << lib().lastError();
    EXPECT_EQ(readFile(out), readFile(prefix + "OutGauss.bmp"));
}

// Converts the core's boxes to the C struct, field by field, so they compare with what the exports
// fill.
std::vector<brenvik_box> boxesOf(const std::vector<brenvik::PageBox>& boxes) {
    std::vector<brenvik_box> out;
    for (const brenvik::PageBox& b : boxes) out.push_back({b.left, b.top, b.right, b.bottom});
    return out;
}

// A robust page answers the core's robust cuts, writes its pieces, and
// gives the cleaned page as its pixels; an exact page answers boxes too.
TEST_F(PageApi, RobustPageGivesTheRobustCuts) {
    const TwoColumnPage drawn;
    const std::vector<std::uint8_t> stored = drawn.scan(false, 1.2);
    const std::int32_t width = drawn.level.width, height = drawn.level.height;
    // A stride of one row and flags 0: rows stored bottom-up, with the pixels handed over, not
    // borrowed.
    const PagePtr page = own(lib().page_from_pixels(stored.data(), width, height, width, BRENVIK_GRAY8, 0));
    ASSERT_NE(page, nullptr) << lib().lastError();
    const PagePtr cut = own(lib().page_robust(page.get(), nullptr));
    ASSERT_NE(cut, nullptr) << lib().lastError();

    // The core is run directly on the same stored pixels, and its lines set the expected cuts,
    // boxes and blocks.
    const brenvik::RobustLayout core = brenvik::robustLayout({stored.data(), width, height, static_cast<std::size_t>(width)},
                                                             brenvik::rawPageHeader(width, height, false));
    Cuts expected;
    std::vector<brenvik::PageBox> lineBoxes;
    std::vector<std::int32_t> lineBlocks;
    for (const brenvik::RobustLine& line : core.lines) {
        expected.lines.push_back({line.rows.start, line.rows.end});
        expected.characters.emplace_back();
        for (const brenvik::RunBounds& c : line.characters) expected.characters.back().push_back({c.start, c.end});
        lineBoxes.push_back(line.box);
        lineBlocks.push_back(line.block);
    }
    ASSERT_EQ(expected.lines.size(), 25u);
    EXPECT_TRUE(cutsOf(cut.get()) == expected);
    const auto n = static_cast<std::int32_t>(core.lines.size());
    std::vector<brenvik_box> boxes(core.lines.size());
    std::vector<std::int32_t> blocks(core.lines.size());
    EXPECT_EQ(lib().page_line_boxes(cut.get(), boxes.data(), blocks.data(), n), n);
    EXPECT_EQ(boxes, boxesOf(lineBoxes));
    EXPECT_EQ(blocks, lineBlocks);
    std::vector<brenvik_box> found(8);
    // The buffer is sized as a capacity, then cut back to the count answered: at most 8 blocks
    // here, and 64 rules below.
    found.resize(static_cast<std::size_t>(lib().page_blocks(cut.get(), found.data(), 8)));
    EXPECT_EQ(found, boxesOf(core.blocks));
    found.resize(64);
    found.resize(static_cast<std::size_t>(lib().page_rules(cut.get(), found.data(), 64)));
    EXPECT_EQ(found, boxesOf(core.rules));
    double angle = 0, x = 0, y = 0;
    // A robust page answers 1 and its measured skew, with the core's angle and centre exactly.
    EXPECT_EQ(lib().page_skew(cut.get(), &angle, &x, &y), 1);
    EXPECT_EQ(angle, core.angle);
    EXPECT_EQ(x, core.centreX);
    EXPECT_EQ(y, core.centreY);

    // Pieces as the core writes them; pixels as the cleaned page.
    const fs::path mine = dir_.path() / "api", theirs = dir_.path() / "core";
    fs::create_directories(mine);
    fs::create_directories(theirs);
    EXPECT_EQ(lib().page_write_pieces(cut.get(), (mine / "").string().c_str()), n);
    // `Echo::None` writes the core's pieces without printing their names.
    brenvik::writeRobustPieces(core, (theirs / "").string(), brenvik::Echo::None);
    EXPECT_EQ(filesIn(mine), filesIn(theirs));
    ptrdiff_t stride = 0;
    const std::uint8_t* pixels = lib().page_pixels(cut.get(), &stride);
    const brenvik::BitmapImage cleaned = brenvik::cleanedPage(core);
    // The cleaned page is packed one row per stride, with no padding.
    ASSERT_EQ(stride, width);
    EXPECT_TRUE(std::equal(cleaned.pixels.begin(), cleaned.pixels.end(), pixels));

    // Options: one column, no deskew.
    brenvik_robust_options options = BRENVIK_ROBUST_DEFAULTS;
    // One column gives one block, and a zero skew limit gives an angle of exactly 0. `page_skew`
    // accepts null for the centre.
    options.flags = BRENVIK_ROBUST_ONE_COLUMN;
    options.max_skew_degrees = 0;
    const PagePtr plain = own(lib().page_robust(page.get(), &options));
    ASSERT_NE(plain, nullptr) << lib().lastError();
    EXPECT_EQ(lib().page_blocks(plain.get(), nullptr, 0), 1);
    EXPECT_EQ(lib().page_skew(plain.get(), &angle, nullptr, nullptr), 1);
    EXPECT_EQ(angle, 0.0);

    // An exact page: lines across the page, one block, no rules, no skew.
    const Cuts exact = cutsOf(page.get());
    boxes.resize(exact.lines.size());
    blocks.assign(exact.lines.size(), -1);
    const auto lines = static_cast<std::int32_t>(exact.lines.size());
    EXPECT_EQ(lib().page_line_boxes(page.get(), boxes.data(), blocks.data(), lines), lines);
    for (std::size_t i = 0; i < exact.lines.size(); ++i) {
        // Line runs count stored rows, while boxes count from the top. With a height of 100, rows
        // 10 to 20 give a box from top 80 to bottom 90.
        EXPECT_TRUE((boxes[i] == brenvik_box{0, height - exact.lines[i].end, width, height - exact.lines[i].start}));
        EXPECT_EQ(blocks[i], 0);
    }
    found.resize(1);
    EXPECT_EQ(lib().page_blocks(page.get(), found.data(), 1), 1);
    EXPECT_TRUE((found[0] == brenvik_box{0, 0, width, height}));
    EXPECT_EQ(lib().page_rules(page.get(), nullptr, 0), 0);
    // An exact page answers 0 for skew, with angle 0 and the centre at half the width.
    EXPECT_EQ(lib().page_skew(page.get(), &angle, &x, &y), 0);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(x, width / 2.0);
}

// Each case's call must answer failure and leave a message containing its text. The following
// successful `page_width` call must clear that message.
TEST_F(PageApi, FailuresAnswerMinusOneOrNullAndSayWhy) {
    const std::string page = dir_.file("page.bmp", drawnFile({"#.#", "..."}));
    const PagePtr good = own(lib().page_from_file(page.c_str()));
    ASSERT_NE(good, nullptr);
    const std::uint8_t pixels[8] = {};
    const std::vector<std::uint8_t> junk = {'B', 'M', 1, 2};
    // Standard error is captured over all the cases, because the in-memory API must print nothing
    // unless asked.
    testing::internal::CaptureStderr();
    struct Case {
        const char* name;
        std::function<bool()> failed;  // the call, answering whether it answered failure
        std::string message;
    };
    const Case cases[] = {
        {"missing file", [&] { return lib().page_from_file((dir_.path() / "no.bmp").string().c_str()) == nullptr; },
         "no.bmp': cannot open"},
        {"junk bytes", [&] { return lib().page_from_bmp(junk.data(), junk.size()) == nullptr; }, "'bytes': not a bitmap"},
        {"null bytes", [&] { return lib().page_from_bmp(nullptr, 100) == nullptr; }, "'bytes': not a bitmap: 0 bytes"},
        {"unknown format", [&] { return lib().page_from_pixels(pixels, 2, 2, 2, 2, 0) == nullptr; }, "unknown pixel format 2"},
        {"short stride", [&] { return lib().page_from_pixels(pixels, 4, 2, 3, BRENVIK_GRAY8, 0) == nullptr; },
         "stride 3 is shorter than a row of 4 bytes"},
        {"negative size", [&] { return lib().page_from_pixels(pixels, -1, 2, 3, BRENVIK_GRAY8, 0) == nullptr; },
         "negative size"},
        {"no pixels", [&] { return lib().page_from_pixels(nullptr, 1, 1, 1, BRENVIK_GRAY8, 0) == nullptr; },
         "no pixels given"},
        {"too many pixels", [&] { return lib().page_from_pixels(pixels, 65536, 65536, 65536, BRENVIK_GRAY8, 0) == nullptr; },
         "pixel count overflows"},
        {"null handle", [&] { return lib().page_lines(nullptr, nullptr, 0) == -1; }, "no page (a null handle)"},
        {"no such line", [&] { return lib().page_characters(good.get(), 1, nullptr, 0) == -1; },
         "no line 1 on a page of 1 lines"},
        {"unwritable pieces",
         [&] { return lib().page_write_pieces(good.get(), (dir_.path() / "none" / "").string().c_str()) == -1; },
         "Line_0.bmp: cannot create"},
        {"refused filter", [&] { return lib().page_gaussian(good.get(), 2, 3, 1.0) == nullptr; }, "kernel width 2"},
        {"unwritable bitmap", [&] { return lib().page_write_bmp(good.get(), dir_.path().string().c_str()) == -1; },
         "cannot create"},
        {"robust threshold", [&] {
             brenvik_robust_options options = BRENVIK_ROBUST_DEFAULTS;
             options.threshold = 300;
             return lib().page_robust(good.get(), &options) == nullptr;
         }, "threshold 300"},
        {"robust mote area", [&] {
             brenvik_robust_options options = BRENVIK_ROBUST_DEFAULTS;
             options.mote_area = 1000000;
             return lib().page_robust(good.get(), &options) == nullptr;
         }, "mote area 1000000 is larger than the page"},
        {"robust flags", [&] {
             brenvik_robust_options options = BRENVIK_ROBUST_DEFAULTS;
             options.flags = 16;
             return lib().page_robust(good.get(), &options) == nullptr;
         }, "unknown flags 16"},
        {"boxes of no page", [&] { return lib().page_line_boxes(nullptr, nullptr, nullptr, 0) == -1; },
         "no page (a null handle)"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.failed()) << c.name;
        EXPECT_NE(lib().lastError().find(c.message), std::string::npos) << c.name << ": " << lib().lastError();
        EXPECT_EQ(lib().page_width(good.get()), 3);
        EXPECT_EQ(lib().lastError(), "") << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "printed without being asked to";
    // `page_free` accepts null.
    lib().page_free(nullptr);
    // No failed call left a file behind.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"page.bmp"});

    // Asked to, the in-memory API prints its failures as the original exports do.
    EXPECT_EQ(lib().set_messages(1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lib().page_lines(nullptr, nullptr, 0), -1);
    // The printed text is the last error plus a newline, as the exports print theirs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no page (a null handle)\n");
    EXPECT_EQ(lib().set_messages(0), 1);
}

}  // namespace
